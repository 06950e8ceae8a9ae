// Filers: the connection to their IPC$ share (the shim: a logon check of its account), the
// registration of this scanner, the engine's administration calls, and the status thread that
// watches every filer.
#include <cstdio>

#include "common/gdcommon/gdcommon.h"
#include "filer/addresses.h"
#include "filer/bridge.h"
#include "filer/detail/filer_trace.h"
#include "filer/detail/neighbour_calls.h"
#include "filer/detail/settings_keys.h"
#include "filer/filer_list.h"
#include "filer/rpc_endpoints.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/identity/identity.h"
#include "platform/smb/share_connections.h"

namespace vg::filer {
namespace {

// Connects filers to their share, registers the scanner with them over RPC, keeps the registration
// alive by pings, and undoes it on removal or at the end. StartRpcClient must run before
// AddConnectionAndRegister, because registering needs the filer's binding; on the way back
// UnregisterAndCancelConnection comes before StopRpcClient for the same reason. The flags
// connected, m_fFilerOnLine and m_fScannerRegistered carry the state from the administration calls
// to the ping thread, which decides from them whether to connect, to register or to raise an
// event. The filer list is changed under its lock, and the stored settings are written after that
// lock is released.
constexpr DWORD kEventConnectFailed = 0xC00400D5;
constexpr DWORD kEventAccessDenied = 0xC00400D6;
constexpr DWORD kEventNoMemory = 0xC00400D7;
constexpr DWORD kEventAlreadyRegistered = 0xC00400D8;
constexpr DWORD kEventRegistered = 0x400400D9;
constexpr DWORD kEventRemoved = 0x400400E0;
constexpr DWORD kEventConnected = 0x400700E1;
constexpr DWORD kEventDisconnected = 0x800700E2;
constexpr DWORD kCategoryFilerLink = 256;

// Kept as LONG because the VS_ calls return LONG; the bits survive the cast to DWORD with which
// RegisterWithFiler returns them.
constexpr LONG kInvalidParameterStatus = static_cast<LONG>(0xC000000D);
constexpr LONG kDuplicateRegistration = static_cast<LONG>(0xC00000BD);
constexpr DWORD kAccessDenied = 5;
constexpr DWORD kNotEnoughMemory = 8;
constexpr DWORD kServerUnavailable = 1722;
constexpr DWORD kPipeNotConnected = 233;
constexpr DWORD kRpcCallFailed = 1726;
constexpr DWORD kRpcServerTooBusy = 1721;
constexpr DWORD kNoNetwork = 1222;
constexpr DWORD kBusy = 170;
constexpr int kRegisterAttempts = 3;
constexpr DWORD kRegisterRetryMs = 3000;
constexpr DWORD kConnectRetryMs = 5000;
constexpr DWORD kPingIntervalMs = 30000;
constexpr std::size_t kMaxFilers = 32766;
constexpr char16_t kVendorName[] = u"NorvaleSoft";

std::u16string number(long long value) {
  return platform::toUtf16(std::to_string(value));
}

// The shim is known by its name alone. This test selects the logon check instead of a share
// connection, and the shim's own registration call.
bool isShim(const CFiler& filer) {
  return filer.m_szFilerName == kShimName;
}

void filerEvent(DWORD eventId, const CFiler& filer, const std::u16string* remark = nullptr) {
  addEventRecord(eventId, filer.m_szFilerName.c_str(), remark ? remark->c_str() : nullptr,
                 nullptr, kTrue);
}

// Writes the event record and then tells the neighbour, if it supplied a callback; without one
// only the trace shows 0. Callers test m_fScannerRegistered first, so that an event stands for a
// filer gained or lost.
void connectEvent(const CFiler& filer, bool connected) {
  addEventRecord(connected ? kEventConnected : kEventDisconnected, filer.m_szFilerName.c_str(),
                 nullptr, nullptr, IsNeedNotifyNT_EventLog(kCategoryFilerLink));
  const NeighbourCalls calls = neighbourCalls();
  const auto raise = connected ? calls.filerConnect : calls.filerDisconnect;
  const BOOL raised = raise ? raise(filer.m_szFilerName.c_str()) : kFalse;
  filerTrace(connected ? "Filer [%s] connect notification [%d]"
                       : "Filer [%s] disconnect notification [%d]",
             filer.m_szFilerName, raised);
}

// The IPC$ connection (then C$), or the shim's logon check: 0 or the error.
DWORD AddConnection(CFiler& filer, const platform::StopEvent& quit) {
  if (isShim(filer)) {
    auto token = platform::logonUser(platform::toUtf8(filer.user), platform::toUtf8(filer.domain),
                                     platform::toUtf8(filer.password),
                                     platform::LogonType::Interactive);
    // The token itself is not kept: that the logon succeeded is all that counts for the shim.
    if (!token) {
      filerTraceError("AddConnection(%s): LogonUser [%d]", filer.m_szFilerName, token.code());
      return token.code();
    }
    return 0;
  }
  DWORD result = 0;
  // Without logon data the process's own connection to the filer serves, if it has one.
  const platform::shares::Credentials credentials{filer.logonName, filer.password};
  const platform::shares::Credentials* logon = filer.logonName.empty() ? nullptr : &credentials;
  // C$ is tried only after IPC$ failed, and the error returned is that of the last share tried.
  for (const char16_t* share : {u"IPC$", u"C$"}) {
    if (quit.isSet()) break;
    const std::u16string remote = u"\\\\" + filer.m_szFilerName + u"\\" + share;
    result = platform::shares::addConnection(remote, logon);
    filerTrace("AddConnection(%s, %s) [%d]", remote, filer.logonName, result);
    if (result == 0) {
      // Remembered because cancelConnection later has to name the share that was really connected,
      // which may be either of the two.
      filer.remoteName = remote;
      break;
    }
  }
  return result;
}

// The texts of an export's arguments; false for a missing one.
bool given(std::initializer_list<const WCHAR*> texts) {
  // Only null pointers are refused; empty texts pass.
  for (const WCHAR* text : texts)
    if (text == nullptr) return false;
  return true;
}

}  // namespace

LONG Bridge::ScannerUpdated(CFiler& filer) {
  auto binding = filer.currentBinding();
  if (!binding) return static_cast<LONG>(err::kRpcInvalidBinding);
  const auto version = neighbourCalls().patternVersion;
  const DWORD p = version ? version() : 0;
  // The version packs two numbers as major * 100000 + minor: 1234567 is sent as 12 and 34567.
  // Without a version callback both are 0.
  filerTrace("MajarVersion is [%d], MinorVersion is [%d]", p / 100000, p % 100000);
  return VS_ScannerUpdated(*binding, filer.m_szFilerName, p / 100000, p % 100000);
}

// Makes up to three attempts and leaves the outcome in the filer's flags as well as in the result.
// The initial error stands when there is no binding or when quit is already set, so neither case
// looks like a success.
DWORD Bridge::RegisterWithFiler(CFiler& filer) {
  auto binding = filer.currentBinding();
  LONG result = static_cast<LONG>(err::kRpcInvalidBinding);
  for (int attempt = 0; attempt < kRegisterAttempts && !m_quit->isSet(); ++attempt) {
    if (!binding) break;
    if (!isShim(filer)) {
      result = VS_Registration(*binding, filer.m_szFilerName, kScanTypeSevenMode, m_scannerName);
      filerTrace("Call VS_Registration(%d, %s) returned [%x]", kScanTypeSevenMode, m_scannerName,
                 result);
      DWORD type = kScanTypeSevenMode;
      // A filer that refuses the scan type as an invalid parameter is asked again with the older
      // one within the same attempt. The type it accepted is stored in m_nFilerScanType.
      if (result == kInvalidParameterStatus) {
        result = VS_Registration(*binding, filer.m_szFilerName, kScanTypeSevenModeOld,
                                 m_scannerName);
        type = kScanTypeSevenModeOld;
      }
      if (result == 0) {
        filer.m_nFilerScanType = type;
        filer.m_fFilerOnLine = 1;
        filerRegistered(false);
        break;
      }
    } else {
      const auto version = neighbourCalls().patternVersion;
      const DWORD p = version ? version() : 0;
      char16_t text[50] = {};
      // The vendor name and the version are joined by character 31. With version 1234567 the part
      // after it reads "12.34567".
      const std::u16string composed = std::u16string(kVendorName) + char16_t{31} +
                                      number(p / 100000) + u"." + number(p % 100000);
      platform::copyToField(std::span<char16_t>(text), composed);
      filerTrace("VendorAndPatternVersionStr [%s]", std::u16string_view(text));
      result = VS_ShimRegistration(*binding, filer.m_szFilerName, kScanTypeClusterMode, 9, text);
      if (result == 0) {
        filer.m_nFilerScanType = kScanTypeClusterMode;
        filer.m_fFilerOnLine = 1;
        // Set here because the return below skips the common assignment after the loop.
        filer.m_fScannerRegistered = 1;
        filerRegistered(true);
        filerTrace("Register shim success, FilerScanType is [%d]\n", filer.m_nFilerScanType);
        return 0;
      }
    }
    // Both errors show that the filer answered, so it is marked on-line and the attempts end. With
    // the registered flag at 0, the next successful ping tries to register again.
    if (result == static_cast<LONG>(kAccessDenied) || result == static_cast<LONG>(kNotEnoughMemory)) {
      filer.m_fFilerOnLine = 1;
      filerTraceError(result == static_cast<LONG>(kAccessDenied) ? "ERROR_ACCESS_DENIED!!!"
                                                                  : "ERROR_NOT_ENOUGH_MEMORY");
      break;
    }
    if (result == kDuplicateRegistration) {
      // The filer holds an earlier registration of this scanner: it is asked to drop it first.
      const LONG dropped = VS_ShutdownRQ(*binding, filer.m_szFilerName);
      filerTrace("Call VS_ShutdownRQ() returned [%x]", dropped);
      filer.m_fFilerOnLine = 0;
    }
    // There is no pause after the last attempt, so the pauses add up to 6 seconds at most. A quit
    // request ends the pause and the loop.
    if (attempt + 1 < kRegisterAttempts && m_quit->waitFor(kRegisterRetryMs)) break;
  }
  filer.m_fScannerRegistered = result == 0 ? 1 : 0;
  filerTrace("RegisterWithFiler filer %s,pFilerOnLine %d, pScannerRegistered %d)",
             filer.m_szFilerName, filer.m_fFilerOnLine, filer.m_fScannerRegistered);
  return static_cast<DWORD>(result);
}

// Makes the connection first and registers over it. A filer already connected returns 0 at once
// without being registered again, so callers that want a new registration must call
// RegisterWithFiler or cancel the connection first.
DWORD Bridge::AddConnectionAndRegister(CFiler& filer, bool impersonationAllowed) {
  if (filer.connected != 0) return 0;
  if (impersonationAllowed) {
    auto engine = openEngineKey();
    // The ping thread allows impersonation, while addFiler and changeFilerLogon pass false. A
    // failed impersonation is only traced and the connection is tried all the same.
    if (engine && engine->dwordValue(u"FilerRpcNeedImpersonate").valueOr(0) != 0) {
      const DWORD impersonated = DUDU_SvcImpersonateUser();
      filerTrace("AddConnectionAndRegister(): DUDU_SvcImpersonateUser()=[%d]", impersonated);
    }
  }
  const DWORD connected = AddConnection(filer, *m_quit);
  if (connected != 0) {
    // The error goes into the event text in brackets: error 53 gives "(53)".
    const std::u16string remark = u"(" + number(connected) + u")";
    filerEvent(kEventConnectFailed, filer, &remark);
    return connected;
  }
  // Set before the registration, so that after a failed one UnregisterAndCancelConnection still
  // cancels the share, and the pings repeat only the registration.
  filer.connected = 1;
  const DWORD result = RegisterWithFiler(filer);
  switch (result) {
    case 0: filerEvent(kEventRegistered, filer); break;
    case kAccessDenied: filerEvent(kEventAccessDenied, filer); break;
    case kNotEnoughMemory: filerEvent(kEventNoMemory, filer); break;
    case static_cast<DWORD>(kDuplicateRegistration): filerEvent(kEventAlreadyRegistered, filer); break;
    default: break;
  }
  const DWORD previous = m_previousPattern.load();
  // A filer that registers after a pattern change is told of it here, since notifyForUpdate skips
  // unregistered filers. With 1234500 before and 1234600 in use the call is made; with no earlier
  // pattern, or a newer one, it is not.
  if (result == 0 && previous != 0 && previous < m_patternInUse.load()) (void)ScannerUpdated(filer);
  return result;
}

// Takes back the registration and then the connection, each only if the flags say it exists; with
// neither, the result is 0. For an ordinary connected filer the result of the cancellation
// replaces that of the shutdown call, so a filer that no longer answers can still be removed.
DWORD Bridge::UnregisterAndCancelConnection(CFiler& filer) {
  DWORD result = 0;
  if (filer.m_fFilerOnLine != 0 && filer.m_fScannerRegistered != 0) {
    std::lock_guard guard(m_registrationLock);
    auto binding = filer.currentBinding();
    LONG shut = binding ? VS_ShutdownRQ(*binding, filer.m_szFilerName)
                        : static_cast<LONG>(err::kRpcInvalidBinding);
    filerTrace("Notify filer [%s] of scanner shutdown [%d]", filer.m_szFilerName, shut);
    // A shim that is not running has no registration left to drop, so an unavailable server counts
    // as success.
    if (isShim(filer) && shut == static_cast<LONG>(kServerUnavailable)) shut = 0;
    // Cleared whatever the shutdown call returned.
    filer.m_fScannerRegistered = 0;
    result = static_cast<DWORD>(shut);
  }
  if (filer.connected != 0) {
    if (isShim(filer)) {
      filer.connected = 0;
    } else {
      const DWORD cancelled = platform::shares::cancelConnection(filer.remoteName);
      filerTrace("CancelConnection(%s) [%d]", filer.remoteName, cancelled);
      // After a failed cancellation the flag stays set, so a later call can try again.
      if (cancelled == 0) filer.connected = 0;
      result = cancelled;
    }
  }
  return result;
}

DWORD Bridge::addFiler(const WCHAR* name, const WCHAR* domain, const WCHAR* user,
                       const WCHAR* password) {
  // The texts are copied into strings below, which a null pointer would break.
  if (!given({name, domain, user, password})) {
    filerTraceError("ADD_FILER() - Invalid parameter");
    return err::kInvalidParameter;
  }
  const std::u16string filerName(name);
  // Resolved before the list lock is taken, so a slow forward lookup does not hold up other users
  // of the list.
  FilerAddresses addresses = GetFilerIPAddress(filerName, kMaxExtraAddresses, true);
  filerTrace("AddFiler [%s] [%s]", filerName, addresses.address);
  if (addresses.address.empty()) {
    filerTraceError("Name resolution of filer [%s] failed", filerName);
    return 51;
  }
  const int special = CheckSpecialIPAddress(platform::toUtf8(addresses.address));
  if (special != 0) {
    filerTraceError("CheckSpecialIPAddress(%s) [%d]", addresses.address, special);
    return 51;
  }
  FilerList& list = g_FilerList();
  std::unique_lock guard(list.lock());
  const std::u16string host = GetFilerHostName(filerName);
  // Checked by address and by key, so a filer already listed is found when it is added again under
  // its other form. An empty key is not looked up.
  if (list.GetFilerByName(addresses.address.c_str(), true) ||
      (!host.empty() && list.GetFilerByName(host.c_str(), true))) {
    filerTraceError("Filer [%s] exists in FilerList", filerName);
    return 52;
  }
  if (list.size() > kMaxFilers) return 164;
  auto made = std::make_unique<CFiler>(filerName);
  CFiler* filer = made.get();
  filer->domain = domain;
  filer->user = user;
  filer->password = password;
  filer->m_szFilerIPAddress = addresses.address;
  filer->m_szFilerIP2 = std::move(addresses.extra);
  // The key is copied because the rollback needs it for list.remove. After add() the list owns the
  // object, and `filer` is used only while the lock is held.
  const std::u16string key = filer->listKey;
  list.add(std::move(made));
  ComposeLogonName(*filer);
  (void)StartRpcClient(*filer);
  const DWORD result = AddConnectionAndRegister(*filer, false);
  // Rollback: the registration is dropped while the binding still exists, then pending completions
  // are cleared and the RPC client is stopped. Only after that does the object leave the list and
  // become eligible for cleanup.
  if (result != 0) {
    (void)UnregisterAndCancelConnection(*filer);
    filer->completions.clear();
    filer->requestQuit();
    (void)StopRpcClient(*filer);
    list.remove(key);
    list.GarbageCollectorCleanup();
    filerTraceError("Add filer [%s] failed [%d]", filerName, result);
    return result;
  }
  guard.unlock();
  auto filers = openFilersKey();
  if (!filers) return filers.code();
  auto subkey = filers->createSubkey(filerName);
  if (!subkey) {
    filerTraceError("ERROR: RegCreateKeyEx() failed [%d]", subkey.code());
    return subkey.code();
  }
  if (Status written = subkey->key.setString(u"Data1", domain); !written) return written.code();
  (void)subkey->key.setString(u"Data2", user);
  if (Status written = subkey->key.setString(u"Data3", password); !written) return written.code();
  filerTrace("Add filer [%s] OK", filerName);
  return 0;
}

DWORD Bridge::removeFiler(const WCHAR* name) {
  if (name == nullptr) {
    filerTraceError("REMOVE_FILER() - Invalid parameter");
    return err::kInvalidParameter;
  }
  const std::u16string filerName(name);
  FilerList& list = g_FilerList();
  std::unique_lock guard(list.lock());
  CFiler* filer = list.filerNamed(name);
  if (filer == nullptr) {
    filerTraceError("Filer [%s] doesn't exist in FilerList", filerName);
    return static_cast<DWORD>(-1);
  }
  // Must come before StopRpcClient, because the shutdown call goes over the filer's binding.
  DWORD result = UnregisterAndCancelConnection(*filer);
  filer->completions.clear();
  filer->requestQuit();
  (void)StopRpcClient(*filer);
  if (result == 0) {
    // A copy, because the key is still traced after the object has left the list.
    const std::u16string key = filer->listKey;
    const std::size_t before = list.size();
    list.remove(key);
    // The size shows whether remove() found an entry. If the list key did not match, the
    // upper-cased name is tried before the removal is reported as failed.
    if (list.size() == before) list.remove(platform::toUpper(filerName));
    filerTrace("Remove filer [%s][%s] from FilerList. result[%d]", filerName, key, result);
    if (list.size() == before) {
      filerTraceError("Remove filer [%s] from FilerList failed", filerName);
      result = static_cast<DWORD>(-1);
    }
  }
  guard.unlock();
  // The stored settings are deleted only once the filer has left the list; after a failure they
  // stay.
  if (result == 0) {
    auto filers = openFilersKey();
    if (!filers) {
      filerTraceError("ERROR: RegOpenKeyEx() failed [%d]", filers.code());
      return filers.code();
    }
    if (Status deleted = filers->deleteSubkey(filerName); !deleted) {
      filerTraceError("ERROR: RegDeleteKey() failed [%d]", deleted.code());
      return deleted.code();
    }
    addEventRecord(kEventRemoved, filerName.c_str(), nullptr, nullptr, kTrue);
    filerTrace("Remove filer [%s] OK", filerName);
    return 0;
  }
  filerTraceError("Remove filer [%s] failed [%d]", filerName, result);
  return result;
}

// Takes the old connection down, swaps the logon data and connects anew, all under the list lock.
// The result is that of the connection; trouble with the stored settings is only traced.
DWORD Bridge::changeFilerLogon(const WCHAR* name, const WCHAR* domain, const WCHAR* user,
                               const WCHAR* password) {
  if (!given({name, domain, user, password})) {
    filerTraceError("CHANGE_FILER_LOGON_INFO() - Invalid parameter");
    return err::kInvalidParameter;
  }
  const std::u16string filerName(name);
  DWORD result = 0;
  {
    FilerList& list = g_FilerList();
    std::lock_guard guard(list.lock());
    CFiler* filer = list.filerNamed(name);
    if (filer == nullptr) {
      filerTraceError("Filer [%s] doesn't exist in FilerList", filerName);
      return static_cast<DWORD>(-1);
    }
    result = UnregisterAndCancelConnection(*filer);
    (void)StopRpcClient(*filer);
    // The new data is put in only after a clean disconnect. With the connected flag still set,
    // AddConnectionAndRegister would return 0 without trying the new logon.
    if (result == 0) {
      filer->domain = domain;
      filer->user = user;
      filer->password = password;
      ComposeLogonName(*filer);
      (void)StartRpcClient(*filer);
      result = AddConnectionAndRegister(*filer, false);
    }
  }
  // The new logon data is stored even when connecting with it failed.
  if (auto filers = openFilersKey()) {
    if (auto subkey = filers->createSubkey(filerName)) {
      if (Status written = subkey->key.setString(u"Data1", domain); written) {
        (void)subkey->key.setString(u"Data2", user);
        (void)subkey->key.setString(u"Data3", password);
      } else {
        filerTraceError("ERROR: RegSetValueEx() failed [%d]", written.code());
      }
    } else {
      filerTraceError("ERROR: RegCreateKeyEx() failed [%d]", subkey.code());
    }
  }
  if (result == 0) filerTrace("Change filer [%s] logon info OK", filerName);
  else filerTraceError("Change filer [%s] logon info failed [%d]", filerName, result);
  return result;
}

DWORD Bridge::filerStatus(const WCHAR* name, DWORD* status) {
  if (name == nullptr || status == nullptr) {
    filerTraceError("GetFilerStatus() - Invalid parameter");
    return err::kInvalidParameter;
  }
  FilerList& list = g_FilerList();
  std::lock_guard guard(list.lock());
  // An unlisted filer is no error of the call: it returns 0 and the status is -1. Otherwise the
  // status is the registered flag.
  CFiler* filer = list.GetFilerByName(name, false);
  *status = filer ? filer->m_fScannerRegistered : static_cast<DWORD>(-1);
  filerTrace("GetFilerStatus() : filer [%s]. FilerStatus=[%d]", std::u16string_view(name),
             static_cast<LONG>(*status));
  return 0;
}

DWORD Bridge::cModeFilerStatus(DWORD size, DWORD* firstWord, DWORD* length, BYTE* buffer) {
  if (firstWord == nullptr || length == nullptr || buffer == nullptr) return err::kInvalidParameter;
  std::shared_ptr<platform::rpc::RpcBinding> binding;
  {
    FilerList& list = g_FilerList();
    std::lock_guard guard(list.lock());
    CFiler* shim = list.GetFilerByName(kShimName, false);
    if (shim == nullptr) return static_cast<DWORD>(-1);
    // The shared pointer keeps the binding alive after the lock is released, so the remote call
    // below does not block the list, even if the shim is removed meanwhile.
    binding = shim->currentBinding();
  }
  if (!binding) return err::kRpcInvalidBinding;
  wire::ShimStatusOut out;
  const LONG result = VS_ShimStatus(*binding, kShimName, size, out);
  // On an error the caller's three outputs are left untouched.
  if (result != 0) return static_cast<DWORD>(result);
  *firstWord = out.word;
  *length = static_cast<DWORD>(out.data.size());
  std::copy(out.data.begin(), out.data.end(), buffer);
  filerTrace("return size is %d", *length);
  // The strings end within the returned length, whatever the shim sent.
  for (const auto& text : wire::shimStatusStrings(out.data)) filerTrace("%s ", text);
  return 0;
}

void Bridge::notifyForUpdate(DWORD version) {
  // A repeated notice of the same version stops here; otherwise it would make the previous pattern
  // equal to the current one.
  if (version == m_patternInUse.load()) return;
  // The old value must be saved before it is overwritten: AddConnectionAndRegister compares the
  // two for filers that connect later.
  m_previousPattern = m_patternInUse.load();
  m_patternInUse = version;
  if (auto filers = openFilersKey()) {
    if (Status written = filers->setDword(u"PatternUsing", version); written)
      filerTrace("Set pattern number [%d] OK", version);
    else
      filerTraceError("Set pattern number [%d] failed [%d]", version, written.code());
  } else {
    filerTraceError("ERROR: RegOpenKeyEx() failed [%d]", filers.code());
  }
  filerTrace("NOTIFY_FILER_FOR_UPDATE ==> OLD[%d] NEW[%d]", m_previousPattern.load(), version);
  g_FilerList().forEach([&](CFiler& filer) {
    if (filer.m_fScannerRegistered == 0) return;
    filerTrace("Notify filer [%s] of scanner updated", filer.m_szFilerName);
    (void)ScannerUpdated(filer);
  });
}

void Bridge::filerShutDown(CFiler& filer) {
  // The event depends on the old flag, so it comes before the flags are cleared. `connected` is
  // left alone, so the next successful ping registers again over the existing connection.
  if (filer.m_fScannerRegistered != 0) connectEvent(filer, false);
  filer.m_fFilerOnLine = 0;
  filer.m_fScannerRegistered = 0;
}

// Asks the filer for its status and sorts the answer four ways: fine, pipe not connected, RPC
// trouble that changes nothing, and lost. A missing binding is handled as lost.
void Bridge::pingFiler(CFiler& filer) {
  filerTrace("VS_FilerStatus()[%s]", filer.m_szFilerName);
  DWORD status = 0;
  auto binding = filer.currentBinding();
  if (!binding) {
    status = err::kRpcInvalidBinding;
  } else if (!isShim(filer)) {
    status = static_cast<DWORD>(VS_FilerStatus(*binding, filer.m_szFilerName));
  } else {
    // Any error of the shim becomes -1, so it takes the last branch below; the milder handling of
    // single RPC errors applies to ordinary filers only.
    status = VS_FilerStatus(*binding, filer.m_szFilerName) != 0 ? static_cast<DWORD>(-1) : 0;
    if (status == 0) {
      wire::ShimStatusOut out;
      // A shim status of 1 clears the registered flag while the shim stays on-line, which makes
      // the success branch below register it again.
      if (VS_ShimStatus(*binding, filer.m_szFilerName, 1, out) == 1) {
        filer.m_fFilerOnLine = 1;
        filer.m_fScannerRegistered = 0;
      }
    }
  }
  if (status == 0) {
    filerTrace("# Ping filer [%s] OK", filer.m_szFilerName);
    // A filer that is on-line and registered needs nothing more. If either flag is 0 it is
    // registered again, provided its connection exists, and the connect event follows only if it
    // ends up registered.
    if (filer.m_fFilerOnLine == 0 || filer.m_fScannerRegistered == 0) {
      filerTrace("# Filer [%s] is on-line", filer.m_szFilerName);
      if (filer.connected != 0) (void)RegisterWithFiler(filer);
      if (filer.m_fScannerRegistered != 0) connectEvent(filer, true);
    }
  } else if (status == kPipeNotConnected) {
    // With the connection flag set only the registration is repeated; otherwise the whole
    // connection is made, with impersonation allowed.
    if (filer.connected != 0) (void)RegisterWithFiler(filer);
    else (void)AddConnectionAndRegister(filer, true);
    if (filer.m_fScannerRegistered != 0) {
      filerTrace("Try to send Filer [%s] connection notification", filer.m_szFilerName);
      connectEvent(filer, true);
    }
  } else if (status == kRpcServerTooBusy || status == kRpcCallFailed) {
    // The flags stay as they are, so a busy server or one failed call raises no disconnect event.
    filerTrace("# Ping filer [%s] returned [%d]. RPC error ", filer.m_szFilerName, status);
  } else {
    filerTrace("# Ping filer [%s] returned [%d]", filer.m_szFilerName, status);
    // Raised only on the change from registered to lost: a filer that stays away for ten pings
    // yields one disconnect event, not ten.
    if (filer.m_fScannerRegistered != 0) connectEvent(filer, false);
    filer.m_fFilerOnLine = 0;
    filer.m_fScannerRegistered = 0;
  }
  filerTrace("Ping [%s], m_fScannerRegistered =[%d][%d]", filer.m_szFilerName,
             filer.m_fScannerRegistered, filer.m_fFilerOnLine);
}

void Bridge::pingPass() {
  FilerList& list = g_FilerList();
  // The walk remembers the key of the last filer, not a pointer, because the list lock is released
  // during each ping and that filer may be removed before the next step.
  std::u16string last;
  bool first = true;
  while (!m_quit->isSet()) {
    std::unique_lock guard(list.lock());
    CFiler* filer = first ? list.firstFiler() : list.filerAfter(last);
    if (filer == nullptr) break;
    first = false;
    last = filer->listKey;
    // The object stays while it is used: a removal meanwhile waits in the garbage list.
    std::lock_guard objects(list.objectLock());
    // The object lock is taken before the list lock is released, so there is no gap in which the
    // filer could be freed. During the ping, which may wait between registration attempts, the
    // list stays open to other calls.
    guard.unlock();
    pingFiler(*filer);
  }
  // Both guards have gone out of scope here, so filers removed during the pass can now be freed.
  list.GarbageCollectorCleanup();
}

// Runs in three phases: connect the listed filers, ping them every 30 seconds until told to stop,
// then unregister them. The first and last phases hold the list lock throughout, so the
// administration calls wait for them.
void Bridge::PingThread(const platform::StopEvent& quit) {
  {
    FilerList& list = g_FilerList();
    std::lock_guard guard(list.lock());
    bool ended = false;
    list.forEach([&](CFiler& filer) {
      // Once `ended` is set, the remaining filers pass through without a connection attempt.
      while (!ended) {
        const DWORD result = AddConnectionAndRegister(filer, true);
        // Only "no network" and "busy" are repeated, every 5 seconds and without limit until the
        // stop. Any other failure moves on to the next filer and is left to the pings.
        if (result != kNoNetwork && result != kBusy) break;
        if (quit.waitFor(kConnectRetryMs)) ended = true;
      }
    });
    if (ended) return;
  }
  while (!quit.waitFor(kPingIntervalMs)) pingPass();
  {
    FilerList& list = g_FilerList();
    std::lock_guard guard(list.lock());
    // Results are ignored: one filer that fails to unregister does not keep the others from their
    // turn.
    list.forEach([&](CFiler& filer) { (void)UnregisterAndCancelConnection(filer); });
  }
  filerTrace("# PingThread is terminating ...");
}

}  // namespace vg::filer
