// Group 0x11000: operations on chosen scan servers beyond their scan settings: test mail,
// outbreak-alert settings, trace settings, remote installation, upgrade and uninstallation, the
// service accounts, moving scan servers to another information server, the engine's default
// extension list and the outbreak-prevention policy.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "common/crypt_text.h"
#include "infohub/common_exports.h"
#include "infohub/console_context.h"
#include "infohub/console_registry.h"
#include "infohub/data/data_manager.h"
#include "infohub/local_machine.h"
#include "infohub/request_object.h"
#include "infohub/server_connection.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/expected.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/core/trace_config.h"
#include "platform/os/paths.h"
#include "protocol/browse_records.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"
#include "protocol/remote_operation_records.h"
#include "protocol/server_info_records.h"
#include "rpc/all_config.h"

namespace vg::infohub {
namespace {

using nodelink::kHeaderSize;
namespace cmd = protocol;

// Carries out console commands on chosen scan servers, mostly by relaying a fixed-size block under
// a request code and putting the result in the reply. DoExtended checks the session, parses the
// target servers and dispatches; the long operations go to methods that go on reading the request
// at the shared `position`. Installing, upgrading, moving and uninstalling also change which
// servers belong to a domain here, and a server added, removed or moved by most of these is
// announced to the other consoles. ReadConfiguration and CopyConfiguration carry settings between
// installations in a bundle that FreeChains must release. Buffers with passwords or keys are wiped
// after use.
constexpr DWORD kMailRecordSize = 2340;
constexpr DWORD kOutbreakAlertSize = 20472;
// Three DWORDs and then the trace file's name: 12 + 260 = 272. The trace commands below copy at
// these offsets.
constexpr DWORD kTraceSettingsSize = 272;
constexpr DWORD kTraceFileChars = 260;
constexpr DWORD kRemoteInstallSize = sizeof(protocol::AgentMoveRequest);
constexpr DWORD kInstallRequestSize = protocol::kRemoteInstallRelayedSize;
constexpr DWORD kNewInstallRequestSize = 1180;
constexpr unsigned kNewRequestAccountAt = 680;
constexpr unsigned kNewRequestPasswordAt = 754;
constexpr DWORD kOtherOsInstallSize = 900;
constexpr DWORD kOtherOsInstallRequestSize = 732;
constexpr DWORD kAccountSize = sizeof(protocol::ServiceAccountBlock);
constexpr DWORD kAccountNameChars = std::size(protocol::ServiceAccountBlock{}.UserName);
constexpr DWORD kAccountPasswordChars = std::size(protocol::ServiceAccountBlock{}.Password);
constexpr DWORD kIpxAddressSize = 14;
static_assert(kRemoteInstallSize == sizeof(protocol::AgentMoveRequest));
static_assert(kOtherOsInstallSize == sizeof(protocol::OtherOSInstallRequest));
// Only the part before TargetAgain is relayed. The rest of the record is three server records of
// 56 bytes: 732 + 3 * 56 = 900.
static_assert(kOtherOsInstallRequestSize == offsetof(protocol::OtherOSInstallRequest, TargetAgain));
static_assert(kAccountSize == sizeof(protocol::ServiceAccountBlock));
// The account commands read the password at kAccountNameChars * 2, which holds only while it
// directly follows the name.
static_assert(kAccountNameChars * 2 == offsetof(protocol::ServiceAccountBlock, Password));
// A wide name of 49 characters (98 bytes) and a wide address of 16 (32 bytes) put the last field
// at 130. The plain record ends with 14 address bytes, 130 + 14 = 144; the keyed one with 128
// bytes for the enciphered key, 130 + 128 = 258.
constexpr DWORD kMoveRecordSize = 144;
constexpr DWORD kMoveRecordExSize = 258;
constexpr DWORD kExtendedServerSize = 640;
constexpr DWORD kLogonKeyOffset = offsetof(protocol::ServerLogonBlock, PairingKey);
constexpr DWORD kLogonKeyBytes = sizeof(protocol::ServerLogonBlock{}.PairingKey);
static_assert(kExtendedServerSize == sizeof(protocol::ServerLogonBlock));
constexpr DWORD kServerInfoSize = sizeof(protocol::ServerInfoRecord);
constexpr DWORD kHomeFolderOffset = 72;
constexpr DWORD kConnectionTestSize = 428;

// Relayed requests.
constexpr DWORD kSendMailCode = 0x30047;
constexpr DWORD kSetOutbreakAlertCode = 0x30512;
constexpr DWORD kGetOutbreakAlertCode = 0x30513;
constexpr DWORD kGetTraceCode = 0xA000C;
constexpr DWORD kSetTraceCode = 0xA000D;
constexpr DWORD kRemoteUninstallCode = 0xA0002;
constexpr DWORD kServerInfoCode = 0xA0006;
constexpr DWORD kRemoteSetup2Code = 0xA0013;
constexpr DWORD kRemoteSetupCode = 0xA0015;
constexpr DWORD kSetServiceAccountCode = 0xA0016;
constexpr DWORD kNetTestConnectionCode = 0xA0017;
constexpr DWORD kCheckServiceAccountCode = 0xA0020;
constexpr DWORD kExceptionCountCode = 0x3002F;
constexpr DWORD kDefaultExtListCode = 0x3004E;
constexpr DWORD kUploadFileCode = 0x20012;
constexpr DWORD kApplyPolicyCode = 0x50001;
constexpr DWORD kConnectAnotherIsCode = 0x1F0002;

// Results with a meaning here.
constexpr DWORD kInstallGoesOn = 0x20120305;
constexpr DWORD kAlreadyPresent = 0x201204B1;
constexpr DWORD kNotSupported = 1764;
constexpr DWORD kTimeout = 1460;
// The last ping is not followed by a pause, so an uninstall waits at most 41 pauses of 3 seconds,
// 123 seconds, plus the time of the pings.
constexpr DWORD kUninstallPings = 42;
constexpr std::chrono::milliseconds kUninstallPingPause{3000};
constexpr std::chrono::milliseconds kUpgradePause{3000};

// The installing server's connection test of an upgrade's server (428 bytes): the server's wide
// name, then the remote-install record's drive, account and enciphered password as they stand in
// the record (the record without its reserved bytes). A record without the wide name gives the
// server record's name.
constexpr std::size_t kTestNameBytes = offsetof(protocol::AgentMoveRequest, Reserved1);
constexpr std::size_t kTestAccountAt = offsetof(protocol::AgentMoveRequest, Drive);
// Ties the two halves of the test together: the bytes left after the name must be exactly those
// from Drive up to LanguageId, or the copy at the end of ConnectionTest would read the wrong
// fields.
static_assert(kConnectionTestSize - kTestNameBytes ==
              offsetof(protocol::AgentMoveRequest, LanguageId) - kTestAccountAt);
// `record` must be a whole remote-install record, as its fields are read without a length check.
// The result holds the enciphered password, so the caller wipes it.
std::vector<BYTE> ConnectionTest(const std::vector<BYTE>& record,
                                 const structServerName& server) {
  std::vector<BYTE> test(kConnectionTestSize, 0);
  std::memcpy(test.data(), record.data(), kTestNameBytes);
  // Ends the name even if the request filled the field completely; both bytes of the last wide
  // character are cleared.
  test[kTestNameBytes - 1] = 0;
  test[kTestNameBytes - 2] = 0;
  if (test[0] == 0 && test[1] == 0) {
    const std::u16string name = platform::toUtf16(ServerNameText(server));
    std::memcpy(test.data(), name.data(),
                std::min(name.size(), kTestNameBytes / 2 - 1) * sizeof(char16_t));
  }
  std::memcpy(test.data() + kTestNameBytes, record.data() + kTestAccountAt,
              kConnectionTestSize - kTestNameBytes);
  return test;
}

// Offsets in the remote-install record (the install folder offset also in the newer request).
using protocol::AgentMoveRequest;
constexpr DWORD kInstallFolderOffset = offsetof(AgentMoveRequest, Drive);
constexpr DWORD kInstallConsoleOffset = offsetof(AgentMoveRequest, ConsoleArea);
constexpr DWORD kInstallPortOffset = offsetof(AgentMoveRequest, ConsolePort);
constexpr DWORD kInstallKeyOffset = offsetof(AgentMoveRequest, InstallKey);
constexpr DWORD kInstallKeySize = sizeof(AgentMoveRequest{}.InstallKey);
constexpr DWORD kNewServerOffset = offsetof(AgentMoveRequest, Target);
constexpr DWORD kInstallerOffset = offsetof(AgentMoveRequest, Source);
constexpr DWORD kDomainOffset = offsetof(AgentMoveRequest, Domain);

// One failure or outcome record of a multi-server reply.
struct ResultItem {
  char szServerName[52];
  DWORD dwResult;
};
static_assert(sizeof(ResultItem) == 56);

// Copies with memcpy because the record may stand at any alignment, and forces an end on the name.
// The caller must make sure that the whole record lies inside the block.
structServerName RecordAt(const std::vector<BYTE>& block, std::size_t offset) {
  structServerName record{};
  std::memcpy(&record, block.data() + offset, sizeof(record));
  record.szServerName[sizeof(record.szServerName) - 1] = '\0';
  return record;
}

// The three server records of a remote-install record.
struct InstallServers {
  // Holds copies, so the servers can still be logged and traced after the record has been wiped.
  explicit InstallServers(const std::vector<BYTE>& record)
      : newServer(RecordAt(record, kNewServerOffset)),
        installer(RecordAt(record, kInstallerOffset)),
        domain(RecordAt(record, kDomainOffset)) {}
  structServerName newServer;
  structServerName installer;
  structServerName domain;
};

// `chars` counts the terminating zero and must be at least 1. A field of 16 takes 15 characters
// and a zero; longer text is cut, and the unused rest is cleared. The byte copy allows a target
// without wide alignment.
void PutWide(BYTE* at, std::size_t chars, std::u16string_view text) {
  std::memset(at, 0, chars * sizeof(char16_t));
  const std::size_t length = std::min(text.size(), chars - 1);
  std::memcpy(at, text.data(), length * sizeof(char16_t));
}

// Stops at the first zero or, when there is none, after `chars` characters, so a field without a
// terminator does not run into its neighbour. All `chars` * 2 bytes must be readable.
std::u16string WideAt(const BYTE* at, std::size_t chars) {
  std::u16string text(chars, u'\0');
  std::memcpy(text.data(), at, chars * sizeof(char16_t));
  return text.substr(0, text.find(u'\0'));
}

// Overwrites the elements with zeros but keeps the size; only the present elements are covered, so
// it must run before a container is shortened or reassigned.
template <typename Container>
void Wipe(Container& bytes) {
  std::fill(bytes.begin(), bytes.end(), typename Container::value_type{});
}

// The exclusion-list chains the RPC client hangs from a bundle it filled.
void FreeChains(std::vector<BYTE>& bundle) {
  // ReadConfiguration can fail before it sizes the bundle; such an empty bundle has nothing to
  // free. This check lets callers call here on every outcome.
  if (bundle.size() < sizeof(rpc::RPCPARAM_ENG_AllConfigEx)) return;
  rpc::ExceptLists lists{};
  std::memcpy(&lists, bundle.data() + offsetof(rpc::RPCPARAM_ENG_AllConfigEx, lists),
              sizeof(lists));
  // The chain heads are pointers stored as bytes in the bundle, hence the memcpy into a local
  // first. The nodes are released with free, so whatever fills the bundle must allocate them with
  // malloc.
  for (rpc::ListExceptPath* head :
       {lists.folders, lists.files, lists.extensions, lists.denyWriteFolders}) {
    while (head != nullptr) {
      // Read before the node is freed, as the link lives inside it.
      rpc::ListExceptPath* next = head->next;
      std::free(head);
      head = next;
    }
  }
  // Clears the heads so that a second call, or a later use of the bundle, finds no pointer to
  // freed memory. The target folders' pointer below is handled the same way.
  std::memset(bundle.data() + offsetof(rpc::RPCPARAM_ENG_AllConfigEx, lists), 0, sizeof(lists));
  void* folders = nullptr;
  std::memcpy(&folders, bundle.data() + offsetof(rpc::RPCPARAM_ENG_AllConfigEx, targetFolders),
              sizeof(folders));
  std::free(folders);
  std::memset(bundle.data() + offsetof(rpc::RPCPARAM_ENG_AllConfigEx, targetFolders), 0,
              sizeof(folders));
}

}  // namespace

DWORD CReqObject::PingTarget(CConsoleInfo& console, const structServerName& server) {
  return console.Context()->PingServer(server);
}

// Returns 1 on every path; the outcome of a command is in the reply and not in the return value.
DWORD CReqObject::DoExtended(structCommandHeader header) {
  const DWORD command = header.Command;
  std::string peer;
  (void)GetPeerAddress(&peer);
  CConsoleInfo* console = FindSession(header);
  if (console == nullptr) {
    const std::u16string peerName = platform::toUtf16(peer);
    (void)ReplyError(command, err::kProductConsoleNotRegistered, peerName.c_str());
    return 1;
  }
  const std::u16string consoleName = console->Name();
  DWORD position = kHeaderSize;
  // Moves `position` past the target records, so what the commands read next is their own data.
  if (!ParseTargetServer(header, &position)) {
    (void)WriteAgentLog(consoleName.c_str(), nullptr, nullptr, command,
                        err::kProductBadRequestFormat, nullptr, 0);
    return 1;
  }
  // Commands for a single server use the target at index 0; those for several go through the
  // parsed list.
  auto target = [&](structServerName* record) { return GetTargetServer(command, 0, record); };
  auto traced = [&](const structServerName& server, DWORD result) {
    TraceCommandResult(ServerNameText(server).c_str(), command, nullptr, 0,
                       static_cast<LONG>(result));
  };
  // A block of the request after the targets.
  auto block = [&](std::vector<BYTE>* bytes, DWORD size) {
    // Each call continues where the last read ended. The order of these calls within a command's
    // condition is therefore the layout of its request, and reordering them would read the wrong
    // bytes.
    bytes->assign(size, 0);
    return RetrieveData(command, bytes->data(), size, &position, nullptr) != 0;
  };
  // The other consoles hear that a server left: the header, the server and its domain.
  auto pushDeleted = [&](const structServerName& server, const structServerName& domain,
                         const char* failure) {
    // The package is the header followed by the two 56-byte records, so TotalSize is set to the
    // header size plus 112. The event header is a copy of the request's, which leaves the header
    // used for the reply unchanged.
    std::vector<BYTE> package(kHeaderSize + 2 * sizeof(structServerName));
    structCommandHeader event = header;
    event.Command = cmd::CMD_DELETE_SERVER;
    event.TotalSize = static_cast<DWORD>(package.size());
    std::memcpy(package.data(), &event, kHeaderSize);
    std::memcpy(package.data() + kHeaderSize, &server, sizeof(server));
    std::memcpy(package.data() + kHeaderSize + sizeof(server), &domain, sizeof(domain));
    // The peer address and callback port identify the console that asked. By now the server is
    // already out of the list, so a failed push is traced and does not change the command's
    // result.
    if (!BroadcastInfo(cmd::CMD_EVENT_BACK_DELETE_SERVER, peer, header.CallbackPort, package.data(),
                       static_cast<DWORD>(package.size()))) {
      platform::trace(kTraceInfoHub, platform::kTraceLevelError, failure);
    }
  };

  switch (command) {
    case cmd::CMD_SEND_EMAIL:
    case cmd::CMD_SET_OUTBREAK_ALERT_INFO: {
      const bool mail = command == cmd::CMD_SEND_EMAIL;
      std::vector<BYTE> record;
      if (!block(&record, mail ? kMailRecordSize : kOutbreakAlertSize)) return 1;
      ReplyFormF(header, [&](const structServerName& server) {
        // A fresh copy for each server, because the relay takes a writable buffer and one server's
        // answer must not become the next one's input.
        std::vector<BYTE> sent = record;
        return RelayTraced(*console, server, command, mail ? kSendMailCode : kSetOutbreakAlertCode,
                           sent.data(), static_cast<DWORD>(sent.size()));
      });
      return 1;
    }

    case cmd::CMD_GET_OUTBREAK_ALERT_INFO: {
      structServerName server{};
      if (!target(&server)) return 1;
      // The request carries no block here; the zeroed record is only the place for the server's
      // answer.
      std::vector<BYTE> record(kOutbreakAlertSize, 0);
      const DWORD result = RelayTraced(*console, server, command, kGetOutbreakAlertCode,
                                       record.data(), kOutbreakAlertSize);
      ReplyFormV(header, result, record.data(), kOutbreakAlertSize);
      return 1;
    }

    case cmd::CMD_TRACE_SET_CFG:
    case cmd::CMD_TRACE_GET_CFG: {
      structServerName server{};
      std::vector<BYTE> settings;
      // Both commands read the 272 bytes, so a get must carry the block too, although its content
      // is replaced by the answer.
      if (!target(&server) || !block(&settings, kTraceSettingsSize)) return 1;
      const bool local = IsThisComputerName(server);
      DWORD result = err::kSuccess;
      if (command == cmd::CMD_TRACE_GET_CFG) {
        // When the target is this computer, the trace settings are read directly and nothing is
        // relayed. The words and the file name are put at offsets 0 and 12, the same layout a
        // remote server's answer has.
        if (local) {
          DWORD words[3] = {};
          char file[kTraceFileChars] = {};
          result = platform::VgTraceGetCfgA(&words[0], &words[1], &words[2], file, sizeof(file))
                       ? DWORD{err::kSuccess}
                       : vg::lastError();
          std::memcpy(settings.data(), words, sizeof(words));
          std::memcpy(settings.data() + 12, file, sizeof(file));
        } else {
          result =
              RelayCommand(*console, server, kGetTraceCode, settings.data(), kTraceSettingsSize);
        }
        traced(server, result);
        ReplyFormV(header, result, settings.data(), kTraceSettingsSize);
        return 1;
      }
      // Unlike the get, the set is relayed even when the target is this computer. The local call
      // then follows, and its result replaces the one from the relay.
      result = RelayCommand(*console, server, kSetTraceCode, settings.data(), kTraceSettingsSize);
      if (local) {
        DWORD words[3] = {};
        std::memcpy(words, settings.data(), sizeof(words));
        const char* text = reinterpret_cast<const char*>(settings.data() + 12);
        // At most 259 characters are taken, so a name that fills its 260 bytes without a zero is
        // still bounded.
        const std::string file(text, ::strnlen(text, kTraceFileChars - 1));
        // A trace file named from the network must be an absolute path (it is opened without
        // following a link put in its place).
        if (!file.empty() && !platform::isAbsolutePath(file)) {
          platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                                "CMD_TRACE_SET_CFG trace file [%s] refused: not an absolute path",
                                file);
          result = err::kInvalidParameter;
        } else {
          result = platform::VgTraceSetCfgA(words[0], words[1], words[2],
                                            file.empty() ? nullptr : file.c_str())
                       ? DWORD{err::kSuccess}
                       : vg::lastError();
        }
      }
      traced(server, result);
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case cmd::CMD_REMOTE_INSTALL_VGLR:
      return RemoteInstall(header, *console, &position);
    case cmd::CMD_UPGRADE_SERVER:
      return UpgradeServer(header, *console, &position);

    case cmd::CMD_UNINSTALL_SERVER: {
      structServerName server{};
      std::vector<BYTE> domainBytes;
      // The request holds the target server and then the domain it belongs to; the domain is
      // needed later to find the entry to delete.
      if (!target(&server) || !block(&domainBytes, sizeof(structServerName))) return 1;
      const structServerName domain = RecordAt(domainBytes, 0);
      DWORD result = RelayCommand(*console, server, kRemoteUninstallCode, nullptr, 0);
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            "[%s] RPCFN_RemoteUninstall [%ld]", ServerNameText(server), result);
      if (result == err::kSuccess) {
        // The server goes away with its service: it answers until then.
        DWORD pings = 0;
        DWORD ping = err::kSuccess;
        // Any failing ping counts as the server being gone. The loop ends on that, after 42
        // answered pings, or when this service is asked to stop.
        while ((ping = PingTarget(*console, server)) == err::kSuccess) {
          if (++pings >= kUninstallPings) break;
          // A stopping service does not hold its stop for the pings: it answers the time-out.
          if (ServiceStopEvent()->waitFor(static_cast<DWORD>(kUninstallPingPause.count()))) break;
        }
        platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "[%s] Ping [%ld]",
                              ServerNameText(server), ping);
        // A server that still answers stays listed, and the console is told of a time-out. It is
        // removed from the domain only after it has fallen silent, and the other consoles hear of
        // it only once that removal worked.
        if (ping == err::kSuccess) {
          result = kTimeout;
        } else {
          result = g_DataMan->IS().DeleteServer(domain, server);
          TraceCommandResult(ServerNameText(server).c_str(), cmd::CMD_DELETE_SERVER, nullptr, 0,
                             static_cast<LONG>(result));
          if (result == err::kSuccess) {
            pushDeleted(server, domain, "CMD_UNINSTALL_SERVER BroadcastInfo Failed");
          }
        }
      }
      (void)WriteAgentLog(consoleName.c_str(), &server, &domain, command, result, nullptr, 0);
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case cmd::CMD_SET_SVC_IMPERSONATE_USER:
    case cmd::CMD_SET_IS_IMPERSONATE_USER: {
      structServerName server{};
      std::vector<BYTE> account;
      if (!target(&server) || !block(&account, kAccountSize)) return 1;
      DWORD result = err::kSuccess;
      // The first command sends the account on to the scan server as received, with the password
      // still enciphered. The other sets the account of this information server, so the password
      // is deciphered here and the plain text is cleared right after its use.
      if (command == cmd::CMD_SET_SVC_IMPERSONATE_USER) {
        result =
            RelayCommand(*console, server, kSetServiceAccountCode, account.data(), kAccountSize);
      } else {
        const std::u16string name = WideAt(account.data(), kAccountNameChars);
        std::u16string cipher =
            WideAt(account.data() + kAccountNameChars * 2, kAccountPasswordChars);
        WCHAR plain[common::kWidePlainSize] = {};
        (void)common::DecryptStringW(cipher.c_str(), plain);
        result = common_exports::SetSvcImpersonateUser(name, plain);
        Wipe(cipher);
        std::fill(std::begin(plain), std::end(plain), u'\0');
      }
      Wipe(account);
      traced(server, result);
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case cmd::CMD_CHECK_SVC_IMPERSONATE_USER:
    case cmd::CMD_CHECK_IS_IMPERSONATE_USER: {
      structServerName server{};
      if (!target(&server)) return 1;
      // Only the first command asks the target server. The second checks this information server's
      // own account, and the target then serves just for the trace.
      const DWORD result =
          command == cmd::CMD_CHECK_SVC_IMPERSONATE_USER
              ? RelayCommand(*console, server, kCheckServiceAccountCode, nullptr, 0)
              : common_exports::SvcCheckImpersonateUser();
      traced(server, result);
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case cmd::CMD_MOVE_NS_TO_ANOTHER_IS:
    case cmd::CMD_MOVE_NS_TO_ANOTHER_IS_EX: {
      const bool keyed = command == cmd::CMD_MOVE_NS_TO_ANOTHER_IS_EX;
      const char* label = keyed ? "CMD_MOVE_NS_TO_ANOTHER_IS_EX" : "CMD_MOVE_NS_TO_ANOTHER_IS";
      structServerName server{};
      std::vector<BYTE> domainBytes;
      nodelink::structAgentAvailable newServer{};
      std::vector<BYTE> last;
      // The request is read in this order: target server, domain, new information server, and a
      // last block of 640 bytes for the keyed command or 14 for the plain one.
      if (!target(&server) || !block(&domainBytes, sizeof(structServerName)) ||
          !RetrieveData(command, &newServer, sizeof(newServer), &position, nullptr) ||
          !block(&last, keyed ? kExtendedServerSize : kIpxAddressSize)) {
        return 1;
      }
      const structServerName domain = RecordAt(domainBytes, 0);
      // The text fields come from the network and may lack a terminator, so their length is
      // limited by the size of the field.
      const std::string computer(
          newServer.szComputerName,
          ::strnlen(newServer.szComputerName, sizeof(newServer.szComputerName)));
      const std::string address(newServer.szIPAddress,
                                ::strnlen(newServer.szIPAddress, sizeof(newServer.szIPAddress)));
      std::vector<BYTE> record(keyed ? kMoveRecordExSize : kMoveRecordSize, 0);
      // The field has room for 49 characters; cutting the name to 48 leaves the last one zero. The
      // address is cut to 15 of 16 for the same reason.
      PutWide(record.data(), 49, platform::toUtf16(computer.substr(0, 48)));
      PutWide(record.data() + 98, 16, platform::toUtf16(address.substr(0, 15)));
      if (keyed) {
        // The move needs this information server to hold the server's key, and the new one's key:
        // read with the account of the request, or typed in the console.
        auto held = common_exports::NSKeyFromIS(ServerNameText(server));
        // Without the scan server's key held here the move is refused before anything is sent to
        // that server. The console's block may contain a password or a key, so it is wiped before
        // this early return.
        if (!held) {
          platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                                "CRpcServerThread::CMD_MOVE_NS_TO_ANOTHER_IS_EX failed, since old "
                                "NS[%s] is NOT allowed to be moved to another IS! dwRet[%d]",
                                ServerNameText(server), static_cast<int>(held.code()));
          Wipe(last);
          SetReplyResult(command, held.code());
          return 1;
        }
        // The console's block carries an account to read the new server's key with, or the key
        // itself as the administrator typed it.
        const std::size_t given =
            ::strnlen(reinterpret_cast<const char*>(last.data()) + kLogonKeyOffset, kLogonKeyBytes);
        Expected<std::string> remote = std::string();
        // No key text means the block carries an account: the user's name in the first 256 bytes
        // (128 wide characters) and the enciphered password in the next 256. The new server's key
        // is then fetched with that account.
        if (given == 0) {
          const std::u16string user = WideAt(last.data(), 128);
          std::u16string cipher = WideAt(last.data() + 256, 128);
          WCHAR plain[common::kWidePlainSize] = {};
          (void)common::DecryptStringW(cipher.c_str(), plain);
          remote = common_exports::RemoteISKey(computer, user, plain);
          std::fill(std::begin(plain), std::end(plain), u'\0');
          Wipe(cipher);
        } else {
          const std::string text(reinterpret_cast<const char*>(last.data()) + kLogonKeyOffset,
                                 given);
          // Sized for at least 64 characters plus a terminator, or more when the given text is
          // longer: 40 characters give 65 bytes, 100 give 101. The vector starts zeroed.
          std::vector<char> plain(std::max<std::size_t>(given, 64) + 1, 0);
          (void)common::DecryptStringA(text.c_str(), plain.data());
          std::string key = plain.data();
          std::fill(plain.begin(), plain.end(), '\0');
          // A typed key is checked before it is used. A bad one becomes an error in `remote`, so
          // the failure path below serves both ways of getting the key.
          if (common_exports::IsValidKey(key)) {
            remote = std::move(key);
          } else {
            std::fill(key.begin(), key.end(), '\0');
            remote = fail(err::kProductBadPairingKey);
          }
        }
        Wipe(last);
        if (!remote) {
          platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                                "CRpcServerThread::CMD_MOVE_NS_TO_ANOTHER_IS_EX failed, since "
                                "retrieve remote IS[%s] GUID error[%d]",
                                computer, static_cast<int>(remote.code()));
          SetReplyResult(command, remote.code());
          return 1;
        }
        // The key goes on enciphered again, whichever way it was obtained, and the plain text is
        // wiped straight after.
        char enciphered[common::kBareCryptTextSize] = {};
        (void)common::EncryptStringA(remote->c_str(), enciphered);
        Wipe(*remote);
        // At most 258 - 131 = 127 bytes are written from offset 130, which leaves the last byte of
        // the zeroed record as terminator.
        std::memcpy(record.data() + 130, enciphered,
                    std::min<std::size_t>(::strnlen(enciphered, sizeof(enciphered)),
                                          kMoveRecordExSize - 131));
        std::fill(std::begin(enciphered), std::end(enciphered), '\0');
        platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                              "CRpcServerThread::CMD_MOVE_NS_TO_ANOTHER_IS_EX, New IS [%s, %s]",
                              computer, address);
      } else {
        std::memcpy(record.data() + 130, last.data(), kIpxAddressSize);
        platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "New IS [%s %s]", computer,
                              address);
      }
      DWORD result = RelayCommand(*console, server, kConnectAnotherIsCode, record.data(),
                                  static_cast<DWORD>(record.size()));
      Wipe(record);
      // The server is removed here only after it accepted the new information server; a refusal
      // leaves it listed. If the removal fails, that is traced and nothing is pushed, while the
      // reply still carries the result of the relay.
      if (result == err::kSuccess) {
        const DWORD deleted = g_DataMan->IS().DeleteServer(domain, server);
        TraceCommandResult(ServerNameText(server).c_str(), cmd::CMD_DELETE_SERVER, nullptr, 0,
                           static_cast<LONG>(deleted));
        if (deleted == err::kSuccess) {
          pushDeleted(server, domain,
                      keyed ? "CMD_MOVE_NS_TO_ANOTHER_IS_EX BroadcastInfo Failed"
                            : "CMD_MOVE_NS_TO_ANOTHER_IS BroadcastInfo Failed");
        }
      }
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            "[%s] %s RPCFN_EVENTBACK_ConnectAnotherIS [%ld]",
                            ServerNameText(server), label, result);
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case cmd::CMD_REMOTE_INSTALL_VGLW:
      return RemoteInstallOtherOs(header, *console, &position);

    case cmd::CMD_GET_ENGINE_DEFAULT_EXTLIST: {
      structServerName server{};
      DWORD size = 0;
      if (!target(&server) || !RetrieveData(command, &size, sizeof(size), &position, nullptr)) {
        return 1;
      }
      // Servers of other types are not asked: they get an answer with Count 0 and the
      // not-available result.
      if (server.ServerType != kServerTypeWindows) {
        structCommandHeader reply = header;
        reply.Count = 0;
        (void)AddEchoHeader(reply, err::kProductNotAvailable);
        return 1;
      }
      // The size comes from the request: the list must fit a reply.
      if (!ReplyFits(1, size)) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      std::vector<BYTE> list;
      try {
        list.assign(size, 0);
      } catch (const std::bad_alloc&) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      const DWORD result = RelayTraced(*console, server, command, kDefaultExtListCode,
                                       list.empty() ? nullptr : list.data(), size);
      // On failure only the result is returned, without the list, unlike the commands that send
      // their block back whatever the result.
      if (result != err::kSuccess) {
        SetReplyResult(command, result);
        return 1;
      }
      structCommandHeader reply = header;
      reply.Count = 1;
      ReplyFormV(reply, result, list.data(), size);
      return 1;
    }

    case cmd::CMD_LDX_APPLY:
      return ApplyOutbreakPolicy(header, *console, &position);

    default:
      SetReplyResult(command, err::kProductUnrecognisedCommand);
      return 1;
  }
}

