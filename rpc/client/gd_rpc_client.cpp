// CGdRpcClient: binding, ping and dead flags, request sending and packing.
#include "rpc/client/gd_rpc_client.h"

#include <sys/random.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/rpc/rpc_cipher/rpc_cipher.h"
#include "platform/rpc/runtime/nv_rpc_io.h"
#include "platform/sync/named_objects.h"
#include "rpc/all_config.h"
#include "rpc/client/old_emulation.h"
#include "rpc/client/protocol_selection.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/detail/rpc_trace.h"
#include "rpc/rpc_func_num.h"

namespace {

using vg::BYTE;
using vg::DWORD;
using vg::INT;
namespace prpc = vg::platform::rpc;
namespace keys = vg::rpc::detail;
using vg::rpc::clnTrace;

// The wide CreateBinding returns this for a given name of 16 characters or more, before it has
// changed any member.
constexpr DWORD kInvalidName = 123;
// Limit on the plain bytes of one packed request: 8388608 bytes pass, 8388609 give
// kProductOutOfMemory.
constexpr DWORD kMaxRequestBytes = 8 * 1024 * 1024;

// The header keeps the handle as a void pointer; what is cast back here must be the RpcBinding
// that CreateBinding released into m_hBinding.
prpc::RpcBinding* bindingOf(void* handle) {
  return static_cast<prpc::RpcBinding*>(handle);
}

// Every process that uses the client starts with all dead flags cleared.
void clearDeadFlagsOnce() {
  // The constructor and the static status query both come through here. A second clearing would
  // wipe the results that Ping has stored since, hence the once flag.
  static std::once_flag once;
  std::call_once(once, [] {
    clnTrace(vg::rpc::kTraceInfo, "GdRpcCln.dll Initializing!");
    auto rpcKey = keys::openHomeKey(keys::kHomeKeyRpc);
    if (!rpcKey) return;
    // Deleting a subkey moves the next one to the same index, so the index advances only past a
    // key that stays. With A, B, C and an undeletable B: A goes at 0, B fails at 0, C goes at 1,
    // and index 1 is then empty and ends the loop.
    for (DWORD index = 0;;) {
      auto name = rpcKey->subkeyName(index);
      if (!name) break;
      if (!rpcKey->deleteTree(*name)) ++index;  // skip what cannot be deleted
    }
  });
}

// Changes ASCII letters only: "srv-é1" becomes "SRV-é1". CreateBinding and GetRpcServerStatus both
// use it, so a given name leads to the same registry subkey however it was typed.
std::u16string upperName(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return out;
}

}  // namespace

CGdRpcClient::CGdRpcClient()
    : m_oldVirusLists(std::make_shared<vg::rpc::OldVirusLists>()),
      m_oldMonitors(std::make_shared<vg::rpc::OldScanMonitors>()),
      m_cancel(std::make_shared<vg::platform::StopEvent>()) {
  clearDeadFlagsOnce();
}

// BindingFree stops the monitors itself; the second call is for an object that holds no binding.
CGdRpcClient::~CGdRpcClient() {
  if (m_hBinding != nullptr) BindingFree();
  stopOldMonitors();
}

void CGdRpcClient::CancelRequests() {
  m_cancel->set();
}

void CGdRpcClient::SetServiceStop(std::shared_ptr<const vg::platform::StopEvent> stop) {
  m_serviceStop = std::move(stop);
}

// Without a service stop only the object's own event is waited on. With one, either event ends the
// wait, and any result but the timeout counts as cancelled.
bool CGdRpcClient::cancelledWithin(DWORD ms) const {
  if (!m_serviceStop) return m_cancel->waitFor(ms);
  return vg::platform::waitAny({&m_cancel->waitable(), &m_serviceStop->waitable()}, ms) !=
         vg::platform::kWaitTimeout;
}

// Signals the shared stop event first and joins afterwards, so the threads wind down side by side.
// Each join waits at most 10 seconds, so three stuck threads can hold the caller for 30. The lock
// is held throughout, which keeps the thread list from changing meanwhile.
void CGdRpcClient::stopOldMonitors() {
  std::lock_guard lock(m_oldMonitors->mutex);
  m_oldMonitors->stop->set();
  for (auto& thread : m_oldMonitors->threads) {
    if (!thread.joinWithin(std::chrono::seconds(10)))
      clnTrace(vg::rpc::kTraceError, "RpcCln4: a scan monitor did not end");
  }
  m_oldMonitors->threads.clear();
  // Cleared again so that monitors started for a later binding do not find the stop already set.
  m_oldMonitors->stop->reset();
}

