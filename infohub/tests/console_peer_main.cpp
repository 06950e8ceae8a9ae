// Test helper over the NodeLink shared library: a console in a process of its own. It starts its
// callback listener, registers with the information server at 127.0.0.1:<port> and writes
// "<result> <callback port> <reply name>" to <file>; on SIGTERM it unregisters and ends. With an
// events file, every package its callback listener receives adds a line "<command> <count>".
//   infohub_console_peer <port> <type> <password> <file> [<events file>]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "nodelink/node_link.h"
#include "protocol/console_events.h"

namespace {

std::string g_eventsFile;

void recordPackage(char* package, int count, int status) {
  if (g_eventsFile.empty() || status < 0 || count < 28) return;
  vg::DWORD command = 0;
  std::memcpy(&command, package + 4, sizeof(command));
  std::FILE* out = std::fopen(g_eventsFile.c_str(), "a");
  if (out == nullptr) return;
  std::fprintf(out, "%u %d\n", command, count);
  vg::protocol::EventScanStatusPayload scan{};
  if (command == vg::protocol::CMD_EVENT_BACK_SCAN_STATUS_UPDATE &&
      static_cast<std::size_t>(count) >= 28 + sizeof(scan)) {
    std::memcpy(&scan, package + 28, sizeof(scan));
    const auto* server = reinterpret_cast<const char*>(scan.Server);
    std::fprintf(out, "scan %.*s %u\n", static_cast<int>(::strnlen(server, 52)), server,
                 scan.ScanHandle);
  }
  std::fclose(out);
}

std::u16string widen(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

std::string narrow(const char16_t* text) {
  std::string out;
  for (; *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) return 2;
  if (argc == 6) g_eventsFile = argv[5];
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const int port = std::atoi(argv[1]);
  const auto type = static_cast<vg::DWORD>(std::atoi(argv[2]));
  const std::u16string password = widen(argv[3]);
  const int callbackPort = DUDU_CreateListenThread(recordPackage);
  if (callbackPort == 0) return 1;
  char16_t name[52] = {};
  const vg::DWORD result =
      DUDU_RegisterConsole("127.0.0.1", port, type, password.c_str(), 0, name, 52, 60000);
  {
    const std::string file = argv[4];
    std::ofstream out(file + ".tmp");
    out << result << ' ' << callbackPort << ' ' << narrow(name) << '\n';
    out.close();
    std::rename((file + ".tmp").c_str(), file.c_str());
  }
  int received = 0;
  sigwait(&signals, &received);
  (void)DUDU_UnRegisterConsole("127.0.0.1", port, 60000);
  (void)DUDU_StopListenThread();
  return 0;
}
