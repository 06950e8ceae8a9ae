// Group 0xE000: updates and rollbacks of scan servers and of the information server itself,
// duplication of update components into the shared update folder, the update profile, schedule
// and options, and component versions and rollback possibilities.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/crypt_text.h"
#include "infohub/console_context.h"
#include "infohub/console_registry.h"
#include "infohub/data/data_manager.h"
#include "infohub/data/record_converters.h"
#include "infohub/data/server_names.h"
#include "infohub/garbage_collector.h"
#include "infohub/request_object.h"
#include "infohub/server_connection.h"
#include "infohub/thread_base.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "protocol/is_commands.h"
#include "protocol/server_info_records.h"

namespace vg::infohub {
namespace {

using nodelink::kHeaderSize;
namespace cmd = protocol;

// Serves a console's update commands. DoUpdate checks the command range and the console's session,
// then a switch reads the payload piece by piece through one moving position, hands the work to
// the update library or the profile store, or relays it to a scan server, and traces and answers
// the result. UpdateServers handles the two commands that name a list of targets: it relays to
// remote servers one by one, gathers this server's own component bits, and runs them once after
// the list. The helpers before them keep fixed-size text fields terminated and convert the
// profile's password between its enciphered and plain forms.
constexpr DWORD kUpdateRequestCode = 0xA0008;
constexpr DWORD kRollbackRequestCode = 0xA0009;
constexpr DWORD kServerInfoCode = 0xA0006;
constexpr DWORD kRollbackInfoCode = 0xA000E;
constexpr DWORD kServerInfoExCode = 0xA0036;

// The scan server's update or rollback request.
#pragma pack(push, 1)
struct UpdateRequest {
  // Filled in again for each remote target, while the other members stay the same for the whole
  // command.
  WORD wOption;
  // Room for 15 characters and the terminator, which is why the callers cut the address to 15.
  WCHAR szConsoleAddress[16];
  // Keeps the port at offset 36 under one-byte packing: 2 + 32 + 2 = 36. It stays zero from the
  // value initialization.
  WORD wZero;
  DWORD dwCallbackPort;
};
// A target of an update or rollback: the server and the components to update.
struct UpdateTarget {
  // Read straight from the payload, so the layout has to match the console's byte for byte.
  structServerName Server;
  WORD wOption;
};
#pragma pack(pop)
// These sizes are a wire format: a change in a member's type or in the packing must stop the build
// here, since the structs are sent and read as raw bytes.
static_assert(sizeof(UpdateRequest) == 40);
static_assert(offsetof(UpdateRequest, dwCallbackPort) == 36);
static_assert(sizeof(UpdateTarget) == 58);

// One target's outcome in the reply of an update or rollback.
struct TargetItem {
  // Lies outside the packed region, yet has no padding: 52 characters and a 4-byte result make 56.
  char szServerName[52];
  DWORD dwResult;
};
static_assert(sizeof(TargetItem) == 56);

// Component bit whose self-update waits for the exclusive lock.
constexpr WORD kProgramBit = 4;

// The block is exchanged with the console and the library as raw bytes. Its last part is the
// result area: 3176 + 300 = 3476, the end of the block.
constexpr DWORD kUpdateBlockSize = 3476;
constexpr DWORD kUpdateResultOffset = 3176;
constexpr DWORD kUpdateResultSize = 300;
// The texts of the update block: offset and field size.
struct Field {
  DWORD offset;
  DWORD size;
};
// The fields must not overlap, as the last byte of each is overwritten with zero. The first runs
// from 40 to 1067, so its terminator goes to 40 + 1028 - 1 = 1067 and the next field starts at
// 1068. The 16 bytes between 2368 and 2384 belong to no text and are left alone.
constexpr Field kUpdateBlockTexts[] = {{40, 1028},  {1068, 260}, {1328, 260},
                                       {1588, 260}, {1848, 260}, {2108, 260},
                                       {2384, 260}, {2644, 260}, {2904, 260}};
// Holds a rollback query followed by one DWORD; bytes after these are received but not used here.
constexpr DWORD kComponentBlockSize = 792;
// Three version texts of 20 bytes, then a folder text from offset 60: 60 + 260 = 320.
constexpr DWORD kProductInfoSize = 320;
// Four version texts of 20 bytes each.
constexpr DWORD kProductInfoExSize = 80;
// Counted from the start of the profile. A duplication request begins with a profile too, so the
// same offset serves both buffers.
constexpr DWORD kProfilePasswordOffset = 1808;
constexpr DWORD kProfilePasswordSize = 260;
// Must be at least the size of structPtWvProfile, because the stored profile is copied from the
// front of the request.
constexpr DWORD kDuplicationRequestSize = 3160;
constexpr char kInformationServerVersion[] = "5.80.0.1200";
constexpr DWORD kVersionTextSize = 20;

// The password field of an update profile, enciphered in place (a field that cannot be
// enciphered is emptied rather than sent in the clear).
void EncipherPassword(BYTE* profile) {
  char* field = reinterpret_cast<char*>(profile + kProfilePasswordOffset);
  // The length is bounded by the field, so a text without a terminator is cut at 259 characters
  // instead of being read past its end.
  const std::u16string plain =
      platform::toUtf16(std::string(field, ::strnlen(field, kProfilePasswordSize - 1)));
  WCHAR text[common::kWideCryptTextSize] = {};
  std::memset(field, 0, kProfilePasswordSize);
  // A nonzero return means the text was enciphered. An empty password skips the call and leaves
  // the field all zeros.
  if (!plain.empty() && common::EncryptStringW(plain.c_str(), text) != 0) {
    platform::copyToField(std::span<char>(field, kProfilePasswordSize), std::u16string_view(text));
  }
}

// The password field of an update profile as the console sent it (CryptText), deciphered in
// place; a plain text stays as it is.
void DecipherPassword(BYTE* profile) {
  char* field = reinterpret_cast<char*>(profile + kProfilePasswordOffset);
  // Works on a copy, because the field itself is cleared before the plain text is written back.
  const std::string given(field, ::strnlen(field, kProfilePasswordSize - 1));
  if (!common::IsCryptString(given.c_str())) {
    // Even a field left as it is gets a terminator, so later readers of the text stop inside it.
    field[kProfilePasswordSize - 1] = '\0';
    return;
  }
  const std::u16string text = platform::toUtf16(given);
  WCHAR plain[common::kWidePlainSize] = {};
  (void)common::DecryptStringW(text.c_str(), plain);
  // Clearing the whole field first matters when the plain text is shorter than the cipher text:
  // otherwise the tail of the cipher text would stay behind it.
  std::memset(field, 0, kProfilePasswordSize);
  platform::copyToField(std::span<char>(field, kProfilePasswordSize), std::u16string_view(plain));
  std::fill(std::begin(plain), std::end(plain), u'\0');
}

// Overwrites the contents but keeps the size, so it belongs after the last use of the bytes.
void Wipe(std::vector<BYTE>& bytes) {
  std::fill(bytes.begin(), bytes.end(), BYTE{0});
}

void CopyText(BYTE* to, const char* from, std::size_t fromSize) {
  // The destination must have 20 bytes. At most 19 characters are taken, so a source of 25
  // characters is cut to 19 and the zero from the memset stays as terminator. The source needs no
  // terminator within fromSize.
  const std::size_t length = std::min(::strnlen(from, fromSize), std::size_t{kVersionTextSize - 1});
  std::memset(to, 0, kVersionTextSize);
  std::memcpy(to, from, length);
}

}  // namespace

// The return value does not tell the outcome of a command: the handled paths return 1 and the
// result travels in the reply. A payload that cannot be read ends the command before any work on
// it starts.
DWORD CReqObject::DoUpdate(structCommandHeader header) {
  const DWORD command = header.Command;
  // Only a range test; a code inside the range without a case of its own reaches the default
  // branch and gets the same answer.
  if (command < cmd::CMD_PTWV_UPDATE || command > cmd::CMD_PTWV_PRODUCT_INFOEX) {
    return ReplyUnknownCommand(header);
  }
  // The session comes before the payload because its address and callback port are passed to the
  // library calls below.
  CConsoleInfo* console = FindSession(header);
  if (console == nullptr) {
    (void)ReplyError(command, err::kProductConsoleNotRegistered, nullptr);
    return 1;
  }
  // Fifteen characters are the longest dotted IPv4 address, and with the terminator they fill a
  // field of 16.
  const std::u16string consoleAddress = platform::toUtf16(console->Address().substr(0, 15));
  const DWORD callbackPort = console->CallbackPort();
  CPatchWave& patchWave = g_DataMan->PatchWave();
  CProfileManage& profiles = g_DataMan->Profile();
  // Starts behind the command header. RetrieveData receives its address, so consecutive reads take
  // consecutive parts of the payload and their order is part of the protocol.
  DWORD position = kHeaderSize;

  switch (command) {
    case cmd::CMD_PTWV_DO_UPDATE:
    case cmd::CMD_PTWV_ROLLBACK:
      return UpdateServers(header, *console);

    case cmd::CMD_PTWV_UPDATE: {
      // Comes ahead of the block in the payload and must be read even though it serves only the
      // trace.
      structServerName server{};
      std::vector<BYTE> block(kUpdateBlockSize);
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr) ||
          !RetrieveData(command, block.data(), kUpdateBlockSize, &position, nullptr)) {
        return 1;
      }
      // The library reads the texts up to their terminators: each ends within its field.
      for (const Field& text : kUpdateBlockTexts) block[text.offset + text.size - 1] = 0;
      // The library gets the block itself, not a copy, and the reply is taken from its last 300
      // bytes after the call.
      const DWORD result =
          patchWave.UpdateWithBlock(block.data(), consoleAddress.c_str(), callbackPort);
      TraceCommandResult(ServerNameText(server).c_str(), command, nullptr, 0,
                         static_cast<LONG>(result));
      ReplyFormV(header, result, block.data() + kUpdateResultOffset, kUpdateResultSize);
      // The block is cleared after the reply has been made from it; the other order would answer
      // with zeros.
      Wipe(block);
      return 1;
    }

