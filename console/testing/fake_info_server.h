// A small information server for the console's tests and benchmarks: node-link packages over
// TCP with its own framing code, a table of answers per request code, scripted faults, and
// pushes of events to consoles.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/types.h"
#include "platform/os/socket.h"

namespace vg::console::testing {

// One request as the fake read it.
struct FakeRequest {
  DWORD code = 0;
  DWORD count = 0;
  DWORD callbackPort = 0;
  std::vector<std::byte> payload;
  int connection = 0;  // numbered in accept order, from 1
};

// What the fake does with a request.
struct FakeReply {
  DWORD result = 0;
  DWORD count = 0;
  std::vector<std::byte> payload;
  enum class Action { Answer, Close, Silent, Raw } action = Action::Answer;

  static FakeReply answer(DWORD result, DWORD count = 0, std::vector<std::byte> payload = {});
  static FakeReply close();                            // closes the connection without answering
  static FakeReply silent();                           // never answers (the connection stays open)
  static FakeReply raw(std::vector<std::byte> bytes);  // sends the bytes as they are, then closes
};

class FakeInfoServer {
 public:
  using Handler = std::function<FakeReply(const FakeRequest&)>;

  // How the console port is chosen.
  enum class PortChoice {
    // The first of the console ports from `firstPort` that binds.
    FirstFree,
    // `firstPort` itself, for a console that searches the fake's address from there: a listener
    // on all addresses (a real information server of another test) holding a lower port would
    // answer that search first. While one holds `firstPort`, the fake waits for it (a minute of
    // real time at most, as a hang guard); once the fake listens, such a listener takes a later
    // port.
    Searched,
  };

  // Listens on a loopback address of its own (127.x.y.z, random), on a console port (5005-5014)
  // chosen as `choice` says, so that copies of a suite run side by side.
  // The log-on password starts as `password`.
  // A given `address` (a loopback address) is used instead of a random one.
  explicit FakeInfoServer(std::string password = "secret", int firstPort = 5005,
                          std::string address = {}, PortChoice choice = PortChoice::FirstFree);
  ~FakeInfoServer();
  FakeInfoServer(const FakeInfoServer&) = delete;
  // Closes the listener and every connection and waits for their threads: no handler runs after
  // it. A program whose handlers live beside the server stops it before they go.
  void stop();
  FakeInfoServer& operator=(const FakeInfoServer&) = delete;

  bool listening() const { return m_listener.valid(); }
  const std::string& address() const { return m_address; }
  DWORD port() const { return m_port; }

  // Answers requests of `code` with `handler` (replacing the built-in answer).
  void on(DWORD code, Handler handler);
  // The next request of `code` gets this reply (before the handler); queued replies are used
  // once each, in order.
  void queue(DWORD code, FakeReply reply);
  // Replies to `code` leave `ms` of real time late (a slow peer, for benchmarks).
  void delay(DWORD code, unsigned ms);
  // Replies to `code` wait until release() (at most `boundMs` of real time).
  void hold(DWORD code, unsigned boundMs = 5000);
  void release();
  // Other consoles the server reports (0x1C-0x1E).
  void setOtherConsoles(std::vector<std::string> names);
  // Domains and their servers (0x1004, 0x1001, 0x1002).
  void setDomains(std::map<std::string, std::vector<std::string>> domains);
  // The domains now: creating (0x100A), renaming (0x100D) and moving servers (0x1009) change
  // them; a name in use, a missing domain or server, and short requests are refused.
  std::map<std::string, std::vector<std::string>> domains() const;
  // The network the browse requests (0xB001, 0xB002) list: container name (empty: the
  // network's top level) -> its entries. A container with an account answers 5 to a request
  // without one and 1326 to another account; an unknown container answers 53.
  struct NetworkEntry {
    DWORD displayType = 0;
    DWORD resourceType = 0;
    std::u16string name;
  };
  void setNetwork(std::map<std::u16string, std::vector<NetworkEntry>> network);
  void protectContainer(const std::u16string& name, std::u16string user, std::u16string password);
  // The server count of a domain (0x1005); deleting a domain (0x100F), a server (0x100C) or
  // uninstalling it (0x11009: server and domain records) changes them and tells the other
  // consoles (0x800D, 0x8010). Restarting a server's service (0x1F) answers as the test (0xB).
  // The service account is there (0x1100E, 0x1100F) and is set (0x1100A, 0x1100B); a remote
  // installation (0x11007, 0x1100D) puts its target into its domain.
  // Adding scan servers (0x100B, 0x1021) puts them into their domain; a server with a pairing
  // key here is added by 0x1021 only with that key (else 0x20120306). Tests of a server (0xB)
  // answer 0 for the servers named here, else 0x20120426; the address tests (0x18, 0x19) answer
  // with the record of the name the server gives itself.
  void setPairingKey(const std::string& server, std::string key);
  void setAnsweringServer(const std::string& typed, std::string answersAs);
  // The users and containers of an other-OS server (0x11111001-3): name and kind, in order.
  void setUsers(std::vector<std::pair<std::string, DWORD>> users);
  // Backup settings (0xC002 stores, 0xC003 reads: 2 while none were stored) and the program
  // folder (0xF001). 0xC004 and 0xC005 answer 0.
  std::vector<std::byte> backupSettings() const;
  // The information server's own move, as the information server answers it: the central
  // management agent test (0x20: Result 1 while installed), the lock (0x7: 0x20120411 while other
  // consoles are reported, else locked) and the unlock (0x8), the language check (0x14: a name
  // record and a 512-byte logon, 0) and the move itself (0xC001: 828 bytes; it locks as 0x7 does).
  void setOverseerAgentInstalled(bool installed);
  bool agentLocked() const;
  // Text of the registration reply (the managing console's name for 0x20120413).
  void setRegistrationReply(DWORD result, std::u16string text = {});
  // A console whose registration (0x2) was answered 0 is kept, by its address and callback
  // port, until it unregisters (0x3). After a domain was created (0x100A), renamed (0x100D) or a
  // server moved (0x1009), each kept console but the requesting one gets the request as received
  // with the event's code (0x800C, 0x800E, 0x800B), once the requester has its answer.
  int registeredConsoles() const;