// Stores the policy, if one came with the request, and then brings it to each parsed target in
// turn. Size 0 skips the writing and distributes the file as it already lies in the program
// folder.
DWORD CReqObject::ApplyOutbreakPolicy(const structCommandHeader& header, CConsoleInfo& console,
                                      DWORD* position) {
  const DWORD command = header.Command;
  DWORD size = 0;
  if (!RetrieveData(command, &size, sizeof(size), position, nullptr)) return 1;
  const std::filesystem::path local = common_exports::ProgramFolder() / "NvLdx.ini";
  if (size > 0) {
    // The size comes from the request: it sizes nothing beyond what a package can hold.
    if (!ReplyFits(1, size)) {
      (void)ReplyError(command, err::kProductOutOfMemory, nullptr);
      return 1;
    }
    std::vector<BYTE> policy(size);
    if (!RetrieveData(command, policy.data(), size, position, nullptr)) return 1;
    // What the servers get is what this file holds: a failed write stops the command.
    errno = 0;
    std::ofstream out(local, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(policy.data()), static_cast<std::streamsize>(size));
    // Closing flushes the buffer, so a full disk may show only here. The stream must therefore be
    // tested after the close and not just after the write.
    out.close();
    if (!out) {
      // A stream does not say why it failed. errno, cleared before the file was opened, gives the
      // reason if it was set; otherwise the general write fault is used.
      const DWORD error = errno != 0 ? err::fromErrno(errno) : DWORD{err::kWriteFault};
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                            "CMD_LDX_APPLY write [%s] Failed [%ld]", local.string(), error);
      SetReplyResult(command, error);
      return 1;
    }
  }
  const std::u16string localPath = platform::toUtf16(local.string());
  // The reply starts with a header whose Count is 0, which reserves its place; the final counts
  // are written over it after the loop.
  m_pReply->length = 0;
  structCommandHeader reply = header;
  reply.Count = 0;
  reply.Result = err::kSuccess;
  (void)AddReplyData(&reply, kHeaderSize);
  for (const structServerName& server : m_TargetServers) {
    protocol::ServerInfoRecord info{};
    DWORD result = RelayCommand(console, server, kServerInfoCode, reinterpret_cast<BYTE*>(&info),
                                kServerInfoSize);
    // The three steps build on each other: the server's home folder gives the file's destination,
    // the upload puts it there, and the apply request makes the server use it. The first failure
    // skips the rest for this server only.
    if (result == err::kSuccess) {
      const char* home = info.szHomeDirectory;
      const std::string folder(home, ::strnlen(home, sizeof(info.szHomeDirectory)));
      // Two wide paths of kMaxPath characters each: first the destination on the scan server, then
      // the local file. The block carries the paths and not the policy's content.
      std::vector<BYTE> pair(2 * kMaxPath * sizeof(WCHAR), 0);
      PutWide(pair.data(), kMaxPath, platform::toUtf16(folder + "\\NvLdxNS.ini"));
      PutWide(pair.data() + kMaxPath * sizeof(WCHAR), kMaxPath, localPath);
      result = RelayCommand(console, server, kUploadFileCode, pair.data(),
                            static_cast<DWORD>(pair.size()));
    }
    if (result == err::kSuccess)
      result = RelayCommand(console, server, kApplyPolicyCode, nullptr, 0);
    TraceCommandResult(ServerNameText(server).c_str(), command, nullptr, 0,
                       static_cast<LONG>(result));
    ResultItem item{};
    // Copies one byte less than the field; the zero from item{} remains as terminator.
    std::memcpy(item.szServerName, server.szServerName, sizeof(item.szServerName) - 1);
    item.dwResult = result;
    // When the reply takes no more items the loop ends, and the servers after this one are not
    // handled. The item that did not fit is not counted.
    if (!AddReplyData(&item, sizeof(item))) break;
    ++reply.Count;
    // The header ends up with the last recorded server's result. With results 0, 5 and 0 it says 0
    // and Count 3, so a console must read the items to find the failure.
    reply.Result = result;
  }
  AddReplyHeader(reply);
  return 1;
}

