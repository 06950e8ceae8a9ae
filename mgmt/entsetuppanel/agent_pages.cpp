// The agent package's setup pages.
#include "mgmt/entsetuppanel/agent_pages.h"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "mgmt/cfgapi/khv_cipher_api.h"
#include "mgmt/entsetuppanel/agent_config.h"

namespace vg::mgmt::entsetup {

using platform::PageControlKind;
using platform::PromptIcon;

namespace {

// AgentPage and PublicKeyPage both show this when a needed box is empty, each under its own
// caption.
constexpr const char* kRequired = "Please provide the required information and try again.";

// A dotted address of four numbers 0..255, or nothing.
std::optional<std::string> dottedAddress(const std::string& text) {
  unsigned parts[4];
  char tail = 0;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3],
                  &tail) != 4)
    return std::nullopt;
  for (unsigned part : parts)
    if (part > 255) return std::nullopt;
  char out[16];
  std::snprintf(out, sizeof out, "%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
  return std::string(out);
}

// Copies a key package owner-only (0600); false on failure.
bool copyPrivately(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  // An existing target is replaced, so importing a second package overwrites the first. The
  // error_code overload reports a failure through `error` instead of throwing.
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return false;
  ::chmod(to.c_str(), 0600);
  return true;
}

}  // namespace

// strtol skips leading blanks and stops at the first character that is not a digit, so "8080 tcp"
// gives 8080 and "abc" gives 0. A negative number such as "-5" or one above 2147483647 also
// becomes 0. ProxyPage and RoutingPage refuse port 0, so unreadable text fails their range checks
// without a separate test.
int numberOf(const std::string& text) {
  const long value = std::strtol(text.c_str(), nullptr, 10);
  return value < 0 || value > 0x7fffffff ? 0 : static_cast<int>(value);
}

// Only the exact one-character texts match; an empty code is "Unknown" too, which is why
// PublicKeyPage leaves its level box blank for a record without a level.
std::string securityLevelName(const std::string& code) {
  if (code == "1") return "Low";
  if (code == "2") return "Medium";
  if (code == "5") return "High";
  return "Unknown";
}

// The empty test has to come first because front() and back() need at least one character.
// "proxy.local" passes the dot rules, while ".local", "proxy." and "a..b" fail them;
// typedTextAllowed then decides on the characters.
bool proxyServerTextValid(const std::string& server) {
  if (server.empty() || server.front() == '.' || server.back() == '.') return false;
  return server.find("..") == std::string::npos && typedTextAllowed(server);
}

// ---- Agent page
// ----------------------------------------------------------------------------------

AgentPage::AgentPage(std::string entityName, std::string userId, std::string settingsFolder,
                     int skipChecks)
    : PageModel("AgentPage", "Setup Overseer Agent"),
      m_entityName(skipChecks == 1 ? "localhost" : std::move(entityName)),
      m_userId(std::move(userId)),
      m_settingsFolder(std::move(settingsFolder)) {
  // The controls are added in the order they are listed here. Id 0 goes to the texts and groups,
  // which the page never looks up again; the boxes read in pressed() get their own ids. The entity
  // name box is disabled, so it shows the name given to the constructor, or "localhost" when
  // skipChecks is 1.
  addWizardPicture();
  add(0, PageControlKind::Text,
      "Provide the following information to register this product with a Overseer server.");
  add(0, PageControlKind::Group, "Registration information");
  add(0, PageControlKind::Text,
      "Specify a permanent account on the Overseer server that will manage this account. As a "
      "precaution, "
      "Norvale Soft recommends using the root account.");
  add(kUserId, PageControlKind::Edit, "User ID:", m_userId);
  add(0, PageControlKind::Text,
      "This product will use the following entity name on the Product Directory.");
  add(kEntityName, PageControlKind::Edit, "Entity name:", m_entityName).enabled = false;
  addWizardButtons();
}

