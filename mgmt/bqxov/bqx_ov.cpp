// The management-server token SDK over libBQX_Common.
#include "mgmt/bqxov/bqx_ov.h"

#include <cstring>

#include "mgmt/bqxcommon/bqx_common.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"

namespace vg::mgmt {

namespace {

// Tells the router that this program is the management-server module of its host, and makes and
// tests tokens whose two ids mark such a module. The declaration sends a request, checks the reply
// and, once accepted, changes the shared own token and rebuilds its text under MR_tokenLock. The
// other calls read that own token under the same lock or look just at their arguments. Calls that
// need the router or the own token first require an attached program, and errors leave through one
// helper.
constexpr std::uint16_t MR_DECLARE_OV_REQUEST = 121;
constexpr std::uint16_t MR_DECLARE_OV_REPLY = 122;
constexpr int kDeclareSeconds = 10;
// How often the own token's text is rebuilt before the declaration gives up.
constexpr int kRebuildAttempts = 5;

// The defaults are evaluated at the call site, so the trace names the line that failed and not
// this helper. Printing must come before clearing, or there would be nothing to print.
int failed(int code, bool initial, const char* file = __builtin_FILE(),
           int line = __builtin_LINE()) {
  if (initial) {
    setInitialError(code, khvHere(file, line).c_str());
  } else {
    setInherentError(code, khvHere(file, line).c_str());
  }
  printErrStack();
  MR_clearErrTrace();
  return code;
}

// The flag is read without a lock and may change right after, so callers that use MR_ownToken test
// it again under MR_tokenLock.
bool attached() { return __atomic_load_n(&MR_attached, __ATOMIC_ACQUIRE) == 1; }

}  // namespace

extern "C" {

int KHV_OV_declareOV(std::int32_t* result) {
  if (!result) return failed(KHV_ERR_ILLEGAL_PARAM, false);
  if (!attached()) return failed(KHV_ERR_NOT_CONNECTED, true);
  *result = 0;
  BQX_Token* router = nullptr;
  // The lock covers just the handle lookup and is dropped before the request, which may wait for
  // its reply.
  BQX_mutex_lock(&MR_handleLock);
  int code = MR_getRouterHandle(MR_routerAddress, &router);
  BQX_mutex_unlock(&MR_handleLock);
  if (code != KHV_OK) return failed(code, false);
  std::uint16_t attribute = 0, type = 0, third = 0;
  KHV_MsgbufDesc* reply = nullptr;
  code = MR_sendRequest(router, MR_DECLARE_OV_REQUEST, 1, nullptr,
                        MR_getMsgSecurity(MR_DECLARE_OV_REQUEST),
                        MR_getMsgPriority(MR_DECLARE_OV_REQUEST), kDeclareSeconds, &attribute,
                        &type, &third, &reply);
  // Released before the code is tested, so success and failure both give the handle back.
  MR_releaseHandle(router);
  if (code != KHV_OK) return failed(code, false);
  if (type != MR_DECLARE_OV_REPLY || MR_checkReply(MR_DECLARE_OV_REPLY, attribute) != 1) {
    KHV_freeMsgbuf(reply);
    return failed(KHV_ERR_REPLY_MSG_MISMATCH, false);
  }
  code = KHV_getBufInt4(result, reply);
  KHV_freeMsgbuf(reply);
  if (code != KHV_OK) return failed(code, false);
  // A refusal by the router is still KHV_OK here: the caller must read *result, and the own token
  // stays as it was.
  if (*result != 0) return KHV_OK;

  BQX_mutex_lock(&MR_tokenLock);
  // The own token may have gone while the request was under way, hence this second test.
  if (!MR_ownToken) {
    BQX_mutex_unlock(&MR_tokenLock);
    return failed(KHV_ERR_NOT_CONNECTED, true);
  }
  MR_ovDeclared = 1;
  MR_ownToken->connectionId = kTokenManagementServer;
  MR_ownToken->secondId = kTokenManagementServer;
  // The old text holds the former ids. The pointer is cleared after the free so that failed
  // rebuilds leave null and not a dangling pointer.
  nv_mp_free(MR_ownTokenText);
  MR_ownTokenText = nullptr;
  // Starts as a failure so that the loop runs at least once; it ends at the first success or after
  // five attempts.
  code = KHV_ERROR;
  for (int attempt = 0; attempt < kRebuildAttempts && code != KHV_OK; ++attempt)
    code = MR_buildTokenText(MR_ownToken, &MR_ownTokenText);
  BQX_mutex_unlock(&MR_tokenLock);
  return code == KHV_OK ? KHV_OK : failed(code, false);
}

int KHV_OV_getOVToken(const char* hostId, BQX_Token** token) {
  // "localhost" names this program's own host; the host check would refuse it (no port).
  if (!hostId || !token || (MR_textDiffers(hostId, "localhost") != 0 && MR_isHostID(hostId) == 0))
    return failed(KHV_ERR_ILLEGAL_PARAM, false);
  if (!attached()) return failed(KHV_ERR_NOT_CONNECTED, true);
  *token = nullptr;
  auto* made = static_cast<BQX_Token*>(nv_mp_malloc(sizeof(BQX_Token)));
  if (!made) return failed(KHV_ERR_RES_UNAVAILABLE, true);
  // Fields not set below stay zero.
  std::memset(made, 0, sizeof *made);
  const auto copy = [](const char* text) {
    const std::size_t size = std::strlen(text) + 1;
    auto* block = static_cast<char*>(nv_mp_malloc(size));
    if (block) std::memcpy(block, text, size);
    return block;
  };
  if (MR_textDiffers(hostId, "localhost") != 0) {
    made->hostId = copy(hostId);
  } else {
    // The own host text is copied under the lock, since the token it belongs to is shared.
    BQX_mutex_lock(&MR_tokenLock);
    if (!MR_ownToken) {
      BQX_mutex_unlock(&MR_tokenLock);
      nv_mp_free(made);
      return failed(KHV_ERR_CONNECTION_BROKEN, true);
    }
    made->hostId = copy(MR_ownToken->hostId);
    BQX_mutex_unlock(&MR_tokenLock);
  }
  // Covers a failed copy from either branch, after the lock has been released.
  if (!made->hostId) {
    nv_mp_free(made);
    return failed(KHV_ERR_RES_UNAVAILABLE, true);
  }
  made->kind = kTokenKind;
  made->magic = kTokenMagic;
  made->connectionId = kTokenManagementServer;
  made->secondId = kTokenManagementServer;
  *token = made;
  return KHV_OK;
}

// Needs no attached program, as it looks at the token alone. One matching id is not enough: the
// flag is then 0, with KHV_OK.
int KHV_OV_checkOVToken(const BQX_Token* token, std::int32_t* flag) {
  if (MR_isToken(token) == 0 || !flag) return failed(KHV_ERR_ILLEGAL_PARAM, false);
  *flag = token->connectionId == kTokenManagementServer && token->secondId == kTokenManagementServer
              ? 1
              : 0;
  return KHV_OK;
}

// A token made by KHV_OV_getOVToken for "localhost" carries a copy of the own host text, so it
// compares equal here while that text is unchanged.
int KHV_OV_checkLocalToken(const BQX_Token* token, std::int32_t* flag) {
  if (MR_isToken(token) == 0 || !flag) return failed(KHV_ERR_ILLEGAL_PARAM, false);
  if (!attached()) return failed(KHV_ERR_NOT_CONNECTED, true);
  BQX_mutex_lock(&MR_tokenLock);
  if (!MR_ownToken) {
    BQX_mutex_unlock(&MR_tokenLock);
    return failed(KHV_ERR_NOT_CONNECTED, true);
  }
  *flag = std::strcmp(token->hostId, MR_ownToken->hostId) == 0 ? 1 : 0;
  BQX_mutex_unlock(&MR_tokenLock);
  return KHV_OK;
}

}  // extern "C"

}  // namespace vg::mgmt
