// The KHV.cfg writers of the infrastructure setup.
#include "mgmt/entsetuppanel/infrastructure_writers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/crypt_text.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/cfgapi/khv_records_api.h"
#include "mgmt/entsetuppanel/setup_trace.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"

namespace vg::mgmt::entsetup {

namespace {

// Used twice by dispatcherPassPhrase: written into a newly made KHVSetup.ini, and returned when a
// readable file holds no PassPhrase entry.
constexpr const char* kDefaultDispatcherPassPhrase = "dsp4bqx";
constexpr const char* kDispatcherKeyFile = "bqx_dispatcher.pem";

// A list buffer of the configuration file API, empty.
struct ListBuffer {
  // Allocated at full capacity and zeroed, because the API writes through a bare char pointer. The
  // string's own size never shrinks to the text, so value() cuts at the first zero byte and
  // empty() looks at the first byte instead of asking the string.
  std::string text = std::string(kCfgListCapacity, '\0');
  char* data() { return text.data(); }
  std::string value() const { return text.c_str(); }
  bool empty() const { return text[0] == '\0'; }
};

unsigned short portOf(int port) {
  return static_cast<unsigned short>(port);
}

// KHV_addProxyHost and KHV_addProxyInfo for every proxy host in use, storing ProxyInfo after each.
void addProxies(const InfrastructureSetup& setup, const HostList& hosts, int kind,
                const std::string& user, const std::string& password, ListBuffer& proxies) {
  // Declared outside the loop so that one ProxyInfo list is carried from host to host; each store
  // below writes what the list holds at that point.
  ListBuffer info;
  // Either field alone counts as a credential. With both empty, KHV_addProxyHost gets null
  // pointers, while KHV_addProxyInfo still gets the two empty texts.
  const bool credential = !user.empty() || !password.empty();
  for (const std::string& host : hosts.inUse()) {
    (void)KHV_addProxyHost(host.c_str(), portOf(hosts.port), kind,
                           credential ? user.c_str() : nullptr,
                           credential ? password.c_str() : nullptr, proxies.data());
    (void)KHV_addProxyInfo(host.c_str(), portOf(hosts.port), static_cast<unsigned short>(kind),
                           user.c_str(), password.c_str(), info.data());
    (void)storeKey(setup, "ProxyInfo", info.value());
  }
}

std::string flag(int value) {
  return value ? "1" : "0";
}

std::string salted(const std::string& plain) {
  std::string out(4096, '\0');
  // A result of zero or less means failure, and the caller then stores an empty value under its
  // key, not the plain password.
  if (common::EncryptSaltedString(plain.c_str(), out.data(), static_cast<int>(out.size())) <= 0)
    return {};
  return out.c_str();
}

}  // namespace

// `multiple` decides alone: when it is set, `single` is ignored even if the list is empty. An
// empty result is normal and makes the callers' loops add nothing.
std::vector<std::string> HostList::inUse() const {
  if (multiple) return hosts;
  if (single.empty()) return {};
  return {single};
}

// The writers reach the settings file through this call and discard its result, so one failed key
// does not stop the keys after it.
int storeKey(const InfrastructureSetup& setup, const char* key, const std::string& value) {
  return KHV_setCfgDataToFile(setup.settingsFile.c_str(), key, value.c_str());
}

// Takes the state by non-const reference because port forwarding changes it. Those changes must
// come before the stores at the end, and they stay in the state for later readers.
void writeInbound(InfrastructureSetup& setup) {
  InboundRoute& in = setup.inbound;
  ListBuffer hostId;
  // With acceptAny set, the firewall and proxy settings are skipped and HostID is stored from the
  // untouched, empty buffer.
  if (!in.acceptAny) {
    ListBuffer firewall;
    ListBuffer proxies;
    // Forwarding overrides what the user chose for these two settings: InnerPort is then stored as
    // "10198" and EnableIPTransparency as "0". The outgoing port is kept as entered and becomes
    // OuterPort.
    if (in.portForwarding) {
      (void)KHV_addHost(in.firewallAddress.c_str(), portOf(in.listenPort), firewall.data());
      setup.connection.ipTransparency = 0;
      setup.connection.incomingPort = kForwardedInnerPort;
    }
    if (in.proxy)
      addProxies(setup, in.proxyHosts, in.proxyKind, in.proxyUser, in.proxyPassword, proxies);
    (void)KHV_makeHostID(nullptr, proxies.data(), firewall.data(), hostId.data());
  }
  (void)storeKey(setup, "HostID", hostId.value());
  if (in.portForwarding) {
    (void)storeKey(setup, "InnerPort", std::to_string(setup.connection.incomingPort));
    (void)storeKey(setup, "OuterPort", std::to_string(setup.connection.outgoingPort));
  }
  (void)storeKey(setup, "AllowUDP", std::to_string(setup.connection.allowUdp));
  (void)storeKey(setup, "MinSecurity", std::to_string(setup.connection.minSecurity));
  (void)storeKey(setup, "EnableIPTransparency", std::to_string(setup.connection.ipTransparency));
}

// A direct route wins over any proxy or relay still held in the state. Otherwise proxies and
// relays are collected in separate lists, then joined into one path.
void writeOutbound(const InfrastructureSetup& setup) {
  const OutboundRoute& out = setup.outbound;
  if (out.direct) {
    (void)storeKey(setup, "OutboundPath", "");
    return;
  }
  ListBuffer proxies;
  ListBuffer relays;
  if (out.proxy)
    addProxies(setup, out.proxyHosts, out.proxyKind, out.proxyUser, out.proxyPassword, proxies);
  if (out.relay)
    for (const std::string& host : out.relayHosts.inUse())
      (void)KHV_addHost(host.c_str(), portOf(out.relayHosts.port), relays.data());
  // A proxy or relay may be switched on without a usable host. Returning here leaves an
  // OutboundPath already in the file as it is, unlike the direct route, which stores an empty one.
  if (proxies.empty() && relays.empty()) return;
  ListBuffer path;
  (void)KHV_makeOutboundPath(proxies.empty() ? nullptr : proxies.data(),
                             relays.empty() ? nullptr : relays.data(), path.data());
  (void)storeKey(setup, "OutboundPath", path.value());
}

void writeServerKey(const InfrastructureSetup& setup) {
  const ServerKeySettings& key = setup.serverKey;
  // The three fields are useful only together, so a partly filled key writes nothing, not even
  // MaxSecurity.
  if (key.guid.empty() || key.hostId.empty() || key.publicKeyFile.empty()) return;
  ListBuffer list;
  (void)KHV_addE2EPublicKey(key.guid.c_str(), key.hostId.c_str(), key.publicKeyFile.c_str(),
                            list.data());
  if (!key.securityLevel.empty()) (void)storeKey(setup, "MaxSecurity", key.securityLevel);
  (void)storeKey(setup, "E2EPublicKey", list.value());
}

// Incomplete entries are passed over one by one, and the key is stored only if at least one entry
// was added. Otherwise the E2ESlavePublicKey already in the file stays.
void writePeerKeys(const InfrastructureSetup& setup) {
  if (!setup.peerKeys.enabled) return;
  ListBuffer list;
  bool added = false;
  for (const PeerKey& entry : setup.peerKeys.entries) {
    if (entry.guid.empty() || entry.hostId.empty() || entry.keyFile.empty()) continue;
    // The call stands left of the "||" so that it runs for every complete entry. With `added`
    // first, short-circuiting would skip all entries after the first success.
    added = KHV_addE2EPublicKey(entry.guid.c_str(), entry.hostId.c_str(), entry.keyFile.c_str(),
                                list.data()) == 0 ||
            added;
  }
  if (added) (void)storeKey(setup, "E2ESlavePublicKey", list.value());
}

void writeDispatcherKeys(const InfrastructureSetup& setup) {
  const DispatcherKeys& keys = setup.dispatcherKeys;
  ListBuffer first;
  (void)KHV_makeE2EPrivateKey(keys.privateKeyFile.c_str(), keys.passPhrase.c_str(), first.data());
  (void)storeKey(setup, "E2EPrivateKey", first.value());
  // When the second key is off, E2ESlavePrivateKey is not touched, so an earlier value remains in
  // the file.
  if (keys.secondKey) {
    ListBuffer second;
    (void)KHV_makeE2EPrivateKey(keys.secondKeyFile.c_str(), keys.secondPassPhrase.c_str(),
                                second.data());
    (void)storeKey(setup, "E2ESlavePrivateKey", second.value());
  }
}

void writeSuperUser(const InfrastructureSetup& setup) {
  if (setup.superUser.id.empty()) return;
  (void)storeKey(setup, "CFG_DM_SUPER_USER_ID", setup.superUser.id);
  (void)storeKey(setup, "CFG_DM_SUPER_USER_PWD", salted(setup.superUser.password));
}

void writeDatabase(const InfrastructureSetup& setup) {
  const DatabaseSettings& db = setup.database;
  // An empty password does not stop the write; only the connection text and the user ID are
  // required.
  if (db.connection.empty() || db.userId.empty()) return;
  (void)storeKey(setup, "CFG_DM_DB_DSN", db.connection);
  (void)storeKey(setup, "CFG_DM_DB_ID", db.userId);
  (void)storeKey(setup, "CFG_DM_DB_PWD", salted(db.password));
}

void writeDisplay(const InfrastructureSetup& setup) {
  static constexpr const char* kLanguages[] = {"en_US", "ja_JP", "zh_CN", "zh_TW"};
  // Checked against the four table entries before use: 2 gives "zh_CN", while -1 or 4 stores an
  // empty language.
  const int index = setup.display.language;
  (void)storeKey(setup, "CFG_DM_LANGUAGE", index >= 0 && index < 4 ? kLanguages[index] : "");
  (void)storeKey(setup, "CFG_DM_COMPANY_NAME", setup.display.companyName);
}

void writeAuthentication(const InfrastructureSetup& setup) {
  (void)storeKey(setup, "CFG_DM_CGI_QUERY_AUTHEN_OFF", flag(setup.authentication.cgiQueryOff));
  (void)storeKey(setup, "CFG_DM_SC_ATTACH_AUTHEN_OFF", flag(setup.authentication.scAttachOff));
}

// Also writes the two authentication flags, so a caller of this method need not call
// writeAuthentication as well. kTuningKeys and the state's numbers are matched by index and must
// keep the same order.
void writeTuning(const InfrastructureSetup& setup) {
  writeAuthentication(setup);
  for (std::size_t i = 0; i < kTuningKeys.size(); ++i)
    (void)storeKey(setup, kTuningKeys[i], std::to_string(setup.tuning[i]));
}

void writeDebug(const InfrastructureSetup& setup) {
  (void)storeKey(setup, "CFG_DM_DEBUG_LOG_ON", flag(setup.debug.debugLog));
  (void)storeKey(setup, "CFG_DM_DEBUG_MSG_ON", flag(setup.debug.debugMessage));
}

void writeProduct(const InfrastructureSetup& setup) {
  const ProductRegistration& product = setup.product;
  // Independent of the product record below: the ID can be written although name, folder or file
  // is missing, and the reverse.
  if (product.flag && !product.productId.empty())
    (void)storeKey(setup, "CFG_DM_INSTALLED_NVS_ID", product.productId);
  if (product.name.empty() || product.folder.empty() || product.file.empty()) return;
  ListBuffer list;
  (void)OV_addProductInfo(product.name.c_str(), product.folder.c_str(), product.file.c_str(),
                          list.data());
  (void)storeKey(setup, "ProductInfo", list.value());
}

std::string dispatcherPassPhrase() {
  const std::filesystem::path file = platform::configDir() / "KHVSetup.ini";
  struct stat info {};
  // Any failure of stat lands here, not just a missing file. The default is returned whether or
  // not the new file could be made.
  if (::stat(file.c_str(), &info) != 0) {
    platform::ensureDirectory(file.parent_path());
    const std::string content = std::string("[Dispatcher]\nKeyFile=") + kDispatcherKeyFile +
                                "\nPassPhrase=" + kDefaultDispatcherPassPhrase + "\n";
    // O_EXCL makes the open fail if the file has appeared since the stat, so an existing file is
    // never overwritten. Mode 0600 lets the new file pass the permission test below on the next
    // call.
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
      const bool written = ::write(descriptor, content.data(), content.size()) ==
                           static_cast<ssize_t>(content.size());
      ::close(descriptor);
      // A partly written file would be read as the settings next time; removing it lets a later
      // call make it anew.
      if (!written) ::unlink(file.c_str());
    }
    return kDefaultDispatcherPassPhrase;
  }
  // Accepts only a regular file with no group or other bits, owned by root or the effective user.
  // Mode 0640 is refused, since 0640 & 077 leaves 040.
  if (!S_ISREG(info.st_mode) || (info.st_mode & 077) != 0 ||
      (info.st_uid != 0 && info.st_uid != ::geteuid())) {
    setupTrace(2, __LINE__, "dispatcherPassPhrase", "Setup settings are open to other users");
    return {};
  }
  for (const platform::ini::Entry& entry : platform::ini::readSection(file, "Dispatcher"))
    if (entry.key == "PassPhrase") return entry.value;
  return kDefaultDispatcherPassPhrase;
}

}  // namespace vg::mgmt::entsetup
