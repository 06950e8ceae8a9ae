// A small console over the NodeLink shared library, for scripts and tests: it starts its callback
// listener, registers with the information server as a program of this computer, sends one
// command aimed at one server and prints the reply, then unregisters.
//   infohub_console_command <port> <command hex> <server name> [<server type>]
// Output: "result <hex> count <n> bytes <n>" and the first 32 bytes of the reply's data in hex;
// for a list of 56-byte name records, a line "record <name>" for each of the first <count>.
// The server type argument is the byte after the name: for a domain record, the number of
// servers asked for.
// Port 0 tries the ten console ports from 5005.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nodelink/node_link.h"
#include "nodelink/records.h"

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr vg::DWORD kWaitMs = 30000;
constexpr int kReplyCapacity = 8 * 1024 * 1024;

void ignorePackage(char*, int, int) {}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s <port> <command hex> <server name> [<server type>]\n", argv[0]);
    return 2;
  }
  int port = std::atoi(argv[1]);
  for (int candidate = 5005; port == 0 && candidate < 5015; ++candidate) {
    if (DUDU_IsAgentListen(kHost, candidate, 2000)) port = candidate;
  }
  if (port == 0) {
    std::fprintf(stderr, "no information server answers on this computer\n");
    return 1;
  }
  const auto command = static_cast<vg::DWORD>(std::strtoul(argv[2], nullptr, 16));
  if (DUDU_CreateListenThread(ignorePackage) == 0) return 1;
  char16_t name[52] = {};
  const vg::DWORD registered = DUDU_RegisterConsole(kHost, port, vg::nodelink::kConsoleTypeProgram,
                                                    u"", 0, name, 52, kWaitMs);
  if (registered != 0) {
    std::fprintf(stderr, "registration refused [%08X]\n", registered);
    (void)DUDU_StopListenThread();
    return 1;
  }

  vg::nodelink::structServerName target{};
  std::strncpy(target.szServerName, argv[3], sizeof(target.szServerName) - 1);
  target.ServerType = argc == 5 ? static_cast<vg::BYTE>(std::atoi(argv[4])) : 0;
  std::vector<char> package(sizeof(vg::nodelink::structCommandHeader) + sizeof(target), 0);
  vg::nodelink::structCommandHeader header{};
  header.Command = command;
  header.Count = 1;
  std::memcpy(package.data(), &header, sizeof(header));
  std::memcpy(package.data() + sizeof(header), &target, sizeof(target));

  int status = 1;
  vg::nodelink::SocketHandle socket = vg::nodelink::kInvalidSocketHandle;
  vg::DWORD error = DUDU_ConnectSocketA(&socket, kHost, port, "tcp");
  std::vector<char> reply(kReplyCapacity);
  if (error == 0 &&
      DUDU_SendData(socket, package.data(), static_cast<int>(package.size()), &error) > 0) {
    const int received = DUDU_ReceiveData(socket, reply.data(), kReplyCapacity, &error);
    if (received >= static_cast<int>(sizeof(header))) {
      std::memcpy(&header, reply.data(), sizeof(header));
      const int data = received - static_cast<int>(sizeof(header));
      std::printf("result %08X count %u bytes %d\n", header.Result, header.Count, data);
      for (int i = 0; i < data && i < 32; ++i)
        std::printf("%02X", static_cast<unsigned char>(reply[sizeof(header) + i]));
      std::printf("\n");
      constexpr int kRecord = sizeof(vg::nodelink::structServerName);
      if (data > 0 && data % kRecord == 0 && header.Count <= static_cast<vg::DWORD>(data / kRecord)) {
        for (vg::DWORD i = 0; i < header.Count; ++i) {
          const char* record = reply.data() + sizeof(header) + i * kRecord;
          std::printf("record %.*s\n", static_cast<int>(strnlen(record, 52)), record);
        }
      }
      status = 0;
    }
  }
  if (status != 0) std::fprintf(stderr, "no reply [%u]\n", error);
  (void)DUDU_CloseSocket(&socket);
  (void)DUDU_UnRegisterConsole(kHost, port, kWaitMs);
  (void)DUDU_StopListenThread();
  return status;
}
