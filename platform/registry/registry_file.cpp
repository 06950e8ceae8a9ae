// Export and import of registry editor text files. May contain: POSIX file calls.
#include "platform/registry/registry_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "platform/core/text.h"
#include "platform/registry/key_names.h"

namespace vg::platform {
namespace {

// Turns a registry key tree into registry editor text and applies such text back to the registry.
// Export opens the key, walks the tree and appends keys and values to one string, which goes to a
// file only once it is complete. Import takes two passes: parse turns the whole text into a list
// of operations or a single located problem, and apply then carries out the list in order. parse
// therefore has to guarantee what apply relies on, namely that a key selection comes before any
// value operation.
constexpr std::u16string_view kHeader = u"Windows Registry Editor Version 5.00";
constexpr std::u16string_view kNewline = u"\r\n";
// The length at which a line stops rather than a hard limit, as it is tested after a comma is
// added. A continuation line starts with 2 blanks and grows by 3 characters a byte: 24 bytes give
// 74, still under 76, and the 25th gives 77, so the line ends there with a backslash.
constexpr std::size_t kHexLineWidth = 76;

struct RootName {
  RootKey root;
  std::u16string_view longName;
  std::u16string_view shortName;
};

// Both spellings are accepted on input, while rootKeyName returns the long one, so exported text
// uses that. A root without a row here cannot be parsed and gets an empty name.
constexpr RootName kRootNames[] = {
    {RootKey::LocalMachine, u"HKEY_LOCAL_MACHINE", u"HKLM"},
    {RootKey::Users, u"HKEY_USERS", u"HKU"},
    {RootKey::CurrentUser, u"HKEY_CURRENT_USER", u"HKCU"},
    {RootKey::ClassesRoot, u"HKEY_CLASSES_ROOT", u"HKCR"},
};

// Escapes just the two characters that takeQuoted unescapes, so the two functions must change
// together.
void appendQuoted(std::u16string& out, std::u16string_view text) {
  out.push_back(u'"');
  for (char16_t c : text) {
    if (c == u'\\' || c == u'"') out.push_back(u'\\');
    out.push_back(c);
  }
  out.push_back(u'"');
}

// Text that a quoted string gives back byte for byte: one terminator at the end, nothing that
// would break the line, no unpaired surrogate.
std::optional<std::u16string> plainString(const std::vector<BYTE>& data) {
  // Import appends exactly two zero bytes to a quoted string, so data of odd length or without a
  // terminator cannot come back from one. Empty data goes out as hex, while the two bytes 00 00
  // become an empty pair of quotes.
  if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
  std::u16string text = fromLittleEndianBytes(data.data(), data.size());
  if (text.back() != u'\0') return std::nullopt;
  text.pop_back();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // Only the last terminator was removed, so a null found here is an extra one: 61 00 00 00 00
    // 00 holds two and is left to the hex form.
    if (c == u'\0' || c == u'\r' || c == u'\n') return std::nullopt;
    // A high surrogate passes only with a low one right after it, and the pair is stepped over
    // together; otherwise its low half would be taken for a stray by the branch below.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return text;
}

// Writes a fixed number of digits, highest first, keeping leading zeros. With 2 digits the shift
// runs 4 then 0, so 10 gives 0a.
void appendHex(std::u16string& out, unsigned value, int digits) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out.push_back(kDigits[(value >> shift) & 0xF]);
}

// Picks a readable form only where parseData rebuilds the same type and bytes from it. A string
// that plainString refuses, or a dword that is not 4 bytes long, falls through to hex(type), which
// keeps both.
void appendValue(std::u16string& out, const RegValueEntry& entry) {
  std::u16string line;
  if (entry.name.empty()) {
    line = u"@";
  } else {
    appendQuoted(line, entry.name);
  }
  line.push_back(u'=');
  if (entry.type == kRegSz) {
    if (auto text = plainString(entry.data)) {
      appendQuoted(line, *text);
      out += line;
      out += kNewline;
      return;
    }
  }
  // The data is stored lowest byte first while the text shows the number: 01 02 00 00 becomes
  // dword:00000201.
  if (entry.type == kRegDword && entry.data.size() == 4) {
    const auto& d = entry.data;
    line += u"dword:";
    appendHex(line,
              unsigned(d[0]) | unsigned(d[1]) << 8 | unsigned(d[2]) << 16 | unsigned(d[3]) << 24,
              8);
    out += line;
    out += kNewline;
    return;
  }
  if (entry.type == kRegBinary) {
    line += u"hex:";
  } else {
    line += u"hex(";
    std::u16string type;
    DWORD t = entry.type;
    // Builds the type number from its lowest digit by inserting in front, without leading zeros:
    // 11 gives hex(b). The body runs once even for type 0, because empty brackets would be refused
    // on import.
    do {
      type.insert(type.begin(), u"0123456789abcdef"[t & 0xF]);
      t >>= 4;
    } while (t != 0);
    line += type;
    line += u"):";
  }
  for (std::size_t i = 0; i < entry.data.size(); ++i) {
    appendHex(line, entry.data[i], 2);
    // Leaving here, before the comma and the width test, keeps a value from ending in a
    // continuation backslash. Empty data writes nothing after the colon, which parseHexBytes reads
    // back as zero bytes.
    if (i + 1 == entry.data.size()) break;
    line.push_back(u',');
    if (line.size() >= kHexLineWidth) {
      out += line;
      out += u"\\";
      out += kNewline;
      line = u"  ";
    }
  }
  out += line;
  out += kNewline;
}

// The two codes that tell a key has vanished since it was listed or opened.
bool gone(DWORD code) {
  return code == err::kFileNotFound || code == err::kKeyDeleted;
}

// "[path]" and the key's values.
Status writeKey(const RegistryKey& key, std::u16string_view path, std::u16string& out) {
  out.push_back(u'[');
  out += path;
  out.push_back(u']');
  out += kNewline;
  // There is no count to go by, so the loop asks for the next index until kNoMoreItems. Any other
  // failure goes up to exportTree, which decides whether the key was merely deleted.
  for (DWORD i = 0;; ++i) {
    auto entry = key.valueAt(i);
    if (entry.code() == err::kNoMoreItems) break;
    if (!entry.ok()) return fail(entry.code());
    appendValue(out, *entry);
  }
  out += kNewline;
  return {};
}

// Depth first, in enumeration order, over a list of the open keys rather than the call stack:
// a tree is as deep as its store allows, not as the stack does. Subkeys deleted meanwhile are
// left out.
Status exportTree(const RegistryKey& top, std::u16string path, std::u16string& out) {
  // One open key on the way down from top. pathLength is the length of the shared path text at
  // this key, so that text can be cut back instead of each level holding a copy; next is the index
  // of the subkey to visit.
  struct Level {
    RegistryKey key;
    std::size_t pathLength;
    DWORD next = 0;
  };
  // The top key is written outside the loop, so its own deletion is returned as a failure and not
  // passed over like that of a subkey.
  if (auto written = writeKey(top, path, out); !written.ok()) return written;
  std::vector<Level> levels;
  levels.push_back({top, path.size()});
  while (!levels.empty()) {
    Level& level = levels.back();
    // Drops the name a finished or skipped subkey left behind: once HKEY_USERS\A\B is done, the
    // level of A cuts the text back to HKEY_USERS\A.
    path.resize(level.pathLength);
    // The index moves on before the subkey is opened, so one that is skipped below is not tried
    // again.
    auto name = level.key.subkeyName(level.next++);
    // A key deleted below the top ends only its own level. When levels holds just the top key, the
    // same code fails the export.
    if (name.code() == err::kNoMoreItems || (!name.ok() && gone(name.code()) && levels.size() > 1)) {
      levels.pop_back();
      continue;
    }
    if (!name.ok()) return fail(name.code());
    auto subkey = level.key.openSubkey(*name);
    if (!subkey.ok() && gone(subkey.code())) continue;
    if (!subkey.ok()) return fail(subkey.code());
    path.push_back(u'\\');
    path += *name;
    auto written = writeKey(*subkey, path, out);
    if (!written.ok() && gone(written.code())) continue;
    if (!written.ok()) return written;
    // push_back may move the elements, so the level reference must not be used after this line;
    // the loop takes a fresh one.
    levels.push_back({std::move(*subkey), path.size()});
  }
  return {};
}

// ---- Import ----

struct Operation {
  // The kind decides which fields count: root and path for the key kinds, name for the value
  // kinds, type and data for kSetValue alone. Value operations carry no key, as they act on the
  // last one selected.
  enum Kind { kSelectKey, kDeleteKey, kSetValue, kDeleteValue } kind;
  RootKey root = RootKey::LocalMachine;
  std::u16string path;
  std::u16string name;
  DWORD type = kRegNone;
  std::vector<BYTE> data;
};

void trimLeft(std::u16string_view& text) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
}
// Drops CR as well, which takes care of CR LF endings. trimLeft leaves it, so that parse still
// finds a CR standing in front of other text.
void trimRight(std::u16string_view& text) {
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t' || text.back() == u'\r')) {
    text.remove_suffix(1);
  }
}