// Gives 12 for Back, the result of cancel() for Cancel and 1 for an accepted Next. Other controls
// and refused input give no value, and a refusal leaves m_entityName and m_userId as they were.
std::optional<int> AgentPage::pressed(int id) {
  if (id == platform::kPageBack) return 12;
  if (id == platform::kPageCancel) return cancel({false, -3});
  if (id != platform::kPageNext) return std::nullopt;
  const std::string name = value(kEntityName);
  const std::string user = value(kUserId);
  constexpr const char* kCaption = "Agent Configuration";
  if (name.empty() || user.empty()) {
    message(kRequired, kCaption);
    return std::nullopt;
  }
  // The length is counted in bytes: 255 pass and 256 are refused. The same pattern applies to the
  // user ID below, where 32 pass and 33 are refused.
  if (name.size() >= 256) {
    message("Invalid entity name. Please limit your entity name to 255 alphanumeric characters.",
            kCaption);
    return std::nullopt;
  }
  if (user.size() >= 33 || !typedTextAllowed(user)) {
    message("Invalid User ID. Please limit your User ID to 32 alphanumeric characters.", kCaption);
    return std::nullopt;
  }
  // The members are set before saving because saveEntityConfig is given them, and entityName() and
  // userId() return them to the caller afterwards.
  m_entityName = name;
  m_userId = user;
  (void)saveEntityConfig(m_settingsFolder + "Entity.cfg", m_entityName, m_userId);
  return 1;
}

// ---- Proxy page
// ----------------------------------------------------------------------------------

ProxyPage::ProxyPage(int kindIn, const HostList& hostsIn, std::string userIn,
                     std::string passwordIn)
    : PageModel("ProxyPage", "Proxy Configuration"),
      kind(kindIn),
      hosts(hostsIn),
      user(std::move(userIn)),
      password(std::move(passwordIn)) {
  // Only the single host is shown, not the list in hosts.hosts. A stored port of 0 or less is
  // shown as 80.
  add(kServer, PageControlKind::Edit, "Server:", hosts.single);
  add(kPort, PageControlKind::Edit, "Port:", std::to_string(hosts.port <= 0 ? 80 : hosts.port));
  add(0, PageControlKind::Group, "Type");
  // This radio stays hidden and off, and pressed() does not read it. Of the two visible ones, HTTP
  // is on for a nonzero kind and SOCKS for kind 0, so one of them is on when the page opens.
  add(kHttpOnly, PageControlKind::Radio, "HTTP (only)", "0").visible = false;
  add(kHttp, PageControlKind::Radio, "HTTP", kind != 0 ? "1" : "0");
  add(kSocks, PageControlKind::Radio, "SOCKS 4/5", kind == 0 ? "1" : "0");
  // No separate flag is stored for authentication: a user name that is not empty means it is
  // required. pressed() keeps to this by clearing the user and password when the box is off.
  const bool authentication = !user.empty();
  add(kAuthentication, PageControlKind::Check, "Authentication required",
      authentication ? "1" : "0");
  add(kUser, PageControlKind::Edit, "User name :", user).enabled = authentication;
  add(kPassword, PageControlKind::Password, "Password :", password).enabled = authentication;
  addDialogButtons();
}

// Keeps the two credential boxes usable only while authentication is checked. Their text is not
// cleared here, so checking the box again brings back what was typed.
void ProxyPage::changed(int id) {
  if (id != kAuthentication) return;
  enable(kUser, checked(kAuthentication));
  enable(kPassword, checked(kAuthentication));
}

// Cancel gives 2 and leaves the public members untouched; configureProxy relies on that by copying
// them only after a 1.
std::optional<int> ProxyPage::pressed(int id) {
  if (id == platform::kPageCancel) return 2;
  if (id != platform::kPageNext) return std::nullopt;
  const std::string server = value(kServer);
  const bool authentication = checked(kAuthentication);
  const int port = numberOf(value(kPort));
  // The port must be from 1 to 65535, so "0", "70000" and "abc" are all refused. User and password
  // are checked only with authentication on: the user must not be empty, and both texts must pass
  // typedTextAllowed, which gets an extra true for the password.
  const bool valid = proxyServerTextValid(server) && !value(kPort).empty() && port > 0 &&
                     port <= 65535 && (!authentication || !value(kUser).empty()) &&
                     (!authentication ||
                      (typedTextAllowed(value(kUser)) && typedTextAllowed(value(kPassword), true)));
  if (!valid) {
    message("Verify proxy server information", "Proxy Information");
    return std::nullopt;
  }
  // The page edits one server, so accepting it replaces a multiple-host setup: the flag and the
  // host list are cleared and only `single` and the port remain.
  hosts.multiple = 0;
  hosts.single = server;
  hosts.hosts.clear();
  hosts.port = port;
  // HTTP is stored as 1 and SOCKS as 0, matching how the constructor reads the kind; 2 is stored
  // when neither radio is on.
  kind = checked(kHttp) ? 1 : checked(kSocks) ? 0 : 2;
  user = authentication ? value(kUser) : std::string();
  password = authentication ? value(kPassword) : std::string();
  return 1;
}