// Installs through a second server, then adds the new one to the domain, copies the installer's
// settings and tells the other consoles. Each stage depends on the one before, except that a
// failed copy of the settings does not undo the join.
DWORD CReqObject::RemoteInstall(const structCommandHeader& header, CConsoleInfo& console,
                                DWORD* position) {
  const DWORD command = header.Command;
  std::vector<BYTE> record(kRemoteInstallSize, 0);
  if (!RetrieveData(command, record.data(), kRemoteInstallSize, position, nullptr)) return 1;
  // Taken before the relay, which may write into the record.
  const InstallServers servers(record);
  const structServerName& newServer = servers.newServer;
  const structServerName& installer = servers.installer;
  const structServerName& domain = servers.domain;
  const std::u16string consoleName = console.Name();

  // 1. The installing server installs the new one and returns its key.
  PutWide(record.data() + kInstallConsoleOffset, 16,
          platform::toUtf16(console.Address().substr(0, 15)));
  const DWORD port = console.CallbackPort();
  std::memcpy(record.data() + kInstallPortOffset, &port, sizeof(port));
  // Only the first kInstallRequestSize bytes are relayed, and the answer comes back in the same
  // buffer. The new server's key is then read from it at kInstallKeyOffset.
  DWORD result =
      RelayCommand(console, installer, kRemoteSetupCode, record.data(), kInstallRequestSize);
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "1.RPCFN_RemoteSetup [%ld]",
                        result);
  bool added = false;
  if (result == err::kSuccess || result == kInstallGoesOn) {
    // 2. The returned key, deciphered.
    char cipher[kInstallKeySize + 1] = {};
    std::memcpy(cipher, record.data() + kInstallKeyOffset, kInstallKeySize);
    std::vector<char> plain(std::max<std::size_t>(::strnlen(cipher, kInstallKeySize), 64) + 1, 0);
    common::DecryptStringA(cipher, plain.data());
    const std::string key(plain.data());
    Wipe(plain);
    // Without a valid key the server is not added, although its installation has already run; the
    // reply then carries the bad-key result.
    if (!common_exports::IsValidKey(key)) {
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                            "CMD_REMOTE_INSTALL_VGLR failed: Remote NS[%s] GUID[%S] is invalid! "
                            "dwRet[%d]",
                            ServerNameText(newServer), u"",
                            static_cast<int>(err::kProductBadPairingKey));
      result = err::kProductBadPairingKey;
    } else {
      // 3. The new server joins the domain with its key.
      structServerNameKey keyed{};
      std::memcpy(keyed.szServerName, newServer.szServerName, sizeof(keyed.szServerName) - 1);
      // Name and key are cut to leave the zero at the end of their fields. `keyed` holds the plain
      // key and is cleared as soon as the join returns.
      std::memcpy(keyed.szNSKey, key.data(), std::min(key.size(), sizeof(keyed.szNSKey) - 1));
      keyed.ServerType = newServer.ServerType;
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            "CMD_REMOTE_INSTALL_VGLR: Get target server[%s]",
                            ServerNameText(newServer));
      result = g_DataMan->IS().AddServerToDomainEx(domain, keyed, true);
      std::memset(&keyed, 0, sizeof(keyed));
      TraceCommandResult(ServerNameText(newServer).c_str(), cmd::CMD_ADD_SERVER, nullptr, 0,
                         static_cast<LONG>(result));
      // A server that is already listed counts as joined, so repeating an installation still
      // copies the settings and notifies the consoles.
      if (result == kAlreadyPresent) result = err::kSuccess;
      added = result == err::kSuccess;
    }
  }
  if (added) {
    // 4. The installing server's configuration goes to the new server, its default virus
    // folders moved to the new installation's drive. Failures here leave the result alone.
    const DWORD copied = CopyConfiguration(console, installer, newServer,
                                           static_cast<char>(record[kInstallFolderOffset]));
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                          "2.Get all config from source server and save all config to target "
                          "server [%ld]",
                          copied);
    // 5. The other consoles see the new server.
    std::vector<BYTE> package(kHeaderSize + 2 * sizeof(structServerName));
    structCommandHeader event = header;
    event.TotalSize = static_cast<DWORD>(package.size());
    std::memcpy(package.data(), &event, kHeaderSize);
    std::memcpy(package.data() + kHeaderSize, &newServer, sizeof(newServer));
    std::memcpy(package.data() + kHeaderSize + sizeof(newServer), &domain, sizeof(domain));
    std::string peer;
    (void)GetPeerAddress(&peer);
    if (!BroadcastInfo(cmd::CMD_EVENT_BACK_ADD_SERVER, peer, header.CallbackPort, package.data(),
                       static_cast<DWORD>(package.size()))) {
      platform::trace(kTraceInfoHub, platform::kTraceLevelError,
                      "[] CMD_REMOTE_INSTALL_VGLR BroadcastInfo Failed");
    }
  }
  // The servers and the console's name are separate copies, so the log entry below does not need
  // the record any more.
  Wipe(record);
  (void)WriteAgentLog(consoleName.c_str(), &newServer, &installer, command, result, nullptr, 0);
  (void)AddEchoHeader(header, result);
  return 1;
}

