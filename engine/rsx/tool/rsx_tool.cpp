// The cleanup tool stand-in.
#include "engine/rsx/tool/rsx_tool.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "engine/rsx/detail/command_block.h"
#include "engine/rsx/detail/control_pipe.h"
#include "engine/rsx/rsx_lib.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/socket.h"
#include "platform/os/socket_address.h"
#include "platform/sync/named_objects.h"

namespace vg::rsx::tool {
namespace {

// Plays the tool's side of a run: it takes the block's handle and the launcher's process id from
// the arguments, opens and checks the settings block, writes the decoded commands to a text file
// beside the program and then answers numbered commands on a local socket until a stop is
// accepted. The failures on this path end with exit codes 1 to 4. Clients are served one after
// another, with answers looked up in rsx-replies.ini for each command. The text file is written
// before the channel opens, so whoever gets an answer can already read it.
constexpr DWORD kTraceComponent = 1;
constexpr std::size_t kMaxRequestBytes = 64;
constexpr DWORD kRequestTimeoutMs = 10000;

// The prefix matches in any case, and the rest must be digits to the very end: "/PI=12" gives 12,
// while "/PI=", "/PI=12x" and "/PI=-1" give nothing.
std::optional<unsigned long> numberAfter(const std::string& argument, std::string_view prefix) {
  if (argument.size() <= prefix.size() ||
      !platform::equalsNoCase(std::string_view(argument).substr(0, prefix.size()), prefix)) {
    return std::nullopt;
  }
  unsigned long value = 0;
  const char* first = argument.data() + prefix.size();
  const char* last = argument.data() + argument.size();
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

void recordCommands(const std::vector<detail::ReadCommand>& commands) {
  std::ofstream out(platform::executableDir() / "rsx-block.txt", std::ios::trunc);
  for (const auto& command : commands) {
    char id[16];
    std::snprintf(id, sizeof id, "%X", command.id);
    out << id << "=";
    if (const auto* text = std::get_if<std::u16string>(&command.value)) {
      out << platform::toUtf8(*text);
    } else {
      out << std::get<DWORD>(command.value);
    }
    out << "\n";
  }
}

// One request: the command number, or nothing when the client sent none.
std::optional<DWORD> readRequest(platform::Socket& client) {
  std::vector<std::uint8_t> request;
  std::uint8_t piece[kMaxRequestBytes];
  while (request.size() < kMaxRequestBytes) {
    auto got = client.receive(piece, kMaxRequestBytes - request.size());
    if (!got || *got == 0) break;
    request.insert(request.end(), piece, piece + *got);
    // Looks for the terminator only at even sizes, as RSXSendControl does for the reply, since a
    // zero byte of a character next to half a terminator would look the same.
    if (request.size() % 2 == 0 && request.size() >= 2 && request.back() == 0 &&
        request[request.size() - 2] == 0) {
      break;
    }
  }
  // Also reached when the client closed early, timed out or filled the limit; whatever arrived is
  // then decoded.
  return detail::decodeNumber(request);
}

int serve() {
  const auto scripts = platform::executableDir() / "rsx-replies.ini";
  const auto path = detail::controlPipePath();
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  // A socket file left by an earlier run would make the bind fail, even with no process behind it.
  std::filesystem::remove(path, ignored);
  auto address = platform::SocketAddress::local(path);
  if (!address) return 4;
  auto listener = platform::Socket::listenOn(*address, 1);
  if (!listener) return 4;
  // Set only once the socket listens, so whoever waits for the event can connect at once. Without
  // such an event the tool serves just the same.
  if (auto ready = platform::NamedEvent::open(kReadyEventName)) (void)ready->set();
  while (true) {
    auto client = listener->accept();
    if (!client) {
      std::filesystem::remove(path, ignored);
      return 4;
    }
    // A client that sends nothing does not hold the channel for ever.
    (void)client->setReceiveTimeout(kRequestTimeoutMs);
    const auto command = readRequest(*client);
    if (!command) continue;
    // The default of -1 marks a command without an entry, which is answered with success; a
    // scripted 0 is sent as it stands.
    const int scripted =
        platform::ini::readInt(scripts, "Replies", std::to_string(*command), -1);
    const DWORD reply = scripted >= 0 ? static_cast<DWORD>(scripted) : kReplySuccess;
    platform::tracePrintf(kTraceComponent, platform::kTraceLevelInfo,
                          "rsx: command %u, reply %u", *command, reply);
    // Whether a stop ends the tool is settled before the answer goes out: once answered, the
    // caller may change the script for its next command.
    const bool ends = *command == kCommandStop && reply == kReplySuccess &&
                      platform::ini::readInt(scripts, "Stop", "Stay", 0) == 0;
    const std::string bytes = detail::encodeNumber(reply);
    (void)client->sendAll(bytes.data(), bytes.size());
    (void)client->shutdownSend();
    // Leaves only after the answer has been sent, so the caller has its reply before the process
    // ends. A stop that is scripted with another answer does not end the tool.
    if (ends) break;
  }
  std::filesystem::remove(path, ignored);
  return 0;
}

}  // namespace

int runTool(const std::vector<std::string>& arguments) {
  std::optional<unsigned long> handle, launcher;
  bool unicode = false;
  for (const auto& argument : arguments) {
    // Ends with success at once, even if the other arguments are missing, as they are checked only
    // after the loop.
    if (platform::equalsNoCase(argument, "/hd")) return 0;
    if (auto value = numberAfter(argument, "/SMH=")) handle = value;
    else if (auto pid = numberAfter(argument, "/PI=")) launcher = pid;
    else if (platform::equalsNoCase(argument, "/UNICODE")) unicode = true;
  }
  // The upper limits keep the casts below from cutting off digits, as unsigned long can be wider
  // than 32 bits.
  if (!handle || !launcher || *handle > 0x7FFFFFFF || *launcher > 0xFFFFFFFF) return 1;
  // The handle is a number in the launcher's process and means nothing here by itself, so the
  // process id has to come with it.
  auto block = detail::CRSXSharedMem::open(static_cast<DWORD>(*launcher), static_cast<int>(*handle));
  if (!block) {
    platform::tracePrintf(kTraceComponent, platform::kTraceLevelError,
                          "rsx: settings block not reachable [%u]", block.code());
    return 2;
  }
  const auto commands = detail::readBlock(block->bytes(), unicode);
  if (!commands) {
    platform::tracePrintf(kTraceComponent, platform::kTraceLevelError, "rsx: settings block not valid");
    return 3;
  }
  recordCommands(*commands);
  return serve();
}

}  // namespace vg::rsx::tool
