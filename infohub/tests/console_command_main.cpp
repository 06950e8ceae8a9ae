// A small console over the NodeLink shared library, for scripts and tests: it starts its callback
// listener, registers with the information server as a program of this computer, sends one
// command aimed at one server and prints the reply, then unregisters.
//   infohub_console_command <port> <command hex> <server name> [<server type>]
// Output: "result <hex> count <n> bytes <n>" and the first 32 bytes of the reply's data in hex;
// for a list of 56-byte name records, a line "record <name>" for each of the first <count>.
// The server type argument is the byte after the name: for a domain record, the number of
// servers asked for.
//   infohub_console_command <port> list <server name> <pattern>
// lists a scan server's folder with the extended search commands: a line "entry <name>" for each
// entry, then "result <hex>" of the search's end.
//   infohub_console_command <port> copy <server name> <path on the server> <path here>
// copies a file of the scan server to this computer: "result <hex>".
//   infohub_console_command <port> duplicate <url>
// asks the information server to duplicate the update components at <url> into its shared
// update folder (the pattern and everything else the set holds): "result <hex>" once it ended.
//   infohub_console_command <port> deploy <server name> <option word hex>
// asks the information server to update the server with the components of its shared update
// folder that the option word names (0x100 the pattern): "result <hex> server <name> <hex>" for
// the request and the server's entry; the update itself runs on afterwards.
// Port 0 tries the ten console ports from 5005.
#include <cstdint>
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
// The console's duplication request: the update profile (its source address first), the word
// that asks for the pattern components at 3152.
constexpr std::size_t kDuplicationRequestSize = 3160;
constexpr std::size_t kDuplicationSourceChars = 512;
constexpr std::size_t kDuplicationPatternOffset = 3152;

void ignorePackage(char*, int, int) {}

// One request on a connection of its own, aimed at `target` (none: null): the reply, or empty.
std::vector<char> Exchange(int port, vg::DWORD command,
                           const vg::nodelink::structServerName* target,
                           const std::vector<char>& block, vg::DWORD* error) {
  vg::nodelink::structCommandHeader header{};
  header.Command = command;
  header.Count = target != nullptr ? 1 : 0;
  std::vector<char> package(sizeof(header));
  std::memcpy(package.data(), &header, sizeof(header));
  if (target != nullptr) {
    const char* bytes = reinterpret_cast<const char*>(target);
    package.insert(package.end(), bytes, bytes + sizeof(*target));
  }
  package.insert(package.end(), block.begin(), block.end());
  vg::nodelink::SocketHandle socket = vg::nodelink::kInvalidSocketHandle;
  std::vector<char> reply;
  *error = DUDU_ConnectSocketA(&socket, kHost, port, "tcp");
  if (*error == 0 &&
      DUDU_SendData(socket, package.data(), static_cast<int>(package.size()), error) > 0) {
    reply.resize(kReplyCapacity);
    const int received = DUDU_ReceiveData(socket, reply.data(), kReplyCapacity, error);
    reply.resize(received >= static_cast<int>(sizeof(header)) ? received : 0);
  }
  (void)DUDU_CloseSocket(&socket);
  return reply;
}

vg::DWORD ResultOf(const std::vector<char>& reply) {
  vg::nodelink::structCommandHeader header{};
  std::memcpy(&header, reply.data(), sizeof(header));
  return header.Result;
}

// A wide text into a block at `offset`, at most `chars` - 1 characters.
void PutWide(std::vector<char>& block, std::size_t offset, const std::string& text,
             std::size_t chars) {
  for (std::size_t i = 0; i < text.size() && i + 1 < chars; ++i) {
    const char16_t character = static_cast<unsigned char>(text[i]);
    std::memcpy(block.data() + offset + i * 2, &character, 2);
  }
}

std::string NarrowAt(const std::vector<char>& bytes, std::size_t offset, std::size_t chars) {
  std::string text;
  for (std::size_t i = 0; i < chars; ++i) {
    char16_t character = 0;
    std::memcpy(&character, bytes.data() + offset + i * 2, 2);
    if (character == 0) break;
    text.push_back(character < 0x80 ? static_cast<char>(character) : '?');
  }
  return text;
}

