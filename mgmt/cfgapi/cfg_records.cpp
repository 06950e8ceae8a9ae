// The value formats of KHV.cfg keys. Entries and records are matched whole: a search for port 80
// of a host never finds that host's entry for port 8080.
#include "mgmt/cfgapi/cfg_records.h"

#include <charconv>

#include "mgmt/cfgapi/cfg_codes.h"
#include "mgmt/cfgapi/cfg_error_log.h"
#include "mgmt/cfgapi/idpw_cipher.h"

namespace vg::mgmt::cfg {

namespace {

// Reads and edits list values held as plain text: the text is split into views, one entry is
// found, changed or removed, and the list is joined again. Two shapes follow this path: "|" lists
// through entriesOf and joinEntries, and tab records through recordsOf and joinRecords. The views
// point into the caller's list, so a new string is built in full before the list is assigned. Ids
// and passwords are enciphered and deciphered with a table that is loaded anew for each use.
// Positions n count from 1.
constexpr std::size_t kLongestScan = 1024;
// Indexed by the kind number, in the same order as kKindCharacters. getProxyHost turns the
// character back into its position there, so the two must change together.
constexpr char kKindByNumber[] = {'&', '~', '*'};

// Yields at least one part: empty text gives one empty part, and "a||b" split at "|" gives "a", ""
// and "b". When no separator is left, `at` is npos and substr takes the rest.
std::vector<std::string_view> splitAt(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + separator.size());
  }
}

// "|" lists.
std::vector<std::string_view> entriesOf(std::string_view list) {
  // splitAt would give one empty entry here, and countHosts would report 1 for an empty list.
  if (list.empty()) return {};
  return splitAt(list, "|");
}

std::string joinEntries(const std::vector<std::string_view>& entries) {
  std::string list;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) list.push_back('|');
    list.append(entries[i]);
  }
  return list;
}

std::string hostPort(std::string_view host, std::uint16_t port) {
  return std::string(host) + ":" + std::to_string(port);
}

bool isKind(char c) { return kKindCharacters.find(c) != std::string_view::npos; }

// The entry of host and port in a proxy list: "host:port" then '#', a kind character or the end.
bool isProxyEntryOf(std::string_view entry, std::string_view key) {
  // The character after the key decides: for key "h:80", both "h:80#AB&" and "h:80&" match, while
  // "h:8080" has an '8' in that place.
  return entry.starts_with(key) &&
         (entry.size() == key.size() || entry[key.size()] == '#' || isKind(entry[key.size()]));
}

// Leading decimal digits as a port; 0 when none or out of range.
std::uint16_t portOf(std::string_view digits) {
  unsigned value = 0;
  // from_chars stops at the first non-digit, so "80x" gives 80. Empty text or a leading sign is an
  // error and ends as 0.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || value > 65535) return 0;
  return static_cast<std::uint16_t>(value);
}

// Tab record lists: the text before the first tab (normally empty), then the records.
struct Records {
  // joinRecords writes this back, so text before the first tab survives an edit.
  std::string_view prefix;
  std::vector<std::string_view> records;
};

Records recordsOf(std::string_view list) {
  Records result;
  const std::size_t first = list.find('\t');
  result.prefix = list.substr(0, first);
  if (first == std::string_view::npos) return result;
  // "\tA\tB" leaves "A\tB" here and gives two records. A trailing tab gives an empty last record.
  result.records = splitAt(list.substr(first + 1), "\t");
  return result;
}

std::string joinRecords(const Records& parts) {
  std::string list(parts.prefix);
  for (const std::string_view record : parts.records) list.append("\t").append(record);
  return list;
}

// Replaces the first record that `matches` by `record`, or appends it.
template <typename Match>
std::string replaceOrAppend(std::string_view list, std::string_view record, Match matches) {
  // Only the first match changes, and it keeps its place in the list; later duplicates stay as
  // they are.
  Records parts = recordsOf(list);
  for (std::string_view& existing : parts.records) {
    if (matches(existing)) {
      existing = record;
      return joinRecords(parts);
    }
  }
  parts.records.push_back(record);
  return joinRecords(parts);
}