    case cmd::CMD_PTWV_ISROLLBACKABLE: {
      structServerName server{};
      std::vector<BYTE> component(kComponentBlockSize);
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr) ||
          !RetrieveData(command, component.data(), kComponentBlockSize, &position, nullptr)) {
        return 1;
      }
      nvupdate::NvuRollbackQuery query{};
      // The query is copied out of the raw block, then its three texts are terminated in the copy,
      // since the console's bytes may fill them completely.
      std::memcpy(&query, component.data(), sizeof(query));
      query.folder[sizeof(query.folder) - 1] = '\0';
      query.text2[sizeof(query.text2) - 1] = '\0';
      query.text3[sizeof(query.text3) - 1] = '\0';
      DWORD word = 0;
      // The DWORD sits directly behind the query, so its position moves if the size of
      // NvuRollbackQuery changes.
      std::memcpy(&word, component.data() + sizeof(query), sizeof(word));
      const DWORD result = patchWave.IsRollbackable(query, word);
      TraceCommandResult(ServerNameText(server).c_str(), command, nullptr, 0,
                         static_cast<LONG>(result));
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case cmd::CMD_PTWV_PRODUCT_INFO:
    case cmd::CMD_PTWV_ROLLBACK_INFO:
    case cmd::CMD_PTWV_PRODUCT_INFOEX: {
      structServerName server{};
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr)) return 1;
      // A request about the information server is answered from local data; other types are asked
      // over their connection.
      const bool self = server.ServerType == kServerTypeInformationServer;
      DWORD result = err::kSuccess;
      if (command == cmd::CMD_PTWV_PRODUCT_INFO) {
        // Starts as zeros, so a version that is not filled in, or a failed relay, goes out as
        // empty text.
        std::vector<BYTE> record(kProductInfoSize, 0);
        if (self) {
          // Fills the second version field. The first and third, which a scan server's answer
          // would fill, stay empty here.
          std::memcpy(record.data() + 20, kInformationServerVersion,
                      sizeof(kInformationServerVersion) - 1);
        } else {
          protocol::ServerInfoRecord info{};
          result = RelayCommand(*console, server, kServerInfoCode, reinterpret_cast<BYTE*>(&info),
                                sizeof(info));
          if (result == err::kSuccess) {
            // One byte larger than the record's field, so the text is terminated even when Ptn is
            // full, and it can be reformatted in place.
            char pattern[sizeof(info.Ptn) + 1] = {};
            std::memcpy(pattern, info.Ptn, sizeof(info.Ptn));
            FormatBuildVersion(pattern, sizeof(pattern));
            // Layout of the reply: Ptn at 0, Prog at 20, Eng at 40, the rest zero.
            CopyText(record.data(), pattern, sizeof(pattern));
            CopyText(record.data() + 20, info.Prog, sizeof(info.Prog));
            CopyText(record.data() + 40, info.Eng, sizeof(info.Eng));
          }
        }
        TraceCommandResult(ServerNameText(server).c_str(), command, record.data(), kProductInfoSize,
                           static_cast<LONG>(result));
        ReplyFormV(header, result, record.data(), kProductInfoSize);
      } else if (command == cmd::CMD_PTWV_ROLLBACK_INFO) {
        std::vector<BYTE> record(kProductInfoSize, 0);
        if (self) {
          nvupdate::NvuResultRecord output{};
          std::string folder;
          result = patchWave.GetRollbackInfo(&output, &folder);
          // Two results count: that of the call and the one inside the record. The record's is
          // looked at after the call has succeeded, and both must be success before its values are
          // used.
          if (result == err::kSuccess) result = output.result;
          if (result == err::kSuccess) {
            // At most 259 bytes go into the 260 left at offset 60, so a zero remains at the end.
            std::memcpy(record.data() + 60, folder.data(),
                        std::min<std::size_t>(folder.size(), 259));
            char version[kVersionTextSize] = {};
            // The parts are printed in hexadecimal and the lowest byte is dropped: 0x00051200
            // gives 5 and 0x12, hence "5.12".
            std::snprintf(version, sizeof(version), "%x.%x", output.programVersion >> 16,
                          (output.programVersion >> 8) & 0xFF);
            CopyText(record.data() + 20, version, sizeof(version));
          }
        } else {
          // The scan server's record already has the reply's layout, so it is received straight
          // into it and just the first text is reformatted.
          result =
              RelayCommand(*console, server, kRollbackInfoCode, record.data(), kProductInfoSize);
          if (result == err::kSuccess) {
            FormatBuildVersion(reinterpret_cast<char*>(record.data()), kVersionTextSize);
          }
        }
        TraceCommandResult(ServerNameText(server).c_str(), command, record.data(), kProductInfoSize,
                           static_cast<LONG>(result));
        ReplyFormV(header, result, record.data(), kProductInfoSize);
      } else {
        // For the information server itself this stays zeros and is answered with success.
        std::vector<BYTE> record(kProductInfoExSize, 0);
        if (!self) {
          protocol::ServerInfoRecordEx info{};
          result = RelayCommand(*console, server, kServerInfoExCode, reinterpret_cast<BYTE*>(&info),
                                sizeof(info));
          if (result == err::kSuccess) {
            const BYTE* bytes = reinterpret_cast<const BYTE*>(&info);
            // Source offsets in the order the reply wants them, which is not their order in the
            // record: the text at 732 goes to 0, 772 to 20, 752 to 40 and 712 to 60. The record
            // must reach at least to 792.
            const DWORD from[] = {732, 772, 752, 712};
            for (std::size_t i = 0; i < 4; ++i) {
              std::memcpy(record.data() + i * kVersionTextSize, bytes + from[i], kVersionTextSize);
            }
          }
        }
        TraceCommandResult(ServerNameText(server).c_str(), command, record.data(),
                           kProductInfoExSize, static_cast<LONG>(result));
        ReplyFormV(header, result, record.data(), kProductInfoExSize);
      }
      return 1;
    }

    case cmd::CMD_PTWV_GET_SERVER:
    case cmd::CMD_PTWV_GET_SOURCE_INFO: {
      // The server list is requested with the console's address and callback port; the reply below
      // carries the stored profile, not that list.
      if (command == cmd::CMD_PTWV_GET_SERVER) {
        patchWave.SendUpdateServers(consoleAddress.c_str(), callbackPort);
      }
      structPtWvProfile profile{};
      const DWORD result = profiles.GetPtWvProfile(&profile);
      if (command == cmd::CMD_PTWV_GET_SERVER) EncipherPassword(profile.Bytes);
      TraceCommandResult(nullptr, command, nullptr, 0, static_cast<LONG>(result));
      ReplyFormV(header, result, profile.Bytes, sizeof(profile.Bytes));
      std::memset(&profile, 0, sizeof(profile));
      return 1;
    }

    case cmd::CMD_PTWV_SET_SOURCE_INFO: {
      std::vector<BYTE> profile(sizeof(structPtWvProfile));
      if (!RetrieveData(command, profile.data(), static_cast<DWORD>(profile.size()), &position,
                        nullptr)) {
        return 1;
      }
      // Must precede the copy into the record, so that the store receives the password in the form
      // it had before enciphering.
      DecipherPassword(profile.data());
      structPtWvProfile record{};
      std::memcpy(record.Bytes, profile.data(), sizeof(record.Bytes));
      Wipe(profile);
      const DWORD result = profiles.SetPtWvProfile(&record);
      std::memset(&record, 0, sizeof(record));
      TraceCommandResult(nullptr, command, nullptr, 0, static_cast<LONG>(result));
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case cmd::CMD_PTWV_DUPLICATE: {
      std::u16string name;
      // The console's name is needed by Duplicate, so a failure here is answered before the
      // payload is read.
      const DWORD found = ConsoleNameBySocket(&name);
      if (found != err::kSuccess) {
        platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                              "CMD_PTWV_DUPLICATE GetConsoleNameBySocket Failed [%ld]", found);
        (void)AddEchoHeader(header, found);
        return 1;
      }
      std::vector<BYTE> request(kDuplicationRequestSize);
      if (!RetrieveData(command, request.data(), kDuplicationRequestSize, &position, nullptr)) {
        return 1;
      }
      DecipherPassword(request.data());
      // The duplication gets the full request, of which the profile is just the front part. The
      // password has been deciphered by now, for this call and for the store after it.
      const DWORD result =
          patchWave.Duplicate(request.data(), consoleAddress.c_str(), callbackPort, name.c_str());
      structPtWvProfile profile{};
      std::memcpy(profile.Bytes, request.data(), sizeof(profile.Bytes));
      Wipe(request);
      // A profile that cannot be stored is traced but does not change the answer, which reports
      // the duplication.
      if (const DWORD stored = profiles.SetPtWvProfile(&profile); stored != err::kSuccess) {
        platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                              "CMD_PTWV_DUPLICATE SetPtWvProfile Failed Return=%ld", stored);
      }
      std::memset(&profile, 0, sizeof(profile));
      TraceCommandResult(nullptr, command, nullptr, 0, static_cast<LONG>(result));
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case cmd::CMD_PTWV_SET_DUPLICATE_TIME:
    case cmd::CMD_PTWV_SET_DUPLICATE_EXTRA_INFO: {
      DWORD result = err::kSuccess;
      if (command == cmd::CMD_PTWV_SET_DUPLICATE_TIME) {
        structScheduleSetting schedule{};
        if (!RetrieveData(command, &schedule, sizeof(schedule), &position, nullptr)) return 1;
        // Schedule and options have separate records in the store; this command leaves the options
        // untouched, and the other one leaves the schedule.
        result = profiles.SetPtWvSchedule(schedule);
      } else {
        structPtWvOption option{};
        if (!RetrieveData(command, &option, sizeof(option), &position, nullptr)) return 1;
        result = profiles.SetPtWvOption(option);
      }
      // Raised for both commands after the call to the store, so a reader that sees it does not
      // run ahead of the new values.
      g_updateScheduleChanged = true;
      TraceCommandResult(nullptr, command, nullptr, 0, static_cast<LONG>(result));
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case cmd::CMD_PTWV_GET_DUPLICATE_TIME: {
      structScheduleSetting schedule{};
      const DWORD result = profiles.GetPtWvSchedule(&schedule);
      TraceCommandResult(nullptr, command, &schedule, sizeof(schedule), static_cast<LONG>(result));
      ReplyFormV(header, result, &schedule, sizeof(schedule));
      return 1;
    }

    case cmd::CMD_PTWV_GET_DUPLICATE_EXTRA_INFO: {
      structPtWvOption option{};
      const DWORD result = profiles.GetPtWvOption(&option);
      TraceCommandResult(nullptr, command, &option, sizeof(option), static_cast<LONG>(result));
      ReplyFormV(header, result, &option, sizeof(option));
      return 1;
    }

    case cmd::CMD_PTWV_DUPLICATE_NOW: {
      const DWORD result = patchWave.DuplicateNow();
      TraceCommandResult(nullptr, command, nullptr, 0, static_cast<LONG>(result));
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case cmd::CMD_PTWV_DUPLICATE_CANCEL:
      patchWave.CancelDuplicate();
      // Cancelling yields no result, hence the fixed 0 here and success in the answer.
      TraceCommandResult(nullptr, command, nullptr, 0, 0);
      (void)AddEchoHeader(header, err::kSuccess);
      return 1;

    default:
      return ReplyUnknownCommand(header);
  }
}