// A missing home key, server subkey or value reads as 0, the same as a server that answered. Lack
// of a record therefore does not stop CreateBinding from trying.
INT CGdRpcClient::GetRpcServerStatus(const vg::WCHAR* serverName) {
  // This method is static and may run before any client object was made, so it clears the old
  // flags itself.
  clearDeadFlagsOnce();
  if (serverName == nullptr || *serverName == 0) return 0;
  auto rpcKey = keys::openHomeKey(keys::kHomeKeyRpc);
  if (!rpcKey) return 0;
  auto server = rpcKey->openSubkey(upperName(serverName));
  if (!server) return 0;
  return static_cast<INT>(server->dwordValue(std::u16string_view(u"DeadFlag")).valueOr(0));
}

INT CGdRpcClient::GetRpcServerStatus(const char* serverName) {
  if (serverName == nullptr || std::strlen(serverName) >= 64) return 0;
  const std::u16string wide = vg::platform::toUtf16(serverName);
  return GetRpcServerStatus(wide.c_str());
}

// Stores under m_wszServerName, which CreateBinding must have filled. The status is kept as an
// unsigned value: -1 is written as 0xFFFFFFFF and comes back as -1 from GetRpcServerStatus.
INT CGdRpcClient::RegSetServerStatus(INT status) {
  auto rpcKey = keys::openHomeKey(keys::kHomeKeyRpc);
  if (!rpcKey) return static_cast<INT>(rpcKey.code());
  auto server = rpcKey->createSubkey(std::u16string_view(m_wszServerName));
  if (!server) return static_cast<INT>(server.code());
  return static_cast<INT>(
      server->key.setDword(std::u16string_view(u"DeadFlag"), static_cast<DWORD>(status)).code());
}

// Needs both a handle and a mode, because the mode picks the call: function number 0 on the new
// interface, a separate ping on the old one. The result is stored whether it is a success or a
// failure, so a later good ping overwrites an earlier dead flag.
DWORD CGdRpcClient::Ping() {
  DWORD result = vg::err::kRpcInvalidBinding;
  if (m_hBinding != nullptr && m_mode == kRpcModeNew) {
    result = prpc::callNvRpcIo(*bindingOf(m_hBinding), 0, nullptr, 0, nullptr, 0);
  } else if (m_hBinding != nullptr && m_mode == kRpcModeOld) {
    result = prpc::callOldRpcPing(*bindingOf(m_hBinding));
  }
  RegSetServerStatus(static_cast<INT>(result));
  return result;
}

INT CGdRpcClient::BindingFree() {
  if (m_mode == kRpcModeOld) m_dwMove = 0;
  if (m_hBinding == nullptr) {
    clnTrace(vg::rpc::kTraceError, "RpcCln%u: BindingFree(%s) BadPtr=0x%X", m_mode, m_szServerName,
             0);
    clnTrace(vg::rpc::kTraceError, "RpcCln%u: BindingFree(%s) = %u", m_mode, m_szServerName,
             0xFFFFFFFFu);
    return static_cast<INT>(0xFFFFFFFFu);
  }
  // The monitors are stopped while the binding still exists; only then is the handle deleted.
  // Setting it to null afterwards sends a repeated BindingFree into the error branch above instead
  // of a second delete.
  stopOldMonitors();
  delete bindingOf(m_hBinding);
  m_hBinding = nullptr;
  // The old server's virus list belongs to the binding.
  m_oldVirusLists = std::make_shared<vg::rpc::OldVirusLists>();
  clnTrace(vg::rpc::kTraceInfo, "RpcCln%u: BindingFree(%s) = %u", m_mode, m_szServerName, 0u);
  return 0;
}

// A null or empty name passes on as an empty one, which means the local computer. A name of 16 or
// more UTF-16 units is refused here with kInsufficientBuffer, before the wide overload makes its
// own length test.
INT CGdRpcClient::CreateBinding(const char* serverName, INT reserved, INT bIgnoreDeadFlag) {
  std::u16string wide;
  if (serverName != nullptr && *serverName != 0) {
    wide = vg::platform::toUtf16(serverName);
    if (wide.size() >= 16) return static_cast<INT>(vg::err::kInsufficientBuffer);
  }
  return CreateBinding(wide.c_str(), reserved, bIgnoreDeadFlag);
}

