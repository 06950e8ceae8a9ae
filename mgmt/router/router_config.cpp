// The router's settings: parameter table, global settings, public and private key lists.
#include "mgmt/router/router_config.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/cfgapi/khv_records_api.h"
#include "mgmt/router/e2e_keys.h"
#include "mgmt/router/host_string.h"
#include "mgmt/router/token.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"

namespace vg::mgmt::router {

namespace {

// Reads the router's settings as text, checks and converts them, and publishes them for concurrent
// readers. Text comes from a ConfigSource: tuning numbers go straight into a ParameterTable
// through a row table, while global settings and key lists go into RouterConfig. There each reader
// method checks one key and then replaces the shared snapshot through update(), or a whole key
// list through swapE2EKeyList(). BQX_initGlobal runs these readers in an order that matters, since
// the maximum security is checked against the minimum and the private keys need the host id and
// GUID. A failed reader leaves the value it was reading as it was.
constexpr std::size_t kValueBuffer = 8192;

// Returns KHV_ERROR itself, so that a caller can report the bad key and leave in one return
// statement. The flush makes the line visible even if the process ends right after the failed
// start.
int conversionError(const char* key) {
  std::printf("%s error\n", key);
  std::fflush(stdout);
  const std::string text = std::string(key) + " error, " + khvHere();
  setInitialError(KHV_ERROR, text.c_str());
  return KHV_ERROR;
}

bool parseGuid(const std::string& text, std::array<unsigned char, 16>& guid) {
  return parseGuidText(text.c_str(), guid.data()) == 1;
}

}  // namespace

// ---- The configuration API as the router's source ------------------------------------------------

std::optional<std::string> KhvConfigSource::get(const char* key) {
  std::string buffer(kValueBuffer, '\0');
  // The size goes in as the buffer's capacity and is read back as the value's length, so
  // kValueBuffer has to stay within an unsigned short.
  unsigned short size = kValueBuffer;
  // A failed call and a zero length give the same nullopt, so callers can't tell an unreadable key
  // from an absent one; each reader decides whether absence is an error or means a default.
  if (KHV_getCfgData(key, buffer.data(), &size) != 0 || size == 0) return std::nullopt;
  buffer.resize(size);
  return buffer;
}

int KhvConfigSource::set(const char* key, const std::string& value) {
  return KHV_setCfgData(key, value.c_str());
}

std::optional<std::vector<ConfigSource::KeyItem>> KhvConfigSource::keyItems(
    const std::string& value) {
  // A negative count marks a value that is no list, while 0 is a valid empty list and returns an
  // empty vector without entering the loop.
  const int count = KHV_countE2EPublicKeys(value.c_str());
  if (count < 0) return std::nullopt;
  std::vector<KeyItem> items;
  std::string guid(kValueBuffer, '\0'), host(kValueBuffer, '\0'), file(kValueBuffer, '\0');
  // Items are numbered from 1, so the loop runs through count itself. One unreadable item rejects
  // the whole value; a partial list is not returned.
  for (int n = 1; n <= count; ++n) {
    // The three output buffers hold 8192 bytes each. Limiting the value to 8191 characters leaves
    // room for a part as long as the whole value plus its terminator.
    if (value.size() >= kValueBuffer ||
        KHV_getE2EPublicKey(n, guid.data(), host.data(), file.data(), value.c_str()) != 0)
      return std::nullopt;
    // Passing c_str() copies only up to the first null character. Copying the strings themselves
    // would carry all 8192 bytes, including leftovers of a longer previous item, because the
    // buffers are reused.
    items.push_back({guid.c_str(), host.c_str(), file.c_str()});
  }
  return items;
}

std::optional<ConfigSource::PrivateKeyValue> KhvConfigSource::privateKey(
    const std::string& value) {
  if (value.size() >= kValueBuffer) return std::nullopt;
  std::string file(2 * kValueBuffer, '\0'), secret(kValueBuffer, '\0');
  if (KHV_parseE2EPrivateKey(file.data(), secret.data(), value.c_str()) != 0) return std::nullopt;
  PrivateKeyValue result{file.c_str(), secret.c_str()};
  // Overwrites the working copy of the pass phrase once the result holds its own. The returned
  // copy is the caller's to wipe, as readPrivateKeys does after loading the key.
  std::fill(secret.begin(), secret.end(), '\0');
  return result;
}

// ---- The parameter table -----------------------------------------------------------------------

std::optional<std::int32_t> convertDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  // Accepts at most one sign. A second one is simply the first non-digit, so "+-5" stops there and
  // gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Testing after each digit keeps the long long far from overflow, however long the text is.
    // The limit is one above the largest positive value because the sign is applied later:
    // "-2147483648" must get through the loop, while "2147483648" also gets through and is refused
    // by the range check below.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2147483647LL || value < -2147483648LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

void ParameterTable::BQX_SL_setDefaultTimeout(std::int32_t seconds) {
  // A negative number is stored as given; only 0 leaves the current value. The field is atomic
  // because it can be replaced while other threads read it.
  if (seconds != 0) defaultTimeout.store(seconds);
}

void ParameterTable::BQX_SL_setMonitorIPPeriod(std::int32_t seconds) {
  if (seconds != 0) monitorIpPeriod.store(seconds);
}

// Rows are applied as they are read, so when one fails the rows before it have already changed the
// table and the rows after it keep their previous values. An absent key is no error and leaves its
// field alone.
int readParameterTable(ConfigSource& config, ParameterTable& table) {
  enum class Kind { U16, Int, Bool };
  struct Row {
    const char* key;
    Kind kind;
    // Each setter holds its row's own rule for odd values. For a U16 row, 70000 is stored as 4464
    // and 65536 is ignored because its low 16 bits are 0. MAX_IDLE_TIME turns 0 and negative
    // numbers into 300, and FL_ACK_FLAG can only switch the flag off.
    void (*set)(ParameterTable&, std::int32_t);
  };
  // u16 rows use the low 16 bits; 0 means the default (the consumer's start would replace it)
  // or is ignored: either way the built-in value stays.
  static const Row kRows[] = {
      {"READER_COUNT", Kind::U16, [](ParameterTable& t, std::int32_t v) { if (v & 0xffff) t.readerCount = static_cast<std::uint16_t>(v); }},
      {"WRITER_COUNT", Kind::U16, [](ParameterTable& t, std::int32_t v) { if (v & 0xffff) t.writerCount = static_cast<std::uint16_t>(v); }},
      {"HASH_COUNT", Kind::U16, [](ParameterTable& t, std::int32_t v) { if (v & 0xffff) t.hashCount = static_cast<std::uint16_t>(v); }},
      {"READER_CONN_COUNT", Kind::U16, [](ParameterTable& t, std::int32_t v) { if (v & 0xffff) t.readerConnCount = static_cast<std::uint16_t>(v); }},
      {"UDP_TABLE_SIZE", Kind::U16, [](ParameterTable& t, std::int32_t v) { if (v & 0xffff) t.udpTableSize = static_cast<std::uint16_t>(v); }},
      {"StandaloneKHV", Kind::Bool, [](ParameterTable& t, std::int32_t v) { t.standalone = v != 0; }},
      {"MAX_IDLE_TIME", Kind::Int, [](ParameterTable& t, std::int32_t v) { t.maxIdleTime = v > 0 ? v : 300; }},
      {"CLOSE_IDLE_CONN", Kind::Bool, [](ParameterTable& t, std::int32_t v) { t.closeIdleConnections = v != 0; }},
      {"CLOSE_BEFORE_SEND", Kind::Bool, [](ParameterTable& t, std::int32_t v) { t.closeBeforeSend = v != 0; }},
      {"FL_SEG_SIZE", Kind::U16, [](ParameterTable& t, std::int32_t v) { if (v & 0xffff) t.segmentSize = static_cast<std::uint16_t>(v); }},
      {"FL_WINDOW_SIZE", Kind::U16, [](ParameterTable& t, std::int32_t v) { if (v & 0xffff) t.windowSize = static_cast<std::uint16_t>(v); }},
      {"FL_DEFAULT_TIMEOUT", Kind::Int, [](ParameterTable& t, std::int32_t v) { if (v) t.windowTimeout = v; }},
      {"FL_MAX_RETRY_TIMES", Kind::U16, [](ParameterTable& t, std::int32_t v) { if (v & 0xffff) t.windowRetries = static_cast<std::uint16_t>(v); }},
      {"FL_ACK_FLAG", Kind::Bool, [](ParameterTable& t, std::int32_t v) { if (v == 0) t.ackFlag = false; }},
      {"E2E_THREAD_COUNT", Kind::U16, [](ParameterTable& t, std::int32_t v) { if (v & 0xffff) t.e2eThreadCount = static_cast<std::uint16_t>(v); }},
      {"FT_PKT_SIZE", Kind::U16, [](ParameterTable& t, std::int32_t v) { if (v & 0xffff) t.filePacketSize = static_cast<std::uint16_t>(v); }},
      {"FT_WINDOW_SIZE", Kind::U16, [](ParameterTable& t, std::int32_t v) { if (v & 0xffff) t.fileWindowSize = static_cast<std::uint16_t>(v); }},
      {"FT_DEFAULT_TIMEOUT", Kind::Int, [](ParameterTable& t, std::int32_t v) { if (v) t.fileWindowTimeout = v; }},
      {"FT_MAX_RETRY_TIMES", Kind::U16, [](ParameterTable& t, std::int32_t v) { if (v & 0xffff) t.fileWindowRetries = static_cast<std::uint16_t>(v); }},
      {"SYS_DEFAULT_TIMEOUT", Kind::Int, [](ParameterTable& t, std::int32_t v) { t.BQX_SL_setDefaultTimeout(v); }},
      {"MONITOR_IP_PERIOD", Kind::Int, [](ParameterTable& t, std::int32_t v) { t.BQX_SL_setMonitorIPPeriod(v); }},
  };
  for (const Row& row : kRows) {
    const auto value = config.get(row.key);
    if (!value) continue;
    std::int32_t number = 0;
    if (row.kind == Kind::Bool) {
      // Flags must be exactly one character, "1" or "0". Text such as "true" or " 1" fails the
      // whole read, unlike the number rows, which skip leading white space.
      if (*value != "1" && *value != "0") return conversionError(row.key);
      number = *value == "1";
    } else {
      // Fails only on a number outside 32 bits. Text without digits converts to 0, which the row's
      // setter then handles by its own rule.
      const auto converted = convertDecimal(*value);
      if (!converted) return conversionError(row.key);
      number = *converted;
    }
    row.set(table, number);
  }
  return KHV_OK;
}

// ---- Global settings -----------------------------------------------------------------------------

namespace {

// Prints and records one failed step of BQX_initGlobal.
int initGlobalFailed(const char* what) {
  std::printf("BQX_initGlobal: %s error\n", what);
  std::fflush(stdout);
  const std::string text = std::string("BQX_initGlobal: ") + what + " error, " + khvHere();
  setInherentError(KHV_ERROR, text.c_str());
  return KHV_ERROR;
}

}  // namespace

// The settings and both lists start as empty objects rather than null pointers, so update() and
// the readers can dereference them before anything is loaded. The pending host id does start null,
// which means that none is waiting. The source is kept by reference and must outlive this object.
RouterConfig::RouterConfig(ConfigSource& config)
    : m_config(config),
      m_settings(std::make_shared<GlobalSettings>()),
      m_publicKeys(std::make_shared<E2EKeyList>()),
      m_privateKeys(std::make_shared<E2EKeyList>()) {}

// Copies the current snapshot, changes the copy and publishes it, so a reader sees either all of a
// change or none of it, and a snapshot already loaded never changes. The load and the store are
// two separate steps, so updates must not overlap, or the later store drops the earlier change.
template <typename Change>
void RouterConfig::update(Change change) {
  auto copy = std::make_shared<GlobalSettings>(*m_settings.load());
  change(*copy);
  m_settings.store(std::move(copy));
}

void RouterConfig::setIdentity(const std::string& hostId, const std::string& selfTokenText) {
  // Both fields change in one update, so no snapshot pairs the new host id with the token text of
  // the old one.
  update([&](GlobalSettings& s) {
    s.hostId = hostId;
    s.selfTokenText = selfTokenText;
  });
  // Cleared only after the new identity is live, so until then pendingHostId() still reports the
  // waiting id.
  m_pendingHostId.store(nullptr);
}

std::optional<std::string> RouterConfig::pendingHostId() const {
  // Loads the pointer once and works on that copy; testing and then loading again could meet a
  // null that setIdentity stored in between.
  auto pending = m_pendingHostId.load();
  return pending ? std::optional<std::string>(*pending) : std::nullopt;
}

int RouterConfig::readHostId(bool start) {
  const auto value = m_config.get("HostID");
  if (!value || !BQX_isValidHostID(*value)) return recordFailure(KHV_ERROR);
  // An empty host id means that no identity is set yet, so the value can take effect at once.
  // Later reads park the value even when it equals the current id, as the two are not compared.
  if (m_settings.load()->hostId.empty()) {
    update([&](GlobalSettings& s) { s.hostId = *value; });
  } else {
    // The address monitor applies a changed host id (it renames the key lists and tells peers).
    m_pendingHostId.store(std::make_shared<const std::string>(*value));
  }
  return KHV_OK;
}

int RouterConfig::readGuid() {
  const auto value = m_config.get("GUID");
  std::array<unsigned char, 16> guid{};
  // Parses into a local array, so bad text can't leave a half-written GUID in the settings.
  if (!value || !parseGuid(*value, guid)) return recordFailure(KHV_ERROR);
  update([&](GlobalSettings& s) { s.guid = guid; });
  return KHV_OK;
}

int RouterConfig::readOutboundPath(bool start) {
  const auto value = m_config.get("OutboundPath");
  // At start a missing key leaves the field untouched; on a reload it falls through and stores
  // nullopt, which removes a path that was set before.
  if (!value && start) return KHV_OK;
  update([&](GlobalSettings& s) { s.outboundPath = value; });
  return KHV_OK;
}

int RouterConfig::readOuterPort() {
  const auto value = m_config.get("OuterPort");
  const auto port = value ? convertDecimal(*value) : std::nullopt;
  // The key is required, so a missing value fails like one out of range. Checking before the cast
  // matters: 65536 would otherwise wrap to port 0.
  if (!port || *port < 0 || *port > 65535) return recordFailure(KHV_ERROR);
  update([&](GlobalSettings& s) { s.outerPort = static_cast<std::uint16_t>(*port); });
  return KHV_OK;
}

int RouterConfig::readMinSecurity(bool start) {
  const auto value = m_config.get("MinSecurity");
  if (!value) {
    // When the key has vanished on a reload, the built-in value must be restored explicitly,
    // because the snapshot still carries the earlier setting.
    if (!start) update([](GlobalSettings& s) { s.minSecurity = 0; });
    return KHV_OK;
  }
  const auto number = convertDecimal(*value);
  // The level is taken from the low 16 bits before the range check, so -1 becomes 65535 and is
  // refused, while 65538 becomes 2 and is accepted. The value_or(0) only lets this line run for a
  // failed conversion, which the next line rejects.
  const auto level = static_cast<std::uint16_t>(number.value_or(0) & 0xffff);
  if (!number || level >= 6) return recordFailure(KHV_ERROR);
  update([&](GlobalSettings& s) { s.minSecurity = level; });
  return KHV_OK;
}

int RouterConfig::readMaxSecurity(bool start) {
  const auto value = m_config.get("MaxSecurity");
  if (!value) {
    if (!start) update([](GlobalSettings& s) { s.maxSecurity = 5; });
    return KHV_OK;
  }
  const auto number = convertDecimal(*value);
  const auto level = static_cast<std::uint16_t>(number.value_or(0) & 0xffff);
  // Compares with the minimum that is live now, so readMinSecurity has to run first when both
  // change. With a minimum of 3, "2" fails here with KHV_ERROR, while "6" passes here and fails
  // below with KHV_ERR_ILLEGAL_PARAM.
  if (!number || level < m_settings.load()->minSecurity) return recordFailure(KHV_ERROR);
  if (level > 5) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  update([&](GlobalSettings& s) { s.maxSecurity = level; });
  return KHV_OK;
}

int RouterConfig::readAllowUdp(bool start) {
  const auto value = m_config.get("AllowUDP");
  if (!value) {
    if (!start) update([](GlobalSettings& s) { s.allowUdp = true; });
    return KHV_OK;
  }
  if (*value != "1" && *value != "0") return recordFailure(KHV_ERROR);
  update([&](GlobalSettings& s) { s.allowUdp = *value == "1"; });
  return KHV_OK;
}

int RouterConfig::readArticulationPoint(bool start) {
  const auto value = m_config.get("ArticulationPoint");
  // Follows the rule of readOutboundPath: absence changes nothing at start but clears the value on
  // a reload.
  if (!value && start) return KHV_OK;
  update([&](GlobalSettings& s) { s.articulationPoint = value; });
  return KHV_OK;
}

int RouterConfig::readPublicKeys(bool start) {
  // Primary and slave keys are collected in a local list that goes live only when every item has
  // loaded, so one bad GUID or key file leaves the current keys in use. If both settings are
  // absent, the empty list is installed and the previous keys are dropped.
  E2EKeyList list;
  for (const auto& [key, slave] : {std::pair{"E2EPublicKey", false}, {"E2ESlavePublicKey", true}}) {
    const auto value = m_config.get(key);
    if (!value) continue;
    const auto items = m_config.keyItems(*value);
    if (!items) return recordFailure(KHV_ERROR);
    for (const ConfigSource::KeyItem& item : *items) {
      std::array<unsigned char, 16> guid{};
      if (!parseGuid(item.guid, guid)) return recordFailure(KHV_ERROR);
      if (const int result = loadE2EKey(list, kE2EPublicList, item.keyFile.c_str(), nullptr,
                                        item.hostId.c_str(), guid.data(), guid.size(), !slave);
          result != KHV_OK)
        return recordFailure(KHV_ERROR);
    }
  }
  std::shared_ptr<const E2EKeyList> live = std::make_shared<const E2EKeyList>(std::move(list));
  // After the swap `live` holds the previous list and releases it on return; its keys are freed
  // once the last reader lets go of that list.
  return swapE2EKeyList(live, kE2EPublicList);
}

int RouterConfig::readPrivateKeys(bool start) {
  E2EKeyList list;
  // One snapshot serves both keys, so primary and slave are loaded under the same host id and
  // GUID.
  const auto settings = m_settings.load();
  for (const auto& [key, slave] :
       {std::pair{"E2EPrivateKey", false}, {"E2ESlavePrivateKey", true}}) {
    const auto value = m_config.get(key);
    if (!value) continue;
    auto parsed = m_config.privateKey(*value);
    const bool noGuid = settings->guid == std::array<unsigned char, 16>{};
    // A private key is filed under this router's own identity, so the host id and a non-zero GUID
    // must be set before. The test sits after the check for a missing key: a router without
    // private keys doesn't need them here.
    if (!parsed || settings->hostId.empty() || noGuid) return recordFailure(KHV_ERROR);
    const int result = loadE2EKey(list, kE2EPrivateList, parsed->keyFile.c_str(),
                                  parsed->passPhrase.c_str(), settings->hostId.c_str(),
                                  settings->guid.data(), settings->guid.size(), !slave);
    // Wipes the pass phrase before the result is looked at, so it is cleared after a failed load
    // too.
    std::fill(parsed->passPhrase.begin(), parsed->passPhrase.end(), '\0');
    if (result != KHV_OK) return recordFailure(KHV_ERROR);
  }
  std::shared_ptr<const E2EKeyList> live = std::make_shared<const E2EKeyList>(std::move(list));
  return swapE2EKeyList(live, kE2EPrivateList);
}

int RouterConfig::swapE2EKeyList(std::shared_ptr<const E2EKeyList>& list, int kind) {
  if (kind == kE2EPublicList) {
    // The exchange installs the new list and takes out the old one in a single atomic step, so two
    // concurrent swaps can't both be handed the same previous list.
    list = m_publicKeys.exchange(std::move(list));
  } else if (kind == kE2EPrivateList) {
    list = m_privateKeys.exchange(std::move(list));
  }
  return KHV_OK;
}

int RouterConfig::BQX_initGlobal() {
  // Resets the GUID first, so that if this runs again and fails before readGuid succeeds, the GUID
  // of the earlier run is not left in the settings.
  update([](GlobalSettings& s) { s.guid = {}; });
  // The first failing step ends the sequence, and what earlier steps stored stays. Keep the host
  // id and GUID ahead of the private keys, and the minimum security ahead of the maximum.
  if (readHostId(true) != KHV_OK) return initGlobalFailed("HOSTID");
  if (readGuid() != KHV_OK) return initGlobalFailed("GUID");
  if (readOutboundPath(true) != KHV_OK) return initGlobalFailed("Outbound");
  if (readOuterPort() != KHV_OK) return initGlobalFailed("Outer port");
  if (readMinSecurity(true) != KHV_OK) return initGlobalFailed("Min security");
  if (readMaxSecurity(true) != KHV_OK) return initGlobalFailed("Max security");
  if (readAllowUdp(true) != KHV_OK) return initGlobalFailed("AllowUDP");
  if (readArticulationPoint(true) != KHV_OK) return initGlobalFailed("Articulation point");
  if (readPublicKeys(true) != KHV_OK) return initGlobalFailed("E2E PUBKEY (primary or slave)");
  if (readPrivateKeys(true) != KHV_OK) return initGlobalFailed("E2E PRIKEY (primary or slave)");
  const auto settings = m_settings.load();
  // The token takes a pointer to writable characters, which the shared const snapshot can't give,
  // so it points into this local copy. The copy must live until the conversion below is done.
  std::string hostId = settings->hostId;
  BQX_Token self{1, kTokenMagic, 0, 0, hostId.data()};
  char* text = nullptr;
  if (BQX_Token2Str(&self, &text) != KHV_OK || !text) {
    const std::string message =
        "[FATAL][BQX_initGlobal] Cannot convert self token to string, " + khvHere();
    setInherentError(KHV_ERROR, message.c_str());
    return KHV_ERROR;
  }
  // Takes a copy before the text is released with nv_mp_free, because the update below needs it
  // afterwards.
  const std::string tokenText = text;
  nv_mp_free(text);
  update([&](GlobalSettings& s) { s.selfTokenText = tokenText; });
  return KHV_OK;
}

}  // namespace vg::mgmt::router
