// Group 0x0000's commands beyond the console registry: tests of scan servers and other-OS servers,
// the log-on password, the information server's own event log, its listening addresses, the
// component versions of its shared update folder and the ping of a scan server's watchdog.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/crypt_text.h"
#include "infohub/common_exports.h"
#include "infohub/console_context.h"
#include "infohub/console_registry.h"
#include "infohub/data/data_manager.h"
#include "infohub/request_object.h"
#include "infohub/server_connection.h"
#include "infohub/thread_base.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/rpc/runtime/nv_rpc_io.h"
#include "platform/vglw/vglw_client.h"
#include "protocol/is_commands.h"
#include "rpc/client/protocol_selection.h"

namespace vg::infohub {
namespace {

using nodelink::kHeaderSize;
namespace cmd = protocol;

// Length in characters, terminator included, of each half of the two-part blocks used by the
// password change and the language check.
constexpr DWORD kPasswordChars = 128;
constexpr DWORD kOtherOsInfoCode = 0xA0007;
// Size of the information buffer relayed from an other-OS server. With the name at offset 40, at
// most 528 bytes can belong to the name.
constexpr DWORD kOtherOsInfoBytes = 568;
constexpr DWORD kOtherOsNameOffset = 40;
constexpr DWORD kIpxSocket = 0x400;
constexpr DWORD kWatchdogPingCode = 0x10001;

// The components of the information server's information, in the order of its slots.
struct Component {
  DWORD Type;
  DWORD ProductID;
};
// The index in this table is the slot in the record. The basic record uses slots 0 to 4 and the
// extended one all ten, so reordering the entries would change the record consoles receive.
constexpr std::array<Component, 10> kComponents = {{{1, 0x4},
                                                    {2, 0x10},
                                                    {2, 0x20},
                                                    {2, 0x1000},
                                                    {3, 0x1D6},
                                                    {2, 0x21080000},
                                                    {2, 0x21100000},
                                                    {2, 0x21000080},
                                                    {1, 0x800},
                                                    {1, 0x20000400}}};
// The order in which they are asked of the cache (slot indexes).
constexpr std::array<std::size_t, 10> kAskOrder = {0, 1, 3, 4, 2, 5, 6, 7, 8, 9};
// Each component takes 36 bytes in the record: this text and a 4-byte time.
constexpr DWORD kTextBytes = 32;
// The record is five texts then their five times (180 bytes); the extended one appends the same
// shape for the next five.
constexpr std::size_t kShapeBytes = 5 * (kTextBytes + 4);
// Slots are grouped by five. Slot 2 has its text at 64; slot 6 lies in the second group, at 180 +
// 32 = 212.
std::size_t TextOffset(std::size_t slot) { return slot / 5 * kShapeBytes + slot % 5 * kTextBytes; }
// The times follow the five texts of their group. Slot 2 has its time at 160 + 8 = 168, slot 6 at
// 180 + 160 + 4 = 344.
std::size_t TimeOffset(std::size_t slot) {
  return slot / 5 * kShapeBytes + 5 * kTextBytes + slot % 5 * 4;
}

// Bounded by the field size, because a name from a request may fill the field without a
// terminator.
std::string ServerText(const structServerName& record) {
  return std::string(record.szServerName, ::strnlen(record.szServerName, sizeof(record.szServerName)));
}

// Builds the information record of `slots` components (5: 180 bytes; 10: 360 bytes).
DWORD BuildIsInformation(std::size_t slots, std::vector<BYTE>* record, const char* label) {
  // Sized and zeroed before anything can fail, so the caller has a full-length record even after
  // an error, and components that are not present stay blank.
  record->assign(slots * (kTextBytes + 4), 0);
  const std::filesystem::path program = common_exports::ProgramFolder();
  const std::filesystem::path source = program / "VglrShare";
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "%s SI.source %s ", label,
                        source.string());
  std::vector<PatchInfoEntry> entries(slots);
  // Entries are filled in asking order, not slot order, and this remembers where each one belongs.
  // For five slots it becomes 0, 1, 3, 4, 2, so the third entry's answer goes to slot 3.
  std::vector<std::size_t> slotOf(slots);
  std::size_t asked = 0;
  for (std::size_t slot : kAskOrder) {
    // Skips the extended components when only five are wanted. The slots that remain fill entries
    // exactly, with no gaps.
    if (slot >= slots) continue;
    entries[asked].Type = kComponents[slot].Type;
    entries[asked].ProductID = kComponents[slot].ProductID;
    slotOf[asked] = slot;
    ++asked;
  }
  const DWORD result = g_DataMan->GetPatchInfo(entries);
  if (result != err::kSuccess) return result;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    PatchInfoEntry& entry = entries[index];
    // Ends the version text before it is read as a string.
    entry.szVersion[kTextBytes - 1] = '\0';
    // One digit after the point becomes two.
    std::string version(entry.szVersion);
    const std::size_t point = version.find('.');
    // "8.5" has two characters from the point on and becomes "8.50", while "8.55" and "8." stay as
    // they are. The length test leaves room for the added digit within 31 characters and the
    // terminator.
    if (point != std::string::npos && version.size() - point == 2 && version.size() < kTextBytes - 1) {
      version += '0';
    }
    std::replace(entry.Path.begin(), entry.Path.end(), '/', '\\');
    // A component that is not present keeps its zeroed text and time.
    if (!entry.Present) continue;
    const std::size_t slot = slotOf[index];
    // The path is needed in two forms. "\a\b.zip" loses its leading backslash, is traced as
    // "\VglrShare\a\b.zip", and then becomes "a/b.zip" for the lookup on disk. With a leading
    // slash left on, joining it to source would discard the source folder.
    std::string rest = entry.Path;
    while (!rest.empty() && rest.front() == '\\') rest.erase(rest.begin());
    const std::string shown = "\\VglrShare\\" + rest;
    std::replace(rest.begin(), rest.end(), '\\', '/');
    struct stat status {};
    const int statResult = ::stat((source / rest).c_str(), &status);
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "%s %s [%d]", label, shown,
                          statResult == 0 ? 0 : errno);
    std::memcpy(record->data() + TextOffset(slot), version.data(),
                std::min<std::size_t>(version.size(), kTextBytes - 1));
    // A file that cannot be examined still has its version reported, with time 0. The modification
    // time is narrowed to the record's 4 bytes.
    const DWORD time = statResult == 0 ? static_cast<DWORD>(status.st_mtime) : 0;
    std::memcpy(record->data() + TimeOffset(slot), &time, 4);
  }
  // The virus pattern's text comes from its number where that is known.
  DWORD number = 0;
  // Below 1000, or when the number cannot be had, the version text taken from the cache stays in
  // slot 0.
  if (g_DataMan->GetPatternNumber(&number) == err::kSuccess && number >= 1000) {
    char text[kTextBytes] = {};
    // Splits the number into its leading part, three digits and two digits: 1234567 gives 12, 345
    // and 67, shown as "12.345.67".
    std::snprintf(text, sizeof(text), "%u.%03u.%02u", static_cast<unsigned>(number / 100000),
                  static_cast<unsigned>((number / 100) % 1000), static_cast<unsigned>(number % 100));
    // Clears the whole field first, so that no tail of a longer cached version remains behind the
    // new text. Slot 0 begins at offset 0, and its time is left alone.
    std::memset(record->data(), 0, kTextBytes);
    std::memcpy(record->data(), text, std::strlen(text));
  }
  return err::kSuccess;
}

}  // namespace