// The page works on its own copies, so the caller's four values change together after a 1 and not
// at all otherwise.
bool configureProxy(int& kind, HostList& hosts, std::string& user, std::string& password) {
  ProxyPage page(kind, hosts, user, password);
  if (platform::userPrompter().runPage(page) != 1) return false;
  kind = page.kind;
  hosts = page.hosts;
  user = page.user;
  password = page.password;
  return true;
}

// ---- Routing page
// --------------------------------------------------------------------------------

RoutingPage::RoutingPage(InboundRoute& inbound, OutboundRoute& outbound,
                         ConnectionSettings& connection, CancelRule cancelRule)
    : PageModel("RoutingPage", "Setup Message Routing Path"),
      m_inboundRecord(inbound),
      m_outboundRecord(outbound),
      m_connection(connection),
      m_inbound(inbound),
      m_outbound(outbound),
      m_cancel(cancelRule) {
  // `inbound` and `outbound` are kept both as references to the caller's records and as copies.
  // The radios and proxy dialogs change the copies, and Next writes them back. The `choice`
  // numbers keep the two radio groups apart: 1 for the three inbound radios, 2 for the two
  // outbound ones.
  addWizardPicture();
  add(0, PageControlKind::Text, "Specify the path for incoming and outgoing messages.");
  add(0, PageControlKind::Group, "Source of incoming message");
  add(kAnyHost, PageControlKind::Radio, "Any host", "0").choice = 1;
  add(kPortForwarding, PageControlKind::Radio, "IP port forwarding:", "0").choice = 1;
  // A stored address that does not parse is shown as an empty box rather than as bad text.
  std::string address;
  if (!m_inbound.firewallAddress.empty())
    address = dottedAddress(m_inbound.firewallAddress).value_or("");
  add(kFirewallAddress, PageControlKind::Edit, "Firewall IP:", address);
  add(kListenPort, PageControlKind::Edit, "Port: Listen at", std::to_string(m_inbound.listenPort));
  add(kForwardTo, PageControlKind::Edit, "forward to",
      std::to_string(connection.outgoingPort <= 0 ? kDefaultRelayPort : connection.outgoingPort));
  add(kInboundProxy, PageControlKind::Radio, "Proxy server", "0").choice = 1;
  add(kInboundProxyButton, PageControlKind::Button, "Proxy Server Configuration");
  add(kInboundProxyList, PageControlKind::List, {}).visible = false;
  add(0, PageControlKind::Group, "Route for outgoing message");
  add(kDirect, PageControlKind::Radio, "Direct to server", "0").choice = 2;
  add(kOutboundProxy, PageControlKind::Radio, "Proxy server", "0").choice = 2;
  add(kOutboundProxyButton, PageControlKind::Button, "Proxy Server Configuration");
  add(kOutboundProxyList, PageControlKind::List, {}).visible = false;
  addWizardButtons();
  // The lists must be filled after all controls are added, because refillLists() uses the result
  // of find() without a null test.
  refillLists();
  // Port forwarding wins if the record has both flags set. Calling changed() for the selected
  // radio then clears the other flags in the copy and sets which boxes are enabled, so the page
  // opens in a consistent state.
  const int inboundChoice = m_inbound.portForwarding ? kPortForwarding
                            : m_inbound.proxy        ? kInboundProxy
                                                     : kAnyHost;
  selectRadio(inboundChoice);
  changed(inboundChoice);
  // A route without a proxy counts as direct, even if the record had neither flag set.
  if (!m_outbound.proxy) m_outbound.direct = 1;
  const int outboundChoice = m_outbound.proxy ? kOutboundProxy : kDirect;
  selectRadio(outboundChoice);
  changed(outboundChoice);
}

// Called on opening and after each proxy dialog, so the lists follow the hosts in the copies. The
// value is the selected index: "0" for the first host, "-1" for an empty list, which is also
// disabled. pressed() uses these items to tell whether a chosen proxy has a host.
void RoutingPage::refillLists() {
  for (auto [id, hosts] : {std::pair{kInboundProxyList, &m_inbound.proxyHosts},
                           std::pair{kOutboundProxyList, &m_outbound.proxyHosts}}) {
    platform::PageControl* list = find(id);
    list->items = hosts->inUse();
    list->value = list->items.empty() ? "-1" : "0";
    list->enabled = !list->items.empty();
  }
}