// Reads a quoted string with \\ and \" escapes from the front of text.
std::optional<std::u16string> takeQuoted(std::u16string_view& text) {
  // On success text is moved past the closing quote, and on failure it stays as it was.
  if (text.empty() || text.front() != u'"') return std::nullopt;
  std::u16string result;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'"') {
      text.remove_prefix(i + 1);
      return result;
    }
    // A backslash is skipped only before a backslash or a quote; before any other character it
    // stays as text, so "a\b" and "a\\b" both give a\b.
    if (c == u'\\' && i + 1 < text.size() && (text[i + 1] == u'\\' || text[i + 1] == u'"')) ++i;
    result.push_back(text[i]);
  }
  return std::nullopt;
}

std::optional<unsigned> hexDigit(char16_t c) {
  const int value = hexDigitValue(c);
  if (value < 0) return std::nullopt;
  return static_cast<unsigned>(value);
}

std::optional<std::uint64_t> parseHexNumber(std::u16string_view text, std::size_t maxDigits) {
  // The digit limit keeps the result within the caller's type: 2 digits for a byte, 8 for 32 bits.
  // Leading zeros count towards it.
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  std::uint64_t value = 0;
  for (char16_t c : text) {
    auto digit = hexDigit(c);
    if (!digit) return std::nullopt;
    value = value << 4 | *digit;
  }
  return value;
}

