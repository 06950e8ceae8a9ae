// The infrastructure setup state: what the setup pages collect for KHV.cfg, one set per process,
// reset by KHVUI_Init. Not thread-safe: a setup runs on one thread.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace vg::mgmt::entsetup {

inline constexpr const char* kAgentPack = "AGENT_PACK";
inline constexpr const char* kServerPack = "SERVER_PACK";
inline constexpr int kDefaultRelayPort = 10319;
inline constexpr int kForwardedInnerPort = 10198;
inline constexpr std::size_t kMaxListedHosts = 5;
inline constexpr std::size_t kMaxPeerKeys = 20;

// One host or several hosts with one port.
struct HostList {
  int multiple = 0;
  std::string single;
  std::vector<std::string> hosts;  // at most kMaxListedHosts
  int port = 0;
  // The hosts in use: the listed ones, or the single one when it is not empty.
  std::vector<std::string> inUse() const;
};

// How messages reach this router.
struct InboundRoute {
  int acceptAny = 1;
  int portForwarding = 0;
  int relay = 0;
  int proxy = 0;
  std::string firewallAddress;
  int listenPort = 0;
  int proxyKind = 0;  // 0 SOCKS 4/5, 1 HTTP, 2 HTTP only
  HostList proxyHosts;
  std::string proxyUser;
  std::string proxyPassword;
};

// How this router sends.
struct OutboundRoute {
  int direct = 1;
  int relay = 0;
  HostList relayHosts;
  int proxy = 0;
  int proxyKind = 0;
  HostList proxyHosts;
  std::string proxyUser;
  std::string proxyPassword;
};

struct ConnectionSettings {
  int incomingPort = 0;
  int outgoingPort = 0;
  int minSecurity = 0;
  int allowUdp = 1;
  int ipTransparency = 1;
  std::string saveFolder;
};

// The management server's key, from its public-key package.
struct ServerKeySettings {
  std::string hostId;
  std::string guid;
  std::string packagePath;
  std::string publicKeyFile;
  std::string securityLevel;  // "1" Low, "2" Medium, "5" High
};

struct PeerKey {
  std::string hostId;
  std::string guid;
  std::string keyFile;
};
struct PeerKeyList {
  int enabled = 0;
  std::vector<PeerKey> entries;  // at most kMaxPeerKeys
};

struct DispatcherKeys {
  std::string privateKeyFile;
  std::string passPhrase;
  int secondKey = 0;
  std::string secondKeyFile;
  std::string secondPassPhrase;
};

struct DatabaseSettings {
  std::string driver;
  std::string server;
  std::string database;
  std::string userId;
  std::string password;
  std::string connection;
};

struct AuthenticationSettings {
  int cgiQueryOff = 0;
  int scAttachOff = 0;
  std::string first;
  std::string second;
};

// The 13 tuning numbers in the order of their keys (kTuningKeys).
inline constexpr std::array<const char*, 13> kTuningKeys = {"CFG_DM_ELEMENT_PER_MEM_BLOCK",
                                                            "CFG_DM_FOLDER_MEM_BLOCK",
                                                            "CFG_DM_AGENT_MEM_BLOCK",
                                                            "CFG_DM_ENTITY_MEM_BLOCK",
                                                            "CFG_DM_MENU_MEM_BLOCK",
                                                            "CFG_DM_MENUVER_MEM_BLOCK",
                                                            "CFG_DM_MAX_SC_NO",
                                                            "CFG_DM_FAST_QUEUE_THREAD_NO",
                                                            "CFG_DM_TASK_QUEUE_THREAD_NO",
                                                            "CFG_DM_FAST_QUEUE_SIZE",
                                                            "CFG_DM_TASK_QUEUE_SIZE",
                                                            "CFG_DM_MESSAGE_QUEUE_SIZE",
                                                            "CFG_DM_UPDATE_QUEUE_SIZE"};
inline constexpr std::array<int, 13> kTuningDefaults = {100, 50, 100, 110,  50,   50,  256,
                                                        10,  10, 200, 1000, 1000, 1000};

struct SuperUser {
  std::string id;
  std::string password;
};

struct DisplaySettings {
  std::string companyName;
  int language = 0;  // 0 English, 1 Japanese, 2 Simple Chinese, 3 Traditional Chinese
};

struct DebugSettings {
  int debugMessage = 0;
  int debugLog = 0;
  std::string text;
};

struct ProductRegistration {
  int flag = 0;
  std::string productId;
  std::string name;
  std::string folder;
  std::string file;
};

struct InfrastructureSetup {
  std::string settingsFile;
  std::string homeFolder;
  std::string virtualFolder;
  std::string productId;
  std::string setupType;
  const void* parentWindow = nullptr;
  int writeAtOnce = 0;

  InboundRoute inbound;
  OutboundRoute outbound;
  ConnectionSettings connection;
  ServerKeySettings serverKey;
  PeerKeyList peerKeys;
  DispatcherKeys dispatcherKeys;  // not reset by KHVUI_Init
  DatabaseSettings database;
  AuthenticationSettings authentication;
  std::array<int, 13> tuning = kTuningDefaults;
  SuperUser superUser;
  DisplaySettings display;
  DebugSettings debug;
  ProductRegistration product;
};

InfrastructureSetup& infrastructureSetup();

// Whether a text typed into a page may reach KHV.cfg: no CR or LF, and, unless `mayHoldEquals`
// (texts that are enciphered or composed into records), no "=".
bool typedTextAllowed(const std::string& text, bool mayHoldEquals = false);
// The first text of the setup state that typedTextAllowed refuses, or empty.
std::string refusedSetupText(const InfrastructureSetup& setup);

}  // namespace vg::mgmt::entsetup
