// The information server program and a scan service of its domain on one host root, installed as
// an installation lays them out, with this process registered as a console: for tests and
// benchmarks that drive the console's code against the real servers.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/types.h"
#include "tests/integration/installed_scan_service.h"

namespace vg::testing {
class ChildProgram;
}

namespace vg::console {

class ConsoleState;
class EventRouter;
class MessageBus;

namespace testing {

// A scan server's keys and its information server as the current host root stores them: the
// product's home, the information server's and the server's own pairing keys, the information
// server's name and address. Empty when stored; otherwise what failed.
std::string storeScanServerKeys(const std::filesystem::path& home, const std::string& isKey,
                                const std::string& serverKey, const std::string& isName,
                                const std::string& isAddress);

class InfoHubScanHost {
 public:
  // The console's log-on password, as the information server keeps it.
  static constexpr char kPassword[] = "hub-s3cret";
  static constexpr char kAddress[] = "127.0.0.1";

  // `root` is the host root this process already uses (a TempHostRoot's); pushed events reach
  // `state` and `bus` through the console's event router.
  InfoHubScanHost(const std::filesystem::path& root, ConsoleState& state, MessageBus& bus);
  // Stops the callback listener, the scan service, the information server and the supervisor.
  ~InfoHubScanHost();
  InfoHubScanHost(const InfoHubScanHost&) = delete;
  InfoHubScanHost& operator=(const InfoHubScanHost&) = delete;

  // Ports, keys, the scan service installed, the information server started, the service started
  // (it joins the information server), then the console's callback listener and registration.
  // Empty when all of it worked; otherwise what failed. Waits are bounded in real time only as
  // guards against a hang.
  std::string start();
  // Before start(): the scan service's pairing key is also stored under `name` (one that leads
  // to this computer, such as "localhost"), which the information server does not take for
  // itself: requests it relays to that name go to the scan service.
  void alsoMemberAs(std::string name) { m_otherName = std::move(name); }
  // Before start(): a second scan server of the domain, the scan service on a host root of its
  // own (<root>/second) under the computer name `name` (a host-name namespace of its own),
  // serving the scan servers' port on 127.0.0.2 while the first serves it on 127.0.0.1. The
  // information server and the second service find the servers' addresses in a hosts file of
  // their own (a mount namespace each). Needs root, as the tests run.
  // With `member` false the information server does not know the second server (nor its key)
  // at its start: the server then waits to be added (see secondKey()).
  void alsoSecondServer(std::string name, bool member = true) {
    m_secondMember = member;
    alsoServer(std::move(name));
  }
  // Before start(), after alsoSecondServer(): one more scan server of the domain, a member from
  // the start, on a host root of its own (<root>/<name>) at the next loopback address (127.0.0.3,
  // then 127.0.0.4, ...), in namespaces of its own as the second one.
  void alsoServer(std::string name);
  // Before start(): the information server finds `name` at `address` (another loopback
  // address, where a scan server of another host root listens on the scan servers' port), and
  // this computer's scan server listens on 127.0.0.1 only.
  void alsoHost(std::string name, std::string address) {
    m_otherHosts.emplace_back(std::move(name), std::move(address));
  }
  // The pairing key this computer's scan server holds now, as an administrator types it (the
  // server makes itself a new one when it first reaches the information server); "" when it
  // cannot be read.
  static std::string serverKey();
  // The second server's pairing key as an administrator types it.
  const std::string& secondKey() const { return m_servers.empty() ? kNone : m_servers.front().key; }
  // A new pairing key (none of the servers holds it).
  static std::string newPairingKey();
  // Stores `key` as the information server's pairing key of this computer's scan server, as a
  // store brought from elsewhere would hold it. True when stored.
  bool storeMemberKey(const std::string& key);
  // Before start(): the information server takes the first free one of the console ports
  // 5005-5014 that consoles and the agent's plug-in search (the test holds the ctest resource
  // lock "console_ports"), and this process does not register as a console.
  void asPeerOnConsolePorts() { m_peerOnConsolePorts = true; }

  // Before start(): the information server runs as the host root's installed service (the
  // service manager reports it running, as the agent's plug-ins ask it), its supervisor in a mount
  // namespace of its own that shows the test's hosts file when there is one.
  void hubAsService() { m_hubAsService = true; }

  // After start() with asPeerOnConsolePorts(): this process registers as a console too (its
  // callback listener, the events routed to the state), as the console's log-on does, so that
  // the information server takes its requests. Empty when registered; otherwise what failed.
  std::string registerAsConsole() { return registerConsole(); }

  // This computer's name: the scan server's name in the information server's domain.
  const std::string& computer() const { return m_computer; }
  // The second server's name as it reports it (upper case) and its home folder.
  const std::string& secondComputer() const {
    return m_servers.empty() ? kNone : m_servers.front().computer;
  }
  std::filesystem::path secondHome() const { return m_root / "second" / "bin"; }
  // The same of the server added as the `index`th (0: the second server), its host root and
  // its loopback address.
  const std::string& otherComputer(std::size_t index) const { return m_servers.at(index).computer; }
  const std::filesystem::path& otherRoot(std::size_t index) const { return m_servers.at(index).root; }
  const std::string& otherAddress(std::size_t index) const { return m_servers.at(index).address; }
  const std::string& otherKey(std::size_t index) const { return m_servers.at(index).key; }
  // The console port the information server took (the first free one of 5005-5014).
  DWORD hubPort() const { return m_hubPort; }
  // The scan service's home folder (its log lies in VglrLog/ below it).
  const std::filesystem::path& home() const { return m_service.home(); }
  // The ends of the programs' trace file and of the services' output, for failure messages.
  static std::string traceTail();

 private:
  // The programs are shown a hosts file of the test's (names of other host roots).
  bool ownHostsFile() const { return !m_servers.empty() || !m_otherHosts.empty(); }
  std::string prepareKeys();
  std::string startInformationServer();
  // The host root's service supervisor, started in a mount namespace showing the hosts file.
  std::string startSupervisorWithHostsFile();
  // A scan server of another host root (one of m_servers), started and (as a member) joined.
  struct OtherServer {
    std::string name;      // its host name
    std::string computer;  // as it reports it (upper case)
    std::string key;       // its pairing key as an administrator types it
    std::string address;   // its loopback address
    std::filesystem::path root;
    std::unique_ptr<vg::testing::InstalledScanService> service;
    bool started = false;
  };
  std::string startOtherServer(OtherServer& server, bool member);
  std::string registerConsole();
  // The scan service's pairing key as stored for it, copied under "<name>-0" of "Default".
  bool copyMemberKey(const std::string& name);

  std::filesystem::path m_root;
  ConsoleState& m_state;
  MessageBus& m_bus;
  std::string m_computer;
  std::string m_otherName;
  static inline const std::string kNone;
  std::vector<OtherServer> m_servers;
  bool m_secondMember = true;
  std::vector<std::pair<std::string, std::string>> m_otherHosts;
  std::string m_isKey;
  vg::testing::InstalledScanService m_service;
  bool m_peerOnConsolePorts = false;
  bool m_hubAsService = false;
  std::unique_ptr<vg::testing::ChildProgram> m_hub;
  DWORD m_hubPort = 0;
  bool m_serviceStarted = false;
  std::unique_ptr<EventRouter> m_router;
};

}  // namespace testing
}  // namespace vg::console
