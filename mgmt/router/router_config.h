// The router's settings from KHV.cfg: the 21-row parameter table, the global settings that
// BQX_initGlobal reads at start, and their reload readers.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vg::mgmt::router {

// Where the router's settings come from: KHV.cfg through the configuration API, or a table in
// tests. A key whose value is empty counts as missing.
class ConfigSource {
 public:
  virtual ~ConfigSource() = default;
  virtual std::optional<std::string> get(const char* key) = 0;
  // Stores a value: 0, or the configuration interface's failure code.
  virtual int set(const char* key, const std::string& value) = 0;
  // The items of a public-key list value: {GUID text, host id, key file}; nullopt for a value
  // that is no valid list.
  struct KeyItem {
    std::string guid;
    std::string hostId;
    std::string keyFile;
  };
  virtual std::optional<std::vector<KeyItem>> keyItems(const std::string& value) = 0;
  // The key file and pass phrase of a private-key value; nullopt when it cannot be read.
  struct PrivateKeyValue {
    std::string keyFile;
    std::string passPhrase;
  };
  virtual std::optional<PrivateKeyValue> privateKey(const std::string& value) = 0;
};

// The configuration API on the host's KHV.cfg.
class KhvConfigSource final : public ConfigSource {
 public:
  std::optional<std::string> get(const char* key) override;
  int set(const char* key, const std::string& value) override;
  std::optional<std::vector<KeyItem>> keyItems(const std::string& value) override;
  std::optional<PrivateKeyValue> privateKey(const std::string& value) override;
};

// The tuning parameters, with their built-in defaults.
struct ParameterTable {
  std::uint16_t readerCount = 8;
  std::uint16_t writerCount = 4;
  std::uint16_t hashCount = 32;
  std::uint16_t readerConnCount = 16;
  std::uint16_t udpTableSize = 16;
  bool standalone = false;
  std::int32_t maxIdleTime = 300;
  bool closeIdleConnections = false;
  bool closeBeforeSend = false;
  std::uint16_t segmentSize = 4096;
  std::uint16_t windowSize = 3;
  std::int32_t windowTimeout = 90;
  std::uint16_t windowRetries = 3;
  bool ackFlag = true;
  std::uint16_t e2eThreadCount = 5;
  std::uint16_t filePacketSize = 4096;
  std::uint16_t fileWindowSize = 3;
  std::int32_t fileWindowTimeout = 90;
  std::uint16_t fileWindowRetries = 3;
  std::atomic<std::int32_t> defaultTimeout{90};     // SYS_DEFAULT_TIMEOUT, reloadable
  std::atomic<std::int32_t> monitorIpPeriod{90};    // MONITOR_IP_PERIOD, reloadable

  // Rows 20 and 21: 0 is ignored.
  void BQX_SL_setDefaultTimeout(std::int32_t seconds);
  void BQX_SL_setMonitorIPPeriod(std::int32_t seconds);
};

// Reads the 21 rows in order: 0, or -1 at the first value that does not convert (printed
// "<key> error" and recorded on the thread's error stack).
int readParameterTable(ConfigSource& config, ParameterTable& table);

// Base-10 signed 32-bit conversion as the table reads numbers: leading white space, a sign,
// digits up to the first other character (none: 0). nullopt when it does not fit 32 bits.
std::optional<std::int32_t> convertDecimal(std::string_view text);

// One public or private key of the end-to-end layer, loaded from its PEM file.
struct E2EKey {
  std::string keyFile;
  std::string hostId;
  std::array<unsigned char, 16> guid{};
  bool slave = false;
  bool isPrivate = false;
  std::shared_ptr<void> key;  // the OpenSSL key (EVP_PKEY), freed with the last reference
};
using E2EKeyList = std::vector<E2EKey>;

// The global settings; every text or list that a reload replaces is swapped whole.
struct GlobalSettings {
  std::string hostId;
  std::array<unsigned char, 16> guid{};
  std::optional<std::string> outboundPath;
  std::uint16_t outerPort = 0;
  std::uint16_t minSecurity = 0;
  std::uint16_t maxSecurity = 5;
  bool allowUdp = true;
  std::optional<std::string> articulationPoint;
  std::string selfTokenText;
};

// One router's configuration: the global settings and the key lists, each behind an atomic
// shared pointer (readers keep what they loaded while a reload swaps in a new copy).
class RouterConfig {
 public:
  explicit RouterConfig(ConfigSource& config);

  // BQX_initGlobal: 0, or -1 after printing and recording the failing step's texts.
  int BQX_initGlobal();
  // The reload readers (start = false on reload).
  int readHostId(bool start);
  int readOutboundPath(bool start);
  int readMinSecurity(bool start);
  int readMaxSecurity(bool start);
  int readAllowUdp(bool start);
  int readArticulationPoint(bool start);
  int readPublicKeys(bool start);
  int readPrivateKeys(bool start);

  ConfigSource& source() { return m_config; }
  std::shared_ptr<const GlobalSettings> settings() const { return m_settings.load(); }
  std::shared_ptr<const E2EKeyList> publicKeys() const { return m_publicKeys.load(); }
  std::shared_ptr<const E2EKeyList> privateKeys() const { return m_privateKeys.load(); }
  // Installs `list` as the live public (kind 0) or private (kind 1) key list and hands the
  // previous one back in `list`; other kinds change nothing. Readers keep the list they loaded.
  int swapE2EKeyList(std::shared_ptr<const E2EKeyList>& list, int kind);
  // The address monitor's rename: the host id and the token text built on it.
  void setIdentity(const std::string& hostId, const std::string& selfTokenText);
  // A host id read on reload waits here for the address monitor, which applies it.
  std::optional<std::string> pendingHostId() const;

 private:
  template <typename Change>
  void update(Change change);
  int readGuid();
  int readOuterPort();

  ConfigSource& m_config;
  std::atomic<std::shared_ptr<const GlobalSettings>> m_settings;
  std::atomic<std::shared_ptr<const E2EKeyList>> m_publicKeys;
  std::atomic<std::shared_ptr<const E2EKeyList>> m_privateKeys;
  std::atomic<std::shared_ptr<const std::string>> m_pendingHostId;
};

}  // namespace vg::mgmt::router