// The reply is a header followed by one TargetItem per target, in the order of the request.
DWORD CReqObject::UpdateServers(const structCommandHeader& header, CConsoleInfo& console) {
  const DWORD command = header.Command;
  const bool update = command == cmd::CMD_PTWV_DO_UPDATE;
  const char* label = update ? "CMD_PTWV_DO_UPDATE" : "CMD_PTWV_ROLLBACK";
  // Shared by the targets of the command. Address and port are set once; the option changes from
  // target to target.
  UpdateRequest request{};
  platform::copyToField(std::span<char16_t>(request.szConsoleAddress),
                        std::u16string_view(platform::toUtf16(console.Address().substr(0, 15))));
  request.dwCallbackPort = console.CallbackPort();

  // The reply is built by appending, so what it held before is dropped and the header goes in
  // first.
  m_pReply->length = 0;
  structCommandHeader reply = header;
  reply.Result = err::kSuccess;
  (void)AddReplyData(&reply, kHeaderSize);

  CPatchWave& patchWave = g_DataMan->PatchWave();
  DWORD position = kHeaderSize;
  // Collects the components of the targets that mean this server, so that they start together
  // after the loop: options 1 and 6 give 7.
  WORD selfBits = 0;
  bool selfNamed = false;
  for (DWORD index = 0; index < header.Count; ++index) {
    UpdateTarget target{};
    if (!RetrieveData(command, &target, sizeof(target), &position, nullptr)) return 1;
    const std::string name = ServerNameText(target.Server);
    // Used when the session has no address. Once the field is filled, the test fails for later
    // targets, so the first matching name decides for the rest.
    if (IsIPServerName(name) && request.szConsoleAddress[0] == 0) {
      const std::size_t dash = name.rfind('-');
      // The part before the last dash: a dash at index 8 leaves the first 8 characters. Without a
      // dash, rfind gives npos and the minimum limits the text to 16.
      const std::string address = name.substr(0, std::min<std::size_t>(dash, 16));
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            "IsIPServerName::wPeerAddress = %s", address);
      platform::copyToField(std::span<char16_t>(request.szConsoleAddress),
                            std::u16string_view(platform::toUtf16(address)));
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            update ? "IsIPServerName::PatchWave.szConsoleAddress = %s"
                                   : "IsIPServerName::Rollback.szConsoleAddress = %s",
                            address);
    }
    TargetItem item{};
    std::memcpy(item.szServerName, target.Server.szServerName, sizeof(item.szServerName) - 1);
    // Either sign is enough to treat the target as this server: its name, or the information
    // server type.
    if (!IsThisComputerName(target.Server) &&
        target.Server.ServerType != kServerTypeInformationServer) {
      // Counted before the relay and taken back if it fails, so a server that was not reached does
      // not stay in the number.
      patchWave.IncPTWVServerNum();
      request.wOption = target.wOption;
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "%s: wOption[%d]", label,
                            static_cast<int>(target.wOption));
      // A copy, because the relay takes a writable buffer and the shared request must reach the
      // next target unchanged.
      UpdateRequest sent = request;
      item.dwResult =
          RelayCommand(console, target.Server, update ? kUpdateRequestCode : kRollbackRequestCode,
                       reinterpret_cast<BYTE*>(&sent), sizeof(sent));
      if (item.dwResult != err::kSuccess) patchWave.DecPTWVServerNum();
      TraceCommandResult(name.c_str(), command, nullptr, 0, static_cast<LONG>(item.dwResult));
    } else {
      // The whole target is refused when the bit is set and the lock is held: option 6 contributes
      // nothing then, not even its bit 2, while option 3 passes.
      if ((target.wOption & kProgramBit) != 0 && g_DataMan->Console().IsAgentLocked()) {
        item.dwResult = err::kProductAgentLockRefused;
      } else {
        selfBits = static_cast<WORD>(selfBits | target.wOption);
        selfNamed = true;
      }
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            update ? "IS CMD_PTWV_DO_UPDATE %d" : "IS CMD_PTWV_ROLLBACK %d",
                            static_cast<int>(item.dwResult));
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "IS wAgentPTWVOption = %d",
                            static_cast<int>(selfBits));
    }
    // An item that does not fit ends the command with an out-of-memory result, before the
    // collected work of this server has started.
    if (!AddReplyData(&item, sizeof(item))) {
      SetReplyResult(command, err::kProductOutOfMemory);
      return 1;
    }
  }
  // Naming this server with no components starts nothing.
  if (selfNamed && selfBits != 0) {
    // Hands over the console, the bits and the direction (1 update, 0 rollback), so it has to come
    // before DoPatchWave.
    patchWave.PTWVAgent(console.Address().c_str(), console.CallbackPort(), selfBits,
                        update ? 1 : 0);
    const DWORD result = patchWave.DoPatchWave();
    // With one target the header can carry its result. With several it keeps success, and the
    // console reads the outcomes from the items.
    if (header.Count == 1) {
      reply.Result = result;
      AddReplyHeader(reply);
    }
  }
  // The console reads this one reply, then the connection ends.
  m_bCloseAfterReply = true;
  return 1;
}

}  // namespace vg::infohub