// Acts only when the given radio is on, so a call for one just switched off changes nothing. Each
// inbound case sets one of acceptAny, portForwarding and proxy and clears the other two; the
// outbound cases do the same with direct and proxy. Keep the flags exclusive when adding a case,
// since pressed() decides from them.
void RoutingPage::changed(int id) {
  const bool on = checked(id);
  switch (id) {
    case kAnyHost:
      if (!on) return;
      for (int box : {kFirewallAddress, kListenPort, kForwardTo, kInboundProxyButton})
        enable(box, false);
      m_inbound.acceptAny = 1;
      m_inbound.portForwarding = 0;
      m_inbound.proxy = 0;
      return;
    case kPortForwarding:
      if (!on) return;
      for (int box : {kFirewallAddress, kListenPort, kForwardTo}) enable(box, true);
      enable(kInboundProxyButton, false);
      m_inbound.portForwarding = 1;
      m_inbound.proxy = 0;
      m_inbound.acceptAny = 0;
      return;
    case kInboundProxy:
      if (!on) return;
      for (int box : {kFirewallAddress, kListenPort, kForwardTo}) enable(box, false);
      enable(kInboundProxyButton, true);
      m_inbound.proxy = 1;
      m_inbound.portForwarding = 0;
      m_inbound.acceptAny = 0;
      return;
    case kDirect:
      if (!on) return;
      m_outbound.direct = 1;
      enable(kOutboundProxyButton, false);
      m_outbound.proxy = 0;
      return;
    case kOutboundProxy:
      if (!on) return;
      enable(kOutboundProxyButton, true);
      m_outbound.proxy = 1;
      m_outbound.direct = 0;
      return;
    default:
      return;
  }
}

std::optional<int> RoutingPage::pressed(int id) {
  if (id == platform::kPageBack) return 12;
  if (id == platform::kPageCancel) return cancel(m_cancel);
  if (id == kInboundProxyButton || id == kOutboundProxyButton) {
    // The dialog edits the copy of the matching route only. The lists are refilled whatever its
    // result; after a cancel they simply show the same hosts again.
    const bool inbound = id == kInboundProxyButton;
    if (inbound)
      (void)configureProxy(m_inbound.proxyKind, m_inbound.proxyHosts, m_inbound.proxyUser,
                           m_inbound.proxyPassword);
    else
      (void)configureProxy(m_outbound.proxyKind, m_outbound.proxyHosts, m_outbound.proxyUser,
                           m_outbound.proxyPassword);
    refillLists();
    return std::nullopt;
  }
  if (id != platform::kPageNext) return std::nullopt;
  bool firewallOk = true;
  if (m_inbound.portForwarding) {
    const auto address = dottedAddress(value(kFirewallAddress));
    firewallOk = address && *address != "0.0.0.0";
    if (firewallOk) {
      m_inbound.firewallAddress = *address;
      m_inbound.listenPort = numberOf(value(kListenPort));
      m_connection.outgoingPort = numberOf(value(kForwardTo));
      firewallOk = m_inbound.listenPort > 0 && m_inbound.listenPort <= 65535 &&
                   m_connection.outgoingPort > 0 && m_connection.outgoingPort <= 65535;
    }
  }
  // A side that does not use a proxy passes whatever its list holds; one that does needs at least
  // one host in its list.
  const bool inboundOk = !find(kInboundProxyList)->items.empty() || !m_inbound.proxy;
  m_inbound.acceptAny = !m_inbound.portForwarding && !m_inbound.proxy ? 1 : 0;
  m_inboundRecord = m_inbound;
  const bool outboundOk = !find(kOutboundProxyList)->items.empty() || !m_outbound.proxy;
  if (!m_outbound.proxy) m_outbound.direct = 1;
  m_outboundRecord = m_outbound;
  // Only one message is shown per press. The firewall comes first; after that inboundOk and
  // outboundOk select the text for the side that failed, or the general one when both did.
  if (!firewallOk) {
    message("Verify firewall information.", "Firewall Information", PromptIcon::Error);
  } else if (inboundOk && outboundOk) {
    return 1;
  } else if (inboundOk) {
    message("Verify proxy information for outgoing messages.",
            "Proxy Information: Outgoing Messages", PromptIcon::Error);
  } else if (outboundOk) {
    message("Verify proxy information for incoming messages.",
            "Proxy Information: Incoming Messages", PromptIcon::Error);
  } else {
    message("Verify proxy server information", "Proxy Information", PromptIcon::Error);
  }
  return std::nullopt;
}

