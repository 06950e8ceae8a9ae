// Message-definition parsing, language choice and the named catalogues.
#include "platform/eventlog/message_catalogue.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/module.h"

namespace vg::platform {
namespace {

// Turns message-definition text into a table from identifier and language to UTF-16 text, and
// keeps a process-wide cache of such tables by name. load() reads a file and hands it to parse(),
// where a one-pass Parser fills the catalogue's map; find() later picks the language. Opening by
// name goes through openLocked(), which needs g_mutex held and caches what it loads as shared
// pointers to const. Adding a file builds a merged copy and swaps the cache entry, so catalogues
// already handed out stay unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// A decimal or 0x-hexadecimal number that must fill the whole text.
std::optional<std::uint64_t> parseNumber(std::string_view text) {
  text = trim(text);
  int base = 10;
  // A bare "0x" is too short for this branch, so it is read as decimal, stops at the x and is
  // refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars reports success when it stops early, so the end is compared too: "12a" yields 12
  // with the end on the a, and is refused.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

using NameTable = std::map<std::string, std::uint64_t>;  // lower-cased name → value

class Parser {
 public:
  explicit Parser(std::string_view source) {
    if (source.substr(0, 3) == "\xEF\xBB\xBF") source.remove_prefix(3);
    std::size_t start = 0;
    // The <= lets an empty source or a final newline yield one last empty line, which run() skips.
    while (start <= source.size()) {
      std::size_t end = source.find('\n', start);
      if (end == std::string_view::npos) end = source.size();
      std::string_view line = source.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      m_lines.push_back(line);
      start = end + 1;
    }
    m_severities = {{"success", 0}, {"informational", 1}, {"warning", 2}, {"error", 3}};
    m_facilities = {{"system", 0x0FF}, {"application", 0xFFF}};
    m_languages = {{"english", kLangEnglishUs}};
  }

  // m_next is shared with readNameList() and readText(), which consume further lines, so each turn
  // resumes after whatever the last keyword used up. On failure, texts keeps the messages read so
  // far; parse() then discards the whole catalogue.
  bool run(std::map<DWORD, std::map<WORD, std::u16string>>& texts) {
    while (m_next < m_lines.size()) {
      const std::size_t lineNumber = m_next + 1;
      const std::string_view line = trim(m_lines[m_next++]);
      // Semicolon comments are recognised only between keywords. Inside a message text readText()
      // takes such a line as text.
      if (line.empty() || line.front() == ';') continue;
      const auto equals = line.find('=');
      if (equals == std::string_view::npos) return error(lineNumber, "expected Keyword=value");
      const std::string key = lower(trim(line.substr(0, equals)));
      std::string_view value = trim(line.substr(equals + 1));
      if (key == "messageidtypedef" || key == "outputbase" || key == "symbolicname") continue;
      if (key == "severitynames" || key == "facilitynames" || key == "languagenames") {
        if (!readNameList(key, value, lineNumber)) return false;
      } else if (key == "messageid") {
        if (!startMessage(value, lineNumber)) return false;
      } else if (key == "severity" || key == "facility") {
        if (!m_inMessage) return error(lineNumber, key + " before MessageId");
        const auto number = lookup(key == "severity" ? m_severities : m_facilities, value);
        // FacilityNames accepts values up to 0xFFFF, so the narrower limit is applied here on use;
        // it keeps the shifted facility below the severity bits in messageId().
        if (!number || *number > (key == "severity" ? 3u : 0xFFFu)) {
          return error(lineNumber, fmt::format("unknown {} {}", key, value));
        }
        (key == "severity" ? m_severity : m_facility) = static_cast<DWORD>(*number);
      } else if (key == "language") {
        if (!m_inMessage) return error(lineNumber, "Language before MessageId");
        const auto language = lookup(m_languages, value);
        if (!language) return error(lineNumber, fmt::format("unknown language {}", value));
        if (!readText(texts, static_cast<WORD>(*language), lineNumber)) return false;
      } else {
        return error(lineNumber, fmt::format("unknown keyword {}", key));
      }
    }
    return true;
  }

  const std::string& diagnostic() const { return m_diagnostic; }

 private:
  bool error(std::size_t lineNumber, std::string_view reason) {
    m_diagnostic = fmt::format("line {}: {}", lineNumber, reason);
    return false;
  }

  // A name or a number.
  static std::optional<std::uint64_t> lookup(const NameTable& table, std::string_view value) {
    const auto it = table.find(lower(value));
    if (it != table.end()) return it->second;
    return parseNumber(value);
  }

  // "(Name=0x1:symbol Name2=0x2 …)", possibly over several lines.
  bool readNameList(const std::string& key, std::string_view value, std::size_t lineNumber) {
    std::string list(value);
    // Lines are joined with a space so that entries on neighbouring lines stay separate. If no ")"
    // follows, this runs to the end of the source and the error names the line where the list
    // began.
    while (list.find(')') == std::string::npos && m_next < m_lines.size()) {
      list += ' ';
      list += m_lines[m_next++];
    }
    const auto open = list.find('(');
    const auto close = list.find(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
      return error(lineNumber, "expected (Name=value …)");
    }
    NameTable& table = key == "severitynames"   ? m_severities
                       : key == "facilitynames" ? m_facilities
                                                : m_languages;
    const std::uint64_t limit = key == "severitynames" ? 3 : 0xFFFF;
    std::string_view items(list.data() + open + 1, close - open - 1);
    while (!(items = trim(items)).empty()) {
      auto end = items.find_first_of(" \t");
      std::string_view item = items.substr(0, end);
      items.remove_prefix(end == std::string_view::npos ? items.size() : end);
      const auto equals = item.find('=');
      // Takes what lies between "=" and ":". For "Japanese=0x411:MSG00411" the positions are 8 and
      // 14, so the length is 14 - 8 - 1 = 5, giving "0x411". Without a colon the length becomes
      // huge and substr cuts it at the end of the item.
      const auto number = equals == std::string_view::npos
                              ? std::nullopt
                              : parseNumber(item.substr(equals + 1, item.find(':') - equals - 1));
      if (!number || *number > limit) return error(lineNumber, fmt::format("bad entry {}", item));
      // Assignment lets a later entry replace an earlier one of the same name, built-in names
      // included.
      table[lower(item.substr(0, equals))] = *number;
    }
    return true;
  }

  bool startMessage(std::string_view value, std::size_t lineNumber) {
    if (value.empty()) {
      if (!m_inMessage && !m_hadMessage) return error(lineNumber, "MessageId without a number");
      // A 16-bit code wraps from 0xFFFF to 0 so that it cannot grow into a whole identifier; a
      // code already above 0xFFFF simply counts on.
      m_code = m_code > 0xFFFF ? m_code + 1 : (m_code + 1) & 0xFFFF;
    } else {
      const auto number = parseNumber(value);
      if (!number || *number > 0xFFFFFFFFu) return error(lineNumber, "bad MessageId");
      m_code = static_cast<DWORD>(*number);
    }
    // Severity and Facility carry over from the message before unless given again.
    m_inMessage = m_hadMessage = true;
    return true;
  }

  // Built from the state at the moment a Language line is read, so Severity and Facility must come
  // before it. Severity 1, facility 7 and code 0x4A give 0x40000000 | 0x70000 | 0x4A = 0x4007004A.
  DWORD messageId() const {
    if (m_code > 0xFFFF) return m_code;
    return (m_severity << 30) | (m_facility << 16) | m_code;
  }

  bool readText(std::map<DWORD, std::map<WORD, std::u16string>>& texts, WORD language,
                std::size_t lineNumber) {
    std::string text;
    bool ended = false;
    while (m_next < m_lines.size()) {
      const std::string_view line = m_lines[m_next++];
      // The line is compared untrimmed, so " ." or ". " is still text. A "." straight after the
      // Language line stores an empty text.
      if (line == ".") {
        ended = true;
        break;
      }
      text.append(line);
      text.append("\r\n");
    }
    if (!ended) return error(lineNumber, "text without a closing \".\" line");
    auto& byLanguage = texts[messageId()];
    // emplace keeps the first text and reports the clash, which makes a repeated identifier and
    // language an error. Another language for the same identifier joins the same inner map.
    if (!byLanguage.emplace(language, toUtf16(text)).second) {
      return error(lineNumber, fmt::format("message 0x{:08X} defined twice for language {}",
                                           messageId(), language));
    }
    return true;
  }

  // Views into the caller's source, which must outlive the parser.
  std::vector<std::string_view> m_lines;
  std::size_t m_next = 0;
  NameTable m_severities;
  NameTable m_facilities;
  NameTable m_languages;
  bool m_inMessage = false;
  bool m_hadMessage = false;
  // Up to 0xFFFF this is only the code part; above that it is the complete identifier, and
  // severity and facility are ignored.
  DWORD m_code = 0;
  DWORD m_severity = 0;
  DWORD m_facility = 0;
  std::string m_diagnostic;
};

// The named catalogues, by lower-cased base name.
std::mutex g_mutex;
// Guarded by g_mutex. Entries are replaced, never edited in place, because callers share them
// without the lock.
std::map<std::string, std::shared_ptr<const MessageCatalogue>> g_catalogues;

// Gives "EvtText2", "evttext2.DLL" and "EVTTEXT2" one entry, "evttext2". Paths keep their case and
// extension.
std::string catalogueKey(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::string(name);  // a file path
  std::string key = lower(name);
  if (key.size() > 4 && key.ends_with(".dll")) key.resize(key.size() - 4);
  return key;
}

// Reads the named catalogue from the search folders (caller holds g_mutex).
Expected<std::shared_ptr<const MessageCatalogue>> openLocked(std::string_view name) {
  const std::string key = catalogueKey(name);
  if (const auto it = g_catalogues.find(key); it != g_catalogues.end()) return it->second;
  std::string base(name);
  // Only the extension is removed here and the case is kept, since the file is looked up under the
  // name as given. A plain ".dll" leaves nothing and counts as not found.
  if (lower(base).ends_with(".dll")) base.resize(base.size() - 4);
  if (base.empty() || base.find('\0') != std::string::npos) return fail(err::kModNotFound);
  std::vector<std::filesystem::path> files;
  if (base.find('/') != std::string::npos) {
    files.emplace_back(std::string(name));
  } else {
    for (const auto& folder : moduleSearchFolders()) files.push_back(folder / (base + ".mc"));
  }
  for (const auto& file : files) {
    std::error_code ec;
    // With the error code overload, a folder that can't be examined is passed over instead of
    // throwing.
    if (!std::filesystem::is_regular_file(file, ec)) continue;
    auto loaded = MessageCatalogue::load(file);
    // The first file found decides: if it fails to load, later folders are not tried. Nothing is
    // cached then, so the next open reads it again.
    if (!loaded) return fail(loaded.code() == err::kInvalidData ? err::kBadFormat : loaded.code());
    auto shared = std::make_shared<const MessageCatalogue>(std::move(*loaded));
    g_catalogues[key] = shared;
    return shared;
  }
  return fail(err::kModNotFound);
}

WORD languageOfLocale(std::string_view locale) {
  const std::string name = lower(locale);
  if (name.starts_with("ja")) return 1041;
  if (name.starts_with("ko")) return 1042;
  // The two longer prefixes must be tested before plain "zh", or "zh_TW.UTF-8" would give 2052
  // instead of 1028.
  if (name.starts_with("zh_tw") || name.starts_with("zh_hk")) return 1028;
  if (name.starts_with("zh")) return 2052;
  return kLangEnglishUs;
}

}  // namespace

Expected<MessageCatalogue> MessageCatalogue::parse(std::string_view source,
                                                   std::string* diagnostic) {
  MessageCatalogue catalogue;
  Parser parser(source);
  if (!parser.run(catalogue.m_texts)) {
    if (diagnostic) *diagnostic = parser.diagnostic();
    return fail(err::kInvalidData);
  }
  return catalogue;
}

Expected<MessageCatalogue> MessageCatalogue::load(const std::filesystem::path& file,
                                                  std::string* diagnostic) {
  // Cleared first so that an errno left by an earlier call is not reported as the reason this open
  // failed.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(errno != 0 ? err::fromErrno(errno) : err::kFileNotFound);
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(err::kReadFault);
  return parse(source, diagnostic);
}

// The returned view points into this catalogue's map, so the caller must keep the catalogue alive
// while using it.
Expected<std::u16string_view> MessageCatalogue::find(DWORD messageId, WORD languageId) const {
  const auto message = m_texts.find(messageId);
  if (message == m_texts.end() || message->second.empty()) return fail(err::kMrMidNotFound);
  const auto& byLanguage = message->second;
  if (languageId != kLangNeutral) {
    const auto it = byLanguage.find(languageId);
    if (it == byLanguage.end()) return fail(err::kResourceLangNotFound);
    return std::u16string_view(it->second);
  }
  for (const WORD language : {kLangNeutral, systemDefaultLanguage(), kLangEnglishUs}) {
    const auto it = byLanguage.find(language);
    if (it != byLanguage.end()) return std::u16string_view(it->second);
  }
  // The map is ordered by language and was checked to be non-empty above, so its first entry is
  // the lowest language.
  return std::u16string_view(byLanguage.begin()->second);
}

void MessageCatalogue::merge(const MessageCatalogue& other) {
  for (const auto& [id, byLanguage] : other.m_texts) {
    for (const auto& [language, text] : byLanguage) m_texts[id][language] = text;
  }
}

// Counts texts, not identifiers: one message in two languages counts as 2.
std::size_t MessageCatalogue::size() const {
  std::size_t count = 0;
  for (const auto& entry : m_texts) count += entry.second.size();
  return count;
}

WORD systemDefaultLanguage() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // The first variable that is set and non-empty decides, even if its value is not recognised:
    // LC_ALL=C with LANG=ja_JP gives 1033.
    if (value && *value) return languageOfLocale(value);
  }
  return kLangEnglishUs;
}

Expected<std::shared_ptr<const MessageCatalogue>> openMessageCatalogue(std::string_view name) {
  std::lock_guard lock(g_mutex);
  return openLocked(name);
}

Status addMessageCatalogueFile(std::string_view name, const std::filesystem::path& file) {
  // Loaded before taking the lock, so other threads can open catalogues meanwhile, and a bad file
  // leaves the cache untouched.
  auto extra = MessageCatalogue::load(file);
  if (!extra) return fail(extra.code());
  std::lock_guard lock(g_mutex);
  // Must be openLocked(): openMessageCatalogue() would lock g_mutex a second time, and the mutex
  // is not recursive.
  auto current = openLocked(name);
  if (!current && current.code() != err::kModNotFound) return fail(current.code());
  auto merged = current ? std::make_shared<MessageCatalogue>(**current)
                        : std::make_shared<MessageCatalogue>();
  merged->merge(*extra);
  g_catalogues[catalogueKey(name)] = std::move(merged);
  return {};
}

// Files merged in by addMessageCatalogueFile() are forgotten too and have to be added again.
// Catalogues still held elsewhere stay valid.
void resetMessageCatalogues() {
  std::lock_guard lock(g_mutex);
  g_catalogues.clear();
}

}  // namespace vg::platform