// The folder walk of "list": 0 when the search ended at its last entry.
int ListFolder(int port, const vg::nodelink::structServerName& target, const std::string& pattern) {
  constexpr std::size_t kBlock = 608;
  constexpr std::size_t kHeader = sizeof(vg::nodelink::structCommandHeader);
  std::vector<char> block(kBlock, 0);
  PutWide(block, 4, pattern, 260);
  vg::DWORD error = 0;
  std::vector<char> reply = Exchange(port, 0xD018, &target, block, &error);
  if (reply.size() != kHeader + kBlock) {
    std::fprintf(stderr, "no reply [%u]\n", error);
    return 1;
  }
  std::vector<char> handle(reply.begin() + kHeader, reply.end());
  while (ResultOf(reply) == 0) {
    std::printf("entry %s\n", NarrowAt(reply, kHeader + 48, 260).c_str());
    reply = Exchange(port, 0xD019, &target, handle, &error);
    if (reply.size() != kHeader + kBlock) {
      std::fprintf(stderr, "no reply [%u]\n", error);
      return 1;
    }
  }
  const vg::DWORD end = ResultOf(reply);
  std::printf("result %08X\n", end);
  (void)Exchange(port, 0xD01A, &target, handle, &error);
  // The end of the listing: 18, or 0xF023 from a scan server whose engine lists folders through
  // its driver (the driver's "no such file" once the folder has no more entries).
  return end == 18 || end == 0xF023 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool list = argc == 5 && std::strcmp(argv[2], "list") == 0;
  const bool copy = argc == 6 && std::strcmp(argv[2], "copy") == 0;
  const bool duplicate = argc == 4 && std::strcmp(argv[2], "duplicate") == 0;
  const bool deploy = argc == 5 && std::strcmp(argv[2], "deploy") == 0;
  if (!list && !copy && !duplicate && !deploy && argc != 4 && argc != 5) {
    std::fprintf(stderr,
                 "usage: %s <port> <command hex> <server name> [<server type>]\n"
                 "       %s <port> list <server name> <pattern>\n"
                 "       %s <port> copy <server name> <path on the server> <path here>\n"
                 "       %s <port> duplicate <url>\n"
                 "       %s <port> deploy <server name> <option word hex>\n",
                 argv[0], argv[0], argv[0], argv[0], argv[0]);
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

  if (duplicate) {
    // The duplication request: the source's address first, the pattern kind (4) at its offset.
    std::vector<char> request(kDuplicationRequestSize, 0);
    std::strncpy(request.data(), argv[3], kDuplicationSourceChars - 1);
    const vg::DWORD patterns = 4;
    std::memcpy(request.data() + kDuplicationPatternOffset, &patterns, sizeof(patterns));
    vg::DWORD error = 0;
    const std::vector<char> reply = Exchange(port, 0xE006, nullptr, request, &error);
    int status = 1;
    if (reply.empty()) {
      std::fprintf(stderr, "no reply [%u]\n", error);
    } else {
      std::printf("result %08X\n", ResultOf(reply));
      status = ResultOf(reply) == 0 ? 0 : 1;
    }
    (void)DUDU_UnRegisterConsole(kHost, port, kWaitMs);
    (void)DUDU_StopListenThread();
    return status;
  }
  vg::nodelink::structServerName target{};
  std::strncpy(target.szServerName, argv[3], sizeof(target.szServerName) - 1);
  if (deploy) {
    // One update target: the name record and the option word behind it; the reply holds one
    // entry per target, the server's name and its result.
    const auto options = static_cast<std::uint16_t>(std::strtoul(argv[4], nullptr, 16));
    std::vector<char> word(sizeof(options));
    std::memcpy(word.data(), &options, sizeof(options));
    vg::DWORD error = 0;
    const std::vector<char> reply = Exchange(port, 0xE007, &target, word, &error);
    constexpr std::size_t kHeader = sizeof(vg::nodelink::structCommandHeader);
    constexpr std::size_t kEntry = 56;
    int status = 1;
    if (reply.size() < kHeader + kEntry) {
      std::fprintf(stderr, "no reply [%u]\n", error);
    } else {
      vg::LONG result = 0;
      std::memcpy(&result, reply.data() + kHeader + 52, sizeof(result));
      std::printf("result %08X server %.*s %08X\n", ResultOf(reply),
                  static_cast<int>(strnlen(reply.data() + kHeader, 52)), reply.data() + kHeader,
                  static_cast<vg::DWORD>(result));
      status = ResultOf(reply) == 0 && result == 0 ? 0 : 1;
    }
    (void)DUDU_UnRegisterConsole(kHost, port, kWaitMs);
    (void)DUDU_StopListenThread();
    return status;
  }
  if (list || copy) {
    int status = 0;
    if (list) {
      status = ListFolder(port, target, argv[4]);
    } else {
      std::vector<char> pair(1040, 0);
      PutWide(pair, 0, argv[4], 260);
      PutWide(pair, 520, argv[5], 260);
      vg::DWORD error = 0;
      const std::vector<char> reply = Exchange(port, 0xD00B, &target, pair, &error);
      if (reply.empty()) {
        std::fprintf(stderr, "no reply [%u]\n", error);
        status = 1;
      } else {
        std::printf("result %08X\n", ResultOf(reply));
        status = ResultOf(reply) == 0 ? 0 : 1;
      }
    }
    (void)DUDU_UnRegisterConsole(kHost, port, kWaitMs);
    (void)DUDU_StopListenThread();
    return status;
  }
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
      if (data > 0 && data % kRecord == 0 &&
          header.Count <= static_cast<vg::DWORD>(data / kRecord)) {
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
