// The information server and the scan service on one host root, with this process as a console.
#include "console/tests/infohub_scan_host.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <tuple>
#include <vector>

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
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/library_export.h"
#include "testing/poll.h"
#include "testing/run_program.h"

namespace vg::console::testing {
namespace {

constexpr std::chrono::seconds kStartLimit{60};

std::string newKey() {
  char key[64] = {};
  const auto generate =
      vg::testing::libraryExport<DWORD (*)(char*)>("GdCommon", "DUDU_GenareteGUID");
  return generate && generate(key) == 1 ? std::string(key) : std::string();
}

std::optional<platform::RegistryKey> homeSubkey(std::u16string_view subkey) {
  const std::u16string path = std::u16string(common::kHomeKeyPath) + u"\\" + std::u16string(subkey);
  auto created = platform::RegistryKey::create(platform::RootKey::LocalMachine, path);
  if (!created) return std::nullopt;
  return std::move(created->key);
}

}  // namespace

InfoHubScanHost::InfoHubScanHost(const std::filesystem::path& root, ConsoleState& state,
                                 MessageBus& bus)
    : m_root(root), m_state(state), m_bus(bus), m_service(root) {}

InfoHubScanHost::~InfoHubScanHost() {
  if (m_router) {
    EventRouter::setInstance(nullptr);
    (void)DUDU_StopListenThread();
    m_router.reset();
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
           // The information server's console port: one of its own, beside other tests' servers.
           {"NodeLink", "FirstConsolePort", std::to_string(vg::testing::freeTcpPort())},
           {"RpcPorts", "3628", std::to_string(vg::testing::freeTcpPort())},
           {"RpcPorts", "5168", std::to_string(vg::testing::freeTcpPort())},
           // The programs' progress lines, shown when a test fails.
           {"Trace", "Mask", "0xFFFFFFFF"},
           {"Trace", "Level", "2"}}) {
    if (!platform::ini::writeString(config, section, key, value))
      return std::string("the configuration file could not be written: ") + section;
  }
  if (auto failed = prepareKeys(); !failed.empty()) return failed;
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
  return registerConsole();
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
  const std::string isKey = newKey();
  const std::string serverKey = newKey();
  if (isKey.empty() || serverKey.empty()) return "no keys from the common library";
  // The product's home is the service's folder, as an installation stores it.
  auto home = platform::RegistryKey::create(platform::RootKey::LocalMachine, common::kHomeKeyPath);
  if (!home || !home->key.setString(u"HomeDirectory", platform::toUtf16(m_service.home().string())))
    return "the home folder could not be stored";
  auto hub = homeSubkey(u"InformationServer");
  if (!hub || !hub->setDword(u"GUIDSwitch", 1)) return "the information server's key";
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
  if (!setName || !setAddress || setName(platform::toUtf16(m_computer).c_str()) != 0 ||
      setAddress(u"127.0.0.1") != 0) {
    return "the agent's name and address could not be stored";
  }
  char block[common::kBareCryptTextSize] = {};
  if (common::EncryptStringA(serverKey.c_str(), block) == 0) return "the key was not enciphered";
  auto member = homeSubkey(u"InformationServer\\Default\\" + platform::toUtf16(m_computer) + u"-0");
  if (!member || !member->setString(u"NS_GUID", platform::toUtf16(block)))
    return "the member's key could not be stored";
  char16_t crypt[common::kWideCryptTextSize] = {};
  const std::u16string plain(kPassword, kPassword + sizeof(kPassword) - 1);
  if (common::EncryptStringW(plain.c_str(), crypt) == 0) return "the password was not enciphered";
  auto agent = homeSubkey(u"Agent");
  if (!agent || !agent->setString(u"AgentPassword", crypt)) return "the password was not stored";
  return {};
}

std::string InfoHubScanHost::startInformationServer() {
  m_hub =
      std::make_unique<vg::testing::ChildProgram>("InfoHub", std::vector<std::string>{"-debug"});
  if (!m_hub->started()) return "InfoHub did not start";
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
  if (!m_hub->waitForTcpPort(static_cast<std::uint16_t>(m_hubPort)))
    return "InfoHub does not listen on " + std::to_string(m_hubPort) + traceTail();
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
  for (const char* name : {"trace.log", "vgsvcd.log"}) {
    std::ifstream file(platform::logDir() / name);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    tails += "\n--- " + std::string(name) + " ---\n" +
             text.substr(text.size() > 60000 ? text.size() - 60000 : 0);
  }
  return tails;
}

}  // namespace vg::console::testing