// Tries the stored dead flag, then the protocol selection, then the old named pipe, and stops at
// the first that settles the matter. Each ping rewrites the dead flag, so a server that fails the
// new ping but answers on the pipe ends with flag 0.
INT CGdRpcClient::CreateBinding(const vg::WCHAR* serverName, INT, INT bIgnoreDeadFlag) {
  const std::u16string given = serverName ? serverName : u"";
  if (given.size() > 15) return static_cast<INT>(kInvalidName);
  const std::u16string name =
      given.empty() ? vg::platform::toUtf16(keys::localComputerName()) : upperName(given);
  // Clearing the whole array first leaves the terminator after a given name of up to 15
  // characters. The narrow copy below is cut to 31 bytes for the same reason, since 15 characters
  // can take up to 45 bytes in UTF-8.
  std::memset(m_wszServerName, 0, sizeof m_wszServerName);
  std::copy(name.begin(), name.end(), m_wszServerName);
  std::memset(m_szServerName, 0, sizeof m_szServerName);
  const std::string ansi = vg::platform::toUtf8(name).substr(0, sizeof m_szServerName - 1);
  std::memcpy(m_szServerName, ansi.data(), ansi.size());
  if (m_hBinding != nullptr) BindingFree();
  // A cancel raised under the former binding must not end the waits of requests sent under the new
  // one.
  m_cancel->reset();

  const std::string callerName = vg::platform::toUtf8(given);
  // The step tells in the trace how the call ended: 0 stored dead flag, 2 bound in new mode, 3 no
  // pipe binding could be made, 4 the old ping failed, 5 bound in old mode. Step 1 is traced
  // separately below, because a failed selection does not end the call.
  auto finish = [&](DWORD result, int step) {
    clnTrace(result == 0 ? vg::rpc::kTraceInfo : vg::rpc::kTraceError,
             "RpcCln%u: CreateBinding(%s) = %u, move = %d (step=%d)", m_mode, callerName, result,
             m_dwMove, step);
    return static_cast<INT>(result);
  };

  // The last stored failure is returned at once, without contacting the server. A non-zero
  // bIgnoreDeadFlag tries the server regardless.
  if (!bIgnoreDeadFlag) {
    if (const INT dead = GetRpcServerStatus(m_wszServerName); dead != 0)
      return finish(static_cast<DWORD>(dead), 0);
  }
  auto binding = vg::rpc::selectProtocol(
      given.empty() ? std::u16string_view{} : std::u16string_view(name), u"VGLRSVC");
  if (binding) {
    // Ownership passes to m_hBinding, and BindingFree deletes it. The mode must be set before
    // Ping, which would otherwise report an invalid binding.
    m_hBinding = binding->release();
    m_mode = kRpcModeNew;
    if (Ping() == 0) return finish(0, 2);
    // BindingFree leaves the mode as it is, so it is put back here; control then goes on to the
    // old pipe.
    m_mode = kRpcModeNone;
    BindingFree();
  } else {
    // The selection pings every protocol it binds: a server that answers none of them may still
    // be one of the previous generation, which only the old pipe reaches.
    clnTrace(vg::rpc::kTraceInfo, "RpcCln%u: CreateBinding(%s) = %u, move = %d (step=%d)", m_mode,
             callerName, binding.code(), m_dwMove, 1);
  }
  auto old = prpc::RpcBinding::fromStringBinding(prpc::composeStringBinding(
      u"ncacn_np", std::u16string_view(m_wszServerName), u"\\pipe\\kobrawel"));
  if (!old) return finish(old.code(), 3);
  m_hBinding = old->release();
  m_mode = kRpcModeOld;
  const DWORD oldPing = Ping();
  if (oldPing == 0) return finish(0, 5);
  m_mode = kRpcModeNone;
  BindingFree();
  return finish(oldPing, 4);
}

// Keeps the pointer, not a copy, so the buffer must outlive its use, up to ResetServerGuid. A text
// that fails the check leaves an earlier key in force.
void CGdRpcClient::SetServerGuid(BYTE* key) {
  if (key != nullptr && keys::isValidKeyText({reinterpret_cast<const char*>(key),
                                              ::strnlen(reinterpret_cast<const char*>(key), 128)}))
    m_pTempGuid = key;
}