template <typename Match>
int removeFirst(std::string& list, Match matches) {
  // `list` is assigned only on a match, after joinRecords has copied the views into a new string.
  // Removing the sole record of "\tA" leaves an empty list.
  Records parts = recordsOf(list);
  for (auto it = parts.records.begin(); it != parts.records.end(); ++it) {
    if (matches(*it)) {
      parts.records.erase(it);
      list = joinRecords(parts);
      return kOk;
    }
  }
  return kItemNotFound;
}

// A field holding either text would fall apart into more fields or records when the list is read
// back.
bool hasSeparatorText(std::string_view field) {
  return field.find('\t') != std::string_view::npos ||
         field.find(kFieldSeparator) != std::string_view::npos;
}

// A run of separators counts as one, so no empty words arise. The tab is not among them, because
// recordsOf has already cut the records at tabs.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t position = 0;
  while (position < text.size()) {
    while (position < text.size() && (text[position] == ' ' || text[position] == '\r' ||
                                      text[position] == '\n' || text[position] == '\v' ||
                                      text[position] == '\f'))
      ++position;
    const std::size_t start = position;
    while (position < text.size() && text[position] != ' ' && text[position] != '\r' &&
           text[position] != '\n' && text[position] != '\v' && text[position] != '\f')
      ++position;
    if (position > start) result.push_back(text.substr(start, position - start));
  }
  return result;
}

bool isProxyInfoOf(std::string_view record, std::string_view host, std::uint16_t port) {
  const auto fields = words(record);
  // The port is compared as text, so a stored "080" does not match port 80.
  return fields.size() >= 2 && fields[0] == host && fields[1] == std::to_string(port);
}

int readProxyInfo(std::string_view record, ProxyInfo& info) {
  const auto fields = words(record);
  // The four words are host, port, type and the enciphered id and password; further words are
  // ignored.
  if (fields.size() < 4) return kItemNotFound;
  // Host, port and type are filled before deciphering, so they are set even when kFailure is
  // returned.
  info.host = fields[0];
  info.port = portOf(fields[1]);
  // Stays 0 when the third word does not start with a digit.
  unsigned type = 0;
  std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), type);
  info.type = static_cast<std::uint16_t>(type);
  CipherTable table;
  if (loadCipherTable(table) != kOk ||
      decryptIdPassword(table, fields[3], info.id, info.password) != kOk) {
    logCfgError("OV_decryptIDPW()");
    return kFailure;
  }
  return kOk;
}

int encrypted(std::string_view id, std::string_view password, std::string& hex) {
  CipherTable table;
  if (loadCipherTable(table) != kOk || encryptIdPassword(table, id, password, hex) != kOk) {
    logCfgError("OV_encryptIDPW()");
    return kFailure;
  }
  return kOk;
}

bool isKeyRecordOf(std::string_view record, std::string_view name, std::string_view host) {
  const auto fields = splitAt(record, kFieldSeparator);
  // Two fields are enough to match, so a record without a key can still be replaced or removed,
  // although getKeyRecord asks for three.
  return fields.size() >= 2 && fields[0] == name && fields[1] == host;
}

bool isProductRecordOf(std::string_view record, std::string_view product) {
  const auto fields = splitAt(record, kFieldSeparator);
  return fields.size() >= 2 && fields[0] == product;
}

// For "P;OV;S;OV;a;OV;b" the third field starts at 1 + 1 + 2 * 4 = 10 and is "a;OV;b". This agrees
// with addProductRecord, which lets the third field contain the separator.
int readProductRecord(std::string_view record, ProductRecord& out) {
  const auto fields = splitAt(record, kFieldSeparator);
  if (fields.size() < 3) return kItemNotFound;
  out.product = fields[0];
  out.second = fields[1];
  // The third field runs to the record's end, separators included.
  out.third = record.substr(fields[0].size() + fields[1].size() + 2 * kFieldSeparator.size());
  return kOk;
}

}  // namespace