std::optional<std::vector<BYTE>> parseHexBytes(std::u16string_view text) {
  std::vector<BYTE> bytes;
  trimLeft(text);
  trimRight(text);
  if (text.empty()) return bytes;
  std::size_t start = 0;
  // Running while start equals the length lets the empty token after a final comma be seen. In
  // "01,02," the third token starts at 6, the length, and ends the list; in "01,,02" the empty
  // token reaches parseHexNumber and fails the list.
  while (start <= text.size()) {
    std::size_t end = text.find(u',', start);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view token = text.substr(start, end - start);
    trimLeft(token);
    trimRight(token);
    if (token.empty() && end == text.size() && start > 0) break;  // a trailing comma
    auto value = parseHexNumber(token, 2);
    if (!value) return std::nullopt;
    bytes.push_back(static_cast<BYTE>(*value));
    start = end + 1;
  }
  return bytes;
}

bool startsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

// Parses the data after "=" into op (type and bytes) or marks a deletion.
bool parseData(std::u16string_view data, Operation& op) {
  trimLeft(data);
  trimRight(data);
  if (data == u"-") {
    op.kind = Operation::kDeleteValue;
    return true;
  }
  op.kind = Operation::kSetValue;
  if (!data.empty() && data.front() == u'"') {
    // takeQuoted leaves the rest of the line in data, and anything but blanks there refuses the
    // value.
    auto text = takeQuoted(data);
    trimLeft(data);
    if (!text || !data.empty()) return false;
    op.type = kRegSz;
    std::string bytes = toLittleEndianBytes(*text);
    // Puts back the one UTF-16 terminator that plainString took off.
    bytes.append(2, '\0');
    op.data.assign(bytes.begin(), bytes.end());
    return true;
  }
  if (startsWith(data, u"dword:")) {
    // Fewer than 8 digits are accepted too: dword:201 is stored as 01 02 00 00.
    auto value = parseHexNumber(data.substr(6), 8);
    if (!value) return false;
    op.type = kRegDword;
    op.data = {BYTE(*value), BYTE(*value >> 8), BYTE(*value >> 16), BYTE(*value >> 24)};
    return true;
  }
  std::u16string_view bytes;
  if (startsWith(data, u"hex:")) {
    op.type = kRegBinary;
    bytes = data.substr(4);
  } else if (startsWith(data, u"hex(")) {
    // In "hex(b):01" the closing pair is found at 5, so the type is the one character from 4 and
    // the bytes start at 7.
    const std::size_t close = data.find(u"):");
    if (close == std::u16string_view::npos) return false;
    auto type = parseHexNumber(data.substr(4, close - 4), 8);
    if (!type) return false;
    op.type = static_cast<DWORD>(*type);
    bytes = data.substr(close + 2);
  } else {
    return false;
  }
  auto parsed = parseHexBytes(bytes);
  if (!parsed) return false;
  op.data = std::move(*parsed);
  return true;
}