void CGdRpcClient::ResetServerGuid() {
  m_pTempGuid = nullptr;
}

// An unknown home directory gives 0, as does a missing entry, through the default.
INT CGdRpcClient::IsInLDX() {
  const auto home = vg::platform::homeDir();
  if (home.empty()) return 0;
  return vg::platform::ini::readInt(home / "NvLdxNs.ini", "SLF_PRODUCT_VGLR", "Enable", 0);
}

// File transfers and configuration bundles go to their own methods; other codes go out as one
// request through sendByMode.
DWORD CGdRpcClient::IO(DWORD code, BYTE* buffer, DWORD size) {
  clnTrace(vg::rpc::kTraceInfo, "RpcCln%u(%.8X,%u)", m_mode, code, size);
  DWORD result;
  if (code == vg::rpc::RPCFN_OS_DownloadFile) {
    result = downloadFile(buffer, size, false);
  } else if (code == vg::rpc::RPCFN_OS_DownloadAndDeleteFile) {
    // The server's file goes only once the whole copy was received and written here.
    result = downloadFile(buffer, size, true);
    // The delete reuses the start of the same buffer as its request. It runs through IO again, so
    // a failed delete is traced and pinged there, and its error becomes the result although the
    // copy was made.
    if (result == 0) result = IO(vg::rpc::RPCFN_OS_DeleteFile, buffer, 520);
  } else if (code == vg::rpc::RPCFN_OS_UploadFile) {
    result = uploadFile(buffer, size);
  } else if (code == vg::rpc::RPCFN_ENG_GetAllConfigFromOld ||
             code == vg::rpc::RPCFN_ENG_GetAllConfigFromOldEx) {
    result = getAllConfig(code, buffer, size);
  } else if (code == vg::rpc::RPCFN_ENG_SetAllConfigToNew ||
             code == vg::rpc::RPCFN_ENG_SetAllConfigToNewEx) {
    result = setAllConfig(code, buffer, size);
  } else {
    result = sendByMode(code, buffer, size);
  }
  clnTrace(result == 0 ? vg::rpc::kTraceInfo : vg::rpc::kTraceError, "RpcCln%u(%.8X,%u) = %u",
           m_mode, code, size, result);
  // The ping only refreshes the dead flag; the caller still gets the request's own error. A server
  // that refuses a request but answers the ping is thus recorded as 0.
  if (result != 0) Ping();
  return result;
}

DWORD CGdRpcClient::sendByMode(DWORD code, BYTE* buffer, DWORD size) {
  if (m_mode == kRpcModeNew) return NewRpcIO(code, buffer, size);
  if (m_mode == kRpcModeOld) return OldRpcIO(code, buffer, size);
  return vg::err::kRpcInvalidBinding;
}

// For two codes only the head of the buffer is request, while the reply may fill all of it.
// RPCFN_LOG_GetNextRecord with size 600 sends 8 bytes and receives up to 600; with size 6 it sends
// 6.
DWORD CGdRpcClient::NewRpcIO(DWORD code, BYTE* buffer, DWORD size) {
  DWORD inLen = size;
  if (code == vg::rpc::RPCFN_LOG_GetNextRecord) inLen = 8;
  if (code == vg::rpc::RPCFN_ENG_ReadNextDetectableVirusInfos) inLen = 40;
  // The caller's buffer holds the reply of `size` bytes; never send more than it holds.
  if (inLen > size) inLen = size;
  return EncryptedRpcIO(code, buffer, inLen, size);
}

