// remotesetup_sources: the installation sources RemoteSetup lists, read with its own requests
// from the information server on this computer, for scripts.
//   remotesetup_sources [<port>]
// Registers as a program of this computer (no password), prints one line per source:
//   "source <name> program <version> engine <version> pattern <version>"
// then unregisters. Exit status 0 with at least one source, 1 otherwise. Port 0 or none tries
// the ten console ports from 5005.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/state/console_state.h"
#include "nodelink/node_link.h"
#include "tools/remotesetup/source_list.h"

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr vg::DWORD kWaitMs = 30000;

void ignorePackage(char*, int, int) {}

}  // namespace

int main(int argc, char** argv) {
  int port = argc > 1 ? std::atoi(argv[1]) : 0;
  for (int candidate = 5005; port == 0 && candidate < 5015; ++candidate)
    if (DUDU_IsAgentListen(kHost, candidate, 2000)) port = candidate;
  if (port == 0) {
    std::fprintf(stderr, "no information server answers on this computer\n");
    return 1;
  }
  if (DUDU_CreateListenThread(ignorePackage) == 0) return 1;
  char16_t name[52] = {};
  const vg::DWORD registered = DUDU_RegisterConsole(kHost, port, vg::nodelink::kConsoleTypeProgram,
                                                    u"", 0, name, 52, kWaitMs);
  if (registered != 0) {
    std::fprintf(stderr, "registration refused [%08X]\n", registered);
    (void)DUDU_StopListenThread();
    return 1;
  }
  std::size_t count = 0;
  {
    vg::console::ConsoleState state;
    if (state.events.create()) {
      auto socket = std::make_shared<vg::console::CSendSocket>();
      if (socket->Initial(kHost, port, vg::console::kMainSocketTimeOutMs) == 0) {
        vg::console::InformationServer server;
        server.strISName = kHost;
        server.strISAddress = kHost;
        server.nISPort = static_cast<vg::DWORD>(port);
        state.switchServer(server, socket);
        vg::console::CommandChannel channel(state, nullptr);
        for (const auto& source : vg::remotesetup::readSourceServers(channel)) {
          const auto row = vg::remotesetup::sourceRow(source);
          std::printf("source %s program %s engine %s pattern %s\n", row.name.c_str(),
                      row.program.c_str(), row.engine.c_str(), row.pattern.c_str());
          ++count;
        }
        state.switchServer(server, nullptr);
      }
    }
  }
  (void)DUDU_UnRegisterConsole(kHost, port, kWaitMs);
  (void)DUDU_StopListenThread();
  return count > 0 ? 0 : 1;
}
