// The vgreg commands.
#include "tools/vgreg/vgreg_command.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <ostream>

#include "platform/core/text.h"
#include "platform/registry/key_names.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_file.h"

namespace vg::tools {
namespace {

using platform::RegistryKey;

// Written to the error stream by usage(), together with exit code 2. A type added to kTypeNames
// and buildData needs a mention here too.
constexpr const char* kUsage =
    "usage: vgreg query <key> [<value>]\n"
    "       vgreg set <key> <value> <type> [<data>...]\n"
    "       vgreg delete <key> [<value>]\n"
    "       vgreg export <key> <file>\n"
    "       vgreg import <file>\n"
    "<key>: HKEY_LOCAL_MACHINE\\path (or HKLM, HKU, HKCU, HKCR); <value>: a name, @ for the "
    "default value\n"
    "<type>: REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ (one item per argument), REG_DWORD,\n"
    "        REG_DWORD_BIG_ENDIAN, REG_QWORD (decimal or 0x hex), REG_BINARY, REG_NONE (hex "
    "bytes)\n";

// Pairs a stored type number with its command-line name. The one table serves both directions:
// typeName for output and typeFromName for input.
struct TypeName {
  DWORD type;
  const char* name;
};

constexpr TypeName kTypeNames[] = {
    {platform::kRegNone, "REG_NONE"},
    {platform::kRegSz, "REG_SZ"},
    {platform::kRegExpandSz, "REG_EXPAND_SZ"},
    {platform::kRegBinary, "REG_BINARY"},
    {platform::kRegDword, "REG_DWORD"},
    {platform::kRegDwordBigEndian, "REG_DWORD_BIG_ENDIAN"},
    {platform::kRegLink, "REG_LINK"},
    {platform::kRegMultiSz, "REG_MULTI_SZ"},
    {platform::kRegQword, "REG_QWORD"},
};

// Gives the table's name for a type, or its number in hex when the table has none, so a value of
// an unlisted type can still be listed. The buffer needs at most 11 characters: 0x, eight digits
// and the terminator.
std::string typeName(DWORD type) {
  for (const auto& t : kTypeNames) {
    if (t.type == type) return t.name;
  }
  char text[16];
  std::snprintf(text, sizeof(text), "0x%X", type);
  return text;
}

// The match is exact and case-sensitive. Empty means an unknown name, which runVgreg turns into
// bad usage.
std::optional<DWORD> typeFromName(const std::string& name) {
  for (const auto& t : kTypeNames) {
    if (name == t.name) return t.type;
  }
  return std::nullopt;
}

// The default value is the one with an empty name, so @ maps to an empty string. showValue does
// the reverse and prints an empty name as (Default).
std::u16string valueName(const std::string& arg) {
  return arg == "@" ? std::u16string() : platform::toUtf16(arg);
}

// Two lower-case digits for each byte without separators, so 01 02 ff becomes 0102ff, a form
// parseHex reads back. Empty data gives an empty string.
std::string hexBytes(const std::vector<BYTE>& data) {
  std::string text;
  char two[3];
  for (BYTE b : data) {
    std::snprintf(two, sizeof(two), "%02x", b);
    text += two;
  }
  return text;
}

// Renders value data by its type. Cases that cannot present the data break out of the switch and
// reach the hex dump at the end, so a REG_DWORD holding three bytes is still shown rather than
// dropped.
std::string showData(const platform::RegValueEntry& entry) {
  const auto& d = entry.data;
  const std::u16string text = platform::fromLittleEndianBytes(d.data(), d.size());
  switch (entry.type) {
    case platform::kRegSz:
    case platform::kRegExpandSz:
      // Stops at the first terminator. Without one, find returns npos and substr keeps the whole
      // text.
      return platform::toUtf8(text.substr(0, text.find(u'\0')));
    case platform::kRegMultiSz: {
      std::string joined;
      // Walks the terminated items. For a, NUL, b, space, c, NUL, NUL it takes 0 to 1, then 2 to
      // 5, and stops at 6, where an empty item marks the end of the list. If the last item has no
      // terminator, end is clamped to the size and the next start lies past it, which also ends
      // the loop.
      for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find(u'\0', start), text.size());
        if (end == start) break;
        if (!joined.empty()) joined += "\\0";
        joined += platform::toUtf8(text.substr(start, end - start));
        start = end + 1;
      }
      return joined;
    }
    case platform::kRegDword:
    case platform::kRegDwordBigEndian:
    case platform::kRegQword: {
      const std::size_t width = entry.type == platform::kRegQword ? 8 : 4;
      // The loop below reads exactly width bytes, so data of another size must leave before it.
      if (d.size() != width) break;
      unsigned long long value = 0;
      for (std::size_t i = 0; i < width; ++i) {
        // Picks bytes from the most significant down. The value 258 is stored as 02 01 00 00 in
        // little-endian order and read from index 3 to 0; the big-endian form 00 00 01 02 is read
        // from index 0 to 3. Both give 0x102.
        const std::size_t at = entry.type == platform::kRegDwordBigEndian ? i : width - 1 - i;
        value = value << 8 | d[at];
      }
      char number[24];
      std::snprintf(number, sizeof(number), "0x%llx", value);
      return number;
    }
    default:
      break;
  }
  return hexBytes(d);
}