// Asks for the number of exceptions first, because the bundle's size depends on it. After a
// successful call the bundle may own heap chains, so the caller must pass it to FreeChains once it
// is done, on failure as well.
DWORD CReqObject::ReadConfiguration(CConsoleInfo& console, const structServerName& server,
                                    std::vector<BYTE>* bundle) {
  DWORD exceptions = 0;
  // A server that does not give the number is not an error here: the configuration is read with
  // room for 0 exceptions.
  if (const DWORD counted = RelayCommand(console, server, kExceptionCountCode,
                                         reinterpret_cast<BYTE*>(&exceptions), 4);
      counted != err::kSuccess) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                          "[%s] CMD_REMOTE_INSTALL_VGLR:1:RPCFN_ENG_GetExceptionVirusPatternList"
                          "Number[%d] skip",
                          ServerNameText(server), static_cast<int>(counted));
    exceptions = 0;
  }
  // The count comes from a server: the bundle must fit a request.
  if (!ReplyFits(exceptions, sizeof(engine::structDetectableVirusInfo),
                 sizeof(rpc::RPCPARAM_ENG_AllConfigEx))) {
    return err::kOutOfMemory;
  }
  try {
    bundle->assign(rpc::allConfigExLength(exceptions), 0);
  } catch (const std::bad_alloc&) {
    return err::kOutOfMemory;
  }
  // The count must be in the bundle before the relay, and it must match the number the bundle was
  // sized for.
  std::memcpy(bundle->data() + offsetof(rpc::RPCPARAM_ENG_AllConfigEx, disabledSignatureCount),
              &exceptions, sizeof(exceptions));
  return RelayCommand(console, server, rpc::RPCFN_ENG_GetAllConfigFromOldEx, bundle->data(),
                      static_cast<DWORD>(bundle->size()));
}