// ---- Public-key page
// -----------------------------------------------------------------------------

PublicKeyPage::PublicKeyPage(ServerKeySettings& record, std::string agentFolder,
                             std::filesystem::path defaultPackage, CancelRule cancelRule)
    : PageModel("PublicKeyPage", "Register with Overseer"),
      m_record(record),
      m_agentFolder(std::move(agentFolder)),
      m_cancel(cancelRule) {
  addWizardPicture();
  add(0, PageControlKind::Text,
      "Import the public encryption key of the Overseer server that this product will be "
      "registered with.");
  add(0, PageControlKind::Group, "Server information");
  add(kSource, PageControlKind::Edit, "Public key source :", record.packagePath).enabled = false;
  add(kImport, PageControlKind::Button, "&Import");
  add(kHostId, PageControlKind::Edit, "Host ID:", record.hostId).enabled = false;
  add(kGuid, PageControlKind::Edit, "GUID:", record.guid).enabled = false;
  // The box shows the name, such as "Medium" for code "2", and stays blank without a code.
  add(kLevel, PageControlKind::Edit, "Security level:",
      record.securityLevel.empty() ? std::string() : securityLevelName(record.securityLevel))
      .enabled = false;
  // These two hidden boxes carry values the user does not see: the path of the key file, which
  // import() reads, and the raw level code, which Next stores. They must exist before the import
  // at the end of this constructor.
  add(kKeyFile, PageControlKind::Edit, {}, record.publicKeyFile).visible = false;
  add(kLevelCode, PageControlKind::Edit, {}, record.securityLevel).visible = false;
  platform::PageControl& browse = add(kBrowse, PageControlKind::Button, "Browse");
  browse.visible = false;
  browse.enabled = false;
  addWizardButtons();
  (void)import(defaultPackage.string());
}

// Reads a package and shows its values. A nonzero result from KHV_importPublicKeyFile returns
// before any box is set, so the values shown earlier stay. The key file path comes from the hidden
// box and thus from the record.
bool PublicKeyPage::import(const std::string& package) {
  char guid[1024] = {};
  char hostId[1024] = {};
  char level[2] = {};
  const std::string keyFile = value(kKeyFile);
  if (KHV_importPublicKeyFile(guid, hostId, keyFile.c_str(), level, package.c_str()) != 0)
    return false;
  if (!keyFile.empty()) ::chmod(keyFile.c_str(), 0600);
  set(kSource, package);
  set(kHostId, hostId);
  set(kGuid, guid);
  set(kLevelCode, level);
  set(kLevel, securityLevelName(level));
  // The folder and file name are joined without a separator, so m_agentFolder has to end with one.
  // A failed copy is reported to the user, but the import still counts as done.
  if (!copyPrivately(package, m_agentFolder + "E2EPublic.dat"))
    message("Copy E2EPublic.dat error", "Error");
  return true;
}

std::optional<int> PublicKeyPage::pressed(int id) {
  if (id == platform::kPageBack) return 12;
  if (id == platform::kPageCancel) return cancel(m_cancel);
  if (id == kImport) {
    // The key file path comes from the record, so without one the chooser is not opened.
    if (value(kKeyFile).empty()) {
      message("Specify a public key file.", "Error");
      return std::nullopt;
    }
    const std::string chosen =
        platform::userPrompter().choosePath("Open", "All Files (*.*)|*.*", false);
    // An empty path means nothing was chosen and passes silently; only a chosen file that fails to
    // import is reported.
    if (!chosen.empty() && !import(chosen)) message("Invalid public key file.", "Error");
    return std::nullopt;
  }
  if (id != platform::kPageNext) return std::nullopt;
  if (value(kSource).empty() || value(kKeyFile).empty()) {
    message(kRequired, "End-to-end Authentication Configuration");
    return std::nullopt;
  }
  // This is the only place that writes the record, so Back and failed checks leave it alone. The
  // level is stored as its code, not as the name shown.
  m_record.hostId = value(kHostId);
  m_record.guid = value(kGuid);
  m_record.packagePath = value(kSource);
  m_record.publicKeyFile = value(kKeyFile);
  m_record.securityLevel = value(kLevelCode);
  return 1;
}