// ---- "|" lists ----------------------------------------------------------------------------------

int addHost(std::string& list, std::string_view host, std::uint16_t port) {
  // A "|" in the host would split the entry in two when the list is read back.
  if (host.find_first_of("|\t") != std::string_view::npos) return kIllegalParameters;
  const std::string entry = hostPort(host, port);
  auto entries = entriesOf(list);
  for (const std::string_view existing : entries) {
    // Adding a host and port that are already listed succeeds and changes nothing.
    if (existing == entry) return kOk;
  }
  entries.push_back(entry);
  list = joinEntries(entries);
  return kOk;
}

int removeHost(std::string& list, std::string_view host, std::uint16_t port) {
  const std::string entry = hostPort(host, port);
  auto entries = entriesOf(list);
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (*it == entry) {
      entries.erase(it);
      list = joinEntries(entries);
      return kOk;
    }
  }
  return kItemNotFound;
}

// Empty and malformed entries are counted too, so getHost can return kItemNotFound for a position
// within this count.
int countHosts(std::string_view list) { return static_cast<int>(entriesOf(list).size()); }

int getHost(std::string_view list, int n, std::string& host, std::uint16_t& port) {
  const auto entries = entriesOf(list);
  if (n < 1 || static_cast<std::size_t>(n) > entries.size()) return kItemNotFound;
  const std::string_view entry = entries[n - 1];
  // The last colon splits, so a host that contains colons stays whole: "::1:80" gives "::1" and
  // 80.
  const std::size_t colon = entry.rfind(':');
  if (colon == std::string_view::npos) return kItemNotFound;
  const std::uint16_t number = portOf(entry.substr(colon + 1));
  if (number == 0) return kItemNotFound;
  // Written only after the checks, so a refused entry leaves host and port untouched.
  host = entry.substr(0, colon);
  port = number;
  return kOk;
}

// Builds "host:port", then '#' and the hex text if credentials are given, then the kind character:
// kind 1 without credentials gives "h:80~". Enciphering comes before the list is touched, so
// kFailure leaves the list unchanged.
int addProxyHost(std::string& list, std::string_view host, std::uint16_t port, int kind,
                 std::optional<Credentials> credentials) {
  if (kind < 0 || kind > 2 || host.find_first_of("|\t") != std::string_view::npos)
    return kIllegalParameters;
  const std::string key = hostPort(host, port);
  std::string entry = key;
  if (credentials) {
    std::string hex;
    if (encrypted(credentials->id, credentials->password, hex) != kOk) return kFailure;
    entry.append("#").append(hex);
  }
  entry.push_back(kKindByNumber[kind]);
  auto entries = entriesOf(list);
  bool replaced = false;
  for (std::string_view& existing : entries) {
    if (isProxyEntryOf(existing, key)) {
      // The whole entry is replaced in its place, so a call without credentials removes those
      // stored before.
      existing = entry;
      replaced = true;
      break;
    }
  }
  if (!replaced) entries.push_back(entry);
  list = joinEntries(entries);
  return kOk;
}

int removeProxyHost(std::string& list, std::string_view host, std::uint16_t port) {
  const std::string key = hostPort(host, port);
  auto entries = entriesOf(list);
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (isProxyEntryOf(*it, key)) {
      entries.erase(it);
      list = joinEntries(entries);
      return kOk;
    }
  }
  return kItemNotFound;
}