  std::vector<FakeRequest> requests() const;
  int requestCount(DWORD code) const;
  int connections() const;
  // Waits (real time, bounded) until `count` connections have been accepted.
  bool waitForConnections(int count, unsigned timeoutMs = 10000) const;
  // Waits (real time, bounded) until `count` requests of `code` have arrived.
  bool waitForRequests(DWORD code, int count, unsigned timeoutMs = 10000) const;

  // Connects from this server's address (or `from`) to a console's callback listener and sends
  // one package; with `waitHandled`, returns once the console closed the connection, which its
  // listener does after handling the package (not for events the console sends on to the UI
  // thread when the caller is that thread). True when all bytes went out.
  bool push(int consolePort, DWORD code, std::span<const std::byte> payload,
            const std::string& from = {}, bool waitHandled = true) const;

 private:
  void acceptLoop();
  void serve(platform::Socket connection, int number);
  FakeReply answer(const FakeRequest& request);
  FakeReply builtIn(const FakeRequest& request);
  void waitWhileHeld(DWORD code);
  // Keeps or forgets the console of an answered registration or unregistration, and tells the
  // other consoles of a change to the domains.
  void afterAnswer(const FakeRequest& request, const FakeReply& reply, const std::string& peer);
  static bool send(const std::string& from, const std::string& host, int port, DWORD code,
                   std::span<const std::byte> payload, bool waitHandled);
  // The domain of this name, letter case aside (m_mutex held).
  std::map<std::string, std::vector<std::string>>::iterator findDomain(const std::string& name);

  std::string m_address;
  DWORD m_port = 0;
  platform::Socket m_listener;
  std::thread m_acceptor;
  std::vector<std::thread> m_connections;
  std::vector<int> m_descriptors;
  bool m_stopping = false;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::map<DWORD, Handler> m_handlers;
  std::map<DWORD, std::deque<FakeReply>> m_queued;
  std::map<DWORD, unsigned> m_held;
  std::map<DWORD, unsigned> m_delays;
  bool m_released = false;
  std::u16string m_password;  // the CryptText of the log-on password
  DWORD m_registrationResult = 0;
  std::u16string m_registrationText;
  std::vector<std::string> m_otherConsoles;
  bool m_overseerAgent = false;
  bool m_agentLocked = false;
  std::map<std::string, std::vector<std::string>> m_domains;
  std::map<std::u16string, std::vector<NetworkEntry>> m_network;
  std::map<std::u16string, std::pair<std::u16string, std::u16string>> m_protected;
  FakeReply browse(const FakeRequest& request);
  FakeReply addServer(const FakeRequest& request);
  FakeReply userInfo(const FakeRequest& request);
  std::map<std::string, std::string> m_pairingKeys;
  std::map<std::string, std::string> m_answering;
  std::vector<std::pair<std::string, DWORD>> m_users;
  std::vector<std::byte> m_backup;
  std::vector<FakeRequest> m_requests;
  struct Console {
    std::string address;
    DWORD port = 0;
  };
  std::vector<Console> m_consoles;
  int m_accepted = 0;
};

// A random loopback address 127.x.y.z (not 127.0.0.1).
std::string privateLoopbackAddress();

// Bytes of a plain record.
template <typename T>
std::vector<std::byte> bytesOf(const T& record) {
  const auto* begin = reinterpret_cast<const std::byte*>(&record);
  return std::vector<std::byte>(begin, begin + sizeof(T));
}

}  // namespace vg::console::testing
