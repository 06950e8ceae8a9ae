// Step 1: the information server installed on "is-host", the scan servers on "scan-a" and
// "scan-b", both joining its "Default" domain; the console finds the information server by its
// broadcast search, logs on, and its tree shows both servers on line.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <cstdio>
#include <random>
#include <tuple>

#include "common/home_key_path.h"
#include "console/app/admin_app.h"
#include "console/app/main_window.h"
#include "console/app/server_select_dialog.h"
#include "console/messages/user_prompts.h"
#include "console/state/profile.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/test_support.h"
#include "console/tree/server_tree.h"
#include "console/tree/server_tree_view.h"
#include "console/tree/tree_refresher.h"
#include "common/crypt_text.h"
#include "infohub/tests/discovery_support.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "testing/file_text.h"
#include "tests/integration/installed_scan_service.h"
#include "tests/integration/scenario/remote_install.h"
#include "tests/integration/scenario/system.h"
#include "testing/build_program.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/library_export.h"
#include "testing/poll.h"
#include "testing/root_switch.h"

namespace vg::scenario {
namespace {

namespace fs = std::filesystem;
using console::testing::control;

// Limit of each single wait, not of the whole step: the information server's port, each scan
// server's join and each scan service's start are waited for one after another, so a slow run can
// take several times 120 s.
constexpr std::chrono::seconds kJoinLimit{120};
// Compared as a whole string with the rows of the search list, so it has to be spelled as the list
// shows it; the scenario's own name for the same host is "is-host".
constexpr char kHubName[] = "IS-HOST";
const std::string kServiceKey = "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\VglrService";
// Each member of the domain has a subkey here, named by the server with "-0" appended.
const std::string kDomainKey =
    "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\InformationServer\\Default";

// Makes one shell word of any text: single quotes keep everything literal, and a quote inside
// closes the word, adds an escaped quote and opens it again. So it's becomes 'it'\''s', and an
// empty word becomes ''.
std::string quoted(const std::string& word) {
  std::string text = "'";
  for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// Takes no host: the key is made in the registry of the root that is switched to at the moment, so
// callers hold a RootSwitch for the host they mean. The result is empty on failure and has to be
// tested before use.
std::optional<platform::RegistryKey> homeSubkey(const std::string& subkey) {
  const std::u16string path =
      std::u16string(common::kHomeKeyPath) + u"\\" + platform::toUtf16(subkey);
  auto created = platform::RegistryKey::create(platform::RootKey::LocalMachine, path);
  if (!created) return std::nullopt;
  return std::move(created->key);
}

// The settings every host of the run shares (the ports the products agree on) and its own
// (its address, its callback port).
std::string writeSettings(Scenario& scenario, int discovery, std::uint16_t eventPort,
                          std::uint16_t serverPort) {
  for (const auto& host : scenario.hosts()) {
    // The configuration folder and file are looked up without naming a host, so the switch decides
    // whose settings are written. It ends with each turn of the loop, before the next host's
    // begins.
    const testing::RootSwitch root(host.root);
    if (!platform::ensureDirectory(platform::configDir())) return "no configuration folder on " + host.name;
    // The callback port is drawn inside the loop, a new one for each host, while the discovery,
    // event and server ports come in as arguments and are the same everywhere. Equal port numbers
    // do not clash because each host listens on its own address.
    for (const auto& [section, key, value] :
         std::vector<std::tuple<const char*, const char*, std::string>>{
             {"NodeLink", "FirstDiscoveryPort", std::to_string(discovery)},
             {"NodeLink", "BroadcastAddress", "127.255.255.255"},
             {"NodeLink", "FirstCallbackPort", std::to_string(testing::freeTcpPort())},
             {"RpcPorts", "3628", std::to_string(eventPort)},
             {"RpcPorts", "5168", std::to_string(serverPort)},
             {"RpcPorts", "ListenAddress", host.address},
             {"Trace", "Mask", "0xFFFFFFFF"},
             {"Trace", "Level", "2"}}) {
      if (!platform::ini::writeString(platform::productConfigFile(), section, key, value))
        return "the settings of " + host.name + " could not be written";
    }
  }
  return {};
}

// The host's service supervisor, started as the host's first service-manager request in a
// host-name namespace of its own: it (and every service it starts) has the host's own computer
// name. (The run's hosts file is this process's mount namespace's, which they share.)
std::string startSupervisor(const Host& host, const std::string& service) {
  // The query matters only for its side effect of bringing up the supervisor. The name is set
  // first, and "&&" keeps the query from running under the wrong name when that fails. The service
  // name is not quoted, so it must be a plain word such as InfoHub.
  const std::string command = "hostname " + quoted(host.name) + " && exec " +
                              quoted((testing::buildBinDir() / "vgsc").string()) + " query " +
                              service;
  const auto run = runOnHost(host, "/usr/bin/unshare", {"-u", "--", "/bin/sh", "-c", command});
  // Other exit codes are let through, since the query may well fail for a service that is not
  // installed yet. Whether the supervisor really runs is decided by its socket below.
  if (run.exitCode == -1 || run.err.find("hostname") != std::string::npos)
    return host.name + ": the service supervisor did not start: " + run.err;
  if (!testing::becomes([&] { return fs::exists(host.root / "run" / "svcmgr.sock"); },
                        std::chrono::seconds(60)))
    return host.name + ": the service supervisor does not listen";
  return {};
}

// Gives at most the last 20000 bytes, so that a failure message stays readable: of 25000 bytes it
// skips the first 5000, and a shorter trace comes whole. The comparison comes before the
// subtraction because the sizes are unsigned and would wrap.
std::string traceTail(const Host& host) {
  const std::string text = vg::testing::fileText(host.root / "log" / "trace.log");
  return "\n--- " + host.name + " trace ---\n" + text.substr(text.size() > 20000 ? text.size() - 20000 : 0);
}

// Returns an empty string on success and otherwise the reason, as the other helpers here do. The
// keys and the password are stored before the service is started, and the function returns only
// when the server has stored its console port.
std::string installInformationServer(Scenario& scenario, InstalledSystem& system,
                                     const std::string& isKey,
                                     const std::vector<std::string>& memberKeys) {
  const Host& host = scenario.host("is-host");
  if (auto failed = startSupervisor(host, "InfoHub"); !failed.empty()) return failed;
  {
    // Limited to this block, which works on the registry from within this process. The commands
    // further down are given their host by runOnHost.
    const testing::RootSwitch root(host.root);
    // The information server's own key and its domain's members with theirs.
    // The key is kept below the information server's own key, which must exist first.
    auto hub = homeSubkey("InformationServer");
    if (!hub || !hub->setDword(u"GUIDSwitch", 1)) return "the information server's settings";
    // Looked up by name at run time, so the signature written here must match the library's own. A
    // result of 0 means the key was stored.
    const auto setKey = testing::libraryExport<DWORD (*)(const char*)>("GdCommon", "DUDU_SetLocalISKey");
    if (!setKey) return "GdCommon has no DUDU_SetLocalISKey";
    if (const DWORD set = setKey(isKey.c_str()); set != 0)
      return "the information server's key was not stored: " + std::to_string(set);
    // The index ties each key to the server name at the same place in kScanServers, so the caller
    // must pass the keys in that order and no more of them than there are names.
    for (std::size_t i = 0; i < memberKeys.size(); ++i) {
      auto member = homeSubkey("InformationServer\\Default\\" + std::string(kScanServers[i]) + "-0");
      // The member's key goes into the registry enciphered, not as plain text. A return of 0 from
      // EncryptStringA counts as failure, and then nothing is written.
      char block[common::kBareCryptTextSize] = {};
      if (!member || common::EncryptStringA(memberKeys[i].c_str(), block) == 0 ||
          !member->setString(u"NS_GUID", platform::toUtf16(block)))
        return "the key of the member " + std::string(kScanServers[i]);
    }
  }
  const auto program = testing::installBuildProgram(host.root / "bin", "InfoHub");
  // The console's log-on password is read from standard input, never from the command line.
  if (const auto set = runOnHost(host, program.string(), {"--set-password"}, system.password + "\n");
      set.exitCode != 0)
    return "InfoHub --set-password failed: " + set.err;
  // The service has to be registered before it can be started, and the first verb that fails ends
  // the loop with its output and the host's trace.
  for (const char* verb : {"-install", "-start"}) {
    const auto run = runOnHost(host, program.string(), {verb});
    if (run.exitCode != 0)
      return std::string("InfoHub ") + verb + " ended with " + std::to_string(run.exitCode) + ": " +
             run.out + run.err + traceTail(host);
  }
  // End actions run in the reverse order of adding, so this one runs after those of the scan
  // servers and the console, which are added later: the information server goes down last of the
  // three.
  scenario.atEnd([&scenario] {
    const Host& hub = scenario.host("is-host");
    (void)runOnHost(hub, "vgsc", {"stop", "InfoHub"});
    // Switched to only after the stop command, so that the supervisor shut down next is is-host's.
    const testing::RootSwitch root(hub.root);
    (void)platform::shutdownServiceSupervisor();
  });
  // It listens for consoles once it stored the port it took.
  const bool listens = testing::becomes(
      [&] {
        return !storeValue(host, "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\Agent", "LC")
                    .empty();
      },
      kJoinLimit);
  if (!listens) return "InfoHub stored no console port" + traceTail(host);
  system.hubName = kHubName;
  return {};
}

// Installs the scan server locally, or from is-host by remote installation (`remote`).
std::string installScanServer(Scenario& scenario, InstalledSystem& system, const Host& host,
                              const std::string& isKey, const std::string& serverKey, bool remote) {
  // The supervisor comes first because the service is later installed and started through it,
  // under the host's own computer name.
  if (auto failed = startSupervisor(host, "VglrSvc"); !failed.empty()) return failed;
  // Held to the end of the function, so the key storage and homeSubkey below both work on this
  // host.
  const testing::RootSwitch root(host.root);
  // The information server by its name, found in the hosts file.
  if (auto failed = console::testing::storeScanServerKeys(host.root / "bin", isKey, serverKey,
                                                          kHubName, "is-host");
      !failed.empty())
    return host.name + ": " + failed;
  auto service = std::make_unique<testing::InstalledScanService>(host.root);
  // The plain pointer stays valid after the move: the vector owns the object on the heap, and
  // growing the vector moves only the owning pointers.
  auto* installed = service.get();
  system.scanServices.push_back(std::move(service));
  // Added before anything is installed, so a failure in the steps below is cleaned up as well. The
  // host's name is copied, because the action runs long after this call has returned.
  scenario.atEnd([&scenario, name = host.name, installed] {
    const Host& server = scenario.host(name);
    (void)runOnHost(server, "vgsc", {"stop", "VglrSvc"});
    const testing::RootSwitch switched(server.root);
    auto& services = scenario.part<InstalledSystem>().scanServices;
    // The matching entry is emptied but not erased, so the vector keeps its length and holds a
    // null pointer there; code that walks it later must expect that.
    for (auto& each : services)
      if (each.get() == installed) each.reset();  // ends the host's supervisor
  });
  // Only the watched folder is mounted from here; the rest is done from is-host. This branch
  // returns, so the steps below, the bridge's wait included, belong to the local installation
  // alone.
  if (remote) {
    if (auto failed = installed->mountWatched(); !failed.empty()) return host.name + ": " + failed;
    return installFromInformationServer(scenario, host, kHubName, isKey);
  }
  if (auto failed = installed->install(); !failed.empty()) return host.name + ": " + failed;
  // The file-server bridge starts 10 s after the service (the shortest wait it takes).
  if (auto filers = homeSubkey("Engine\\Filers"); !filers || !filers->setDword(u"InitWaitTime", 10))
    return host.name + ": the file-server bridge's start wait could not be set";
  if (auto failed = installed->start(); !failed.empty()) return host.name + ": " + failed;
  return {};
}

// The information server's broadcast search as the console's selection dialog makes it: the
// server that answered, or nothing.
std::optional<console::InformationServer> findByBroadcast(Scenario& scenario) {
  // Shown with show(), not exec(), so this function keeps control and can poll the list and press
  // the buttons itself.
  console::ServerSelectDialog dialog;
  dialog.show();
  auto* list = control<QListWidget>(&dialog, 1171);
  auto* refresh = control<QPushButton>(&dialog, 4);
  if (!list || !refresh) return std::nullopt;
  const bool found = consoleUntil([&] {
    // Exactly one row must carry the name; two rows of the same name do not count as found.
    if (list->findItems(QString::fromLatin1(kHubName), Qt::MatchExactly).size() == 1) return true;
    // An empty search is repeated as soon as the button can be pressed again; while it is disabled
    // the poll only waits.
    if (refresh->isEnabled()) refresh->click();
    return false;
  });
  if (!found) return std::nullopt;
  scenario.noteScreenshot(
      console::testing::saveScreenshot(&dialog, "scenario_step1_information_server_found"));
  list->setCurrentItem(list->findItems(QString::fromLatin1(kHubName), Qt::MatchExactly).front());
  // click() runs the dialog's handler before it returns, so the result can be read on the next
  // line.
  control<QPushButton>(&dialog, console::IDOK)->click();
  if (dialog.result() != QDialog::Accepted) return std::nullopt;
  return dialog.selection();
}

// The console started on the server the search found (saved as the console's server, as its
// selection saves it), its log-on dialog answered with the password.
std::string startConsole(Scenario& scenario, InstalledSystem& system,
                         const console::InformationServer& found) {
  const Host& host = scenario.host("console-host");
  auto& session = scenario.part<ConsoleSession>();
  const auto profile = host.root / "ADMIN.INI";
  // Has to come before the writes below, which name no file and go to the profile set here.
  console::setProfileFile(profile);
  if (!console::writeProfileString("ADMINServer", "InformationServerName", found.strISName) ||
      !console::writeProfileString("ADMINServer", "InformationServerIP", found.strISAddress))
    return "the console's profile could not be written";
  // Kept in the session because the options carry only a plain pointer to it, and the console goes
  // on using it after this function has returned.
  session.prompts = std::make_unique<console::testing::ScriptedPrompts>();
  // The console as its installation lays it out on its computer: the program and its resources
  // in the host's program folder, where it also keeps its own files (the download options).
  const auto programs = host.root / "bin";
  (void)testing::installBuildProgram(programs, "Admin");
  std::error_code copied;
  fs::copy_file(testing::buildBinDir() / "KXM_ENU.qm", programs / "KXM_ENU.qm",
                fs::copy_options::overwrite_existing, copied);
  if (copied) return "the console's resources could not be laid out: " + copied.message();
  console::AdminApp::Options options;
  options.programFolder = programs;
  options.profileFile = profile;
  options.instanceFolder = host.root / "instance";
  options.locale = QLocale(QLocale::English, QLocale::UnitedStates);
  options.arguments = {QStringLiteral("-nopasswordneed")};
  options.crashFilter = false;
  options.prompts = session.prompts.get();
  QTimer driver;
  int answered = 0;
  // InitInstance does not return while the log-on dialog is open, so the dialog is answered from a
  // timer that fires in its event loop. Modal windows with another object name are left alone. The
  // captured locals are safe to refer to because the timer is itself a local and ends with them.
  QObject::connect(&driver, &QTimer::timeout, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog || dialog->objectName() != QStringLiteral("106") || !dialog->isVisible()) return;
    control<QLineEdit>(dialog, 1005)->setText(QString::fromStdString(system.password));
    ++answered;
    control<QPushButton>(dialog, console::IDOK)->click();
  });
  driver.start(10);
  session.app = std::make_unique<console::AdminApp>(*qApp, options);
  // Added before InitInstance, so a console that fails halfway is taken down too; in that case the
  // window is still null and only the application is ended.
  scenario.atEnd([&scenario] {
    auto& console = scenario.part<ConsoleSession>();
    if (!console.app) return;
    if (console.window) {
      console.window->close();
      (void)consoleUntil([&] { return !console.window->isVisible(); }, 60);
    }
    (void)console.app->ExitInstance(0);
    // The window pointer does not own the window, so it is cleared together with the application
    // and cannot be used afterwards.
    console.app.reset();
    console.window = nullptr;
  });
  // The prompts collected so far go into the message, as they usually tell why the start was
  // refused.
  if (!session.app->InitInstance())
    return "the console did not start (it said: " +
           session.prompts->texts().join(QStringLiteral(" | ")).toStdString() + "; server " +
           found.strISName + " at " + found.strISAddress + ")";
  driver.stop();
  // Zero would mean that the console let the user in without asking, and two or more that the
  // dialog came back after the password was given.
  if (answered != 1) return "the console's log-on was asked " + std::to_string(answered) + " times";
  session.window = session.app->mainWindow();
  if (!session.window) return "the console has no main window";
  if (!consoleUntil([&] { return session.window->isVisible(); })) return "the console's window is not shown";
  return {};
}

// The information server gets its own key and both members' keys; each scan server gets the
// information server's key and only its own. Any failure returns at once, and the end actions
// added up to then do the cleaning up.
StepOutcome install(Scenario& scenario) {
  auto& system = scenario.part<InstalledSystem>();
  std::random_device random;
  char password[32];
  // Always 15 characters, well within the buffer: 4 before the number, 8 hexadecimal digits padded
  // with zeros, 3 after it. The number 0x1a2b gives "Scn-00001a2b-Pw".
  std::snprintf(password, sizeof(password), "Scn-%08x-Pw", random());
  system.password = password;
  // Registered before its first use, so that the run's check for leaked secrets covers every later
  // step.
  scenario.addSecret(system.password);
  const std::string isKey = console::testing::InfoHubScanHost::newPairingKey();
  const std::vector<std::string> keys{console::testing::InfoHubScanHost::newPairingKey(),
                                      console::testing::InfoHubScanHost::newPairingKey()};
  if (isKey.empty() || keys[0].empty() || keys[1].empty())
    return StepOutcome::failed("no pairing keys from the common library");
  scenario.addSecret(isKey);
  system.isKey = isKey;
  for (const auto& key : keys) scenario.addSecret(key);

  const int discovery = infohub::testing::FreeDiscoveryBase();
  if (discovery == 0) return StepOutcome::failed("no free discovery ports");
  // Both ports are drawn once here and handed to all hosts, and the settings are written before
  // any product program is started on them.
  if (auto failed = writeSettings(scenario, discovery, testing::freeTcpPort(), testing::freeTcpPort());
      !failed.empty())
    return StepOutcome::failed(failed);
  if (auto failed = installInformationServer(scenario, system, isKey, keys); !failed.empty())
    return StepOutcome::failed(failed);
  // The same index selects the host, its pairing key and its name in kScanServers, so the three
  // lists must keep one order.
  const char* const hosts[] = {"scan-a", "scan-b"};
  for (std::size_t i = 0; i < 2; ++i) {
    // scan-b by remote installation from is-host.
    if (auto failed = installScanServer(scenario, system, scenario.host(hosts[i]), isKey, keys[i],
                                        i == 1);
        !failed.empty())
      return StepOutcome::failed(failed);
  }
  // Each joined as it started: the information server took its proof, and both sides keep the
  // server's identity.
  for (std::size_t i = 0; i < 2; ++i) {
    const Host& host = scenario.host(hosts[i]);
    // The join is read from the scan server's own trace, but a failure shows the information
    // server's trace as well, since either side may hold the reason.
    const bool joined = testing::becomes(
        [&] {
          return vg::testing::fileText(host.root / "log" / "trace.log").find("GdRpcSrv: TestAgent() End = 0") !=
                 std::string::npos;
        },
        kJoinLimit);
    if (!joined) return StepOutcome::failed(host.name + " did not join the information server" +
                                            traceTail(host) + traceTail(scenario.host("is-host")));
    // A wait of its own, because the bridge comes up later than the join.
    if (!testing::becomes([&] { return scanServerStarted(host); }, kJoinLimit))
      return StepOutcome::failed(host.name + ": the scan service's filer bridge did not start");
    if (storeValue(host, kServiceKey, "NS_ID").empty())
      return StepOutcome::failed(host.name + " stored no NS_ID");
    // For scan-a this is the subkey "SCAN-A-0" of the domain's key on is-host, the one in which
    // its pairing key was stored at installation.
    if (storeValue(scenario.host("is-host"), kDomainKey + "\\" + kScanServers[i] + "-0", "NS_ID").empty())
      return StepOutcome::failed("the information server stored no NS_ID of " + host.name);
  }
  // Set once both servers have joined and before the console is tried, so it stays true even when
  // the console part below fails.
  system.installed = true;

  const auto found = findByBroadcast(scenario);
  if (!found) return StepOutcome::failed("the console's broadcast search did not find " + std::string(kHubName));
  if (auto failed = startConsole(scenario, system, *found); !failed.empty())
    return StepOutcome::failed(failed);
  auto& console = scenario.part<ConsoleSession>();
  // Both servers must be on line in the same poll; one that was on line earlier and dropped out
  // does not count.
  const bool shown = consoleUntil([&] {
    return onLine(treeServer(console, kScanServers[0])) && onLine(treeServer(console, kScanServers[1]));
  });
  if (!shown) return StepOutcome::failed("the console's tree does not show both servers on line");
  // Opened down to the servers, so that the picture shows both.
  console.window->tree()->expandAll();
  (void)consoleScreenshot(scenario, console, "step1_tree");
  return StepOutcome::passed("InfoHub on is-host (" + found->strISAddress + "), SCAN-A (local "
                             "install) and SCAN-B (remote install from is-host) joined "
                             "\"Default\" with NS_ID stored; the console found " +
                             found->strISName + " by broadcast, logged on, both servers on line");
}

}  // namespace

// Gives other steps the local installation, end action included. Nothing is written on is-host
// here, so the caller has to see to it that the information server knows the server's key.
std::string installHostScanServer(Scenario& scenario, InstalledSystem& system, const Host& host,
                                  const std::string& isKey, const std::string& serverKey) {
  return installScanServer(scenario, system, host, isKey, serverKey, /*remote=*/false);
}

// Nothing is installed on mgmt-host in this step; the management step runs its servers there
// later.
VG_SCENARIO_STEP(1, "install",
                 (std::vector<std::string>{"is-host", "scan-a", "scan-b", "console-host", "mgmt-host"}),
                 install);

}  // namespace vg::scenario
