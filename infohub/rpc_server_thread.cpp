// The event-back RPC server: start, the request frame (unpacking, sender rule), the key and the
// membership thread's loop.
#include "infohub/rpc_server_thread.h"

#include <algorithm>
#include <cstring>

#include "common/crypt_text.h"
#include "infohub/common_exports.h"
#include "infohub/is_settings.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/resolver.h"
#include "platform/os/system_info.h"
#include "platform/rpc/nv_rpc_srv/nv_rpc_srv.h"
#include "platform/rpc/rpc_cipher/rpc_cipher.h"

namespace vg::infohub {
namespace {

constexpr DWORD kPassPeriodMs = 120000;
constexpr DWORD kRetestPauseMs = 30;

std::atomic<CRpcServerThread*> g_rpcServer{nullptr};

// The local key the dispatcher unpacks with.
std::mutex g_keyLock;
std::string g_localKey;

// Returns a copy so that the lock is not held while a request is unpacked, and a key exchange
// cannot change the text halfway.
std::string LocalKeyCopy() {
  std::lock_guard lock(g_keyLock);
  return g_localKey;
}

bool IsLocalAddress(std::uint32_t address) {
  if ((address >> 24) == 127) return true;
  auto own = platform::localIpv4Addresses();
  if (!own) return false;
  for (const auto& bytes : *own) {
    // The first byte goes highest, as the 127 test above expects: bytes 10, 0, 0, 5 become
    // 0x0A000005.
    const std::uint32_t value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                (std::uint32_t{bytes[2]} << 8) | bytes[3];
    if (value == address) return true;
  }
  return false;
}

}  // namespace

std::atomic<bool> CRpcServerThread::s_agentMoving{false};

CRpcServerThread* RpcServerThread() {
  return g_rpcServer.load();
}

CRpcServerThread::CRpcServerThread(std::shared_ptr<const platform::StopEvent> stopEvent)
    : CBaseThread(std::move(stopEvent)) {
  g_rpcServer = this;
}

CRpcServerThread::~CRpcServerThread() {
  CRpcServerThread* self = this;
  // Clears the pointer only while it still names this object, so a newer instance that has taken
  // its place stays registered.
  g_rpcServer.compare_exchange_strong(self, nullptr);
}

bool SenderMatches(std::string_view serverName, std::string_view callerAddress) {
  auto caller = platform::SocketAddress::parse(callerAddress, 0);
  if (!caller || caller->family() != platform::AddressFamily::Ipv4 || serverName.empty())
    return false;
  auto found = platform::resolver().lookup(serverName, 0);
  if (!found) return false;
  const bool callerIsLocal = IsLocalAddress(caller->ipv4Value());
  for (const auto& address : *found) {
    if (address.family() != platform::AddressFamily::Ipv4) continue;
    if (address.ipv4Value() == caller->ipv4Value()) return true;
    // A process on this host may call from a loopback address while the name resolves to a network
    // address, so two local addresses count as a match.
    if (callerIsLocal && IsLocalAddress(address.ipv4Value())) return true;
  }
  return false;
}

DWORD CRpcServerThread::RpcServerStart() {
  // The dispatcher goes in before the server starts, so no call can arrive without one; if that
  // fails, the server is not started.
  if (const DWORD set = NvRpcServerSetDispatcher(kEventBackGroupKey, &RpcServerDispatch);
      set != err::kSuccess) {
    IsTrace(platform::kTraceLevelError, "CRpcServerThread Set Dispatcher Failed [%ld]", set);
    return set;
  }
  return NvRpcServerStart(u"AgentRPC", u"3628");
}

DWORD CRpcServerThread::RpcServerDispatch(DWORD code, BYTE* in, DWORD inSize, BYTE* out,
                                          DWORD outSize) {
  CRpcServerThread* server = g_rpcServer.load();
  if (server == nullptr) return err::kRpcCallCancelled;
  EventBackCaller caller;
  WCHAR address[64] = {};
  // A failed address lookup does not stop the request: caller.address stays empty and Dispatch
  // gets it that way.
  if (NvRpcServerGetCallerAddress(address, 64) == err::kSuccess)
    caller.address = platform::toUtf8(address);
  return server->Dispatch(code, in, inSize, out, outSize, std::move(caller));
}

DWORD CRpcServerThread::GdRpcAgentCryptProcess(BYTE* in, DWORD* inSize, bool* packed) {
  *packed = false;
  // Empty input passes without a key check and counts as not packed.
  if (*inSize == 0) return err::kSuccess;
  const std::string key = LocalKeyCopy();
  if (!common_exports::IsValidKey(key)) {
    IsTrace(platform::kTraceLevelError,
          "CRpcServerThread::GdRpcAgentCryptProcess failed for bad local IS GUID!");
    return err::kProductBadPairingKeyLength;
  }
  BYTE keyBytes[16];
  common_exports::KeyBytes(key, keyBytes);
  std::vector<BYTE> plain;
  try {
    plain.resize(*inSize);
  } catch (const std::bad_alloc&) {
    return err::kNotEnoughMemory;
  }
  DWORD plainSize = *inSize;
  const DWORD result = UnPackRpcData(keyBytes, in, *inSize, plain.data(), &plainSize);
  std::memset(keyBytes, 0, sizeof(keyBytes));
  if (result != err::kSuccess) {
    // Input that was not packed goes on unchanged with packed false, unless old RPC is disabled;
    // then the cipher's result is returned.
    if (result == platform::kRpcCipherNotPacked && !common_exports::IsOldRpcDisabled())
      return err::kSuccess;
    return result;
  }
  if (plainSize > *inSize) return 1;
  // The whole input is zeroed first so that no packed bytes remain behind a shorter plain text:
  // 100 bytes in and 80 out leave bytes 80 to 99 zero and *inSize at 80.
  std::memset(in, 0, *inSize);
  std::memcpy(in, plain.data(), plainSize);
  *inSize = plainSize;
  *packed = true;
  return err::kSuccess;
}

DWORD CRpcServerThread::ExchangeLocalISKey() {
  DWORD result = err::kSuccess;
  const DWORD keep = ReadInformationServerDword(u"GUIDSwitch").value_or(0);
  if (keep != 1) {
    if (auto made = common_exports::GenerateKey()) {
      result = common_exports::SetLocalISKey(*made);
      if (result != err::kSuccess)
        IsTrace(platform::kTraceLevelError, "ExchangeLocalISKey...Set new IS key failed[%d]!!!",
              result);
    } else {
      IsTrace(platform::kTraceLevelError, "ExchangeLocalISKey...Genarete new GUID failed!!!");
    }
  }
  // Runs on every path, also when GUIDSwitch kept the old key or a new one could not be made or
  // stored, so the dispatcher's copy follows the store.
  LoadLocalKey();
  IsTrace(platform::kTraceLevelInfo, "ExchangeLocalISKey...dwRet[%d]", result);
  return result;
}

void CRpcServerThread::LoadLocalKey() {
  // The store is read before the lock is taken, so requests copying the key wait only for the
  // assignment. Without a stored key the copy becomes empty.
  auto key = common_exports::LocalISKey();
  std::lock_guard lock(g_keyLock);
  g_localKey = key ? *key : std::string();
}

bool CRpcServerThread::AddServer(const structServerName& server) {
  std::lock_guard lock(m_retestLock);
  try {
    m_retest.push_back(server);
  } catch (const std::bad_alloc&) {
    IsTrace(platform::kTraceLevelError, "CRpcServerThread::AddServer Failed out-of-memory");
    return false;
  }
  return true;
}

DWORD CRpcServerThread::Run() {
  IsTrace(platform::kTraceLevelInfo, "CRpcServerThread Start");
  (void)ExchangeLocalISKey();
  for (DWORD mode = 0;; mode = 1) {
    RpcAgentConnect(mode);
    (void)CheckOldRpc();
    if (IsTerminate(kPassPeriodMs)) break;
    std::vector<structServerName> retest;
    {
      std::lock_guard lock(m_retestLock);
      // Taking the whole queue at once frees the lock before the slow tests; a server added
      // meanwhile waits for the next pass.
      retest.swap(m_retest);
    }
    bool stopped = false;
    for (auto it = retest.rbegin(); it != retest.rend(); ++it) {
      // A server may have left the store since it was queued, so membership is checked again; the
      // newest entries come first.
      if (IsMember(*it) == err::kSuccess) {
        // TestNormalServer may rewrite the name, so it gets its own copy.
        structServerName server = *it;
        const DWORD tested = TestNormalServer(server);
        IsTrace(platform::kTraceLevelInfo, "CRpcServerThread::Run TestNormalServer %s [%ld]",
              platform::fieldText(std::span<const char>(server.szServerName)), tested);
      }
      if (IsTerminate(kRetestPauseMs)) {
        stopped = true;
        break;
      }
    }
    if (stopped) break;
  }
  IsTrace(platform::kTraceLevelInfo, "CRpcServerThread Stop");
  return 0;
}

}  // namespace vg::infohub