// Either code is kSuccess and operations is the complete list, or code and problem describe the
// refusal and operations is empty.
struct Parsed {
  std::vector<Operation> operations;
  DWORD code = err::kSuccess;
  ImportProblem problem;
};

// A key line's path, checked as the store would check it on create: every name, the depth.
std::optional<std::string_view> keyPathProblem(std::u16string_view path) {
  const auto parts = splitKeyPath(path);
  // The messages spell the limits out as numbers, so they have to follow any change of the
  // constants.
  if (parts.size() > kMaxKeyDepth) return "a key path deeper than 512 levels";
  for (auto part : parts) {
    if (part.size() > kMaxKeyNameLength) return "a key name longer than 255 characters";
  }
  return std::nullopt;
}

Parsed parse(std::u16string_view text) {
  Parsed result;
  // Clears the operations gathered so far, so that a refused text leaves nothing to apply.
  const auto bad = [&](DWORD code, std::size_t line, std::string_view reason) {
    result.code = code;
    result.problem = {line, std::string(reason)};
    result.operations.clear();
    return result;
  };
  if (!text.empty() && text.front() == u'\uFEFF') text.remove_prefix(1);
  std::vector<std::u16string_view> lines;
  // Text ending in LF yields one last empty line, which is skipped later. When no LF is left, end
  // becomes the length and start passes it, which stops the loop.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find(u'\n', start);
    if (end == std::u16string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  bool sawHeader = false;
  bool haveKey = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t lineNumber = i + 1;
    std::u16string_view line = lines[i];
    trimLeft(line);
    trimRight(line);
    // A CR that does not end its line would hide what follows it (a key line's "]" then a
    // value, say) from the line's reader: refuse it rather than guess.
    if (line.find(u'\r') != std::u16string_view::npos) {
      // Until the header has been seen a refusal means the text is not of this format; after it,
      // that the content is malformed.
      return bad(sawHeader ? err::kInvalidData : err::kBadFormat, lineNumber,
                 "a CR inside a line (lines end with LF or CR LF)");
    }
    if (line.empty() || line.front() == u';') continue;
    if (!sawHeader) {
      if (line != kHeader) {
        return bad(err::kBadFormat, lineNumber,
                   "the header \"Windows Registry Editor Version 5.00\" is missing");
      }
      sawHeader = true;
      continue;
    }
    if (line.front() == u'[') {
      // Searching from the right lets a key name hold a bracket itself: [HKLM\a]b] gives the path
      // HKLM\a]b.
      const std::size_t close = line.rfind(u']');
      if (close == std::u16string_view::npos || close == 0)
        return bad(err::kInvalidData, lineNumber, "a key line without its closing \"]\"");
      if (close + 1 != line.size())
        return bad(err::kInvalidData, lineNumber, "text after the key line's closing \"]\"");
      std::u16string_view path = line.substr(1, close - 1);
      Operation op{Operation::kSelectKey};
      if (!path.empty() && path.front() == u'-') {
        op.kind = Operation::kDeleteKey;
        path.remove_prefix(1);
      }
      auto split = parseRegistryPath(path);
      if (!split.ok()) return bad(err::kInvalidData, lineNumber, "an unknown root key");
      op.root = split->first;
      op.path = std::move(split->second);
      if (auto problem = keyPathProblem(op.path)) return bad(err::kInvalidData, lineNumber, *problem);
      // Deleting a whole root is never what a file means.
      if (op.kind == Operation::kDeleteKey && splitKeyPath(op.path).empty()) {
        return bad(err::kInvalidData, lineNumber, "a whole root key cannot be deleted");
      }
      // A deletion leaves no key selected, so value lines after it are refused until the next
      // "[path]". apply depends on this.
      haveKey = op.kind == Operation::kSelectKey;
      result.operations.push_back(std::move(op));
      continue;
    }
    if (!haveKey) return bad(err::kInvalidData, lineNumber, "a value line outside a key");
    Operation op{Operation::kSetValue};
    std::u16string_view rest = line;
    // The default value is the one with an empty name, so op.name stays as it is.
    if (rest.front() == u'@') {
      rest.remove_prefix(1);
    } else {
      auto name = takeQuoted(rest);
      if (!name) return bad(err::kInvalidData, lineNumber, "a value name that is not quoted");
      if (name->size() > kMaxValueNameLength) {
        return bad(err::kInvalidData, lineNumber, "a value name longer than 16383 characters");
      }
      op.name = std::move(*name);
    }
    trimLeft(rest);
    if (rest.empty() || rest.front() != u'=')
      return bad(err::kInvalidData, lineNumber, "no \"=\" after the value name");
    rest.remove_prefix(1);
    // Hex data continues on the next lines while a line ends with a backslash.
    trimLeft(rest);
    // Only hex data may be continued; a backslash at the end of any other data is left for
    // parseData to judge.
    const bool isHex = startsWith(rest, u"hex");
    std::u16string data(rest);
    while (isHex) {
      std::u16string_view tail = data;
      trimRight(tail);
      if (tail.empty() || tail.back() != u'\\') break;
      if (++i >= lines.size())
        return bad(err::kInvalidData, lineNumber, "hex data continued past the end of the file");
      // tail starts where data does, so its length less one is the position of the backslash. The
      // cut removes it along with any blanks behind it.
      data.resize(tail.size() - 1);
      std::u16string_view next = lines[i];
      trimLeft(next);
      trimRight(next);
      // Advancing i takes continuation lines away from the outer loop, so its CR check does not
      // see them and has to be repeated here.
      if (next.find(u'\r') != std::u16string_view::npos)
        return bad(err::kInvalidData, i + 1, "a CR inside a line (lines end with LF or CR LF)");
      data += next;
    }
    if (!parseData(data, op)) return bad(err::kInvalidData, lineNumber, "malformed value data");
    result.operations.push_back(std::move(op));
  }
  if (!sawHeader) {
    return bad(err::kBadFormat, 1, "the header \"Windows Registry Editor Version 5.00\" is missing");
  }
  return result;
}

