// The agent package's setup pages: the agent page, the routing page, the public-key page, the
// proxy page and the outgoing-route page. Each works on a copy of its record and hands it back
// when it ends with 1 (the routing page also when its checks fail).
#pragma once

#include <filesystem>
#include <string>

#include "mgmt/entsetuppanel/infrastructure_state.h"
#include "mgmt/entsetuppanel/page_model.h"

namespace vg::mgmt::entsetup {

// "Setup Overseer Agent": user ID (1260) and the shown entity name (1294). Next writes
// Entity.cfg into `settingsFolder`.
class AgentPage final : public PageModel {
 public:
  static constexpr int kUserId = 1260;
  static constexpr int kEntityName = 1294;
  AgentPage(std::string entityName, std::string userId, std::string settingsFolder, int skipChecks);
  const std::string& entityName() const { return m_entityName; }
  const std::string& userId() const { return m_userId; }

 protected:
  std::optional<int> pressed(int id) override;

 private:
  std::string m_entityName;
  std::string m_userId;
  std::string m_settingsFolder;
};

// "Proxy Configuration": a route's proxy kind, host, port, user and password.
class ProxyPage final : public PageModel {
 public:
  static constexpr int kServer = 1240;
  static constexpr int kPort = 1057;
  static constexpr int kHttpOnly = 1058;
  static constexpr int kHttp = 1059;
  static constexpr int kSocks = 1060;
  static constexpr int kAuthentication = 1061;
  static constexpr int kUser = 1062;
  static constexpr int kPassword = 1063;
  ProxyPage(int kind, const HostList& hosts, std::string user, std::string password);

  int kind = 0;
  HostList hosts;
  std::string user;
  std::string password;

 protected:
  void changed(int id) override;
  std::optional<int> pressed(int id) override;
};

// Runs the proxy page on a route's proxy settings; true when it ended with OK (values taken).
bool configureProxy(int& kind, HostList& hosts, std::string& user, std::string& password);

// "Setup Message Routing Path": the inbound and outbound routes and the forwarded-to port.
class RoutingPage final : public PageModel {
 public:
  static constexpr int kAnyHost = 1306;
  static constexpr int kPortForwarding = 1304;
  static constexpr int kFirewallAddress = 1112;
  static constexpr int kListenPort = 1125;
  static constexpr int kForwardTo = 1126;
  static constexpr int kInboundProxy = 1307;
  static constexpr int kInboundProxyButton = 1221;
  static constexpr int kInboundProxyList = 1222;
  static constexpr int kDirect = 1308;
  static constexpr int kOutboundProxy = 1309;
  static constexpr int kOutboundProxyButton = 1310;
  static constexpr int kOutboundProxyList = 1192;
  RoutingPage(InboundRoute& inbound, OutboundRoute& outbound, ConnectionSettings& connection,
              CancelRule cancel);

 protected:
  void changed(int id) override;
  std::optional<int> pressed(int id) override;

 private:
  void refillLists();
  InboundRoute& m_inboundRecord;
  OutboundRoute& m_outboundRecord;
  ConnectionSettings& m_connection;
  InboundRoute m_inbound;
  OutboundRoute m_outbound;
  CancelRule m_cancel;
};

// "Register with Overseer": the management server's public key from its package.
class PublicKeyPage final : public PageModel {
 public:
  static constexpr int kHostId = 1240;
  static constexpr int kGuid = 1241;
  static constexpr int kSource = 1242;
  static constexpr int kKeyFile = 1243;
  static constexpr int kLevelCode = 1244;
  static constexpr int kLevel = 1245;
  static constexpr int kImport = 1271;
  static constexpr int kBrowse = 1278;
  // `defaultPackage`: the package looked at when the page opens (E2EPublic.dat beside the library).
  PublicKeyPage(ServerKeySettings& record, std::string agentFolder,
                std::filesystem::path defaultPackage, CancelRule cancel);

 protected:
  std::optional<int> pressed(int id) override;

 private:
  bool import(const std::string& package);
  ServerKeySettings& m_record;
  std::string m_agentFolder;
  CancelRule m_cancel;
};

// "Setup Outgoing Message Routing Path": the outbound route.
class OutgoingRoutePage final : public PageModel {
 public:
  static constexpr int kDirect = 1301;
  static constexpr int kProxy = 1306;
  static constexpr int kProxyButton = 1120;
  static constexpr int kProxyList = 1192;
  static constexpr int kRelayPort = 1302;
  OutgoingRoutePage(OutboundRoute& record, CancelRule cancel);

 protected:
  void changed(int id) override;
  std::optional<int> pressed(int id) override;

 private:
  void showDirect(bool direct);
  OutboundRoute& m_record;
  OutboundRoute m_copy;
  CancelRule m_cancel;
};

// The security level's name for its code: "Low", "Medium", "High" or "Unknown".
std::string securityLevelName(const std::string& code);
// Whether a proxy server text is usable: not empty, no leading or trailing ".", no "..".
bool proxyServerTextValid(const std::string& server);
// A page's number box read as the class library does: the leading decimal number, 0 otherwise.
int numberOf(const std::string& text);

}  // namespace vg::mgmt::entsetup