void showValue(std::ostream& out, const platform::RegValueEntry& entry) {
  out << "    " << (entry.name.empty() ? std::string("(Default)") : platform::toUtf8(entry.name))
      << "    " << typeName(entry.type) << "    " << showData(entry) << "\n";
}

// Reads a whole string as decimal, or as hex after 0x, and refuses anything above max. A sign,
// trailing text as in 12x, an empty string or a number too large for 64 bits gives no value. A
// bare 0x is too short to count as a prefix, so it is read as decimal and fails at the x.
std::optional<unsigned long long> parseNumber(const std::string& text, unsigned long long max) {
  unsigned long long value = 0;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* begin = text.data() + (hex ? 2 : 0);
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(begin, end, value, hex ? 16 : 10);
  if (ec != std::errc() || ptr != end || begin == end || value > max) return std::nullopt;
  return value;
}

// Pairs hex digits into bytes, skipping commas and spaces wherever they stand. The text 01,02,ff
// gives three bytes, while 123 leaves a single digit over and is refused. Empty text is valid and
// gives no bytes.
std::optional<std::vector<BYTE>> parseHex(const std::string& text) {
  std::vector<BYTE> bytes;
  // Holds the first digit of a pair until its partner arrives; -1 means no digit is waiting.
  int high = -1;
  for (char c : text) {
    if (c == ',' || c == ' ') continue;
    const int digit = vg::platform::hexDigitValue(static_cast<unsigned char>(c));
    if (digit < 0) return std::nullopt;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<BYTE>(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return bytes;
}

// Value data from the command line, as stored.
std::optional<std::vector<BYTE>> buildData(DWORD type, const std::vector<std::string>& items) {
  // An empty result means the arguments don't fit the type, which the caller reports as bad usage.
  // An engaged but empty vector is valid data of length zero.
  std::vector<BYTE> data;
  // Appends one string as UTF-16LE with its two-byte terminator, so a becomes 61 00 00 00.
  const auto appendText = [&](const std::string& text) {
    const std::string bytes = platform::toLittleEndianBytes(platform::toUtf16(text));
    data.insert(data.end(), bytes.begin(), bytes.end());
    data.push_back(0);
    data.push_back(0);
  };
  switch (type) {
    case platform::kRegSz:
    case platform::kRegExpandSz:
      if (items.size() > 1) return std::nullopt;
      // With no data argument the value is an empty string, stored as just its terminator rather
      // than as zero bytes.
      appendText(items.empty() ? std::string() : items[0]);
      return data;
    case platform::kRegMultiSz:
      for (const auto& item : items) {
        if (item.empty()) return std::nullopt;  // an empty item would end the list
        appendText(item);
      }
      // The second terminator closes the list. The items a and b give 61 00 00 00 62 00 00 00 00
      // 00, and no items give only this final pair.
      data.push_back(0);
      data.push_back(0);
      return data;
    case platform::kRegDword:
    case platform::kRegDwordBigEndian:
    case platform::kRegQword: {
      const bool wide = type == platform::kRegQword;
      if (items.size() != 1) return std::nullopt;
      // The limit keeps a 32-bit type from silently losing high bits: 4294967296 is refused for
      // REG_DWORD but accepted for REG_QWORD.
      auto value = parseNumber(items[0], wide ? ~0ULL : 0xFFFFFFFFULL);
      if (!value) return std::nullopt;
      const std::size_t width = wide ? 8 : 4;
      // Emits the lowest byte first, so 258 becomes 02 01 00 00. The big-endian type then reverses
      // the finished bytes to 00 00 01 02.
      for (std::size_t i = 0; i < width; ++i) data.push_back(static_cast<BYTE>(*value >> (8 * i)));
      if (type == platform::kRegDwordBigEndian) std::reverse(data.begin(), data.end());
      return data;
    }
    default: {
      // The remaining types take raw hex. The arguments are joined before parsing, so the digits
      // of a byte may even be split between two arguments.
      std::string joined;
      for (const auto& item : items) joined += item;
      return parseHex(joined);
    }
  }
}

// Reports an operation that was tried and failed. It returns exit code 1 so that callers can
// report and leave in one statement.
int failed(std::ostream& err, const std::string& what, DWORD code) {
  err << "vgreg: " << what << " failed: error " << code << "\n";
  return 1;
}

int usage(std::ostream& err) {
  err << kUsage;
  return 2;
}

// A key argument split for opening, along with its original spelling. Messages, listings and
// export use the spelling, so the output shows the root name the user typed.
struct KeyPath {
  platform::RootKey root;
  std::u16string path;
  std::string text;  // as given
};

// Empty when the text does not parse as a registry path, for example because its root is unknown.
std::optional<KeyPath> parseKey(const std::string& text) {
  auto split = platform::parseRegistryPath(platform::toUtf16(text));
  if (!split.ok()) return std::nullopt;
  return KeyPath{split->first, std::move(split->second), text};
}

// Shows one value when rest names it, otherwise the key with its values and then its direct
// subkeys. The caller has already limited rest to one element.
int query(const KeyPath& where, const std::vector<std::string>& rest, std::ostream& out,
          std::ostream& err) {
  auto key = RegistryKey::open(where.root, std::u16string_view(where.path));
  if (!key.ok()) return failed(err, "open " + where.text, key.code());
  if (!rest.empty()) {
    const std::u16string name = valueName(rest[0]);
    auto value = key->value(name);
    if (!value.ok()) return failed(err, "query " + rest[0], value.code());
    // The entry is built from the requested name, so both ways of querying print through showValue
    // in the same format.
    showValue(out, platform::RegValueEntry{name, value->type, std::move(value->data)});
    return 0;
  }
  out << where.text << "\n";
  // The count is not asked for beforehand; the store ends the loop by reporting that no items are
  // left. That code must be tested before the general failure check, or every complete listing
  // would end as an error. The parameter err does not hide the namespace here, since lookup before
  // :: ignores variables.
  for (DWORD i = 0;; ++i) {
    auto entry = key->valueAt(i);
    if (entry.code() == err::kNoMoreItems) break;
    if (!entry.ok()) return failed(err, "enumerate values", entry.code());
    showValue(out, *entry);
  }
  for (DWORD i = 0;; ++i) {
    auto name = key->subkeyName(i);
    if (name.code() == err::kNoMoreItems) break;
    if (!name.ok()) return failed(err, "enumerate subkeys", name.code());
    out << where.text << "\\" << platform::toUtf8(*name) << "\n";
  }
  return 0;
}

}  // namespace

int runVgreg(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return usage(err);
  const std::string& command = args[0];
  // Handled before the others because its argument is a file name, which parseKey would reject as
  // a key.
  if (command == "import") {
    if (args.size() != 2) return usage(err);
    platform::ImportProblem problem;
    auto imported = platform::importRegistryFile(args[1], &problem);
    if (!imported.ok()) {
      err << "vgreg: import " << args[1] << " failed: error " << imported.code();
      // Line and reason are printed only when the import filled them in, so a failure without a
      // position shows just the error code.
      if (problem.line > 0) err << ", line " << problem.line;
      if (!problem.reason.empty()) err << ": " << problem.reason;
      err << "\n";
      return 1;
    }
    return 0;
  }
  if (args.size() < 2) return usage(err);
  auto where = parseKey(args[1]);
  if (!where) {
    err << "vgreg: unknown root in " << args[1] << "\n";
    return 2;
  }
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  if (command == "query" && rest.size() <= 1) return query(*where, rest, out, err);
  if (command == "export" && rest.size() == 1) {
    // Export takes the full path with its root, so the key is passed as typed instead of the split
    // form.
    auto exported = platform::exportRegistryFile(platform::toUtf16(where->text), rest[0]);
    return exported.ok() ? 0 : failed(err, "export " + where->text, exported.code());
  }
  if (command == "set" && rest.size() >= 2) {
    auto type = typeFromName(rest[1]);
    if (!type) return usage(err);
    // Type and data are both checked before the key is created, so a mistyped command leaves no
    // empty key behind.
    auto data = buildData(*type, std::vector<std::string>(rest.begin() + 2, rest.end()));
    if (!data) return usage(err);
    auto key = RegistryKey::create(where->root, std::u16string_view(where->path));
    if (!key.ok()) return failed(err, "create " + where->text, key.code());
    auto set = key->key.setValue(valueName(rest[0]), *type, data->data(),
                                 static_cast<DWORD>(data->size()));
    return set.ok() ? 0 : failed(err, "set " + rest[0], set.code());
  }
  if (command == "delete" && rest.size() <= 1) {
    if (rest.empty()) {
      // Checks the path's components rather than its text, and refuses before the recursive delete
      // below could be given a whole root.
      if (platform::splitKeyPath(where->path).empty()) {
        err << "vgreg: a root cannot be deleted\n";
        return 2;
      }
      auto removed = RegistryKey::root(where->root).deleteTree(std::u16string_view(where->path));
      return removed.ok() ? 0 : failed(err, "delete " + where->text, removed.code());
    }
    auto key = RegistryKey::open(where->root, std::u16string_view(where->path));
    if (!key.ok()) return failed(err, "open " + where->text, key.code());
    auto removed = key->deleteValue(valueName(rest[0]));
    return removed.ok() ? 0 : failed(err, "delete " + rest[0], removed.code());
  }
  // Reached by unknown commands and by known ones whose argument count matched no branch above.
  return usage(err);
}

}  // namespace vg::tools