Status apply(const std::vector<Operation>& operations) {
  // Holds no key until the first kSelectKey. The loop stops at the first failure, and operations
  // done before it stay in effect.
  RegistryKey current;
  for (const auto& op : operations) {
    switch (op.kind) {
      case Operation::kSelectKey: {
        auto made = RegistryKey::create(op.root, std::u16string_view(op.path));
        if (!made.ok()) return fail(made.code());
        current = made->key;
        break;
      }
      case Operation::kDeleteKey: {
        auto removed = RegistryKey::root(op.root).deleteTree(std::u16string_view(op.path));
        // A key that is already missing is the state the file asks for, so it does not stop the
        // import.
        if (!removed.ok() && removed.code() != err::kFileNotFound) return removed;
        break;
      }
      case Operation::kSetValue: {
        auto set = current.setValue(std::u16string_view(op.name), op.type, op.data.data(),
                                    static_cast<DWORD>(op.data.size()));
        if (!set.ok()) return set;
        break;
      }
      case Operation::kDeleteValue: {
        auto removed = current.deleteValue(std::u16string_view(op.name));
        if (!removed.ok() && removed.code() != err::kFileNotFound) return removed;
        break;
      }
    }
  }
  return {};
}

}  // namespace

Expected<std::pair<RootKey, std::u16string>> parseRegistryPath(std::u16string_view fullPath) {
  // "hklm\Software\X" splits at 4 into the root and "Software\X". Without a backslash the whole
  // text is the root and the path is empty.
  const std::size_t slash = fullPath.find(u'\\');
  const std::u16string_view rootText = fullPath.substr(0, slash);
  const std::u16string_view rest =
      slash == std::u16string_view::npos ? std::u16string_view{} : fullPath.substr(slash + 1);
  for (const auto& root : kRootNames) {
    if (equalsNoCase(rootText, root.longName) || equalsNoCase(rootText, root.shortName)) {
      return std::make_pair(root.root, std::u16string(rest));
    }
  }
  return fail(err::kInvalidParameter);
}