// Takes the entry apart from both ends: "h:80#AB&" yields host "h", kind 0 from the last
// character, "AB" for deciphering, and port 80 from what is left. `proxy` may be partly filled
// when the result is not kOk.
int getProxyHost(std::string_view list, int n, ProxyHost& proxy) {
  const auto entries = entriesOf(list);
  if (n < 1 || static_cast<std::size_t>(n) > entries.size()) return kItemNotFound;
  std::string_view entry = entries[n - 1];
  const std::size_t colon = entry.find(':');
  if (colon == std::string_view::npos) return kItemNotFound;
  // Entries above 1024 bytes are refused before `proxy` is touched.
  if (entry.size() > kLongestScan) {
    logCfgError("Error format! No '&' '~' or'*'");
    return kFailure;
  }
  proxy.host = entry.substr(0, colon);
  std::string_view rest = entry.substr(colon + 1);
  proxy.kind = kNoKind;
  // The kind character has to come off first, or it would be passed to deciphering as part of the
  // hex text.
  if (!rest.empty() && isKind(rest.back())) {
    proxy.kind = static_cast<int>(kKindCharacters.find(rest.back()));
    rest.remove_suffix(1);
  }
  const std::size_t hash = rest.find('#');
  // Cleared so that a reused `proxy` does not keep the credentials of an earlier entry.
  proxy.id.clear();
  proxy.password.clear();
  if (hash != std::string_view::npos) {
    CipherTable table;
    if (loadCipherTable(table) != kOk ||
        decryptIdPassword(table, rest.substr(hash + 1), proxy.id, proxy.password) != kOk) {
      logCfgError("OV_decryptIDPW()");
      return kFailure;
    }
    rest = rest.substr(0, hash);
  }
  proxy.port = portOf(rest);
  return proxy.port == 0 ? kItemNotFound : kOk;
}

// ---- HostID and route texts --------------------------------------------------------------------

std::string makeHostId(std::string_view relay, std::string_view proxyList,
                       std::string_view hostList) {
  // Nothing is put between the two lists: the kind character that ends the proxy list marks the
  // border for parseHostId. "r:1", "p:80&" and "h:22" give "r:1>p:80&h:22".
  std::string out;
  if (!relay.empty()) out.append(relay).append(">");
  out.append(proxyList).append(hostList);
  return out;
}

// Undoes makeHostId: "r:1>p:80&h:22" is cut at the first '>' and then after the last kind
// character. A part that is not found stays nullopt, but a '>' at the very start gives an empty
// relay rather than none.
HostIdParts parseHostId(std::string_view text) {
  HostIdParts parts;
  const std::size_t relayEnd = text.find('>');
  if (relayEnd != std::string_view::npos) {
    parts.relay = std::string(text.substr(0, relayEnd));
    text.remove_prefix(relayEnd + 1);
  }
  // The last kind character counts, because a proxy list may hold several entries that each end in
  // one.
  const std::size_t kind = text.find_last_of(kKindCharacters);
  if (kind != std::string_view::npos) {
    parts.proxyList = std::string(text.substr(0, kind + 1));
    text.remove_prefix(kind + 1);
  }
  if (!text.empty()) parts.hostList = std::string(text);
  return parts;
}

// The order differs from parseHostId: the proxy list comes first and the relay follows, closed by
// '>'. "p:80&r:1>" gives "p:80&" and "r:1", and text after that '>' is ignored. `parts` is not
// cleared here, and proxyList may already be set when kFailure is returned.
int parseOutboundPath(std::string_view text, HostIdParts& parts) {
  const std::size_t kind = text.find_last_of(kKindCharacters);
  if (kind != std::string_view::npos) {
    parts.proxyList = std::string(text.substr(0, kind + 1));
    text.remove_prefix(kind + 1);
  }
  if (text.empty()) return kOk;
  const std::size_t relayEnd = text.find('>');
  if (relayEnd == std::string_view::npos) return kFailure;
  parts.relay = std::string(text.substr(0, relayEnd));
  return kOk;
}

// ---- Tab record lists --------------------------------------------------------------------------

int countRecords(std::string_view list) {
  // Equals the number of records in recordsOf without splitting, since each tab starts one record,
  // even an empty one.
  int tabs = 0;
  for (const char c : list) tabs += c == '\t';
  return tabs;
}

int addProxyInfo(std::string& list, std::string_view host, std::uint16_t port, unsigned type,
                 std::string_view id, std::string_view password) {
  // The host is the first word of the record: a space in it would push the later fields along, and
  // a tab would start a new record.
  if (host.empty() || host.find_first_of(" \t") != std::string_view::npos)
    return kIllegalParameters;
  std::string hex;
  if (encrypted(id, password, hex) != kOk) return kFailure;
  const std::string record = std::string(host) + " " + std::to_string(port) + " " +
                             std::to_string(type) + " " + hex;
  list = replaceOrAppend(list, record, [&](std::string_view existing) {
    return isProxyInfoOf(existing, host, port);
  });
  return kOk;
}