// Picks a key, packs the request with it and sends it. The temporary key goes before the stored
// one; with neither, isOldRpcDisabled decides between an error and an unpacked request.
DWORD CGdRpcClient::EncryptedRpcIO(DWORD code, BYTE* buffer, DWORD inLen, DWORD outLen) {
  clnTrace(
      vg::rpc::kTraceInfo,
      "CGdRpcClient::EncryptedRpcIO begin! dwFuncNum[0x%08x], pBufIn[0x%08x], dwIn[%d], dwOut[%d]",
      code, static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(buffer)), inLen, outLen);
  if (m_hBinding == nullptr) return vg::err::kRpcInvalidBinding;
  auto& binding = *bindingOf(m_hBinding);
  if (buffer == nullptr && (inLen != 0 || outLen != 0)) return vg::err::kInvalidParameter;
  // Function 0 is the ping call and goes out unpacked, before any key is looked up, so it works
  // without a key.
  if (code == 0) {
    const DWORD result = prpc::callNvRpcIo(binding, 0, buffer, inLen, buffer, outLen);
    clnTrace(vg::rpc::kTraceInfo,
             "CGdRpcClient::EncryptedRpcIO, dwFuncNum[0x%08x] dwIn[%d] dwOut[%d] Calling NvRpcIO! "
             "dwRet[%d]",
             code, inLen, outLen, result);
    return result;
  }
  std::string keyText;
  // The text is checked again at each request because it lies in the caller's buffer. If it no
  // longer passes, the stored key is used instead.
  if (const BYTE* temporary = m_pTempGuid;
      temporary != nullptr &&
      keys::isValidKeyText({reinterpret_cast<const char*>(temporary),
                            ::strnlen(reinterpret_cast<const char*>(temporary), 128)})) {
    keyText.assign(reinterpret_cast<const char*>(temporary), 32);
    clnTrace(vg::rpc::kTraceInfo, "CGdRpcClient::EncryptedRpcIO! temp Guid is used!");
  } else if (auto stored = keys::nsKeyFromInformationServer(m_szServerName)) {
    keyText = *stored;
  }
  if (keyText.empty()) {
    if (keys::isOldRpcDisabled()) {
      clnTrace(vg::rpc::kTraceError,
               "CGdRpcClient::EncryptedRpcIO failed, old RPC channel is disabled...server[%S] "
               "return dwRet[%d]",
               std::u16string_view(m_wszServerName), vg::err::kProductBadPairingKey);
      return vg::err::kProductBadPairingKey;
    }
    const DWORD result = prpc::callNvRpcIo(binding, code, buffer, inLen, buffer, outLen);
    clnTrace(vg::rpc::kTraceInfo,
             "CRpcServerThread::EncryptedRpcIO, old RPC channel is enabled...   Calling NvRpcIO! "
             "dwRet[%d]",
             result);
    return result;
  }
  if (inLen > kMaxRequestBytes) return vg::err::kProductOutOfMemory;
  BYTE substitute[4];
  const BYTE* plain = buffer;
  DWORD plainLen = inLen;
  if (plainLen == 0) {
    // An empty request still goes out packed: four random bytes.
    if (::getrandom(substitute, sizeof substitute, 0) != sizeof substitute)
      std::memset(substitute, 0x5A, 4);
    plain = substitute;
    plainLen = sizeof substitute;
  }
  // Room for the packed form: 256 bytes for each full 128 of input, plus 276. For 300 bytes that
  // is 2 * 256 + 276 = 788, for the 4-byte substitute 276. The 64-bit sum stays far within a DWORD
  // under the 8 MiB limit checked above.
  const std::uint64_t capacity = std::uint64_t{plainLen} / 128 * 256 + 276;
  std::vector<BYTE> packed;
  try {
    packed.assign(capacity, 0);
  } catch (const std::bad_alloc&) {
    vg::platform::tracePrintf(
        0x4000, vg::rpc::kTraceError,
        "CGdRpcClient::EncryptedRpcIO, FAILED:Unable to malloc enough memory!");
    return vg::err::kNotEnoughMemory;
  }
  // Passed in as the room available; after packing it is the length that is sent.
  DWORD packedLen = static_cast<DWORD>(capacity);
  const auto key = keys::keyBytes(keyText);
  if (PackRpcData(key.data(), plain, plainLen, packed.data(), &packedLen) != 0) {
    clnTrace(vg::rpc::kTraceError, "CGdRpcClient::EncryptedRpcIO  Failed to PackRpcData!");
    return vg::err::kInvalidFunction;
  }
  // Only the request is packed here. The reply goes straight into the caller's buffer, which is
  // why the request needed a buffer of its own.
  const DWORD result = prpc::callNvRpcIo(binding, code, packed.data(), packedLen, buffer, outLen);
  clnTrace(result == 0 ? vg::rpc::kTraceInfo : vg::rpc::kTraceError,
           "CGdRpcClient::EncryptedRpcIO end! dwFuncNum[%d], pBufIn[0x%08x], dwIn[%d], "
           "dwEncryptBufSize[%d], "
           "dwOut[%d], dwRet[%d]",
           code, static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(buffer)), inLen, packedLen,
           outLen, result);
  return result;
}
