// Test support: package builders, a raw console connection, and an information server on a free
// port with the fake data manager.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "infohub/data/data_manager.h"
#include "infohub/info_hub.h"
#include "infohub/tests/console_peer.h"
#include "infohub/tests/fake_data_manage.h"
#include "nodelink/records.h"
#include "platform/core/trace.h"
#include "platform/os/socket.h"
#include "testing/host_root.h"

namespace vg::infohub::testing {

// A package: header {CMD_CHECK_ID, command, 0, count, TotalSize, callbackPort} and the payload.
std::vector<BYTE> Package(DWORD command, std::span<const BYTE> payload = {}, DWORD callbackPort = 0,
                          DWORD count = 0);
// The same with a fixed-size record as payload.
template <typename T>
std::vector<BYTE> PackageOf(DWORD command, const T& record, DWORD callbackPort = 0) {
  return Package(command, std::span<const BYTE>(reinterpret_cast<const BYTE*>(&record), sizeof(T)),
                 callbackPort);
}

nodelink::structConsoleRegistration Registration(const std::string& name, DWORD callbackPort,
                                                 DWORD type, std::u16string_view password);

// The header of a reply package.
nodelink::structCommandHeader HeaderOf(const std::vector<BYTE>& package);

// One TCP connection to the information server, from a chosen loopback address.
class RawClient {
 public:
  explicit RawClient(int port, const std::string& fromAddress = "127.0.0.1");
  bool connected() const { return m_socket.valid(); }
  bool Send(const std::vector<BYTE>& bytes);
  // One whole reply package, or nothing when the server closed (or nothing came in 2 minutes).
  std::optional<std::vector<BYTE>> ReadPackage();
  // True when the server closes the connection without sending anything (within 2 minutes).
  bool ClosedWithoutReply();
  // Sends and reads the reply.
  std::optional<std::vector<BYTE>> Exchange(const std::vector<BYTE>& bytes);
  // How long a read waits (2 minutes unless set), for commands whose reply comes after long work.
  void SetReceiveWait(DWORD milliseconds);

 private:
  platform::Socket m_socket;
};

// A reply taken apart: the header's Result and Count, and the blocks after it.
struct Answer {
  DWORD result = 0;
  DWORD count = 0;
  std::vector<BYTE> body;
  // The first word of the blocks (0xDEAD when there is none).
  DWORD Word() const;
};
// Sends a command with the payload as the console at `callbackPort` and takes the reply apart
// (a failed test and an empty answer when none came).
Answer Ask(RawClient& client, DWORD command, const std::vector<BYTE>& payload, DWORD callbackPort);

// An information server on a free port of 127.0.0.1 with the fake data manager, on a fresh host
// root. The console password is "secret".
class ServerFixture {
 public:
  ServerFixture();
  ~ServerFixture();
  int Port() const { return m_hub.Port(); }
  // Stops the server as the service's stop does (the destructor does it otherwise).
  void Stop() { m_hub.Stop(); }
  FakeDataManage& DataMan() { return m_dataMan; }
  const std::filesystem::path& Root() const { return m_root.path(); }

 private:
  vg::testing::TempHostRoot m_root;
  FakeDataManage m_dataMan;
  ScopedDataMan m_installed{m_dataMan};
  CInfoHub m_hub;
};

inline constexpr std::u16string_view kPassword = u"secret";

// The trace lines of the information server written while the object lives.
class TraceCapture {
 public:
  explicit TraceCapture(std::string file);
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;
  std::string Text() const;

 private:
  platform::TraceSettings m_saved;
  std::string m_file;
};

// A loopback port that nothing listens on (connections to it are refused).
int DeadPort();

// A console's command through the information server: the header names the console's callback
// port, as its node link does; the targets and payload follow.
std::vector<BYTE> ConsoleCommand(DWORD command, const ConsolePeer& console,
                                 const std::vector<nodelink::structServerName>& targets,
                                 const std::vector<BYTE>& payload = {});

}  // namespace vg::infohub::testing