std::u16string rootKeyName(RootKey root) {
  for (const auto& name : kRootNames) {
    if (name.root == root) return std::u16string(name.longName);
  }
  return {};
}

Expected<std::u16string> exportRegistryText(std::u16string_view fullPath) {
  auto split = parseRegistryPath(fullPath);
  if (!split.ok()) return fail(split.code());
  auto key = RegistryKey::open(split->first, std::u16string_view(split->second));
  if (!key.ok()) return fail(key.code());
  // Rebuilds the path from its parts under the long root name, so asking for HKLM\X still writes
  // [HKEY_LOCAL_MACHINE\X].
  std::u16string path = rootKeyName(split->first);
  for (auto part : splitKeyPath(split->second)) {
    path.push_back(u'\\');
    path += part;
  }
  std::u16string out(kHeader);
  out += kNewline;
  out += kNewline;
  auto written = exportTree(*key, std::move(path), out);
  if (!written.ok()) return fail(written.code());
  return out;
}

Status importRegistryText(std::u16string_view text, ImportProblem* problem) {
  Parsed parsed = parse(text);
  // Assigned on success as well, which clears what an earlier call left there.
  if (problem != nullptr) *problem = parsed.problem;
  if (parsed.code != err::kSuccess) return fail(parsed.code);
  return apply(parsed.operations);
}

Status exportRegistryFile(std::u16string_view fullPath, const std::filesystem::path& file) {
  // The text is finished before the file is opened and truncated, so a failed export leaves an
  // existing file untouched.
  auto text = exportRegistryText(fullPath);
  if (!text.ok()) return fail(text.code());
  std::string bytes = "\xFF\xFE" + toLittleEndianBytes(*text);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(err::fromErrno(errno));
  std::size_t done = 0;
  // write may take only part of the bytes, so done tracks the position, and a call interrupted by
  // a signal is simply repeated.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Kept before close, which may overwrite errno.
      const int error = errno;
      ::close(fd);
      return fail(err::fromErrno(error));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return fail(err::fromErrno(errno));
  return {};
}

Status importRegistryFile(const std::filesystem::path& file, ImportProblem* problem) {
  // The early returns below do not reach importRegistryText, so the caller's problem is reset here
  // first.
  if (problem != nullptr) *problem = {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(err::kFileNotFound);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(err::kReadFault);
  std::u16string text;
  // The mark decides the encoding: FF FE means UTF-16LE, and anything else is read as UTF-8 with
  // or without its own mark.
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    // A cut file: its last character is lost, so something of it is.
    if (bytes.size() % 2 != 0) {
      if (problem != nullptr) *problem = {0, "UTF-16 text of an odd number of bytes"};
      return fail(err::kInvalidData);
    }
    text = fromLittleEndianBytes(bytes.data() + 2, bytes.size() - 2);
  } else {
    std::string_view utf8 = bytes;
    if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
    text = toUtf16(utf8);
  }
  return importRegistryText(text, problem);
}

}  // namespace vg::platform
