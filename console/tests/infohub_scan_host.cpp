// The information server and the scan service on one host root, with this process as a console.
#include "console/tests/infohub_scan_host.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <tuple>
#include <vector>

#include <sys/socket.h>

#include "common/crypt_text.h"
#include "common/home_key_path.h"
#include "console/events/event_router.h"
#include "console/logon/registration.h"
#include "console/state/console_state.h"
#include "nodelink/node_link.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"
#include "platform/os/socket.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "testing/build_program.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/library_export.h"
#include "testing/poll.h"
#include "testing/root_switch.h"
#include "testing/run_program.h"

namespace vg::console::testing {
namespace {

constexpr std::chrono::seconds kStartLimit{60};


using vg::testing::RootSwitch;

// The servers' addresses as the information server and the other services see them: this
// computer on 127.0.0.1, the second server on 127.0.0.2, each further one on the next.
constexpr std::size_t kSecondAddressLast = 2;
constexpr char kUnshare[] = "/usr/bin/unshare";

// A plain blocking connect: on this host it is answered at once.
bool connects(const std::string& host, int port) {
  const auto address = platform::SocketAddress::parse(host, static_cast<std::uint16_t>(port));
  if (!address) return false;
  auto socket = platform::Socket::open(address->family(), platform::SocketType::Stream);
  if (!socket) return false;
  return ::connect(socket->descriptor(), static_cast<const sockaddr*>(address->native()),
                   address->nativeSize()) == 0;
}

std::string lowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A shell command line's quoting of one word.
std::string quoted(const std::string& word) {
  std::string text = "'";
  for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

std::optional<platform::RegistryKey> homeSubkey(std::u16string_view subkey) {
  const std::u16string path = std::u16string(common::kHomeKeyPath) + u"\\" + std::u16string(subkey);
  auto created = platform::RegistryKey::create(platform::RootKey::LocalMachine, path);
  if (!created) return std::nullopt;
  return std::move(created->key);
}

}  // namespace

// A scan server's keys and its information server as a root stores them: the product's home,
// the information server's and the server's own pairing keys, the information server's name
// and address. Empty when stored; otherwise what failed.
std::string storeScanServerKeys(const std::filesystem::path& home, const std::string& isKey,
                            const std::string& serverKey, const std::string& isName,
                                const std::string& isAddress) {
  auto homeKey = platform::RegistryKey::create(platform::RootKey::LocalMachine, common::kHomeKeyPath);
  if (!homeKey || !homeKey->key.setString(u"HomeDirectory", platform::toUtf16(home.string())))
    return "the home folder could not be stored";
  // The pairing key of the information server is kept below its key, which must exist.
  if (!homeSubkey(u"InformationServer")) return "the information server's key";
  const auto setKey = [](const char* name, const std::string& key) {
    const auto set = vg::testing::libraryExport<DWORD (*)(const char*)>("GdCommon", name);
    return set && set(key.c_str()) == 0;
  };
  if (!setKey("DUDU_SetLocalISKey", isKey) || !setKey("DUDU_SetLocalNSKey", serverKey) ||
      !setKey("DUDU_SetAgentGUID", isKey)) {
    return "the keys could not be stored";
  }
  const auto setName =
      vg::testing::libraryExport<DWORD (*)(const WCHAR*)>("GdCommon", "DUDU_SetAgentName");
  const auto setAddress =
      vg::testing::libraryExport<DWORD (*)(const WCHAR*)>("GdCommon", "DUDU_SetAgentAddress");
  if (!setName || !setAddress || setName(platform::toUtf16(isName).c_str()) != 0 ||
      setAddress(platform::toUtf16(isAddress).c_str()) != 0) {
    return "the agent's name and address could not be stored";
  }
  return {};
}

std::string InfoHubScanHost::newPairingKey() {
  char key[64] = {};
  const auto generate =
      vg::testing::libraryExport<DWORD (*)(char*)>("GdCommon", "DUDU_GenareteGUID");
  return generate && generate(key) == 1 ? std::string(key) : std::string();
}

std::string InfoHubScanHost::serverKey() {
  char key[128] = {};
  const auto read =
      vg::testing::libraryExport<DWORD (*)(char*, BOOL)>("GdCommon", "DUDU_GetLocalNSKey");
  return read && read(key, 1) == 0 ? std::string(key, strnlen(key, sizeof(key))) : std::string();
}

bool InfoHubScanHost::storeMemberKey(const std::string& key) {
  char block[common::kBareCryptTextSize] = {};
  if (common::EncryptStringA(key.c_str(), block) == 0) return false;
  auto member = homeSubkey(u"InformationServer\\Default\\" + platform::toUtf16(m_computer) + u"-0");
  return member && member->setString(u"NS_GUID", platform::toUtf16(block)).ok();
}

InfoHubScanHost::InfoHubScanHost(const std::filesystem::path& root, ConsoleState& state,
                                 MessageBus& bus)
    : m_root(root), m_state(state), m_bus(bus), m_service(root) {}

void InfoHubScanHost::alsoServer(std::string name) {
  OtherServer server;
  server.computer = platform::toUpper(name);
  server.address = "127.0.0." + std::to_string(kSecondAddressLast + m_servers.size());
  server.root = m_servers.empty() ? m_root / "second" : m_root / lowerAscii(name);
  server.name = std::move(name);
  m_servers.push_back(std::move(server));
}

InfoHubScanHost::~InfoHubScanHost() {
  if (m_router) {
    EventRouter::setInstance(nullptr);
    (void)DUDU_StopListenThread();
    m_router.reset();
  }
  // With the listener stopped, nothing of this process reads the host root while it is switched.
  for (auto server = m_servers.rbegin(); server != m_servers.rend(); ++server) {
    if (!server->service) continue;
    const RootSwitch other(server->root);
    if (server->started)
      (void)vg::testing::runProgram(vg::testing::buildBinDir() / "vgsc", {"stop", "VglrSvc"});
    server->service.reset();  // ends that root's service supervisor
  }
  if (m_serviceStarted)
    (void)vg::testing::runProgram(vg::testing::buildBinDir() / "vgsc", {"stop", "VglrSvc"});
  if (m_hub) (void)m_hub->stop();
}

std::string InfoHubScanHost::start() {
  m_computer = platform::computerName().valueOr("");
  if (m_computer.empty()) return "this computer has no name";
  if (!platform::ensureDirectory(platform::configDir())) return "no configuration folder";
  const auto config = platform::productConfigFile();
  for (const auto& [section, key, value] :
       std::vector<std::tuple<const char*, const char*, std::string>>{
           {"NodeLink", "FirstCallbackPort", std::to_string(vg::testing::freeTcpPort())},
           // The information server's console port: one of its own, beside other tests' servers
           // (0: the first free one of the standard range).
           {"NodeLink", "FirstConsolePort",
            m_peerOnConsolePorts ? std::string("0") : std::to_string(vg::testing::freeTcpPort())},
           {"RpcPorts", "3628", std::to_string(vg::testing::freeTcpPort())},
           {"RpcPorts", "5168", std::to_string(vg::testing::freeTcpPort())},
           // The programs' progress lines, shown when a test fails.
           {"Trace", "Mask", "0xFFFFFFFF"},
           {"Trace", "Level", "2"}}) {
    if (!platform::ini::writeString(config, section, key, value))
      return std::string("the configuration file could not be written: ") + section;
  }
  if (ownHostsFile()) {
    // The scan servers' port on this computer's own loopback address, the second server's
    // beside it; each name leads to its address in the hosts file the programs are shown.
    if (!platform::ini::writeString(config, "RpcPorts", "ListenAddress", kAddress))
      return "the listening address could not be written";
    std::ofstream hosts(m_root / "hosts");
    hosts << kAddress << " localhost " << lowerAscii(m_computer) << "\n";
    for (const OtherServer& server : m_servers)
      hosts << server.address << " " << lowerAscii(server.name) << "\n";
    for (const auto& [name, address] : m_otherHosts) hosts << address << " " << name << "\n";
    if (!hosts.flush()) return "the hosts file could not be written";
  }
  if (auto failed = prepareKeys(); !failed.empty()) return failed;
  if (m_hubAsService && ownHostsFile()) {
    if (auto failed = startSupervisorWithHostsFile(); !failed.empty()) return failed;
  }
  if (auto failed = m_service.install(); !failed.empty()) return failed;
  if (auto failed = startInformationServer(); !failed.empty()) return failed;
  m_serviceStarted = true;
  if (auto failed = m_service.start(); !failed.empty()) return failed;
  // As it starts the service proves its membership and exchanges its pairing key with the
  // information server; a request relayed before that ends would be packed with the old key.
  const bool joined = vg::testing::becomes(
      [] {
        std::ifstream file(platform::logDir() / "trace.log");
        const std::string text((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        return text.find("GdRpcSrv: TestAgent() End = 0") != std::string::npos;
      },
      kStartLimit);
  if (!joined) return "the service did not join InfoHub" + traceTail();
  // Once the service has joined (the information server keeps its domain's members, and their
  // keys, as they join): its key as now stored, under the other name too.
  if (!m_otherName.empty() && !copyMemberKey(m_otherName))
    return "the member's key could not be stored under " + m_otherName;
  for (std::size_t i = 0; i < m_servers.size(); ++i) {
    if (auto failed = startOtherServer(m_servers[i], i > 0 || m_secondMember); !failed.empty())
      return failed;
  }
  return m_peerOnConsolePorts ? std::string() : registerConsole();
}

bool InfoHubScanHost::copyMemberKey(const std::string& name) {
  const std::u16string domain = u"InformationServer\\Default\\";
  auto joined = homeSubkey(domain + platform::toUtf16(m_computer) + u"-0");
  auto other = homeSubkey(domain + platform::toUtf16(name) + u"-0");
  if (!joined || !other) return false;
  const auto key = joined->stringValue(std::u16string_view(u"NS_GUID"));
  return key && other->setString(u"NS_GUID", *key).ok();
}

// Both sides know each other's keys before either starts: the scan service is a member of the
// information server's domain, and the information server keeps its key.
std::string InfoHubScanHost::prepareKeys() {
  const std::string isKey = m_isKey = newPairingKey();
  const std::string serverKey = newPairingKey();
  if (isKey.empty() || serverKey.empty()) return "no keys from the common library";
  // The product's home is the service's folder, as an installation stores it.
  if (auto failed = storeScanServerKeys(m_service.home(), isKey, serverKey, m_computer, kAddress);
      !failed.empty())
    return failed;
  auto hub = homeSubkey(u"InformationServer");
  if (!hub || !hub->setDword(u"GUIDSwitch", 1)) return "the information server's key";
  if (!storeMemberKey(serverKey)) return "the member's key could not be stored";
  char16_t crypt[common::kWideCryptTextSize] = {};
  const std::u16string plain(kPassword, kPassword + sizeof(kPassword) - 1);
  if (common::EncryptStringW(plain.c_str(), crypt) == 0) return "the password was not enciphered";
  auto agent = homeSubkey(u"Agent");
  if (!agent || !agent->setString(u"AgentPassword", crypt)) return "the password was not stored";
  // The other members and their keys, known to the information server from its start (the
  // second one only when it is a member from the start).
  for (std::size_t i = 0; i < m_servers.size(); ++i) {
    OtherServer& server = m_servers[i];
    server.key = newPairingKey();
    char block[common::kBareCryptTextSize] = {};
    if (server.key.empty() || common::EncryptStringA(server.key.c_str(), block) == 0)
      return "no key for " + server.name;
    if (i == 0 && !m_secondMember) continue;
    auto member =
        homeSubkey(u"InformationServer\\Default\\" + platform::toUtf16(server.computer) + u"-0");
    if (!member || !member->setString(u"NS_GUID", platform::toUtf16(block)))
      return "the member's key of " + server.name + " could not be stored";
  }
  return {};
}

std::string InfoHubScanHost::startInformationServer() {
  // Installed beside the scan service, as a computer holding both has them: its program folder
  // (hot-fix folder, agent log, setup file) is this host's, not the build folder that tests
  // running side by side share.
  const auto program = vg::testing::installBuildProgram(m_service.home(), "InfoHub");
  if (m_hubAsService) {
    for (const char* verb : {"-INSTALL", "-start"}) {
      const auto run = vg::testing::runProgram(program, {verb});
      if (run.exitCode != 0)
        return std::string("InfoHub ") + verb + " failed: " + run.out + run.err + traceTail();
    }
  } else if (!ownHostsFile()) {
    m_hub = std::make_unique<vg::testing::ChildProgram>(program.string(),
                                                        std::vector<std::string>{"-debug"});
  } else {
    // In a mount namespace of its own that shows the test's hosts file.
    const std::string command = "mount --bind " + quoted((m_root / "hosts").string()) +
                                " /etc/hosts && exec " + quoted(program.string()) + " -debug";
    m_hub = std::make_unique<vg::testing::ChildProgram>(
        kUnshare, std::vector<std::string>{"-m", "--", "/bin/sh", "-c", command});
  }
  if (m_hub && !m_hub->started()) return "InfoHub did not start";
  auto agent = homeSubkey(u"Agent");
  if (!agent) return "no agent key";
  // The port it took is stored once it listens.
  const bool stored = vg::testing::becomes(
      [&] {
        auto value = agent->dwordValue(u"LC");
        if (value) m_hubPort = *value;
        return m_hubPort != 0;
      },
      kStartLimit);
  if (!stored) return "InfoHub stored no console port" + traceTail();
  const bool listens =
      m_hub ? m_hub->waitForTcpPort(static_cast<std::uint16_t>(m_hubPort))
            : vg::testing::becomes([&] { return connects(kAddress, static_cast<int>(m_hubPort)); },
                                   kStartLimit);
  if (!listens)
    return "InfoHub does not listen on " + std::to_string(m_hubPort) + traceTail();
  return {};
}

std::string InfoHubScanHost::startSupervisorWithHostsFile() {
  const std::string command = "mount --bind " + quoted((m_root / "hosts").string()) +
                              " /etc/hosts && exec " +
                              quoted((vg::testing::buildBinDir() / "vgsc").string()) +
                              " query VglrSvc";
  const auto supervisor =
      vg::testing::runProgram(kUnshare, {"-m", "--", "/bin/sh", "-c", command});
  if (supervisor.exitCode == -1 || supervisor.err.find("mount") != std::string::npos)
    return "the supervisor did not start: " + supervisor.err;
  return {};
}

// Another root: the first's configuration with ports of its own, the keys of a member of the
// information server's domain, its service supervisor started in host-name and mount
// namespaces of its own (the services it starts inherit them), the scan service installed and
// started there, joined to the information server when it is a member.
std::string InfoHubScanHost::startOtherServer(OtherServer& server, bool member) {
  const auto& root = server.root;
  std::error_code error;
  std::filesystem::create_directories(root / "etc", error);
  std::filesystem::copy_file(platform::productConfigFile(), root / "etc" / "vigilor.ini",
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) return server.name + "'s configuration: " + error.message();
  const std::string& serverKey = server.key;
  {
    const RootSwitch other(root);
    const auto config = platform::productConfigFile();
    for (const auto& [section, key, value] :
         std::vector<std::tuple<const char*, const char*, std::string>>{
             {"NodeLink", "FirstCallbackPort", std::to_string(vg::testing::freeTcpPort())},
             {"NodeLink", "FirstConsolePort", std::to_string(vg::testing::freeTcpPort())},
             {"RpcPorts", "ListenAddress", server.address}}) {
      if (!platform::ini::writeString(config, section, key, value))
        return server.name + "'s configuration could not be written: " + key;
    }
    // The information server by name, as an installation records it (its membership pass then
    // records the address the information server names for itself).
    if (auto failed = storeScanServerKeys(root / "bin", m_isKey, serverKey, m_computer,
                                      lowerAscii(m_computer));
        !failed.empty())
      return server.name + ": " + failed;
    const std::string command = "mount --bind " + quoted((m_root / "hosts").string()) +
                                " /etc/hosts && hostname " + quoted(lowerAscii(server.name)) +
                                " && exec " + quoted((vg::testing::buildBinDir() / "vgsc").string()) +
                                " query VglrSvc";
    vg::testing::RunOptions options;
    options.environment = {{"VIGILOR_ROOT", root.string()}};
    // Made first: its end stops the supervisor, also when a later step fails.
    server.service = std::make_unique<vg::testing::InstalledScanService>(root);
    // The watched folder's tmpfs is mounted before the supervisor's mount namespace is made, so
    // that the filter driver it starts watches that tmpfs, not the mount the root lies on (the
    // machine's /tmp). A mark on the copy of the mount in that namespace would not see the files
    // written through this process's: the driver marks the tmpfs's whole file system, which is
    // the watched folder's alone.
    if (auto failed = server.service->mountWatched(); !failed.empty())
      return server.name + ": " + failed;
    server.service->setDriverArguments({"--whole-filesystem"});
    const auto supervisor = vg::testing::runProgram(
        kUnshare, {"-m", "-u", "--", "/bin/sh", "-c", command}, options);
    if (supervisor.exitCode == -1 || supervisor.err.find("mount") != std::string::npos)
      return server.name + "'s supervisor did not start: " + supervisor.err;
    if (auto failed = server.service->install(); !failed.empty())
      return server.name + ": " + failed;
    server.started = true;
    if (auto failed = server.service->start(); !failed.empty()) return server.name + ": " + failed;
  }
  if (!member) {
    // Not a member yet: it is ready to be added once it serves the scan servers' port.
    const int port = platform::ini::readInt(platform::productConfigFile(), "RpcPorts", "5168", 0);
    if (port == 0 || !vg::testing::becomes(
                         [&] { return connects(server.address, port); }, kStartLimit))
      return server.name + "'s service does not listen" + traceTail();
    return {};
  }
  const bool joined = vg::testing::becomes(
      [&] {
        std::ifstream file(root / "log" / "trace.log");
        const std::string text((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        return text.find("GdRpcSrv: TestAgent() End = 0") != std::string::npos;
      },
      kStartLimit);
  if (!joined) return server.name + "'s service did not join InfoHub" + traceTail();
  return {};
}

// The console's callback listener and its registration, as its log-on makes them.
std::string InfoHubScanHost::registerConsole() {
  m_router = std::make_unique<EventRouter>(m_state, m_bus);
  EventRouter::setInstance(m_router.get());
  // As the console's start marks it: pushed events are routed from now on.
  m_state.bConsoleRunning = 1;
  if (DUDU_CreateListenThread(ConsoleEventCallback) <= 0) return "no callback listener";
  const InformationServer server{"IS-HUB", "is-hub", kAddress, m_hubPort};
  std::u16string reply;
  const DWORD registered =
      nodeLinkRegistration()(server, encipherPassword(platform::toUtf16(kPassword)), &reply, 10000);
  if (registered != 0) return "the registration failed with " + std::to_string(registered);
  return {};
}

std::string InfoHubScanHost::traceTail() {
  std::string tails;
  const auto logs = platform::logDir();
  std::vector<std::filesystem::path> paths{logs / "trace.log", logs / "vgsvcd.log"};
  // The other servers' roots lie in this one.
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(logs.parent_path(), error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (std::filesystem::exists(it->path() / "log" / "trace.log"))
      paths.push_back(it->path() / "log" / "trace.log");
  }
  for (const auto& path : paths) {
    std::ifstream file(path);
    if (!file) continue;
    const std::string name = path.string();
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    tails += "\n--- " + std::string(name) + " ---\n" +
             text.substr(text.size() > 60000 ? text.size() - 60000 : 0);
  }
  return tails;
}

}  // namespace vg::console::testing