// Reads all settings from `from` and writes them to `to`. `drive` is the new installation's drive
// letter, taken by the caller from the first byte of a wide character; on a little-endian machine
// u'D' (0x0044) gives 'D'.
DWORD CReqObject::CopyConfiguration(CConsoleInfo& console, const structServerName& from,
                                    const structServerName& to, char drive) {
  std::vector<BYTE> bundle;
  DWORD result = ReadConfiguration(console, from, &bundle);
  if (result != err::kSuccess) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "2.RPCFN_ENG_GetAllConfigFromOld [%ld]", result);
  } else {
    protocol::ServerInfoRecord info{};
    const DWORD asked = RelayCommand(console, from, kServerInfoCode, reinterpret_cast<BYTE*>(&info),
                                     kServerInfoSize);
    const char* home = reinterpret_cast<const char*>(&info) + kHomeFolderOffset;
    const std::string folder(home, ::strnlen(home, kServerInfoSize - kHomeFolderOffset));
    // The folders are changed only when the old home folder and the new drive are both known.
    // Otherwise the settings are copied with their folders as they were.
    if (asked == err::kSuccess && !folder.empty() && drive != 0) {
      (void)ModifyVirusBackupQuarantineDir(bundle, drive, folder);
    }
    result = RelayCommand(console, to, rpc::RPCFN_ENG_SetAllConfigToNewEx, bundle.data(),
                          static_cast<DWORD>(bundle.size()));
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                          "CMD_REMOTE_INSTALL_VGLR: RPCFN_ENG_SetAllConfigToNewEx to target "
                          "server[%s], dwErr[%ld]",
                          ServerNameText(to), result);
    if (result != err::kSuccess) {
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                            "2.RPCFN_ENG_SetAllConfigToNew [%ld]", result);
    }
  }
  // Must come after the last relay, since the bundle refers to the chains until then.
  FreeChains(bundle);
  return result;
}

