// The administration group (0xA): what an information server does to a scan server beyond single
// engine, log or file requests — uninstall, remote installation, all settings in one bundle,
// updates, rollbacks and hot fixes, the installed versions, the service account, connection
// tests, task synchronisation, the filer settings, the name the information server uses, and the
// server information records.
//
// Text fields of requests are read up to their terminator and never beyond their field; secrets
// (passwords, keys) never reach a trace.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <vector>

#include "common/crypt_text.h"
#include "common/gdcommon/gdcommon.h"
#include "common/update_history.h"
#include "engine/engcore/eng_alerts.h"
#include "engine/engcore/eng_core.h"
#include "engine/engcore/eng_filer.h"
#include "engine/engcore/eng_task.h"
#include "filterdriver/engine_pattern_files.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace_config.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "rpc/all_config.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/detail/rpc_trace.h"
#include "rpc/event_back_records.h"
#include "rpc/rpc_func_num.h"
#include "rpc/server/engine_calls.h"
#include "rpc/server/groups.h"
#include "rpc/server/information_server_link.h"
#include "rpc/server/library_binding.h"
#include "rpc/server/outbreak_policy.h"
#include "rpc/server/server_info.h"
#include "updater/companion_link.h"

namespace vg::rpc {
namespace {

// Request codes.
constexpr DWORD RPCFN_Uninstall = 0xA0002;
constexpr DWORD RPCFN_RemoteSetup = 0xA0003;
constexpr DWORD RPCFN_GetServerInfo = 0xA0006;
constexpr DWORD RPCFN_GetLegacyServerInfo = 0xA0007;
constexpr DWORD RPCFN_PatchWave = 0xA0008;
constexpr DWORD RPCFN_PatchWaveRollback = 0xA0009;
constexpr DWORD RPCFN_GetAgentName = 0xA000A;
constexpr DWORD RPCFN_GetTraceConfig = 0xA000C;
constexpr DWORD RPCFN_SetTraceConfig = 0xA000D;
constexpr DWORD RPCFN_GetRollbackInfo = 0xA000E;
constexpr DWORD RPCFN_SetServiceAccount = 0xA0010;
constexpr DWORD RPCFN_TestConnection = 0xA0011;
constexpr DWORD RPCFN_SYNC_TASK = 0xA0012;
constexpr DWORD RPCFN_RemoteSetup2 = 0xA0013;
constexpr DWORD RPCFN_HotFix = 0xA0014;
constexpr DWORD RPCFN_RemoteSetupEx = 0xA0015;
constexpr DWORD RPCFN_SetServiceAccountEx = 0xA0016;
constexpr DWORD RPCFN_TestConnectionEx = 0xA0017;
constexpr DWORD RPCFN_GetFilerInfo = 0xA0018;
constexpr DWORD RPCFN_SetFilerInfo = 0xA0019;
constexpr DWORD RPCFN_CheckServiceAccount = 0xA0020;
constexpr DWORD RPCFN_GetOEMType = 0xA0021;
constexpr DWORD RPCFN_GetFilerCount = 0xA0024;
constexpr DWORD RPCFN_GetFilerStatus = 0xA0025;
constexpr DWORD RPCFN_ChangeFilerLogonInfo = 0xA0026;
constexpr DWORD RPCFN_AddFiler = 0xA0027;
constexpr DWORD RPCFN_RemoveFiler = 0xA0028;
constexpr DWORD RPCFN_GetAllFilerInfo = 0xA0029;
constexpr DWORD RPCFN_SetAllFilerInfo = 0xA002A;
constexpr DWORD RPCFN_GetFilerCfg = 0xA002B;
constexpr DWORD RPCFN_SetFilerCfg = 0xA002C;
constexpr DWORD RPCFN_GetFQDNSupport = 0xA002D;
constexpr DWORD RPCFN_GetHostIPList = 0xA002E;
constexpr DWORD RPCFN_GetCModeFilerStatus = 0xA002F;
constexpr DWORD RPCFN_GetServerStatus = 0xA0031;
constexpr DWORD RPCFN_DenyInvalidRpcCln = 0xA0032;
constexpr DWORD RPCFN_DenyAgentConnect = 0xA0033;
constexpr DWORD RPCFN_GetServerInfoEx = 0xA0036;

// The result of uninstall() when the policy file has Enable = 1.
constexpr DWORD kOutbreakPreventionInForce = 0x20120121;
// What both deny handlers return once they have traced the refused peer.
constexpr DWORD kRpcInvalidNetAddress = 1707;
// Bounds the task count a client may name in syncTasks(); 10000 names take 960,000 bytes plus the
// 4 of the count.
constexpr DWORD kMaxSyncTasks = 10000;
constexpr std::size_t kTaskNameChars = 48;
constexpr std::size_t kTaskNameBytes = 2 * kTaskNameChars;
constexpr std::size_t kFilerBytes = sizeof(engine::structFilerInfo);
constexpr std::size_t kHostIpListBytes = sizeof(engine::HostIPList);
// A name field of 257 characters takes 514 bytes and the status word sits at 516, so the record
// ends at 516 + 4 = 520.
constexpr std::size_t kFilerStatusBytes = 520;
constexpr std::size_t kTraceFileChars = 260;
constexpr std::size_t kPasswordChars = 260;  // what the common library's account calls take
// The folder field follows three 20-byte texts, which makes the whole rollback reply 60 + 260 =
// 320 bytes.
constexpr std::size_t kRollbackFolderBytes = 260;
// The name comes after a 4-byte flag and the 16-byte identity, hence 4 + 16 = 20.
constexpr std::size_t kNameOffset = 20;
// Counts the terminator, so setComputerName() reads 51 characters at most.
constexpr std::size_t kNameBytes = 52;

// Offsets of the all-configuration bundle (its one frozen layout).
constexpr std::size_t kBundleRealTime = offsetof(RPCPARAM_ENG_AllConfigEx, realTime);
constexpr std::size_t kBundleManual = offsetof(RPCPARAM_ENG_AllConfigEx, manual);
constexpr std::size_t kBundleOutbreak = offsetof(RPCPARAM_ENG_AllConfigEx, outbreakAlert);
constexpr std::size_t kBundleNotify = offsetof(RPCPARAM_ENG_AllConfigEx, allNotify);
constexpr std::size_t kBundleCategory = offsetof(RPCPARAM_ENG_AllConfigEx, notifyCategory);
constexpr std::size_t kBundleMessages = offsetof(RPCPARAM_ENG_AllConfigEx, alertMessages);
constexpr std::size_t kBundleDenyAll = offsetof(RPCPARAM_ENG_AllConfigEx, denyWriteAllExtensions);
constexpr std::size_t kBundleDenyList = offsetof(RPCPARAM_ENG_AllConfigEx, denyWriteExtensions);
constexpr std::size_t kBundleSignatureCount =
    offsetof(RPCPARAM_ENG_AllConfigEx, disabledSignatureCount);
constexpr std::size_t kBundleSignatures = offsetof(RPCPARAM_ENG_AllConfigEx, disabledSignatures);
// Both character limits include the terminator; writeAllSettings() therefore reads one character
// less than each.
constexpr std::size_t kDenyListChars = 257;
constexpr std::size_t kMessageChars = kAlertMessageBytes / 2;

// ---- Helpers ----------------------------------------------------------------------------------

LibraryBinding& commonLibrary() {
  // A function-local static: the binding is constructed on the first call and shared by later
  // ones.
  static LibraryBinding library("GdCommon");
  return library;
}

// The home folder as the common library gives it, or the last error.
Expected<std::u16string> homeFolderWide() {
  // The size passed to the wide call counts characters, not bytes.
  WCHAR text[520] = {};
  DWORD size = 520;
  if (!DUDU_GetHomeDirectoryW(text, &size)) {
    const DWORD error = lastError();
    // A failed call that left no error code would otherwise be reported as 0, which callers read
    // as success.
    return fail(error == 0 ? err::kPathNotFound : error);
  }
  return std::u16string(platform::fieldText(std::span<const char16_t>(text)));
}

// A text field of the request: up to its terminator, never past the field's `chars`.
std::u16string wideField(const RequestFrame& frame, std::size_t offset, std::size_t chars) {
  return frame.wideText(offset, chars);
}

// An enciphered password field (wide CryptText): the plain text, empty when it does not decipher.
std::u16string decipheredField(const RequestFrame& frame, std::size_t offset, std::size_t chars) {
  const std::u16string text = wideField(frame, offset, chars);
  // An empty field means that no password was sent; there is nothing to decipher.
  if (text.empty()) return text;
  WCHAR plain[common::kWidePlainSize] = {};
  if (common::DecryptStringW(text.c_str(), plain) == 0) return {};
  std::u16string result(platform::fieldText(std::span<const char16_t>(plain)));
  // The plain text leaves this function in the returned string, and the caller has to wipe() it on
  // every path out.
  std::fill(std::begin(plain), std::end(plain), u'\0');
  return result;
}

// A text in a zero-filled buffer of `chars` characters, as the common library's calls take them.
std::vector<WCHAR> buffered(std::u16string_view text, std::size_t chars) {
  std::vector<WCHAR> buffer(chars, u'\0');
  // Copies at most chars - 1 characters so that the last one stays zero: a text of 300 in a buffer
  // of 260 is cut to 259. `chars` must be at least 1, since chars - 1 would wrap at 0.
  std::copy_n(text.data(), std::min(text.size(), chars - 1), buffer.data());
  return buffer;
}

// Overwrites the characters in place and keeps the length. Functions that hold a password call it
// before each return that follows the reading of the password, early error returns included.
void wipe(std::u16string& secret) {
  std::fill(secret.begin(), secret.end(), u'\0');
}
void wipe(std::vector<WCHAR>& secret) {
  std::fill(secret.begin(), secret.end(), u'\0');
}

// ---- Uninstall --------------------------------------------------------------------------------

DWORD uninstall() {
  auto home = homeFolderWide();
  if (!home) return home.code();
  const std::filesystem::path folder = platform::toUtf8(*home);
  // A missing policy file or key reads as the default 0 and does not block the uninstall.
  if (platform::ini::readInt(folder / kPolicyFileName, kPolicySection, "Enable", 0) == 1) {
    srvTrace(kTraceInfo, "GdRpcOtherDispatch: uninstall refused, outbreak prevention in force");
    return kOutbreakPreventionInForce;
  }
  std::filesystem::path search = folder;
  // Programs may live in an x64 subfolder while the uninstaller sits one level up. For a home of
  // /opt/app/x64 the search starts at /opt/app, and the last candidate below becomes
  // /opt/lib/VgUninst.
  if (search.filename() == "x64") search = search.parent_path();
  std::filesystem::path program;
  std::error_code error;
  for (const auto& candidate : {search / "VgUninst", search / "VgUninst.exe",
                                search.parent_path() / "lib" / "VgUninst"}) {
    // The first regular file wins, so the order of the candidates is their priority. The
    // error_code form keeps an unreadable candidate from throwing; it simply does not match.
    if (std::filesystem::is_regular_file(candidate, error)) {
      program = candidate;
      break;
    }
  }
  if (program.empty()) return err::kFileNotFound;
  // The result tells whether the uninstaller could be started. Its exit code is not collected
  // here, so 0 does not mean that the removal has finished.
  auto started = platform::Process::start(program.string(), {"NT", "SILENT"});
  const DWORD result = started ? 0 : started.code();
  srvTrace(result == 0 ? kTraceInfo : kTraceError, "CreateProcess(%s) = %u", program.string(),
           result);
  return result;
}

// ---- Remote installation ------------------------------------------------------------------------

struct ProgressTarget {
  // Goes into the progress record at 650, cut to 15 characters so that the 16-character field
  // keeps its terminator.
  std::u16string consoleAddress;
  DWORD consolePort = 0;
};

// The callback that the installer call in remoteSetup() runs for each progress step; `context` is
// the ProgressTarget passed along with it. It builds a 688-byte record: text at 0, percentage at
// 648, console address at 650 and port at 684. The record starts zeroed, so unused bytes and
// terminators need no separate writes.
void sendProgress(const WCHAR* text, BYTE percent, void* context) {
  const auto* target = static_cast<const ProgressTarget*>(context);
  std::array<BYTE, 688> record{};
  if (text != nullptr) {
    std::u16string_view view(text);
    // 323 characters fill 646 bytes, which leaves the two bytes before the percentage at 648 as
    // the terminator.
    view = view.substr(0, std::min<std::size_t>(view.size(), 323));
    std::memcpy(record.data(), view.data(), 2 * view.size());
  }
  record[648] = percent;
  // Without a context the address and port stay zero and the report is still sent.
  if (target != nullptr) {
    const std::size_t chars = std::min<std::size_t>(target->consoleAddress.size(), 15);
    std::memcpy(record.data() + 650, target->consoleAddress.data(), 2 * chars);
    std::memcpy(record.data() + 684, &target->consolePort, 4);
  }
  // The installer runs under the service account, which may not read this server's pairing
  // settings: the report goes out under the service's own identity, then the installer goes on
  // under the account.
  (void)DUDU_SvcRevertToSelf();
  const DWORD sent = sendEventBack(RPCFN_EVENTBACK_RemoteSetupStatus, record.data(),
                                   static_cast<DWORD>(record.size()));
  // A report that cannot be sent is traced and otherwise ignored; it does not stop the
  // installation.
  if (sent != 0) srvTrace(kTraceError, "GdRpcOtherDispatch: progress report = %u", sent);
  if (const DWORD impersonated = DUDU_SvcImpersonateUser(); impersonated != 0) {
    srvTrace(kTraceError, "GdRpcOtherDispatch: impersonation after a progress report = %u",
             impersonated);
  }
}

// Serves the three installation requests, which differ in field offsets, in whether the password
// is enciphered and in whether a folder text is sent. The matching row of the table drives one
// common path: read the fields, impersonate the service account, run the installer with
// sendProgress() as its callback, then revert and wipe the password.
DWORD remoteSetup(RequestFrame& frame) {
  struct Form {
    DWORD code;
    std::size_t user, userChars, password, passwordChars;
    bool enciphered;
    std::size_t option, console;
    bool folderText;
  };
  // Each field starts where the one before ends. In the second row the user takes 37 characters
  // from 162, so 162 + 74 = 236 starts the password; its 128 characters end at 492, the option
  // word, and the console address follows at 496. A changed length therefore moves all the later
  // offsets of its row.
  static constexpr Form kForms[] = {
      {RPCFN_RemoteSetup, 162, 37, 236, 16, false, 268, 272, false},
      {RPCFN_RemoteSetupEx, 162, 37, 236, 128, true, 492, 496, false},
      {RPCFN_RemoteSetup2, 680, 37, 754, 129, true, 1012, 1016, true},
  };
  // The first row is just the initial value: the dispatcher sends three codes here and each has
  // its own row.
  const Form* form = &kForms[0];
  for (const auto& candidate : kForms)
    if (candidate.code == frame.code()) form = &candidate;
  auto home = homeFolderWide();
  if (!home) return home.code();
  const std::u16string target = wideField(frame, 0, 48);
  // The home folder on the drive of the letter at 160: the installer finds the folder that the
  // letter stands for on the target (drives are mount points here); no letter keeps the form.
  const char16_t letter = frame.read<char16_t>(160);
  const bool lettered = (letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z');
  // With a folder text the field is taken as it stands, and the character read at 160 is then
  // merely its first one. Otherwise the letter D and a home of /opt/app give D:/opt/app.
  const std::u16string folder = form->folderText ? wideField(frame, 160, 260)
                                : lettered        ? std::u16string(1, letter) + u":" + *home
                                                  : *home;
  const std::u16string user = wideField(frame, form->user, form->userChars);
  std::u16string password = form->enciphered
                                ? decipheredField(frame, form->password, form->passwordChars)
                                : wideField(frame, form->password, form->passwordChars);
  const DWORD option = frame.read<DWORD>(form->option);
  // The address field is 16 characters, 32 bytes, and the port follows it directly, hence the +
  // 32. The struct lives on this stack frame, so the callback must not use it after the installer
  // call returns.
  ProgressTarget progress{wideField(frame, form->console, 16),
                          frame.read<DWORD>(form->console + 32)};
  // All request fields and the home folder are gathered before the identity changes. If the
  // account cannot be taken on, nothing has been started and only the password needs wiping.
  if (const DWORD impersonated = DUDU_SvcImpersonateUser(); impersonated != 0) {
    wipe(password);
    return impersonated;
  }
  char key[128] = {};
  char* keyOut = key;
  // One form hands the installer's key back to the client, in the 128 bytes from 532 to 659 of the
  // reply, right after the console port at 528. The other forms let the installer write to the
  // local buffer, which is zeroed afterwards.
  if (frame.code() == RPCFN_RemoteSetupEx) keyOut = reinterpret_cast<char*>(frame.reply(532 + 128) + 532);
  srvTrace(kTraceInfo, "GdRpcOtherDispatch: RemoteSetup(%s, %s)", target, folder);
  const DWORD result =
      DUDU_RemoteSetupVglrSvc(home->c_str(), target.c_str(), folder.c_str(), user.c_str(),
                              password.c_str(), option, sendProgress, &progress, keyOut);
  (void)DUDU_SvcRevertToSelf();
  wipe(password);
  std::fill(std::begin(key), std::end(key), '\0');
  srvTrace(result == 0 ? kTraceInfo : kTraceError, "GdRpcOtherDispatch: RemoteSetup = %u", result);
  return result;
}

// ---- All settings -------------------------------------------------------------------------------

// The bundle's disabled-signature list: its count from the request, the scratch grown to hold it.
Expected<std::pair<engine::structDetectableVirusInfo*, DWORD>> signatureList(RequestFrame& frame) {
  // The count comes from the client, so the end of the list is worked out in 64 bits, where a
  // 32-bit count times the record size cannot wrap, and is checked against the request limit
  // before the scratch is asked to hold it.
  const DWORD count = frame.read<DWORD>(kBundleSignatureCount);
  const std::uint64_t end =
      kBundleSignatures + std::uint64_t{count} * sizeof(engine::structDetectableVirusInfo);
  if (end > kMaxRequestBytes) return fail(err::kInvalidParameter);
  // The scratch is sized for the whole bundle even if the list ends earlier, because the other
  // settings live in the same area. The returned pointer points into the frame and is not owned by
  // the caller.
  auto* list = reinterpret_cast<engine::structDetectableVirusInfo*>(
      frame.reply(std::max<std::size_t>(static_cast<std::size_t>(end), sizeof(RPCPARAM_ENG_AllConfigEx))) +
      kBundleSignatures);
  return std::make_pair(list, count);
}

// Finds the text area of one notification category in the bundle. `bit` must have exactly one bit
// set, or the search below finds no match. Bit 8 has index 3 and so lies three messages after
// kBundleMessages, while bit 32 is kept apart at the very start of the bundle.
WCHAR* messageArea(RequestFrame& frame, DWORD bit) {
  BYTE* bundle = frame.reply(sizeof(RPCPARAM_ENG_AllConfigEx));
  if (bit == 32) return reinterpret_cast<WCHAR*>(bundle);
  std::size_t index = 0;
  while ((1u << index) != bit) ++index;
  return reinterpret_cast<WCHAR*>(bundle + kBundleMessages + index * kAlertMessageBytes);
}

// Views one part of the bundle as `Record`. The size asked for is that of the whole bundle
// whichever part is wanted, so the parts all refer to one layout.
template <typename Record>
Record* bundleRecord(RequestFrame& frame, std::size_t offset) {
  return scratchRecord<Record>(frame, offset, sizeof(RPCPARAM_ENG_AllConfigEx));
}

// Collects the engine's settings into the bundle, part by part. The real-time and manual scan
// settings are required, and their failure ends the call; the deny list and the outbreak alert are
// optional and their results are dropped. `extended` adds the sixth message, the one for bit 32.
DWORD readAllSettings(RequestFrame& frame, bool extended) {
  if (extended) srvTrace(kTraceInfo, "GdRpcOtherDispatch( RPCFN_ENG_GetAllConfigFromOldEx ) ~~~~~");
  if (const DWORD got = engineStatus(VG_ENGINE_EXPORT(ENG_GetRealTimeScanConfigInfo),
                                     bundleRecord<engine::STRUCT_RealTimeConfigInfoEx>(
                                         frame, kBundleRealTime));
      got != 0) {
    return got;
  }
  if (const DWORD got = engineStatus(VG_ENGINE_EXPORT(ENG_GetManualScanConfigInfo),
                                     bundleRecord<engine::STRUCT_NewVirusScanDirectorEx>(
                                         frame, kBundleManual));
      got != 0) {
    return got;
  }
  (void)engineStatus(VG_ENGINE_EXPORT(ENG_GetNotAllowToWriteExtList),
                     bundleRecord<DWORD>(frame, kBundleDenyAll),
                     bundleRecord<WCHAR>(frame, kBundleDenyList));
  (void)engineStatus(VG_ENGINE_EXPORT(ENG_GetOutbreakAlertInfo),
                     bundleRecord<engine::structOutbreakAlertInfo>(frame, kBundleOutbreak));
  // When the engine gives no notification settings, their first word is zeroed, so the client does
  // not get back the value it sent there.
  if (engineStatus(VG_ENGINE_EXPORT(ENG_GetAllNotifyConfig),
                   bundleRecord<engine::EngNotifyConfig>(frame, kBundleNotify)) != 0) {
    frame.put<DWORD>(kBundleNotify, 0);
  }
  // The client states how many disabled signatures it has room for. Zero skips the engine call,
  // and a count that would pass the request limit fails the whole request.
  if (frame.read<DWORD>(kBundleSignatureCount) != 0) {
    auto list = signatureList(frame);
    if (!list) return list.code();
    if (const DWORD got = engineStatus(VG_ENGINE_EXPORT(ENG_GetExceptionVirusPatternList),
                                       list->first, list->second);
        got != 0) {
      return got;
    }
  }
  // The mask decides which messages are fetched next, so a failed call must leave 0 there and not
  // the word that came with the request.
  if (engineStatus(VG_ENGINE_EXPORT(ENG_GetNotifyCategory),
                   bundleRecord<DWORD>(frame, kBundleCategory)) != 0) {
    frame.put<DWORD>(kBundleCategory, 0);
  }
  const DWORD mask = frame.read<DWORD>(kBundleCategory);
  if (mask == 0) return 0;
  // A mask of 37 is 32 + 4 + 1, so the texts for 1 and 4 are read, and the one for 32 if the
  // extended form was asked for.
  for (DWORD bit : {1u, 2u, 4u, 8u, 16u, 32u}) {
    // Bit 32 comes last in the list, which is why leaving the loop here skips nothing else.
    if (bit == 32 && !extended) break;
    if ((mask & bit) == 0) continue;
    // The text area is zeroed first, so a message shorter than the last one leaves nothing behind.
    WCHAR* area = messageArea(frame, bit);
    std::fill_n(area, kMessageChars, u'\0');
    if (const DWORD got = engineStatus(VG_ENGINE_EXPORT(ENG_GetNotifyMessageConfig), bit, area);
        got != 0) {
      return got;
    }
  }
  return 0;
}

// Applies a bundle to the engine, the counterpart of readAllSettings(). The steps run one after
// another and a failing required step returns at once; settings applied before it stay in force,
// since nothing here undoes them.
DWORD writeAllSettings(RequestFrame& frame, bool extended) {
  if (extended) srvTrace(kTraceInfo, "GdRpcOtherDispatch( RPCFN_ENG_SetAllConfigToNewEx ) ~~~");
  // What the client sent, terminated where the engine reads texts.
  const std::u16string denyList = frame.wideText(kBundleDenyList, kDenyListChars - 1);
  std::u16string messages[6];
  const DWORD mask = frame.read<DWORD>(kBundleCategory);
  // All six texts are copied, whatever the mask says; the loop at the end picks the ones to send.
  // For i = 2 the bit is 4 and the text is the third after kBundleMessages; for i = 5 the bit is
  // 32 and the text is at offset 0.
  for (DWORD i = 0; i < 6; ++i) {
    const DWORD bit = 1u << i;
    const std::size_t offset =
        bit == 32 ? 0 : kBundleMessages + static_cast<std::size_t>(i) * kAlertMessageBytes;
    messages[i] = frame.wideText(offset, kMessageChars - 1);
  }
  if (const DWORD set = engineStatus(VG_ENGINE_EXPORT(ENG_SetAllNotifyConfig),
                                     bundleRecord<const engine::EngNotifyConfig>(frame, kBundleNotify));
      set != 0) {
    return set;
  }
  // The mask is stored as the client sent it, before the messages it selects are written.
  if (const DWORD set = engineStatus(VG_ENGINE_EXPORT(ENG_SetNotifyCategory), mask); set != 0)
    return set;
  if (const DWORD set = engineStatus(VG_ENGINE_EXPORT(ENG_SetRealTimeScanConfigInfo),
                                     bundleRecord<const engine::STRUCT_RealTimeConfigInfoEx>(
                                         frame, kBundleRealTime));
      set != 0) {
    return set;
  }
  if (const DWORD set = engineStatus(VG_ENGINE_EXPORT(ENG_SetManualScanConfigInfo),
                                     bundleRecord<const engine::STRUCT_NewVirusScanDirectorEx>(
                                         frame, kBundleManual));
      set != 0) {
    return set;
  }
  (void)engineStatus(VG_ENGINE_EXPORT(ENG_SetNotAllowToWriteExtList),
                     frame.read<DWORD>(kBundleDenyAll), denyList.c_str());
  (void)engineStatus(VG_ENGINE_EXPORT(ENG_SetOutbreakAlertInfo),
                     bundleRecord<const engine::structOutbreakAlertInfo>(frame, kBundleOutbreak));
  // A count of zero means that no call is made, so the engine keeps the list it has.
  if (frame.read<DWORD>(kBundleSignatureCount) != 0) {
    auto list = signatureList(frame);
    if (!list) return list.code();
    if (const DWORD set = engineStatus(VG_ENGINE_EXPORT(ENG_SetExceptionVirusPatternList),
                                       list->first, list->second);
        set != 0) {
      return set;
    }
  }
  for (DWORD i = 0; i < 6; ++i) {
    const DWORD bit = 1u << i;
    // The non-extended form ends before the sixth message, even when the mask has bit 32 set.
    if (bit == 32 && !extended) break;
    if ((mask & bit) == 0) continue;
    if (const DWORD set =
            engineStatus(VG_ENGINE_EXPORT(ENG_SetNotifyMessageConfig), bit, messages[i].c_str());
        set != 0) {
      return set;
    }
  }
  return 0;
}

// ---- Records ------------------------------------------------------------------------------------

template <typename Record>
Record& replyRecord(RequestFrame& frame) {
  // The record is filled in place: what the caller writes through this reference is the reply
  // itself, with no copy afterwards.
  return *reinterpret_cast<Record*>(frame.reply(sizeof(Record)));
}

// ---- Updates --------------------------------------------------------------------------------------

struct UpdateRequest {
  // The fields lie next to each other in the request: the options take 2 bytes, the address 17
  // characters or 34 bytes from offset 2, and 2 + 34 = 36 is where the caller's value starts.
  WORD options;
  std::u16string address;  // the console that asked (17 characters at most)
  DWORD callerValue;
};
UpdateRequest updateRequest(const RequestFrame& frame) {
  return {frame.read<WORD>(0), frame.wideText(2, 17), frame.read<DWORD>(36)};
}

// Tells the filers about changed components after an update or a rollback. The result is traced
// and not returned, so a failed notice does not turn a successful update into an error.
void notifyFilers() {
  const DWORD notified = engineStatus(VG_ENGINE_EXPORT(ENG_NotifyFilerOfUpdate));
  srvTrace(notified == 0 ? kTraceInfo : kTraceError, "ENG_NotifyFilerOfUpdate = %u", notified);
}

// Passes the installed component versions, looked up here and not taken from the request, to the
// updater together with the options and the asking console.
DWORD update(const RequestFrame& frame) {
  const UpdateRequest request = updateRequest(frame);
  DWORD versions[kComponentSlots] = {};
  DWORD dates[kComponentSlots] = {};
  // Must run before the updater call, which picks individual slots out of `versions`; the dates
  // are not used here.
  GetEngineAndPatternInfoEx(versions, dates);
  const DWORD result = DUDU_PatchWave(
      request.options, currentPatternVersion(), versions[kSlotCleanup32], versions[kSlotCleanup64],
      0, versions[kSlotCleanupPattern], versions[kSlotSpyware], request.address.c_str(),
      request.callerValue, nullptr, nullptr);
  srvTrace(result == 0 ? kTraceInfo : kTraceError, "DUDU_PatchWave(%#x, %s, %u) = %u",
           request.options, request.address, request.callerValue, result);
  // A failed update leaves the filers without a notice.
  if (result == 0) notifyFilers();
  return result;
}

// The request has the same head as an update, but the options word is not passed on.
DWORD rollback(const RequestFrame& frame) {
  const UpdateRequest request = updateRequest(frame);
  const DWORD result = DUDU_PatchWaveRollback(request.address.c_str(), request.callerValue);
  srvTrace(result == 0 ? kTraceInfo : kTraceError, "DUDU_PatchWaveRollback(%s, %u) = %u",
           request.address, request.callerValue, result);
  if (result == 0) notifyFilers();
  return result;
}

// The companion program: in the home folder, else in the installation's ../lib.
std::filesystem::path companionProgram(const std::filesystem::path& home) {
  std::error_code error;
  // The home folder comes first. A candidate must be a regular file and executable for this
  // process; one without execute permission is passed over in favour of the next. An empty path
  // tells the caller that there is none.
  for (const auto& candidate : {home / "GdUpdate_32", home.parent_path() / "lib" / "GdUpdate_32"}) {
    if (std::filesystem::is_regular_file(candidate, error) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

// The decoded low word of a packed version: hexadecimal digits d3 d2 d1 d0.
DWORD engineLowWord(DWORD v) {
  // The lowest digit is dropped: 0x8910 gives 8 * 100 + 9 * 10 + 1 = 891.
  const DWORD w = v & 0xFFFF;
  return (w >> 12 & 0xF) * 100 + (w >> 8 & 0xF) * 10 + (w >> 4 & 0xF);
}
// Takes the two upper hexadecimal digits of the low word as a decimal number: 0x5200 gives 5 * 10
// + 2 = 52.
DWORD productLowWord(DWORD v) {
  const DWORD w = v & 0xFFFF;
  return (w >> 12 & 0xF) * 10 + (w >> 8 & 0xF);
}

// Asks the 32-bit companion program what a rollback would restore and turns its numbers into text.
// The reply has three 20-byte texts, for pattern, product and engine, followed by the home folder.
// Without a home folder or a companion the result is 0 and none of these texts is written.
DWORD rollbackInformation(RequestFrame& frame) {
  char homeText[520] = {};
  DWORD size = sizeof homeText;
  if (!DUDU_GetHomeDirectoryA(homeText, &size)) return 0;
  const std::string home(platform::fieldText(std::span<const char>(homeText)));
  const std::filesystem::path program = companionProgram(home);
  if (program.empty()) {
    srvTrace(kTraceError, "GdRpcOtherDispatch: RollbackInfo: no 32-bit companion");
    return 0;
  }
  // Stays empty when the key or the value cannot be read; that is not an error, and the history is
  // then looked up without a stored value.
  std::optional<DWORD> stored;
  auto engine = detail::openHomeKey(1);
  if (engine) {
    if (auto value = engine->dwordValue(std::u16string_view(u"LastUpdateHistory"))) stored = *value;
  }
  const DWORD history = common::readLastUpdateHistory(home, stored);
  // Zero is not written back, so a lookup that finds nothing leaves the stored history as it is. A
  // failed write is ignored, because the value in hand is enough for the question below.
  if (history != 0 && engine) (void)engine->setDword(std::u16string_view(u"LastUpdateHistory"), history);
  const updater::RollbackInfo info = updater::askRollbackInfo(program, home, history);
  srvTrace(info.status == 0 ? kTraceInfo : kTraceError, "GdRpcOtherDispatch: RollbackInfo = %u",
           info.status);
  // The companion's own status becomes the result, and the reply texts are not filled in.
  if (info.status != 0) return info.status;
  BYTE* reply = frame.reply(60 + kRollbackFolderBytes);
  std::string pattern;
  const DWORD n = info.pattern;
  // Splits a long pattern number into three groups: 1234567 gives 1234567 / 100000 = 12, 12345 %
  // 1000 = 345 and 1234567 % 100 = 67, shown as 12.345.67. Shorter numbers go through
  // patternNumberText().
  if (n >= 1000) {
    pattern = platform::formatNarrow("%d.%03d.%02d", n / 100000, n / 100 % 1000, n % 100);
  } else {
    pattern = patternNumberText(n);
  }
  platform::copyToField(std::span<char>(reinterpret_cast<char*>(reply), 20), pattern);
  // The high word is the major number: 0x000A5200 is shown as 10.52.
  platform::copyToField(
      std::span<char>(reinterpret_cast<char*>(reply) + 20, 20),
      platform::formatNarrow("%u.%02u", info.product >> 16, productLowWord(info.product)));
  // An engine value of 0x00098910 with build 1002 is shown as 9.891-1002.
  platform::copyToField(std::span<char>(reinterpret_cast<char*>(reply) + 40, 20),
                        platform::formatNarrow("%u.%03u-%04u", info.engine >> 16,
                                               engineLowWord(info.engine), info.engineBuild));
  platform::copyToField(std::span<char>(reinterpret_cast<char*>(reply) + 60, kRollbackFolderBytes),
                        home);
  return 0;
}

// Looks through /proc for a process whose image name equals `name`, ignoring case and a trailing
// .exe. If /proc cannot be opened, the answer is false, the same as for no match.
bool processRunning(std::string_view name) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(entry->d_name, &end, 10);
    // Process folders have purely numeric names. An entry such as "self" yields no digits and
    // "12ab" leaves a rest, so both are skipped.
    if (end == entry->d_name || *end != '\0') continue;
    auto image = platform::processImageName(static_cast<platform::ProcessId>(id));
    // A process can end between the listing and this query, so a failed lookup moves on to the
    // next entry and does not end the search.
    if (!image) continue;
    std::string_view shown(*image);
    // The length test keeps a name that is just ".exe" from being cut down to nothing.
    if (shown.size() > 4 && platform::compareNoCase(shown.substr(shown.size() - 4), ".exe") == 0)
      shown.remove_suffix(4);
    if (platform::compareNoCase(shown, name) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

// A hot fix that is already running counts as success, and no second one is started.
DWORD hotFix() {
  if (processRunning("GdHotFix")) {
    srvTrace(kTraceInfo, "GdRpcOtherDispatch: a hot fix runs already");
    return 0;
  }
  return DUDU_HotFix();
}

// ---- Trace settings ---------------------------------------------------------------------------

DWORD getTraceSettings(RequestFrame& frame) {
  BYTE* reply = frame.reply(12 + kTraceFileChars);
  DWORD words[3] = {};
  // The settings are collected in locals and copied to the reply when the call has succeeded, so a
  // failure cannot send half-filled values. The three words take 12 bytes and the file name
  // follows them.
  char file[kTraceFileChars] = {};
  const DWORD status = booleanStatus(
      platform::VgTraceGetCfgA(&words[0], &words[1], &words[2], file, sizeof file));
  if (status == 0) {
    std::memcpy(reply, words, sizeof words);
    std::memcpy(reply + 12, file, sizeof file);
  }
  return status;
}

DWORD setTraceSettings(const RequestFrame& frame) {
  std::string file;
  // Reads the narrow file name after the three words, up to its terminator or 259 characters,
  // whichever comes first.
  for (std::size_t i = 0; i < kTraceFileChars - 1; ++i) {
    const char c = frame.read<char>(12 + i);
    if (c == '\0') break;
    file.push_back(c);
  }
  // A trace file named from the network must be an absolute path (it is opened without
  // following a link put in its place).
  if (!file.empty() && !platform::isAbsolutePath(file)) {
    srvTrace(kTraceError, "GdRpcOtherDispatch: trace file [%s] refused: not an absolute path", file);
    return err::kInvalidParameter;
  }
  // An empty name is handed over as a null pointer and not as an empty string. It has also skipped
  // the path check above, which applies to names that were given.
  return booleanStatus(platform::VgTraceSetCfgA(frame.read<DWORD>(0), frame.read<DWORD>(4),
                                                frame.read<DWORD>(8),
                                                file.empty() ? nullptr : file.c_str()));
}

// ---- Service account and connection tests ---------------------------------------------------------

DWORD setServiceAccount(const RequestFrame& frame, bool enciphered) {
  // The user field is 37 characters, 74 bytes, so the password starts at 74. Both are copied into
  // zero-filled buffers of 260 characters, the size the account call takes.
  std::vector<WCHAR> user = buffered(wideField(frame, 0, 37), kPasswordChars);
  // The enciphered form has a field of 128 characters; the other form may use up to 259, one less
  // than the buffer, to leave room for the terminator.
  std::u16string plain = enciphered ? decipheredField(frame, 74, 128)
                                    : wideField(frame, 74, kPasswordChars - 1);
  std::vector<WCHAR> password = buffered(plain, kPasswordChars);
  // The password now lives in `password`, so this copy is wiped before the call and the other one
  // right after it.
  wipe(plain);
  const DWORD result = DUDU_SetSvcImpersonateUser(user.data(), password.data());
  wipe(password);
  srvTrace(result == 0 ? kTraceInfo : kTraceError, "DUDU_SetSvcImpersonateUser(%s) = %u",
           std::u16string(user.data()), result);
  return result;
}

using NetTestConnection = DWORD (*)(const WCHAR* server, const WCHAR* path, const WCHAR* user,
                                    const WCHAR* password);

// Tests whether the given user can reach this server's home folder path on `machine`, with the
// service account as the calling identity. The machine name takes 96 bytes, the two bytes at 96
// are not read, the user starts at 98 and 98 + 74 = 172 starts the password.
DWORD testConnection(const RequestFrame& frame, bool enciphered) {
  const std::u16string machine = wideField(frame, 0, 48);
  const std::u16string user = wideField(frame, 98, 37);
  std::u16string password = enciphered ? decipheredField(frame, 172, 128)
                                       : wideField(frame, 172, 128);
  auto home = homeFolderWide();
  if (!home) {
    wipe(password);
    return home.code();
  }
  // Drives are mount points here: the home folder is the path to test, whatever letter came.
  const std::u16string path = *home;
  // The test is looked up by name at run time, so a common library without it gives a clear result
  // here. The lookup comes before the impersonation, which means that this exit has no identity to
  // restore.
  auto test = commonLibrary().find<NetTestConnection>("DUDU_NetTestConnection");
  if (!test) {
    wipe(password);
    srvTrace(kTraceError, "GdRpcOtherDispatch: connection tests are not available here");
    return err::kCallNotImplemented;
  }
  if (const DWORD impersonated = DUDU_SvcImpersonateUser(); impersonated != 0) {
    wipe(password);
    return impersonated;
  }
  // This call runs under the service account. Reverting directly after it, before the result is
  // looked at, gives success and failure the same way back to the service's own identity.
  const DWORD result = (*test)(machine.c_str(), path.c_str(), user.c_str(), password.c_str());
  (void)DUDU_SvcRevertToSelf();
  wipe(password);
  srvTrace(result == 0 ? kTraceInfo : kTraceError, "DUDU_NetTestConnection(%s) = %u", machine,
           result);
  return result;
}

// ---- Task synchronisation ---------------------------------------------------------------------------

DWORD syncTasks(RequestFrame& frame) {
  // Brings the task list of this server in line with the client's. The request holds a count and
  // that many task names. Each local task whose name is listed is struck off the list, and each
  // one that is not listed is deleted here. What remains in the list goes back as the names the
  // client has and this server lacks.
  srvTrace(kTraceInfo, "> GdRpcOtherDispatch: RPCFN_SYNC_TASK");
  DWORD local = 0;
  // With no local tasks there is nothing to delete or strike off, so the client's list stays as it
  // came. A failed count is treated the same way.
  if (engineStatus(VG_ENGINE_EXPORT(ENG_GetTaskListNumbers), &local) != 0 || local == 0) return 0;
  std::vector<common::structTaskHeader> headers;
  try {
    // The size comes from the engine, so a failed allocation is turned into a result code and does
    // not leave the handler as an exception.
    headers.resize(local);
  } catch (const std::bad_alloc&) {
    return err::kOutOfMemory;
  }
  if (const DWORD got = engineStatus(VG_ENGINE_EXPORT(ENG_GetTaskList), headers.data(), local);
      got != 0) {
    return got;
  }
  // The count is checked before it is used as an index. It must not pass 10000, and the 4-byte
  // count plus 96 bytes for each name must fit the client's reply area; two names, for example,
  // need 4 + 192 = 196 bytes.
  DWORD n = frame.read<DWORD>(0);
  if (frame.replySize() == 0 || n > kMaxSyncTasks ||
      4 + std::uint64_t{n} * kTaskNameBytes > frame.replySize()) {
    return 0xFFFFFFFFu;
  }
  BYTE* list = frame.reply(4 + std::size_t{n} * kTaskNameBytes) + 4;
  // Returns a copy and not a view, because the slots are overwritten while the names are still
  // being used.
  auto nameAt = [&](DWORD i) {
    return std::u16string(platform::fieldText(std::span<const char16_t>(
        reinterpret_cast<const char16_t*>(list + std::size_t{i} * kTaskNameBytes), kTaskNameChars)));
  };
  // With local tasks A and C and a client list of A, B, D, task A matches slot 0: D moves there
  // and the count falls to 2. C is not found and is deleted here. The client gets back 2 names, D
  // and B, so the order of the list is not kept.
  for (const auto& header : headers) {
    // The task name is the first field of the header, so the header's address is also that of the
    // name.
    const std::u16string name(platform::fieldText(
        std::span<const char16_t>(reinterpret_cast<const char16_t*>(&header), kTaskNameChars)));
    bool known = false;
    for (DWORD i = 0; i < n; ++i) {
      if (platform::compareNoCase(name, nameAt(i)) != 0) continue;
      known = true;
      BYTE* entry = list + std::size_t{i} * kTaskNameBytes;
      BYTE* last = list + std::size_t{n - 1} * kTaskNameBytes;
      // The slot is zeroed before the last name is moved in, so a shorter name is not followed by
      // the rest of the longer one.
      std::fill_n(entry, kTaskNameBytes, BYTE{0});
      // When the match is the last entry itself, there is nothing to move and zeroing the slot is
      // enough.
      if (i != n - 1) {
        const std::u16string moved = nameAt(n - 1);
        std::memcpy(entry, moved.data(), 2 * std::min<std::size_t>(moved.size(), kTaskNameChars - 1));
        std::fill_n(last, kTaskNameBytes, BYTE{0});
      }
      // Cannot go below zero: the loop body runs only while i < n, so n is at least 1 here.
      --n;
      // One local task strikes off one entry. The loop has to end here anyway, since the slot at i
      // now holds a name that has not been compared.
      break;
    }
    if (!known) {
      // A task that cannot be deleted is traced, and the remaining tasks are still handled.
      const DWORD deleted = engineStatus(VG_ENGINE_EXPORT(ENG_DeleteTask), &header);
      srvTrace(deleted == 0 ? kTraceInfo : kTraceError, "RPCFN_SYNC_TASK: ENG_DeleteTask(%s) = %u",
               name, deleted);
    }
  }
  // The new count tells the client how many of the leading slots are valid; the slots struck off
  // behind them were zeroed above.
  frame.put<DWORD>(0, n);
  return 0;
}

// ---- Filers ---------------------------------------------------------------------------------------

// The filer record of the request, its texts terminated within their fields.
engine::structFilerInfo filerRecord(const RequestFrame& frame) {
  engine::structFilerInfo filer{};
  for (std::size_t i = 0; i < kFilerBytes; ++i)
    reinterpret_cast<BYTE*>(&filer)[i] = frame.read<BYTE>(i);
  filer.wszFilerName[std::size(filer.wszFilerName) - 1] = 0;
  filer.wszLogonDomain[std::size(filer.wszLogonDomain) - 1] = 0;
  filer.wszLogonUser[std::size(filer.wszLogonUser) - 1] = 0;
  filer.wszLogonPassword[std::size(filer.wszLogonPassword) - 1] = 0;
  return filer;
}

DWORD getFilerInfo(RequestFrame& frame) {
  engine::structFilerInfo filer{};
  const DWORD result = engineStatus(VG_ENGINE_EXPORT(ENG_GetFilerInfo), &filer);
  srvTrace(kTraceInfo, "!!! CALL ENG_GetFilerInfo() return [%d]", result);
  if (result == 0) std::memcpy(frame.reply(kFilerBytes), &filer, kFilerBytes);
  // The record includes the logon password, so the local copy is zeroed after use, whether the
  // call succeeded or not.
  std::memset(&filer, 0, sizeof filer);
  return result;
}

// Shared by the requests that hand one filer record to the engine: set, add, remove and change
// logon. The engine sees a local copy with terminated texts, and that copy is zeroed afterwards
// because it contains the logon password.
DWORD filerRecordCall(RequestFrame& frame,
                      const Expected<DWORD (*)(const engine::structFilerInfo*)>& fn) {
  engine::structFilerInfo filer = filerRecord(frame);
  const DWORD result = engineStatus(fn, &filer);
  std::memset(&filer, 0, sizeof filer);
  return result;
}

// Shared by the requests that answer with a single number. When the engine call fails, nothing is
// stored in the reply and the result code alone tells why.
DWORD wordOut(RequestFrame& frame, const Expected<DWORD (*)(DWORD*)>& fn) {
  DWORD value = 0;
  const DWORD result = engineStatus(fn, &value);
  if (result == 0) frame.put<DWORD>(0, value);
  return result;
}

DWORD getFilerStatus(RequestFrame& frame) {
  const std::u16string name = frame.wideText(0, 257);
  DWORD status = 0;
  const DWORD result = engineStatus(VG_ENGINE_EXPORT(ENG_GetFilerStatus), name.c_str(), &status);
  if (result == 0) {
    // The reply must be sized to the full 520 bytes before the status is put at 516, behind the
    // name field.
    frame.reply(kFilerStatusBytes);
    frame.put<DWORD>(516, status);
  }
  return result;
}

// Returns the filer records as an array that fills the reply from its start. The count is asked
// first and then passed on as the capacity of the array; a count of zero ends the call with result
// 0.
DWORD getAllFilers(RequestFrame& frame) {
  DWORD count = 0;
  if (const DWORD counted = engineStatus(VG_ENGINE_EXPORT(ENG_GetFilerCount), &count);
      counted != 0 || count == 0) {
    return counted;
  }
  // Checked in 64 bits and before the allocation, so a very large count is refused without asking
  // for the memory.
  if (std::uint64_t{count} * kFilerBytes > kMaxRequestBytes) return err::kOutOfMemory;
  std::vector<engine::structFilerInfo> filers;
  try {
    filers.resize(count);
  } catch (const std::bad_alloc&) {
    return err::kOutOfMemory;
  }
  const DWORD result = engineStatus(VG_ENGINE_EXPORT(ENG_GetFilerInfo2), filers.data(), count);
  if (result == 0) {
    // Sends whole records only: if the client has room for two and a half, it gets two. The result
    // code does not show that some were left out.
    const std::size_t whole = std::min<std::size_t>(count, frame.replySize() / kFilerBytes);
    std::memcpy(frame.reply(whole * kFilerBytes), filers.data(), whole * kFilerBytes);
  }
  // Each record may contain a logon password, so the array is zeroed on failure as well.
  std::memset(filers.data(), 0, filers.size() * kFilerBytes);
  return result;
}

// The number of records is not sent but follows from the request size. The division drops an
// incomplete record at the end, so the copies below stay within the request.
DWORD setAllFilers(const RequestFrame& frame) {
  const std::size_t count = frame.request().size() / kFilerBytes;
  std::vector<engine::structFilerInfo> filers(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(&filers[i], frame.request().data() + i * kFilerBytes, kFilerBytes);
    // The texts come from the network and may fill their fields completely; the engine needs each
    // one to end inside its field.
    filers[i].wszFilerName[std::size(filers[i].wszFilerName) - 1] = 0;
    filers[i].wszLogonDomain[std::size(filers[i].wszLogonDomain) - 1] = 0;
    filers[i].wszLogonUser[std::size(filers[i].wszLogonUser) - 1] = 0;
    filers[i].wszLogonPassword[std::size(filers[i].wszLogonPassword) - 1] = 0;
  }
  const DWORD result = engineStatus(VG_ENGINE_EXPORT(ENG_SetFilerInfo2), filers.data(),
                                    static_cast<DWORD>(count));
  // An empty vector may return a null pointer from data(), which must not be passed to memset.
  if (!filers.empty()) std::memset(filers.data(), 0, filers.size() * kFilerBytes);
  return result;
}

// The same record is input and output: it goes to the engine with the client's host name and comes
// back as the engine left it. The reply is written on success only.
DWORD getHostIpList(RequestFrame& frame) {
  engine::HostIPList list{};
  for (std::size_t i = 0; i < kHostIpListBytes; ++i)
    reinterpret_cast<BYTE*>(&list)[i] = frame.read<BYTE>(i);
  list.wszHostName[std::size(list.wszHostName) - 1] = 0;
  const DWORD result = engineStatus(VG_ENGINE_EXPORT(ENG_GetHostIPList), &list);
  if (result == 0) std::memcpy(frame.reply(kHostIpListBytes), &list, kHostIpListBytes);
  return result;
}

// The engine writes straight into the frame, at 4, 8 and from 16 on, and its result is stored at
// 12. The handler then works out how much of that area goes back to the client.
DWORD getCModeFilerStatus(RequestFrame& frame) {
  const DWORD size = frame.read<DWORD>(0);
  // The output area starts at 16: the size the client names must lie within what it sent.
  const std::size_t sent = frame.request().size();
  // The first test must come first, because sent - 16 would wrap for a shorter request. With 116
  // bytes sent, the client may name a size of up to 100.
  if (sent < 16 || size > sent - 16) return err::kInvalidParameter;
  BYTE* scratch = frame.reply(std::max<std::size_t>(sent, 20));
  const DWORD result = engineStatus(VG_ENGINE_EXPORT(ENG_GetCModeFilerStatus), size, scratch + 4,
                                    reinterpret_cast<DWORD*>(scratch + 8), scratch + 16);
  // Stored before the result is examined, so the word at 12 is set for failures too.
  frame.put<DWORD>(12, result);
  // A buffer overflow result is handled like success: the output words still go back along with
  // the code.
  if (result != 0 && result != err::kBufferOverflow) {
    // Only the request bytes go back as they came.
    return result;
  }
  // A size of 100 keeps 120 bytes, or fewer if the client's reply area is smaller. The sum is
  // formed as size_t, so a size near the 32-bit limit does not wrap on a 64-bit build.
  const std::size_t kept = std::min<std::size_t>(std::size_t{size} + 20, frame.replySize());
  BYTE* reply = frame.reply(kept);
  if (frame.replySize() > kept) std::fill(reply + kept, reply + frame.replySize(), BYTE{0});
  return result;
}

// ---- Names and denied clients ----------------------------------------------------------------------

// Records the name, whether it is an address, and the identity the information server gave.
DWORD setComputerName(RequestFrame& frame) {
  std::string name;
  // Stops at the terminator or after 51 characters, so a field without a terminator is not read
  // past its end.
  for (std::size_t i = 0; i < kNameBytes - 1; ++i) {
    const char c = frame.read<char>(kNameOffset + i);
    if (c == 0) break;
    name.push_back(c);
  }
  srvTrace(kTraceInfo, "GdRpcOtherDispatch: RPCFN_SetComputerName: ServerName='%s'", name);
  const std::u16string wide = platform::toUtf16(name);
  auto service = detail::openHomeKey(detail::kHomeKeyVglrService);
  if (!service) return service.code();
  // All 16 bytes of the identity are kept.
  BYTE id[kNsIdBytes];
  // The identity lies between the flag at 0 and the name at 20. It is copied out as raw bytes,
  // since it may contain zeros that would end a text.
  std::memcpy(id, frame.reply(4 + kNsIdBytes) + 4, kNsIdBytes);
  Status written = service->setString(std::u16string_view(u"ComputerName"), wide);
  // Each value is written only if the one before it succeeded, so the code returned is that of the
  // first failure; values already written stay. Any non-zero flag is stored as 1.
  if (written)
    written = service->setDword(std::u16string_view(u"UseIPName"), frame.read<DWORD>(0) ? 1 : 0);
  if (written) written = service->setBinary(u"NS_ID", id);
  return written.code();
}

// Does no blocking itself: it records the client named in the request, with its address at 0, name
// at 32 and command at 64, and returns the fixed refusal code.
DWORD denyClient(const RequestFrame& frame) {
  srvTrace(kTraceError,
           "GdRpcOtherDispatch: RPCFN_DenyInvalidRpcCln, RPC client[IP:%s, Name:%s CMD:%x] is denied!",
           frame.wideText(0, 16), frame.wideText(32, 16), frame.read<DWORD>(64));
  return kRpcInvalidNetAddress;
}

// Like denyClient(), but for an agent reported through a client. The agent name takes 49
// characters, so the other fields start at 98, 130 and 162, each 16 characters long.
DWORD denyAgentConnect(const RequestFrame& frame) {
  srvTrace(kTraceError,
           "GdRpcOtherDispatch: RPCFN_DenyAgentConnect, agent[Name:%s IP:%s] from RPC client[IP:%s, "
           "Name:%s] is denied!",
           frame.wideText(0, 49), frame.wideText(98, 16), frame.wideText(130, 16),
           frame.wideText(162, 16));
  return kRpcInvalidNetAddress;
}

}  // namespace

// The entry point of the group: maps the request code to its handler and returns the handler's
// result as the result of the request. Handlers take their input from the frame and leave their
// output in it, so requests that share a layout can share a handler.
DWORD administrationOperations(RequestFrame& frame) {
  switch (frame.code()) {
    case RPCFN_Uninstall:
      return uninstall();
    case RPCFN_RemoteSetup:
    case RPCFN_RemoteSetup2:
    case RPCFN_RemoteSetupEx:
      return remoteSetup(frame);
    case RPCFN_ENG_GetAllConfigFromOld:
      return readAllSettings(frame, false);
    case RPCFN_ENG_GetAllConfigFromOldEx:
      return readAllSettings(frame, true);
    case RPCFN_ENG_SetAllConfigToNew:
      return writeAllSettings(frame, false);
    case RPCFN_ENG_SetAllConfigToNewEx:
      return writeAllSettings(frame, true);
    // The functions that fill the information records return no status, so these requests report
    // 0.
    case RPCFN_GetServerInfo:
      fillServerInfoRecord(replyRecord<protocol::ServerInfoRecord>(frame));
      return 0;
    case RPCFN_GetServerInfoEx:
      fillServerInfoRecordEx(replyRecord<protocol::ServerInfoRecordEx>(frame));
      return 0;
    case RPCFN_GetServerStatus:
      fillServerStatusRecord(replyRecord<protocol::ServerStatusRecord>(frame));
      return 0;
    case RPCFN_GetLegacyServerInfo:
      fillLegacyServerRecord(replyRecord<protocol::LegacyServerRecord>(frame));
      return 0;
    case RPCFN_PatchWave:
      return update(frame);
    case RPCFN_PatchWaveRollback:
      return rollback(frame);
    case RPCFN_GetAgentName: {
      // The name is written directly into the reply. At least 2 bytes are reserved, room for one
      // wide terminator, even when the client offers none, while the call is still told the
      // client's real size.
      DWORD size = frame.replySize();
      return DUDU_GetAgentName(reinterpret_cast<WCHAR*>(frame.reply(std::max<DWORD>(size, 2))),
                               &size);
    }
    case RPCFN_GetTraceConfig:
      return getTraceSettings(frame);
    case RPCFN_SetTraceConfig:
      return setTraceSettings(frame);
    case RPCFN_GetRollbackInfo:
      return rollbackInformation(frame);
    case RPCFN_SetServiceAccount:
      return setServiceAccount(frame, false);
    case RPCFN_SetServiceAccountEx:
      return setServiceAccount(frame, true);
    case RPCFN_TestConnection:
      return testConnection(frame, false);
    case RPCFN_TestConnectionEx:
      return testConnection(frame, true);
    case RPCFN_SYNC_TASK:
      return syncTasks(frame);
    case RPCFN_HotFix:
      return hotFix();
    case RPCFN_GetFilerInfo:
      return getFilerInfo(frame);
    case RPCFN_SetFilerInfo:
      return filerRecordCall(frame, VG_ENGINE_EXPORT(ENG_SetFilerInfo));
    case RPCFN_CheckServiceAccount:
      return DUDU_SvcCheckImpersonateUser();
    case RPCFN_GetOEMType:
      return wordOut(frame, VG_ENGINE_EXPORT(ENG_GetOEMType));
    case RPCFN_GetFilerCount:
      return wordOut(frame, VG_ENGINE_EXPORT(ENG_GetFilerCount));
    case RPCFN_GetFilerStatus:
      return getFilerStatus(frame);
    case RPCFN_ChangeFilerLogonInfo:
      return filerRecordCall(frame, VG_ENGINE_EXPORT(ENG_ChangeFilerLogonInfo));
    case RPCFN_AddFiler:
      return filerRecordCall(frame, VG_ENGINE_EXPORT(ENG_AddFiler));
    case RPCFN_RemoveFiler:
      return filerRecordCall(frame, VG_ENGINE_EXPORT(ENG_RemoveFiler));
    case RPCFN_GetAllFilerInfo:
      return getAllFilers(frame);
    case RPCFN_SetAllFilerInfo:
      return setAllFilers(frame);
    case RPCFN_GetFilerCfg:
      return wordOut(frame, VG_ENGINE_EXPORT(ENG_GetFilerCfg));
    // The engine takes the setting by address, so the word is first copied out of the request into
    // a local.
    case RPCFN_SetFilerCfg: {
      const DWORD flag = frame.read<DWORD>(0);
      return engineStatus(VG_ENGINE_EXPORT(ENG_SetFilerCfg), &flag);
    }
    case RPCFN_GetFQDNSupport:
      return wordOut(frame, VG_ENGINE_EXPORT(ENG_GetFQDNSupport));
    case RPCFN_GetHostIPList:
      return getHostIpList(frame);
    case RPCFN_GetCModeFilerStatus:
      return getCModeFilerStatus(frame);
    case RPCFN_SetComputerName:
      return setComputerName(frame);
    case RPCFN_DenyInvalidRpcCln:
      return denyClient(frame);
    case RPCFN_DenyAgentConnect:
      return denyAgentConnect(frame);
    // Codes that no handler covers get a definite "not supported" answer.
    default:
      return err::kRpcCannotSupport;
  }
}

}  // namespace vg::rpc
