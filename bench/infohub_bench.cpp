// Information server console sessions on loopback: each session connects, registers, sends one
// command the server answers itself (no scan server involved) and closes. Sessions per second
// with 200 consoles at once, beside the same sessions one console at a time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "infohub/info_hub.h"
#include "infohub/tests/fake_data_manage.h"
#include "nodelink/records.h"
#include "platform/core/text.h"
#include "platform/os/socket.h"
#include "protocol/is_commands.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace {

using vg::BYTE;
using vg::DWORD;
namespace nl = vg::nodelink;

// Lays out the header and then the payload, with TotalSize covering both. A size of 0 allows a
// null payload, as the console-number command uses.
std::vector<BYTE> package(DWORD command, const void* payload, std::size_t size, DWORD port) {
  nl::structCommandHeader header{};
  header.CheckID = nl::CMD_CHECK_ID;
  header.Command = command;
  header.TotalSize = static_cast<DWORD>(sizeof(header) + size);
  header.CallbackPort = port;
  std::vector<BYTE> bytes(sizeof(header) + size);
  std::memcpy(bytes.data(), &header, sizeof(header));
  if (size) std::memcpy(bytes.data() + sizeof(header), payload, size);
  return bytes;
}

// Sends one request and reads one whole reply. A TotalSize smaller than the header is refused,
// because the unsigned subtraction below would wrap to a huge size. The result is written only
// once the full reply is in.
bool exchange(vg::platform::Socket& socket, const std::vector<BYTE>& request, DWORD* result) {
  if (!socket.sendAll(request.data(), request.size())) return false;
  nl::structCommandHeader header{};
  auto got = socket.receiveAll(&header, sizeof(header));
  if (!got || *got != sizeof(header) || header.TotalSize < sizeof(header)) return false;
  // The body is not used, but it must be read off the socket or the next reply would start in the
  // middle of it.
  std::vector<BYTE> rest(header.TotalSize - sizeof(header));
  if (!rest.empty()) {
    got = socket.receiveAll(rest.data(), rest.size());
    if (!got || *got != rest.size()) return false;
  }
  *result = header.Result;
  return true;
}

// Register (a program on this computer), ask for the number of consoles on line, close.
bool session(int serverPort, DWORD callbackPort) {
  auto socket =
      vg::platform::Socket::connectTo("127.0.0.1", static_cast<std::uint16_t>(serverPort), 10000);
  if (!socket) return false;
  (void)socket->setReceiveTimeout(10000);
  nl::structConsoleRegistration registration{};
  vg::platform::copyToField(std::span<char>(registration.szComputerName), "BENCH");
  registration.dwCallbackPort = callbackPort;
  registration.dwConsoleType = nl::kConsoleTypeProgram;
  DWORD result = 1;
  if (!exchange(*socket,
                package(vg::protocol::CMD_REGISTER_CONSOLE, &registration, sizeof(registration),
                        callbackPort),
                &result) ||
      result != 0) {
    return false;
  }
  // Reached only after registration returned 0. The socket closes when the function returns, on
  // failure too.
  return exchange(*socket,
                  package(vg::protocol::CMD_GET_ON_LINE_CONSOLE_NUMBER, nullptr, 0, callbackPort),
                  &result) &&
         result == 0;
}

// The hub comes last so that it starts with the data manager installed and is destroyed before it.
struct Server {
  vg::testing::TempHostRoot root;
  vg::infohub::testing::FakeDataManage dataMan;
  vg::infohub::ScopedDataMan installed{dataMan};
  vg::infohub::CInfoHub hub;
  Server() { (void)hub.Start(vg::testing::freeTcpPort()); }
};

void BM_ConsoleSessions(benchmark::State& state) {
  // Static, so the runs with 1 and 200 consoles share one server and its start stays outside the
  // timed loop.
  static Server server;
  const int consoles = static_cast<int>(state.range(0));
  std::atomic<int> failures{0};
  for (auto _ : state) {
    std::vector<std::thread> threads;
    threads.reserve(consoles);
    for (int i = 0; i < consoles; ++i) {
      threads.emplace_back([&, i] {
        // Each console gets its own callback port number, 20000 to 20199 for 200 consoles.
        if (!session(server.hub.Port(), 20000 + static_cast<DWORD>(i))) ++failures;
      });
    }
    // Joining inside the loop makes an iteration last as long as its slowest session.
    for (auto& thread : threads) thread.join();
  }
  if (failures) state.SkipWithError("a session failed");
  state.SetItemsProcessed(state.iterations() * consoles);
}
// Real time is used because the sessions run on other threads, whose work the main thread's CPU
// time would not show.
BENCHMARK(BM_ConsoleSessions)->Arg(1)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