int removeProxyInfo(std::string& list, std::string_view host, std::uint16_t port) {
  return removeFirst(list, [&](std::string_view record) { return isProxyInfoOf(record, host, port); });
}

int getProxyInfo(std::string_view list, int n, ProxyInfo& info) {
  const Records parts = recordsOf(list);
  if (n < 1 || static_cast<std::size_t>(n) > parts.records.size()) return kItemNotFound;
  return readProxyInfo(parts.records[n - 1], info);
}

int findProxyInfo(std::string_view list, std::string_view host, std::uint16_t port,
                  ProxyInfo& info) {
  for (const std::string_view record : recordsOf(list).records) {
    // The first match decides: if it has too few words or cannot be deciphered, the search does
    // not go on to a later duplicate.
    if (isProxyInfoOf(record, host, port)) return readProxyInfo(record, info);
  }
  return kItemNotFound;
}

bool isValidKeyList(std::string_view list) {
  const Records parts = recordsOf(list);
  // Text before the first tab belongs to no record, so "A;OV;B;OV;C" without its leading tab is
  // refused.
  if (!parts.prefix.empty()) return false;
  for (const std::string_view record : parts.records) {
    const auto fields = splitAt(record, kFieldSeparator);
    // Stricter than getKeyRecord, which accepts a record with more than three fields and ignores
    // the rest.
    if (fields.size() != 3 || fields[0].empty() || fields[1].empty() || fields[2].empty())
      return false;
  }
  return true;
}

int addKeyRecord(std::string& list, std::string_view name, std::string_view host,
                 std::string_view key) {
  // An empty field, or one holding a separator, would make a record that isValidKeyList refuses.
  if (name.empty() || host.empty() || key.empty() || hasSeparatorText(name) ||
      hasSeparatorText(host) || hasSeparatorText(key))
    return kIllegalParameters;
  const std::string record =
      std::string(name) + std::string(kFieldSeparator) + std::string(host) +
      std::string(kFieldSeparator) + std::string(key);
  list = replaceOrAppend(list, record, [&](std::string_view existing) {
    return isKeyRecordOf(existing, name, host);
  });
  return kOk;
}

int removeKeyRecord(std::string& list, std::string_view name, std::string_view host) {
  return removeFirst(list, [&](std::string_view record) { return isKeyRecordOf(record, name, host); });
}

int getKeyRecord(std::string_view list, int n, KeyRecord& record) {
  const Records parts = recordsOf(list);
  if (n < 1 || static_cast<std::size_t>(n) > parts.records.size()) return kItemNotFound;
  const auto fields = splitAt(parts.records[n - 1], kFieldSeparator);
  if (fields.size() < 3) return kItemNotFound;
  record.name = fields[0];
  record.host = fields[1];
  record.key = fields[2];
  return kOk;
}

// Unlike addKeyRecord, this moves the record to the front and drops each older record of the same
// name and host, not just the first. The old list must pass isValidKeyList, so one malformed
// record stops the merge.
int mergeKeyRecord(std::string& list, std::string_view name, std::string_view host,
                   std::string_view key, std::size_t capacity, std::size_t& needed) {
  if (name.empty() || host.empty() || key.empty() || hasSeparatorText(name) ||
      hasSeparatorText(host) || hasSeparatorText(key)) {
    logCfgError("Null Pointer!");
    return kIllegalParameters;
  }
  if (!isValidKeyList(list)) {
    logCfgError("Illegal E2EPublicKey format!");
    return kBadKeyList;
  }
  std::string merged = "\t" + std::string(name) + std::string(kFieldSeparator) + std::string(host) +
                       std::string(kFieldSeparator) + std::string(key);
  // For "A", "B" and "C" this is 1 + 1 + 4 + 1 + 4 + 1 = 12. One other record of 11 bytes adds 12
  // with its tab, and the terminator makes 25. A capacity of 24 then returns kBufferTooSmall and
  // leaves the list as it was.
  needed = merged.size();
  for (const std::string_view record : recordsOf(list).records) {
    if (isKeyRecordOf(record, name, host)) continue;
    needed += record.size() + 1;
    merged.append("\t").append(record);
  }
  ++needed;  // the terminator
  if (capacity < needed) return kBufferTooSmall;
  list = merged;
  // The length limit applies to the text alone, so the terminator is taken off again.
  return needed - 1 > kMaxValueLength ? kKeyListTooLong : kOk;
}