// ---- Outgoing-route page
// -------------------------------------------------------------------------

OutgoingRoutePage::OutgoingRoutePage(OutboundRoute& record, CancelRule cancelRule)
    : PageModel("OutgoingRoutePage", "Setup Outgoing Message Routing Path"),
      m_record(record),
      m_copy(record),
      m_cancel(cancelRule) {
  // Defaults are put into the copy only: direct when no route is set, and kDefaultRelayPort for a
  // relay port of 0. The record gets them if Next is pressed.
  if (!m_copy.direct && !m_copy.relay && !m_copy.proxy) m_copy.direct = 1;
  if (m_copy.relayHosts.port == 0) m_copy.relayHosts.port = kDefaultRelayPort;
  addWizardPicture();
  add(0, PageControlKind::Text, "Setup Outbound Message Routing Path");
  add(kDirect, PageControlKind::Check, "Send message directly to server");
  add(0, PageControlKind::Group, "Send message through:");
  add(kProxy, PageControlKind::Radio, "Proxy", "0").choice = 1;
  add(kProxyButton, PageControlKind::Button, "Proxy Server Configuration");
  add(kProxyList, PageControlKind::List, {}).visible = false;
  add(kRelayPort, PageControlKind::Edit, "Port", std::to_string(m_copy.relayHosts.port)).visible =
      false;
  addWizardButtons();
  // showDirect() comes first because it sets the proxy radio as the opposite of direct; the stored
  // proxy flag is applied over it. With both flags set the radio is checked but disabled, so the
  // proxy button stays disabled too.
  showDirect(m_copy.direct != 0);
  if (m_copy.proxy) setChecked(kProxy, true);
  enable(kProxyButton, enabled(kProxy) && checked(kProxy));
  platform::PageControl* list = find(kProxyList);
  list->items = m_copy.proxyHosts.inUse();
  list->value = list->items.empty() ? "-1" : "0";
  list->enabled = !list->items.empty();
}

// Direct and proxy exclude each other on the page: checking direct unchecks and disables the proxy
// radio and its button, and unchecking it selects the proxy.
void OutgoingRoutePage::showDirect(bool direct) {
  setChecked(kDirect, direct);
  setChecked(kProxy, !direct);
  enable(kProxy, !direct);
  enable(kProxyButton, !direct);
}

// showDirect() has to run before the proxy flag is read, since it changes both the check and the
// enabled state the flag is derived from.
void OutgoingRoutePage::changed(int id) {
  if (id == kDirect) showDirect(checked(kDirect));
  if (id == kProxy || id == kDirect) {
    m_copy.proxy = enabled(kProxy) && checked(kProxy) ? 1 : 0;
    enable(kProxyButton, m_copy.proxy != 0);
  }
}

std::optional<int> OutgoingRoutePage::pressed(int id) {
  if (id == platform::kPageBack) return 12;
  if (id == platform::kPageCancel) return cancel(m_cancel);
  if (id == kProxyButton) {
    (void)configureProxy(m_copy.proxyKind, m_copy.proxyHosts, m_copy.proxyUser,
                         m_copy.proxyPassword);
    // Shows the hosts now in the copy, since Next looks at this list to decide whether the proxy
    // can be used.
    platform::PageControl* list = find(kProxyList);
    list->items = m_copy.proxyHosts.inUse();
    list->value = list->items.empty() ? "-1" : "0";
    list->enabled = !list->items.empty();
    return std::nullopt;
  }
  if (id != platform::kPageNext) return std::nullopt;
  // Settles the flags in order. A proxy without hosts and a relay without hosts are dropped, and
  // if neither is left the route becomes direct. So choosing the proxy without configuring a
  // server gives proxy 0 and direct 1 with no message.
  m_copy.direct = checked(kDirect) ? 1 : 0;
  m_copy.proxy = enabled(kProxy) && checked(kProxy) ? 1 : 0;
  if (find(kProxyList)->items.empty()) m_copy.proxy = 0;
  if (m_copy.relayHosts.inUse().empty()) m_copy.relay = 0;
  if (!m_copy.proxy && !m_copy.relay) m_copy.direct = 1;
  m_copy.relayHosts.port = numberOf(value(kRelayPort));
  m_record = m_copy;
  return 1;
}

}  // namespace vg::mgmt::entsetup