// Finds the console by the connection's socket, not by the request header. Any lookup error
// becomes "not registered", and name is then left unchanged.
DWORD CReqObject::ConsoleNameBySocket(std::u16string* name) {
  WCHAR buffer[64] = {};
  const DWORD result = g_DataMan->Console().GetConsoleNameBySocket(m_Socket, buffer, 64);
  if (result != err::kSuccess) return err::kProductConsoleNotRegistered;
  *name = platform::fieldText(std::span<const char16_t>(buffer));
  return err::kSuccess;
}

// Returns the first error on the way: an empty name, no usable protocol, or the call itself. The
// ping carries no data in either direction; its return code is the whole answer.
DWORD CReqObject::PingWatchdog(const std::string& serverName) {
  const std::u16string wide = platform::toUtf16(serverName.substr(0, 64));
  if (wide.empty()) return err::kInvalidParameter;
  auto binding = rpc::selectProtocol(wide, u"GdWatchDog");
  if (!binding) return binding.code();
  return platform::rpc::callNvRpcIo(**binding, kWatchdogPingCode, nullptr, 0, nullptr, 0);
}

// Payload fields are read in sequence through position. Commands that report only a result answer
// with an echoed header, those that return data go through ReplyFormV, and a request whose payload
// cannot be read returns 1 without a further reply from here.
DWORD CReqObject::DoAgentServers(structCommandHeader header) {
  const DWORD command = header.Command;
  DWORD position = kHeaderSize;
  structServerName server{};
  // Ties this request's command code to each result trace; the name may be null for commands that
  // concern no server.
  auto traced = [&](const char* name, DWORD result) {
    TraceCommandResult(name, command, nullptr, 0, static_cast<LONG>(result));
  };

  switch (command) {
    case cmd::CMD_PING_NS: {
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr)) return 1;
      CConsoleInfo* console = FindSession(header);
      if (console == nullptr) {
        return static_cast<DWORD>(ReplyError(command, err::kProductConsoleNotRegistered, nullptr));
      }
      // The ping runs in the context of the calling console, which is why a session is required,
      // unlike the plain server test below.
      const DWORD result = console->Context()->PingServer(server);
      traced(ServerText(server).c_str(), result);
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case cmd::CMD_SET_AGENT_PASSWORD: {
      std::u16string name;
      DWORD result = ConsoleNameBySocket(&name);
      // An unregistered console gets its error without the payload being read, and no log entry is
      // written, as there is no name to log under.
      if (result == err::kSuccess) {
        WCHAR block[2 * kPasswordChars] = {};
        if (!RetrieveData(command, block, sizeof(block), &position, name.c_str())) return 1;
        // The block holds two texts of 128 characters, the current password and then the new one.
        // Each half is terminated separately, so that reading the first cannot run on into the
        // second.
        block[kPasswordChars - 1] = 0;
        block[2 * kPasswordChars - 1] = 0;
        // The current password must pass the log-on before the new one is stored. A refusal leaves
        // the stored password alone, and its code is what gets logged and returned.
        result = g_DataMan->LoginAgent(block);
        if (result == err::kSuccess) result = g_DataMan->SetAgentPassword(block + kPasswordChars);
        std::fill(std::begin(block), std::end(block), WCHAR{0});
        (void)WriteAgentLog(name.c_str(), nullptr, nullptr, command, result, nullptr, 0);
      }
      traced(nullptr, result);
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case cmd::CMD_TEST_NS: {
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr)) return 1;
      const DWORD result = g_DataMan->TestNormalServer(server);
      traced(ServerText(server).c_str(), result);
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case cmd::CMD_GET_IS_INFO:
    case cmd::CMD_GET_IS_INFOEX: {
      const bool extended = command == cmd::CMD_GET_IS_INFOEX;
      std::vector<BYTE> record;
      DWORD result = BuildIsInformation(extended ? 10 : 5, &record,
                                        extended ? "CMD_GET_IS_INFOEX" : "CMD_GET_IS_INFO");
      // On failure the record goes out at full size, 180 or 360 bytes, but blank, so no partly
      // built content reaches the console.
      if (result != err::kSuccess) std::fill(record.begin(), record.end(), BYTE{0});
      traced(nullptr, result);
      ReplyFormV(header, result, record.data(), static_cast<DWORD>(record.size()));
      return 1;
    }

    case cmd::CMD_GET_AGENT_LISTEN_IPXADDR: {
      const IpxAddress address = g_DataMan->OwnIpxAddress();
      ReplyFormV(header, err::kSuccess, &address, sizeof(address));
      return 1;
    }

    case cmd::CMD_GET_AGENT_LISTEN_IPADDR: {
      const SocketAddressIn address = g_DataMan->OwnTcpAddress();
      ReplyFormV(header, err::kSuccess, &address, sizeof(address));
      return 1;
    }

    case cmd::CMD_GET_FIRST_AGENT_LOG:
    case cmd::CMD_GET_NEXT_AGENT_LOG: {
      // Value-initialised, so the page starts out zeroed, and it is sent whole whatever the
      // result.
      auto page = std::make_unique<AgentLogPage>();
      DWORD result = err::kSuccess;
      if (command == cmd::CMD_GET_FIRST_AGENT_LOG) {
        result = g_DataMan->AgentLog().FindFirstLog(page.get());
      } else {
        DWORD handle = 0;
        if (!RetrieveData(command, &handle, sizeof(handle), &position, nullptr)) return 1;
        // Continuing a listing depends on the handle the console sends. It is passed to
        // FindNextLog inside the page itself; CMD_CLOSE_AGENT_LOG takes the same kind of value to
        // end the listing.
        page->dwHandle = handle;
        result = g_DataMan->AgentLog().FindNextLog(page.get());
      }
      traced(nullptr, result);
      ReplyFormV(header, result, page.get(), sizeof(AgentLogPage));
      return 1;
    }

    case cmd::CMD_CLOSE_AGENT_LOG: {
      DWORD handle = 0;
      if (!RetrieveData(command, &handle, sizeof(handle), &position, nullptr)) return 1;
      const DWORD result = g_DataMan->AgentLog().CloseLog(handle);
      traced(nullptr, result);
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case cmd::CMD_PURGE_AGENT_LOG: {
      std::u16string name;
      DWORD result = ConsoleNameBySocket(&name);
      // Purging needs a registered console, whose name is handed to the purge. Otherwise the
      // lookup error is returned and the log stays untouched.
      if (result == err::kSuccess) result = g_DataMan->AgentLog().PurgeAll(name.c_str());
      traced(nullptr, result);
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case cmd::CMD_CHECK_AGENT_LANGUAGE_TYPE_WITH_SERVER: {
      WCHAR account[2 * kPasswordChars] = {};
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr) ||
          !RetrieveData(command, account, sizeof(account), &position, nullptr)) {
        return 1;
      }
      // The account name fills the first 128 characters and the encrypted password the second.
      // Both need their terminators before the decryption and the string construction below read
      // them.
      account[kPasswordChars - 1] = 0;
      account[2 * kPasswordChars - 1] = 0;
      WCHAR password[common::kWidePlainSize] = {};
      (void)common::DecryptStringW(account + kPasswordChars, password);
      const DWORD result = g_DataMan->CheckAgentLanguageWithServer(
          platform::toUtf16(ServerText(server)), std::u16string(account), std::u16string(password));
      std::fill(std::begin(password), std::end(password), WCHAR{0});
      std::fill(std::begin(account), std::end(account), WCHAR{0});
      traced(ServerText(server).c_str(), result);
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case cmd::CMD_NW_IPX_ADDRESS: {
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr)) return 1;
      // Zeroed because the address record is sent even when the lookup fails; the result code
      // tells the two cases apart.
      IpxAddress address{};
      const DWORD result = platform::vglw::CVglwClient::GetIPXByName(
                               ServerText(server).c_str(), address.Bytes, kIpxSocket)
                               ? err::kSuccess
                               : DWORD{err::kFileNotFound};
      traced(ServerText(server).c_str(), result);
      ReplyFormV(header, result, &address, sizeof(address));
      return 1;
    }

    case cmd::CMD_TEST_NS_BY_TCP_NW:
    case cmd::CMD_TEST_NS_BY_IPX_NW: {
      // Both commands share one path: the server record comes first in the payload, then an
      // address whose type and size depend on the command.
      const bool tcp = command == cmd::CMD_TEST_NS_BY_TCP_NW;
      structVglwAddress tcpAddress{};
      IpxAddress ipxAddress{};
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr)) return 1;
      if (tcp ? !RetrieveData(command, &tcpAddress, sizeof(tcpAddress), &position, nullptr)
              : !RetrieveData(command, &ipxAddress, sizeof(ipxAddress), &position, nullptr)) {
        return 1;
      }
      // The session is needed for relaying the information request further down, so it is checked
      // before any address is stored.
      CConsoleInfo* console = FindSession(header);
      if (console == nullptr) {
        return static_cast<DWORD>(ReplyError(command, err::kProductConsoleNotRegistered, nullptr));
      }
      const std::string requested = ServerText(server);
      structServerName answer{};
      // The address is stored under the requested name before the server is tested. Each later
      // step runs only if the one before it succeeded, and the first error becomes the result.
      DWORD result = tcp ? g_DataMan->NW().SetServerAddrTCP(requested.c_str(), &tcpAddress)
                         : g_DataMan->NW().SetServerAddrIPX(requested.c_str(), &ipxAddress);
      if (result == err::kSuccess) result = g_DataMan->TestNormalServer(server);
      if (result == err::kSuccess) {
        std::vector<BYTE> info(kOtherOsInfoBytes, 0);
        result = RelayCommand(*console, server, kOtherOsInfoCode, info.data(), kOtherOsInfoBytes);
        if (result == err::kSuccess) {
          // The name search stops at the end of the buffer, and the copy leaves the last byte of
          // the zeroed field free, so the name sent back stays terminated even if the server's
          // text is not.
          const char* found = reinterpret_cast<const char*>(info.data() + kOtherOsNameOffset);
          std::memcpy(answer.szServerName, found,
                      std::min<std::size_t>(::strnlen(found, kOtherOsInfoBytes - kOtherOsNameOffset),
                                            sizeof(answer.szServerName) - 1));
          answer.ServerType = server.ServerType;
          // Applies to IPX only, and case does not matter: a request for "ALPHA" answered by
          // "alpha" keeps its address. If "BETA" answers, the entry for "ALPHA" is deleted, yet
          // the command still succeeds and returns "BETA".
          if (!tcp && ::strncasecmp(answer.szServerName, requested.c_str(), 52) != 0) {
            // The server answered under another name: its stored address goes.
            (void)g_DataMan->NW().DeleteServer(requested.c_str());
          }
        }
      }
      traced(requested.c_str(), result);
      // After an error in storing, testing or relaying, the answer record is empty. The console
      // gets the name that was found only together with success.
      ReplyFormV(header, result, &answer, sizeof(answer));
      return 1;
    }

    case cmd::CMD_PING_WATCHDOG: {
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr)) return 1;
      // Only servers of the Windows type are pinged. Any other type is answered as not
      // implemented, without a connection attempt.
      const DWORD result = server.ServerType != kServerTypeWindows
                               ? DWORD{err::kCallNotImplemented}
                               : PingWatchdog(ServerText(server));
      traced(ServerText(server).c_str(), result);
      (void)AddEchoHeader(header, result);
      return 1;
    }

    default:
      return ReplyUnknownCommand(header);
  }
}

}  // namespace vg::infohub
