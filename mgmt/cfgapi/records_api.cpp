// KHVCfgApi entry points of the value formats: C buffers around the text operations.
#include <cstring>
#include <string>

#include "mgmt/cfgapi/cfg_codes.h"
#include "mgmt/cfgapi/cfg_error_log.h"
#include "mgmt/cfgapi/cfg_records.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/cfgapi/khv_records_api.h"

namespace vg::mgmt {

namespace {

using namespace cfg;

// The largest size_t value, used as a capacity that no text length can reach, so the size test in
// put passes and the copy relies on the room the caller must provide.
constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

// Logs the refusal and yields -2008 in one expression, so an entry point can return it directly.
// The logged text is fixed and carries no argument, which keeps ids and passwords out of the error
// log.
int illegal() {
  logCfgError("Illegal parameters!");
  return kIllegalParameters;
}

// Copies into a caller buffer of `capacity` bytes (kUnbounded: the documented room).
bool put(std::string_view text, char* out, std::size_t capacity = kUnbounded) {
  // One byte is kept for the terminator: with capacity 256 a text of 255 characters fits and one
  // of 256 is refused. On refusal nothing is written, so the old content of out stays.
  if (text.size() >= capacity) return false;
  // An empty view may hold a null data pointer, which memcpy must not get even for zero bytes. The
  // terminator below is still written, so an empty text clears the buffer.
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = 0;
  return true;
}

// Stores an edited list back into the caller's buffer of kCfgListCapacity bytes.
int storeList(int result, const std::string& edited, char* list) {
  // A failed edit ends here with its own code, and the caller's list keeps its old content because
  // only the copy was changed. The edited text must stay a reference: callers run the edit inside
  // the same call expression, and a by-value parameter could be copied before the edit happens.
  if (result != kOk) return result;
  // An edited list of 8191 characters plus its terminator just fills the buffer; one of 8192 is
  // refused with -2008. The check has to come before the put below, which is called without a
  // bound.
  if (edited.size() >= kCfgListCapacity) return illegal();
  put(edited, list);
  return kOk;
}

// Treats null and the empty text alike as missing.
bool given(const char* text) { return text && *text; }

// Shared by the unbounded parse and the one with fixed buffers; only the capacity differs. Parts
// that are absent from the text leave their buffers as they were, so a caller who needs to notice
// absence must preset them, for instance to empty texts.
int splitHostId(char* relay, char* proxyList, char* hostList, const char* text,
                std::size_t capacity) {
  if (!relay || !proxyList || !hostList || !text) return illegal();
  const HostIdParts parts = parseHostId(text);
  // The three lengths are tested before the first copy, so -2001 leaves the three buffers
  // untouched instead of half filled.
  if ((parts.relay && parts.relay->size() >= capacity) ||
      (parts.proxyList && parts.proxyList->size() >= capacity) ||
      (parts.hostList && parts.hostList->size() >= capacity))
    return kBufferTooSmall;
  if (parts.relay) put(*parts.relay, relay);
  if (parts.proxyList) put(*parts.proxyList, proxyList);
  if (parts.hostList) put(*parts.hostList, hostList);
  return kOk;
}

int hostItem(int n, char* host, unsigned short* port, const char* list, std::size_t capacity) {
  if (!host || !port || !list) return illegal();
  std::string text;
  std::uint16_t number = 0;
  // The item is read into locals first, so an n that is not in the list, or a host that does not
  // fit, changes neither host nor port.
  if (const int result = getHost(list, n, text, number); result != kOk) return result;
  if (!put(text, host, capacity)) return kBufferTooSmall;
  *port = number;
  return kOk;
}

// Fetches record n, counted by the record layer, and copies its three fields. The rooms include
// the terminator.
int keyEntry(int n, char* name, char* host, char* key, const char* list, std::size_t nameRoom,
             std::size_t hostRoom, std::size_t keyRoom) {
  if (!name || !host || !key || !list) return illegal();
  KeyRecord record;
  if (const int result = getKeyRecord(list, n, record); result != kOk) return result;
  // Tests the fields together before copying, so a record is delivered whole or not at all.
  if (record.name.size() >= nameRoom || record.host.size() >= hostRoom ||
      record.key.size() >= keyRoom)
    return kBufferTooSmall;
  put(record.name, name);
  put(record.host, host);
  put(record.key, key);
  return kOk;
}

// Common tail of the lookups by number and by host and port. The info reference is read only in
// the body, after the lookup in the argument list has filled it, so the evaluation order of the
// arguments does not matter. Passing info by value would break that.
int putProxyInfo(int result, const ProxyInfo& info, char* host, unsigned short* port,
                 unsigned short* type, char* id, char* password) {
  if (result != kOk) return result;
  // Host and port are null when the caller searched by them and already knows both.
  if (host) put(info.host, host);
  if (port) *port = info.port;
  *type = info.type;
  put(info.id, id);
  put(info.password, password);
  return kOk;
}

int privateKeyEntry(const char* name, const char* secret, char* out) {
  if (!name || !secret || !out) return illegal();
  std::string entry;
  // Whatever code the record layer gives is reported as -1, while an entry too long for the buffer
  // gives -2008.
  if (makePrivateKeyEntry(name, secret, entry) != kOk) return kFailure;
  return put(entry, out, kCfgListCapacity) ? kOk : illegal();
}

int parsePrivateKey(char* name, char* secret, const char* text) {
  if (!name || !secret || !text) return illegal();
  std::string plainName;
  std::string plainSecret;
  const int result = parsePrivateKeyEntry(text, plainName, plainSecret);
  // The name is stored even when parsing fails, as an empty text if the parser set none. The
  // secret buffer is written only on success.
  put(plainName, name);
  if (result == kOk) put(plainSecret, secret);
  return result;
}

}  // namespace

extern "C" {

VG_EXPORT int KHV_makeHostID(const char* relay, const char* proxyList, const char* hostList,
                             char* out) {
  if (!hostList || !out) return illegal();
  // Null relay and proxy list become empty texts, so only the host list is required. A result of
  // 8192 characters or more is refused and out stays unchanged.
  return put(makeHostId(relay ? relay : "", proxyList ? proxyList : "", hostList), out,
             kCfgListCapacity)
             ? kOk
             : illegal();
}

VG_EXPORT int KHV_parseHostID(char* relay, char* proxyList, char* hostList, const char* text) {
  return splitHostId(relay, proxyList, hostList, text, kUnbounded);
}

VG_EXPORT int KHV_splitHostString(char* relay, char* proxyList, char* hostList, const char* text) {
  // Each buffer holds 256 bytes, so a part may have at most 255 characters.
  return splitHostId(relay, proxyList, hostList, text, 256);
}

VG_EXPORT int KHV_makeOutboundPath(const char* proxyList, const char* relay, char* out) {
  // One of the two must be non-null, but it may be empty: an empty proxy list with no relay gives
  // an empty path.
  if ((!proxyList && !relay) || !out) return illegal();
  std::string path = proxyList ? proxyList : "";
  // The ">" is written only behind a non-empty relay. A proxy list "p:80&" and a relay "r" give
  // "p:80&r>", while an empty relay leaves "p:80&".
  if (given(relay)) path.append(relay).append(">");
  return put(path, out, kCfgListCapacity) ? kOk : illegal();
}

VG_EXPORT int KHV_parseOutboundPath(char* proxyList, char* relay, const char* text) {
  if (!proxyList || !relay || !text) return illegal();
  HostIdParts parts;
  // Any parse failure is logged and reported as -1, before either buffer is written.
  if (parseOutboundPath(text, parts) != kOk) {
    logCfgError("Error format!", "OutboundPath");
    return kFailure;
  }
  if (parts.proxyList) put(*parts.proxyList, proxyList);
  if (parts.relay) put(*parts.relay, relay);
  return kOk;
}

VG_EXPORT int KHV_makeOutboundHop(const char* proxyList, const char* relay, char* out) {
  // Equal answers mean that both or neither were given, and a hop needs exactly one. Empty texts
  // count as missing here, unlike in the null test of KHV_makeOutboundPath.
  if (!out || (given(proxyList) == given(relay))) return illegal();
  const std::string hop = given(proxyList) ? std::string(proxyList) : std::string(relay) + ">";
  return put(hop, out, kCfgListCapacity) ? kOk : illegal();
}

VG_EXPORT int KHV_parseOutboundHop(char* proxyList, char* relay, const char* text) {
  if (!proxyList || !relay || !given(text)) return illegal();
  const std::string_view hop(text);
  const std::size_t end = hop.find('>');
  // The ">" alone decides the kind: "r>" puts "r" into relay, while a text without it goes whole
  // into proxyList. The other buffer is left untouched, so preset both to tell which kind was
  // read.
  if (end != std::string_view::npos) {
    put(hop.substr(0, end), relay);
  } else {
    put(hop, proxyList);
  }
  return kOk;
}

VG_EXPORT int KHV_addHost(const char* host, unsigned short port, char* list) {
  if (!host || !list) return illegal();
  // The edit works on a copy, and storeList writes it back only when it succeeded and fits. The
  // other add and remove calls follow the same pattern.
  std::string edited = list;
  return storeList(addHost(edited, host, port), edited, list);
}

VG_EXPORT int KHV_removeHost(const char* host, unsigned short port, char* list) {
  if (!host || !list) return illegal();
  std::string edited = list;
  return storeList(removeHost(edited, host, port), edited, list);
}

// A null list gives the negative code -2008, so callers must test the sign before using the result
// as a count.
VG_EXPORT int KHV_countHosts(const char* list) { return list ? countHosts(list) : illegal(); }

VG_EXPORT int KHV_getHostCount(const char* list) { return KHV_countHosts(list); }

VG_EXPORT int KHV_getHost(int n, char* host, unsigned short* port, const char* list) {
  return hostItem(n, host, port, list, kUnbounded);
}

VG_EXPORT int KHV_getHostItem(int n, char* host, unsigned short* port, const char* list) {
  return hostItem(n, host, port, list, 256);
}

VG_EXPORT int KHV_addProxyHost(const char* host, unsigned short port, int kind, const char* id,
                               const char* password, char* list) {
  // The last test is true when just one of id and password is null. Kind 999, which a read reports
  // for a missing kind, cannot be passed back in.
  if (!host || !list || kind < 0 || kind > 2 || (id == nullptr) != (password == nullptr))
    return illegal();
  std::string edited = list;
  std::optional<Credentials> credentials;
  // Testing id is enough, since the check above guarantees that password is non-null with it.
  // Empty texts still count as credentials; only null leaves them out.
  if (id) credentials = Credentials{id, password};
  return storeList(addProxyHost(edited, host, port, kind, credentials), edited, list);
}

VG_EXPORT int KHV_removeProxyHost(const char* host, unsigned short port, char* list) {
  if (!host || !list) return illegal();
  std::string edited = list;
  return storeList(removeProxyHost(edited, host, port), edited, list);
}

// Entries of proxy lists are separated by "|" just as in host lists, so the host count serves
// both.
VG_EXPORT int KHV_countProxyHosts(const char* list) { return KHV_countHosts(list); }

VG_EXPORT int KHV_getProxyHost(int n, char* host, unsigned short* port, int* kind, char* id,
                               char* password, const char* list) {
  if (!host || !port || !kind || !id || !password || !list) return illegal();
  ProxyHost proxy;
  if (const int result = getProxyHost(list, n, proxy); result != kOk) return result;
  put(proxy.host, host);
  *port = proxy.port;
  *kind = proxy.kind;
  put(proxy.id, id);
  put(proxy.password, password);
  return kOk;
}

VG_EXPORT int KHV_addProxyInfo(const char* host, unsigned short port, unsigned short type,
                               const char* id, const char* password, char* list) {
  if (!host || !id || !password || !list) return illegal();
  std::string edited = list;
  return storeList(addProxyInfo(edited, host, port, type, id, password), edited, list);
}

VG_EXPORT int KHV_removeProxyInfo(const char* host, unsigned short port, char* list) {
  if (!host || !list) return illegal();
  std::string edited = list;
  return storeList(removeProxyInfo(edited, host, port), edited, list);
}

VG_EXPORT int KHV_countProxyInfo(const char* list) {
  // An empty list is accepted and goes on to the count; otherwise the first character must be the
  // tab that leads a record.
  if (!list || (*list && *list != '\t')) return illegal();
  return countRecords(list);
}

VG_EXPORT int KHV_getProxyInfo(int n, char* host, unsigned short* port, unsigned short* type,
                               char* id, char* password, const char* list) {
  if (!host || !port || !type || !id || !password || !list) return illegal();
  ProxyInfo info;
  return putProxyInfo(getProxyInfo(list, n, info), info, host, port, type, id, password);
}

VG_EXPORT int KHV_findProxyInfo(const char* host, unsigned short port, unsigned short* type,
                                char* id, char* password, const char* list) {
  if (!host || !type || !id || !password || !list) return illegal();
  ProxyInfo info;
  // No host or port is handed back; null tells putProxyInfo to skip them.
  return putProxyInfo(findProxyInfo(list, host, port, info), info, nullptr, nullptr, type, id,
                      password);
}

VG_EXPORT int KHV_addE2EPublicKey(const char* name, const char* host, const char* key,
                                  char* list) {
  if (!name || !host || !key || !list) return illegal();
  std::string edited = list;
  return storeList(addKeyRecord(edited, name, host, key), edited, list);
}

VG_EXPORT int KHV_removeE2EPublicKey(const char* name, const char* host, char* list) {
  if (!name || !host || !list) return illegal();
  std::string edited = list;
  return storeList(removeKeyRecord(edited, name, host), edited, list);
}

VG_EXPORT int KHV_countE2EPublicKeys(const char* list) {
  // The whole list is validated before counting, whereas OV_countProductInfo tests only for null.
  if (!list || !isValidKeyList(list)) return illegal();
  return countRecords(list);
}

VG_EXPORT int KHV_getE2EPublicKey(int n, char* name, char* host, char* key, const char* list) {
  return keyEntry(n, name, host, key, list, kUnbounded, kUnbounded, kUnbounded);
}

VG_EXPORT int KHV_getCfgListEntry(int n, char* name, char* host, char* key, const char* list) {
  // The name and key buffers take 79 characters and the host buffer 1023, each plus its
  // terminator.
  return keyEntry(n, name, host, key, list, 80, 1024, 80);
}

VG_EXPORT int KHV_mergeE2EPublicKey(const char* name, const char* host, const char* key,
                                    char* list, unsigned int* size) {
  // Empty texts are refused here as well as null ones, which is stricter than KHV_addE2EPublicKey.
  if (!given(name) || !given(host) || !given(key) || !list || !size) {
    logCfgError("Null Pointer!");
    return kIllegalParameters;
  }
  std::string edited(list);
  std::size_t needed = 0;
  const int result = mergeKeyRecord(edited, name, host, key, *size, needed);
  // The list is untouched and *size now holds the room needed, so the caller can enlarge the
  // buffer and call again. With *size 100 and 120 needed, the call returns -2001 and sets *size to
  // 120. Other results leave *size as it was.
  if (result == kBufferTooSmall) {
    *size = static_cast<unsigned int>(needed);
    return result;
  }
  // The too-long code acts as a warning: the merged list is stored as on success, yet the code is
  // still returned, so a nonzero result does not mean that the list is unchanged.
  if (result == kOk || result == kKeyListTooLong) put(edited, list, *size);
  return result;
}

VG_EXPORT int KHV_makeE2EPrivateKey(const char* name, const char* secret, char* out) {
  return privateKeyEntry(name, secret, out);
}

VG_EXPORT int KHV_parseE2EPrivateKey(char* name, char* secret, const char* text) {
  return parsePrivateKey(name, secret, text);
}

VG_EXPORT int KHV_makeSSLPrivateKey(const char* name, const char* secret, char* out) {
  return privateKeyEntry(name, secret, out);
}

VG_EXPORT int KHV_parseSSLPrivateKey(char* name, char* secret, const char* text) {
  return parsePrivateKey(name, secret, text);
}

VG_EXPORT int KHV_makePairEntry(const char* first, const char* second, char* out) {
  if (!first || !second || !out) return illegal();
  // For "a" and "b" the entry reads "a;OV;b".
  const std::string pair = std::string(first) + std::string(kFieldSeparator) + second;
  return put(pair, out, kCfgListCapacity) ? kOk : illegal();
}

VG_EXPORT int KHV_parsePairEntry(char* first, char* second, const char* text) {
  if (!first || !second || !text) return illegal();
  std::string a;
  std::string b;
  // Both halves are parsed into locals first, so a malformed text leaves the two buffers
  // untouched.
  if (const int result = parsePairEntry(text, a, b); result != kOk) return result;
  put(a, first);
  put(b, second);
  return kOk;
}

VG_EXPORT int OV_addProductInfo(const char* product, const char* second, const char* third,
                                char* list) {
  if (!product || !second || !third || !list) return illegal();
  std::string edited = list;
  return storeList(addProductRecord(edited, product, second, third), edited, list);
}

VG_EXPORT int OV_removeProductInfo(const char* product, char* list) {
  if (!product || !list) return illegal();
  std::string edited = list;
  return storeList(removeProductRecord(edited, product), edited, list);
}

VG_EXPORT int OV_countProductInfo(const char* list) {
  return list ? countRecords(list) : illegal();
}

VG_EXPORT int OV_getProductInfo(int n, char* product, char* second, char* third,
                                const char* list) {
  if (!product || !second || !third || !list) return illegal();
  ProductRecord record;
  // The fields are copied only after the lookup succeeded; for an n without a record its code is
  // returned and no buffer changes.
  if (const int result = getProductRecord(list, n, record); result != kOk) return result;
  put(record.product, product);
  put(record.second, second);
  put(record.third, third);
  return kOk;
}

VG_EXPORT int OV_findProductInfo(const char* product, char* second, char* third,
                                 const char* list) {
  if (!product || !second || !third || !list) return illegal();
  ProductRecord record;
  // Searches by product name instead of by number, so only the two remaining fields are copied
  // out.
  if (const int result = findProductRecord(list, product, record); result != kOk) return result;
  put(record.second, second);
  put(record.third, third);
  return kOk;
}

}  // extern "C"

}  // namespace vg::mgmt