// Replaces the product on a server by way of an installing server. The order matters: settings are
// read and the account is tested while the old product still runs, as both are too late after the
// uninstall.
DWORD CReqObject::UpgradeServer(const structCommandHeader& header, CConsoleInfo& console,
                                DWORD* position) {
  const DWORD command = header.Command;
  std::vector<BYTE> record(kRemoteInstallSize, 0);
  if (!RetrieveData(command, record.data(), kRemoteInstallSize, position, nullptr)) return 1;
  const InstallServers servers(record);
  const structServerName& server = servers.newServer;
  const structServerName& installer = servers.installer;
  const structServerName& domain = servers.domain;
  const std::u16string consoleName = console.Name();
  // The common way out once the record has been read: it logs, wipes the record and replies.
  // `replyError` is true for the two failures that end the upgrade before the installation. The
  // bundle is not released here, so callers free it first.
  auto end = [&](DWORD result, bool replyError) {
    (void)WriteAgentLog(consoleName.c_str(), &server, &installer, command, result, nullptr, 0);
    Wipe(record);
    if (replyError) {
      (void)ReplyError(command, result, nullptr);
    } else {
      (void)AddEchoHeader(header, result);
    }
    return DWORD{1};
  };

  // 1. The server's whole configuration, kept for the new installation.
  (void)g_DataMan->TestNormalServer(server);
  std::vector<BYTE> bundle;
  // A failure here does not stop the upgrade; it only means that no settings are restored at the
  // end.
  const DWORD saved = ReadConfiguration(console, server, &bundle);
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "1.RPCFN_ENG_GetAllConfigFromOld [%ld]", saved);

  // 2. The installing server must reach the server with the request's account.
  (void)g_DataMan->TestNormalServer(server);
  std::vector<BYTE> test = ConnectionTest(record, server);
  DWORD result =
      RelayCommand(console, installer, kNetTestConnectionCode, test.data(), kConnectionTestSize);
  Wipe(test);
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "2.RPCFN_DUDU_NetTestConnection [%ld]", result);
  // Stopping here leaves the old product in place. Found only after the uninstall, an unusable
  // account would leave the server with no product at all.
  if (result != err::kSuccess) {
    FreeChains(bundle);
    return end(result, true);
  }
  // 3. The old product goes.
  protocol::ServerInfoRecord info{};
  // Asked now because the old product cannot answer once it is removed. The home folder in the
  // answer becomes the install folder, so that the new product goes where the old one was. The
  // result is only traced.
  const DWORD asked = RelayCommand(console, server, kServerInfoCode, reinterpret_cast<BYTE*>(&info),
                                   kServerInfoSize);
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "2.1 RPCFN_ENG_GetServerInfo [%ld]", asked);
  result = RelayCommand(console, server, kRemoteUninstallCode, nullptr, 0);
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "3.RPCFN_RemoteUninstall [%ld]",
                        result);
  // A failed uninstall ends the upgrade, so nothing is installed over the old product.
  if (result != err::kSuccess) {
    FreeChains(bundle);
    return end(result, true);
  }
  // 4. The current one is installed: the newer request when it names a folder, else the older.
  platform::clock().sleepFor(kUpgradePause);
  std::vector<BYTE> request(kNewInstallRequestSize, 0);
  // The record's texts where the installing server reads the newer request: the server's name
  // and the second name at their places, the account at 680 and the enciphered password at 754
  // (the record holds them at 162 and 236).
  for (const auto& [from, to, chars] :
       {std::tuple{0u, 0u, 48u}, std::tuple{96u, 96u, 32u},
        std::tuple{unsigned{offsetof(AgentMoveRequest, Account)}, kNewRequestAccountAt,
                   unsigned{std::size(AgentMoveRequest{}.Account)}},
        std::tuple{unsigned{offsetof(AgentMoveRequest, Password)}, kNewRequestPasswordAt,
                   unsigned{std::size(AgentMoveRequest{}.Password)}}}) {
    // `chars` counts wide characters, so twice as many bytes are copied and the last character is
    // cleared. The first field takes bytes 0 to 95 and has its end at 94 and 95, the second takes
    // 96 to 159.
    std::memcpy(request.data() + to, record.data() + from, chars * 2);
    request[to + chars * 2 - 1] = 0;
    request[to + chars * 2 - 2] = 0;
  }
  const std::string home(info.szHomeDirectory,
                         ::strnlen(info.szHomeDirectory, sizeof(info.szHomeDirectory)));
  PutWide(request.data() + kInstallFolderOffset, 260, platform::toUtf16(home));
  std::memcpy(request.data() + 1012, record.data() + 492, 4);
  // The console's address takes 16 wide characters, 32 bytes, so the port follows at 1016 + 32 =
  // 1048.
  PutWide(request.data() + 1016, 16, platform::toUtf16(console.Address().substr(0, 15)));
  const DWORD port = console.CallbackPort();
  std::memcpy(request.data() + 1048, &port, sizeof(port));
  // Preset so that an unknown home folder leads to the older request, just as an installer that
  // does not support the newer one. Any other error from the newer request stands and is not
  // retried.
  result = kNotSupported;
  if (!home.empty()) {
    result =
        RelayCommand(console, installer, kRemoteSetup2Code, request.data(), kNewInstallRequestSize);
  }
  if (home.empty() || result == kNotSupported) {
    platform::trace(kTraceInfoHub, platform::kTraceLevelInfo, "4.RemoteSetup2 Failed try Old");
    // The older record gets the same console address, copied from the request built above: 32
    // bytes are the 16 wide characters. The name, account and password are still in the record as
    // they came.
    std::memcpy(record.data() + kInstallConsoleOffset, request.data() + 1016, 32);
    std::memcpy(record.data() + kInstallPortOffset, &port, sizeof(port));
    result = RelayCommand(console, installer, kRemoteSetupCode, record.data(), kInstallRequestSize);
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "4.1 RPCFN_RemoteSetup [%ld]",
                          result);
  }
  Wipe(request);
  // 5. The kept configuration goes to the new installation, which joins the domain again.
  if (result == err::kSuccess || result == kInstallGoesOn) {
    (void)g_DataMan->TestNormalServer(server);
    // Restored only if the settings were really read; a failure to restore is traced and the
    // server joins the domain all the same.
    if (saved == err::kSuccess) {
      const DWORD restored = RelayCommand(console, server, rpc::RPCFN_ENG_SetAllConfigToNewEx,
                                          bundle.data(), static_cast<DWORD>(bundle.size()));
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            "5.RPCFN_ENG_SetAllConfigToNew [%ld]", restored);
    }
    // From here the result of the join replaces that of the installation, so kInstallGoesOn does
    // not reach the console as the final result.
    result = g_DataMan->IS().AddServerToDomain(domain, server, true, false, nullptr);
    TraceCommandResult(ServerNameText(server).c_str(), cmd::CMD_ADD_SERVER, nullptr, 0,
                       static_cast<LONG>(result));
  }
  FreeChains(bundle);
  return end(result, false);
}

