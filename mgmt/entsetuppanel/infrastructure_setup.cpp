// The infrastructure family's exports: the setup state, its page exports and Save_KHV_Config.
#include "mgmt/entsetuppanel/infrastructure_setup.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "common/crypt_text.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/cfgapi/khv_install_api.h"
#include "mgmt/entsetuppanel/agent_config.h"
#include "mgmt/entsetuppanel/agent_pages.h"
#include "mgmt/entsetuppanel/dm_database.h"
#include "mgmt/entsetuppanel/infrastructure_writers.h"
#include "mgmt/entsetuppanel/server_pages.h"
#include "mgmt/entsetuppanel/setup_trace.h"
#include "platform/os/user_prompter.h"

namespace vg::mgmt {

namespace entsetup {

// The one setup state of the process, made at the first call. The exports below share it: the
// pages change it through references and the writers read it.
InfrastructureSetup& infrastructureSetup() {
  static InfrastructureSetup setup;
  return setup;
}

// Settings are stored as "key=value" lines, so a line break inside a value would begin a new line
// that could be read as another key. `mayHoldEquals` lifts only the ban on '='; line breaks are
// refused either way.
bool typedTextAllowed(const std::string& text, bool mayHoldEquals) {
  if (text.find_first_of("\r\n") != std::string::npos) return false;
  return mayHoldEquals || text.find('=') == std::string::npos;
}

// Gives the name of the first refused field, or an empty string when all pass. Only the name is
// returned, not the text, so the caller can trace it without exposing a password.
std::string refusedSetupText(const InfrastructureSetup& s) {
  const std::pair<const char*, const std::string*> plain[] = {
      {"firewall address", &s.inbound.firewallAddress},
      {"inbound proxy", &s.inbound.proxyHosts.single},
      {"inbound proxy user", &s.inbound.proxyUser},
      {"outbound proxy", &s.outbound.proxyHosts.single},
      {"outbound proxy user", &s.outbound.proxyUser},
      {"relay", &s.outbound.relayHosts.single},
      {"server host ID", &s.serverKey.hostId},
      {"server GUID", &s.serverKey.guid},
      {"server key file", &s.serverKey.publicKeyFile},
      {"security level", &s.serverKey.securityLevel},
      {"private key file", &s.dispatcherKeys.privateKeyFile},
      {"second private key file", &s.dispatcherKeys.secondKeyFile},
      {"super user", &s.superUser.id},
      {"database user", &s.database.userId},
      {"company name", &s.display.companyName},
      {"product ID", &s.product.productId},
      {"product name", &s.product.name},
      {"product folder", &s.product.folder},
      {"product file", &s.product.file},
      {"home folder", &s.homeFolder},
      {"virtual folder", &s.virtualFolder}};
  for (const auto& [name, text] : plain)
    if (!typedTextAllowed(*text)) return name;
  // These may hold '=': a password can contain any printable character, and a connection is itself
  // made of pairs such as "SERVER=db1;DATABASE=DM".
  const std::pair<const char*, const std::string*> secret[] = {
      {"inbound proxy password", &s.inbound.proxyPassword},
      {"outbound proxy password", &s.outbound.proxyPassword},
      {"pass phrase", &s.dispatcherKeys.passPhrase},
      {"second pass phrase", &s.dispatcherKeys.secondPassPhrase},
      {"super user password", &s.superUser.password},
      {"database password", &s.database.password},
      {"database connection", &s.database.connection}};
  for (const auto& [name, text] : secret)
    if (!typedTextAllowed(*text, true)) return name;
  // Hosts are tested one by one, before any writer gets the lists.
  for (const HostList* list :
       {&s.inbound.proxyHosts, &s.outbound.proxyHosts, &s.outbound.relayHosts})
    for (const std::string& host : list->hosts)
      if (!typedTextAllowed(host)) return "listed host";
  for (const PeerKey& key : s.peerKeys.entries)
    if (!typedTextAllowed(key.hostId) || !typedTextAllowed(key.guid) ||
        !typedTextAllowed(key.keyFile))
      return "peer key";
  return {};
}

namespace {

// The default of 2 is not a result that mapped() lets through, so callers of the exports see -1
// for it. The routing exports pass -3 instead and return page results unmapped.
CancelRule cancelRule(int leaveResult = 2) {
  return {infrastructureSetup().writeAtOnce == 1, leaveResult};
}

// 1 and 12 pass; every other page result is -1.
int mapped(int result) {
  return result == 1 || result == 12 ? result : -1;
}

// Runs a page; on 1 in write-at-once mode, its writer.
template <typename Writer>
int runAndWrite(platform::SetupPage& page, Writer writer) {
  // The page holds a reference into the shared state, so the writer that runs after it sees what
  // the page left there. Outside write-at-once mode the values just stay in the state.
  const int result = platform::userPrompter().runPage(page);
  if (result == 1 && infrastructureSetup().writeAtOnce == 1) writer(infrastructureSetup());
  return mapped(result);
}

// `buffer` must have room for 1024 bytes: longer text is cut to 1023 bytes and a terminator is
// always added.
void copyOut(const std::string& text, char* buffer) {
  const std::size_t length = std::min<std::size_t>(text.size(), 1023);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

// Building a std::string from a null pointer is undefined, so the exports pass their C arguments
// through here and treat null as empty.
std::string textOf(const char* text) {
  return text ? text : "";
}

}  // namespace

}  // namespace entsetup

using namespace entsetup;

extern "C" {

// Starts a new setup. 1 when the state was set; 0 for an unknown type, or for the server package
// without a product ID. Both checks come before the state is touched, so a refused call leaves the
// earlier setup as it was.
VG_EXPORT int KHVUI_Init(const void* parentWindow, const char* settingsFile, const char* setupType,
                         const char* productId, const char* homeFolder, const char* virtualFolder,
                         int writeAtOnce) {
  const std::string type = textOf(setupType);
  if (type != kAgentPack && type != kServerPack) return 0;
  if (type == kServerPack && textOf(productId).empty()) return 0;
  InfrastructureSetup& setup = infrastructureSetup();
  // The dispatcher keys are moved out around the reset, so they alone carry over from an earlier
  // setup; every other field returns to its default.
  DispatcherKeys keys = std::move(setup.dispatcherKeys);
  setup = InfrastructureSetup{};
  setup.dispatcherKeys = std::move(keys);
  setup.homeFolder = textOf(homeFolder);
  setup.settingsFile = textOf(settingsFile);
  setup.parentWindow = parentWindow;
  setup.setupType = type;
  if (type == kServerPack) setup.productId = textOf(productId);
  std::error_code error;
  // The overload with an error code does not throw for a missing temporary folder; the save folder
  // is then empty.
  setup.connection.saveFolder = std::filesystem::temp_directory_path(error).string();
  // Only the server package stores a product ID, so an agent setup leaves the product settings at
  // their defaults.
  if (!setup.productId.empty()) {
    setup.product.productId = setup.productId;
    setup.product.flag = 1;
  }
  setup.virtualFolder = textOf(virtualFolder);
  setup.writeAtOnce = writeAtOnce;
  return 1;
}

// Writes the collected state to the settings file: 1 when the writers have run, -2008 when a text
// was refused. The common keys and the routing come first, then the parts that belong to the
// package type. Peer keys, database, debug, tuning and authentication have no writer call here;
// their page exports write them in write-at-once mode.
VG_EXPORT int Save_KHV_Config() {
  constexpr const char* kFunction = "Save_KHV_Config";
  InfrastructureSetup& setup = infrastructureSetup();
  const bool serverPack = setup.setupType == kServerPack;
  // The default key goes in before the check below, so a path built from the home folder is
  // checked too. File and pass phrase are set together, and a key file chosen earlier keeps its
  // own phrase.
  if (serverPack && setup.dispatcherKeys.privateKeyFile.empty()) {
    // The server package's own dispatcher key, unless a page chose another.
    setup.dispatcherKeys.privateKeyFile =
        setup.homeFolder.empty()
            ? std::string("bqx_dispatcher.pem")
            : (std::filesystem::path(setup.homeFolder) / "bqx_dispatcher.pem").string();
    setup.dispatcherKeys.passPhrase = dispatcherPassPhrase();
  }
  // Must stay ahead of the first storeKey: one bad field then refuses the whole save instead of
  // leaving half of it in the file.
  if (const std::string refused = refusedSetupText(setup); !refused.empty()) {
    setupTrace(2, __LINE__, kFunction,
               ("A line break or '=' in the " + refused + "; nothing written").c_str());
    return -2008;
  }
  // An empty home folder, virtual folder or product ID is skipped, so this step does not replace a
  // stored value with an empty one.
  if (!setup.homeFolder.empty()) (void)storeKey(setup, "HomeDirectory", setup.homeFolder);
  (void)storeKey(setup, "TypeInstalled", setup.setupType);
  if (!setup.virtualFolder.empty()) (void)storeKey(setup, "VirtualDirectory", setup.virtualFolder);
  if (!setup.productId.empty()) (void)storeKey(setup, "CFG_DM_INSTALLED_NVS_ID", setup.productId);
  writeInbound(setup);
  writeOutbound(setup);
  if (!serverPack) {
    writeServerKey(setup);
  } else {
    writeDispatcherKeys(setup);
    writeSuperUser(setup);
    writeDisplay(setup);
    writeProduct(setup);
  }
  ::chmod(setup.settingsFile.c_str(), 0600);
  return 1;
}

VG_EXPORT int Get_Setup_Type(char* buffer) {
  if (buffer == nullptr) return -1;
  copyOut(infrastructureSetup().setupType, buffer);
  return 1;
}

VG_EXPORT int Create_Response_File(const char* path) {
  if (path != nullptr && *path != '\0') (void)KHV_createResponseFile(path);
  return 1;
}

// Creates the database and its tables, then stores the connection, user and salted password in
// `settingsFile`. 1 when done; otherwise 0, after a message box with the error. An unset driver
// falls back to "SQL Server".
VG_EXPORT int Create_DM_Table(const char* settingsFile, const char* server, const char* database,
                              const char* userId, const char* password, int passThrough) {
  InfrastructureSetup& setup = infrastructureSetup();
  const std::string driver = setup.database.driver.empty() ? "SQL Server" : setup.database.driver;
  const std::string serverText = textOf(server);
  const std::string databaseText = textOf(database);
  std::string error;
  bool done = false;
  // In an ODBC connection string ';' ends a pair and braces quote a value, so a name holding them
  // could add or change pairs. Line breaks would split the stored setting.
  if ((serverText + databaseText + driver).find_first_of(";{}\r\n") != std::string::npos) {
    error = "Invalid server or database name.";
  } else {
    // The first connection names no database, as it may not exist yet. With server "db1" and
    // database "DM" the second is "SERVER=db1;DATABASE=DM;DRIVER=SQL Server". User and password
    // travel separately, so the stored connection holds neither.
    const std::string first = "DRIVER=" + driver + ";SERVER=" + serverText;
    const std::string second =
        "SERVER=" + serverText + ";DATABASE=" + databaseText + ";DRIVER=" + driver;
    // The && keeps the table step from running when the database step failed, and `error` then
    // still holds the first message.
    done = createDmDatabase(first, databaseText, textOf(userId), textOf(password), error) == 0 &&
           createDmTables(second, textOf(userId), textOf(password), passThrough, error) == 0;
    if (done) {
      std::string salted(4096, '\0');
      if (common::EncryptSaltedString(textOf(password).c_str(), salted.data(), 4096) <= 0)
        salted.clear();
      const std::string file = textOf(settingsFile);
      (void)KHV_setCfgDataToFile(file.c_str(), "CFG_DM_DB_DSN", second.c_str());
      (void)KHV_setCfgDataToFile(file.c_str(), "CFG_DM_DB_ID", textOf(userId).c_str());
      (void)KHV_setCfgDataToFile(file.c_str(), "CFG_DM_DB_PWD", salted.c_str());
      // The database writer then stores the same, never an unset connection.
      setup.database.connection = second;
    }
  }
  if (done) return 1;
  (void)platform::userPrompter().messageBox(setup.parentWindow, error, "Setup Error",
                                            platform::PromptIcon::Error,
                                            platform::PromptButtons::Ok);
  return 0;
}

VG_EXPORT int Get_Install_Status() {
  return KHV_getInstallStatus();
}

// `buffer` must hold 1024 bytes, the size handed to the reader. The result is 1 in every case, so
// it does not tell whether a path was found.
VG_EXPORT int Get_KHV_InstallPath(char* buffer) {
  if (buffer == nullptr) return 1;
  unsigned short size = 1024;
  if (KHV_getCfgDataFromFile(infrastructureSetup().settingsFile.c_str(), "HomeDirectory", buffer,
                             &size) != 0 &&
      size == 0)
    buffer[0] = '\0';
  return 1;
}

// Shows the routing page, then the public key page. Back (12) on the second returns to the first,
// which works on the same state and so keeps its entries; any other result but 1 on the first,
// including its own 12, goes straight to the caller.
VG_EXPORT int Setup_KHV_BQX_Config(const char* agentFolder) {
  InfrastructureSetup& setup = infrastructureSetup();
  const std::string folder = textOf(agentFolder);
  for (;;) {
    RoutingPage routing(setup.inbound, setup.outbound, setup.connection, cancelRule(-3));
    if (const int result = platform::userPrompter().runPage(routing); result != 1) return result;
    // Plain concatenation, so the folder must end in a separator: "/opt/agent/" gives
    // "/opt/agent/ServerPubKey.pem". The path is set again on each pass through the loop.
    setup.serverKey.publicKeyFile = folder + "ServerPubKey.pem";
    PublicKeyPage keys(setup.serverKey, folder, libraryFolder() / "E2EPublic.dat", cancelRule(-3));
    const int result = platform::userPrompter().runPage(keys);
    if (result == 12) continue;
    // The routing is written only after both pages were accepted, so leaving at the second page
    // writes nothing.
    if (result == 1 && setup.writeAtOnce == 1) {
      writeInbound(setup);
      writeOutbound(setup);
    }
    return result;
  }
}

// The page result is returned as it is, so -3 reaches the caller here, unlike in the exports that
// go through mapped().
VG_EXPORT int Setup_KHV_BQX_OutboundConfig() {
  InfrastructureSetup& setup = infrastructureSetup();
  OutgoingRoutePage page(setup.outbound, cancelRule(-3));
  const int result = platform::userPrompter().runPage(page);
  if (result == 1 && setup.writeAtOnce == 1) writeOutbound(setup);
  return result;
}

VG_EXPORT int Setup_KHV_BQX_E2E_AuthConfig() {
  return 12;
}

VG_EXPORT int Setup_KHV_BQX_Slave_E2E_AuthConfig() {
  PeerKeysPage page(infrastructureSetup().peerKeys, cancelRule());
  return runAndWrite(page, writePeerKeys);
}

VG_EXPORT int Setup_KHV_BQX_Server_AuthConfig() {
  DispatcherKeysPage page(infrastructureSetup().dispatcherKeys, cancelRule());
  return runAndWrite(page, writeDispatcherKeys);
}

VG_EXPORT int Setup_KHV_DM_SuperUser_Config() {
  SuperUserPage page(infrastructureSetup().superUser, cancelRule());
  return runAndWrite(page, writeSuperUser);
}

VG_EXPORT int Setup_KHV_DM_UI_Config() {
  DisplayPage page(infrastructureSetup().display, cancelRule());
  return runAndWrite(page, writeDisplay);
}

// 1 when the page was accepted and the database made, -2 when making it failed (Create_DM_Table
// has already shown why), otherwise 12 or -1 from the page.
VG_EXPORT int Setup_KHV_DM_DBConfig(int passThrough) {
  InfrastructureSetup& setup = infrastructureSetup();
  DatabasePage page(setup.database, installedOdbcDrivers(), cancelRule());
  const int result = platform::userPrompter().runPage(page);
  if (result != 1) return mapped(result);
  const DatabaseSettings& db = setup.database;
  if (Create_DM_Table(setup.settingsFile.c_str(), db.server.c_str(), db.database.c_str(),
                      db.userId.c_str(), db.password.c_str(), passThrough) != 1)
    return -2;
  // Must follow Create_DM_Table, which puts the finished connection into setup.database; written
  // earlier, the stored connection would be the old or an empty one.
  if (setup.writeAtOnce == 1) writeDatabase(setup);
  return 1;
}

VG_EXPORT int Setup_KHV_DM_DebugConfig() {
  DebugPage page(infrastructureSetup().debug, cancelRule());
  return runAndWrite(page, writeDebug);
}

VG_EXPORT int Setup_KHV_DM_AdvConfig() {
  TuningPage page(infrastructureSetup().tuning, cancelRule());
  return runAndWrite(page, writeTuning);
}

VG_EXPORT int Setup_KHV_DM_AuthConfig() {
  AuthenticationPage page(infrastructureSetup().authentication, cancelRule());
  return runAndWrite(page, writeAuthentication);
}

VG_EXPORT int Setup_KHV_ProductConfig() {
  InfrastructureSetup& setup = infrastructureSetup();
  ProductPage page(setup.product, setup.setupType, cancelRule());
  return runAndWrite(page, writeProduct);
}

// `setupType` is both input and output: it brings the preselected type and gets the chosen one
// only on 1, so it needs room for the longer of the two. The shared state keeps its own type,
// which KHVUI_Init sets.
VG_EXPORT int Select_Setup_Type(char* setupType) {
  if (setupType == nullptr) return -1;
  std::string type = setupType;
  SetupTypePage page(type, cancelRule());
  const int result = platform::userPrompter().runPage(page);
  if (result == 1) copyOut(type, setupType);
  return mapped(result);
}

}  // extern "C"

}  // namespace vg::mgmt