int addProductRecord(std::string& list, std::string_view product, std::string_view second,
                     std::string_view third) {
  // The third field may contain ";OV;", because it is read up to the record's end. A tab is
  // refused even there, since it would end the record.
  if (hasSeparatorText(product) || second.find('\t') != std::string_view::npos ||
      third.find('\t') != std::string_view::npos || hasSeparatorText(second))
    return kIllegalParameters;
  const std::string record = std::string(product) + std::string(kFieldSeparator) +
                             std::string(second) + std::string(kFieldSeparator) +
                             std::string(third);
  list = replaceOrAppend(list, record, [&](std::string_view existing) {
    // The product alone identifies a record, so a different second field still replaces the old
    // record.
    return isProductRecordOf(existing, product);
  });
  return kOk;
}

int removeProductRecord(std::string& list, std::string_view product) {
  return removeFirst(list, [&](std::string_view record) { return isProductRecordOf(record, product); });
}

int getProductRecord(std::string_view list, int n, ProductRecord& record) {
  const Records parts = recordsOf(list);
  if (n < 1 || static_cast<std::size_t>(n) > parts.records.size()) return kItemNotFound;
  return readProductRecord(parts.records[n - 1], record);
}

int findProductRecord(std::string_view list, std::string_view product, ProductRecord& record) {
  for (const std::string_view existing : recordsOf(list).records) {
    if (isProductRecordOf(existing, product)) return readProductRecord(existing, record);
  }
  return kItemNotFound;
}

// ---- Private-key and pair entries --------------------------------------------------------------

int makePrivateKeyEntry(std::string_view name, std::string_view secret, std::string& out) {
  std::string hex;
  // The cipher takes an id and a password. Only the secret matters here, so a fixed id fills the
  // first place and parsePrivateKeyEntry drops it after deciphering.
  if (encrypted("nonesenseID", secret, hex) != kOk) return kFailure;
  out = std::string(name) + std::string(kFieldSeparator) + hex;
  return kOk;
}

int parsePrivateKeyEntry(std::string_view text, std::string& name, std::string& secret) {
  const std::size_t separator = text.find(kFieldSeparator);
  name = text.substr(0, separator);
  // Stays empty when the text has no separator; deciphering is still called with it, and its
  // result decides the return value.
  std::string_view rest;
  if (separator != std::string_view::npos) {
    rest = text.substr(separator + kFieldSeparator.size());
    rest = rest.substr(0, rest.find('\t'));
  }
  CipherTable table;
  std::string id;
  if (loadCipherTable(table) != kOk || decryptIdPassword(table, rest, id, secret) != kOk) {
    logCfgError("OV_decryptIDPW()");
    return kFailure;
  }
  return kOk;
}

int parsePairEntry(std::string_view text, std::string& first, std::string& second) {
  const std::size_t separator = text.find(kFieldSeparator);
  // Unlike in parsePrivateKeyEntry, a missing separator ends the call here, with both outputs
  // untouched.
  if (separator == std::string_view::npos) return kItemNotFound;
  first = text.substr(0, separator);
  const std::string_view rest = text.substr(separator + kFieldSeparator.size());
  // Ends at the first tab, but a further separator stays in: "a;OV;b;OV;c" gives "b;OV;c".
  second = rest.substr(0, rest.find('\t'));
  return kOk;
}

}  // namespace vg::mgmt::cfg