// Installs on a server through another one, using the 900-byte record. The new server's own answer
// weighs more than the installer's: it can turn a reported failure into success, and the reply
// finally tells whether the server could be reached.
DWORD CReqObject::RemoteInstallOtherOs(const structCommandHeader& header, CConsoleInfo& console,
                                       DWORD* position) {
  const DWORD command = header.Command;
  platform::trace(kTraceInfoHub, platform::kTraceLevelInfo, "CMD_REMOTE_INSTALL_VGLW ====>");
  std::vector<BYTE> record(kOtherOsInstallSize, 0);
  if (!RetrieveData(command, record.data(), kOtherOsInstallSize, position, nullptr)) return 1;
  // The server and domain records follow the install request.
  const structServerName newServer = RecordAt(record, kOtherOsInstallRequestSize);
  // The three records stand at 732, 788 and 844, and the last ends at 900, the size of the record.
  const structServerName installer = RecordAt(record, kOtherOsInstallRequestSize + 56);
  const structServerName domain = RecordAt(record, kOtherOsInstallRequestSize + 112);
  DWORD result =
      RelayCommand(console, installer, kRemoteSetupCode, record.data(), kOtherOsInstallRequestSize);
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CMD_REMOTE_INSTALL_VGLW : RPCFN_RemoteSetup(%s)(%s)=%d",
                        ServerNameText(installer), ServerNameText(newServer),
                        static_cast<int>(result));
  // The installer may report an error although the server came up. It is tested after pauses of
  // 50, 250 and 450 ms, 750 ms in all, and one answer counts as a finished installation.
  if (result != err::kSuccess && result != kInstallGoesOn) {
    for (int pause : {50, 250, 450}) {
      platform::clock().sleepFor(std::chrono::milliseconds(pause));
      const DWORD tested = g_DataMan->TestNormalServer(newServer);
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            "CMD_REMOTE_INSTALL_VGLW : TestNormalServer(%s)(%s)=%d",
                            ServerNameText(domain), ServerNameText(newServer),
                            static_cast<int>(tested));
      if (tested == err::kSuccess) {
        result = err::kSuccess;
        break;
      }
    }
  }
  if (result == err::kSuccess || result == kInstallGoesOn) {
    result = g_DataMan->TestNormalServer(newServer);
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                          "CRpcServerThread::TestNormalServer ==> [%d], ServerType [%d]",
                          static_cast<int>(result), static_cast<int>(newServer.ServerType));
    // Joined whatever the test above said. The outcome is only traced; the reply carries the
    // result of the tests below.
    const DWORD added = g_DataMan->IS().AddServerToDomain(domain, newServer, true, false, nullptr);
    platform::tracePrintf(
        kTraceInfoHub, platform::kTraceLevelInfo,
        "CMD_REMOTE_INSTALL_VGLW:g_DataMan.m_IS.AddServerToDomain(%s,%s) ==> [%d]",
        ServerNameText(domain), ServerNameText(newServer), static_cast<int>(added));
    const int pauses[] = {500, 1000, 1500};
    for (int attempt = 0; attempt < 4; ++attempt) {
      result = g_DataMan->TestNormalServer(newServer);
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            "CMD_REMOTE_INSTALL_VGLW:%d:CRpcServerThread::TestNormalServer(%s,%s) "
                            "==> [%d], ServerType [%d]",
                            attempt, ServerNameText(domain), ServerNameText(newServer),
                            static_cast<int>(result), static_cast<int>(newServer.ServerType));
      // Four tests with pauses of 500, 1000 and 1500 ms between them, 3 seconds in all. The check
      // for attempt 3 must stand before the sleep, because `pauses` has no fourth element.
      if (result == err::kSuccess || attempt == 3) break;
      platform::clock().sleepFor(std::chrono::milliseconds(pauses[attempt]));
    }
  }
  Wipe(record);
  (void)WriteAgentLog(console.Name().c_str(), &newServer, &domain, command, result, nullptr, 0);
  (void)AddEchoHeader(header, result);
  return 1;
}

}  // namespace vg::infohub
