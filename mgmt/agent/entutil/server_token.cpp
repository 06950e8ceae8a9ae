// The management host and the management server's token.
#include <algorithm>
#include <cstring>
#include <string>

#include "mgmt/agent/common/khv_config.h"
#include "mgmt/agent/common/router_client.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/entutil/library_state.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/sdk/ent_conf.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"

namespace vg::agent {
namespace {

// Finds the management host, asks it for the management server's token and keeps both for the rest
// of the library. EntUtil_queryNVOV drives the work: it reads the host from KHV.cfg, stores it,
// queries the router client, hands the answer to EN_UpdateToken and records changes in the entity
// settings. The host and the token are shared state under the one dmHost lock, and both leave this
// code only as copies. The host has to be stored before hostCopy can return anything but empty
// text.
constexpr const char* kServerType = "SLF_PRODUCT_KZDQ";
constexpr int kQueryTimeoutSeconds = 90;
constexpr int kEntityPurged = -533;
constexpr int kKhvBuffer = 1024;

std::string g_DM_host;
// Owned here and null until the first successful EN_UpdateToken. Read, replace or free it only
// under the dmHost lock, because an update frees the token it replaces.
mgmt::BQX_Token* g_NVOV_token = nullptr;

// Entity.cfg values, copied out under the settings file's own lock.
bool entityValue(const char* key, std::string& value) {
  // The extra byte leaves room for the terminator. The value is cut at the first NUL, and on
  // failure the caller's string keeps what it held.
  std::string buffer(mgmt::kEntConfMaxValue + 1, '\0');
  int size = static_cast<int>(buffer.size());
  if (mgmt::EN_copyConfigData(key, buffer.data(), &size) != 0) return false;
  value.assign(buffer.c_str());
  return true;
}

void storeCurrentTime(const char* key, const char* failure) {
  utilLog(kLogDebug, __LINE__, "updated_last_time", "start to save the current time.");
  char now[80];
  int length = sizeof now;
  // The time is saved only if it could be read. A failure of either step is just logged, so
  // callers carry on without knowing.
  if (EN_GetCurrentTime(now, &length) != 0 || mgmt::EN_setConfigData(key, now) != 0)
    utilLog(kLogDebug, __LINE__, "updated_last_time", failure);
}

// The management host from KHV.cfg: the first "E2EPublicKey" entry, or "HostID".
int findManagementHost(std::string& host) {
  char value[kKhvBuffer] = {};
  unsigned short size = kKhvBuffer;
  // An entry that is present but empty counts as missing and falls through to HostID. An entry
  // that is present but cannot be parsed is an error and does not fall back.
  if (mgmt::KHV_getCfgItem("E2EPublicKey", value, &size) == 0 && (size & 0xFFFF) != 0) {
    utilLog(kLogInfo, __LINE__, "EntUtil_queryNVOV",
            std::string("Found\nE2EPublicKey=[") + value + "|" + std::to_string(size) + "]");
    char serverGuid[kServerGuidSize], hostId[kHostIdSize], keyFile[kKeyFileSize];
    const int result = KHV_getCfgListEntry(1, serverGuid, hostId, keyFile, value);
    if (result != 0) {
      utilLog(kLogFatal, __LINE__, "EntUtil_queryNVOV",
              "Cannot load HostID from KHV.cfg of E2EPublicKey key, the setting is incorrect.",
              result);
      return result;
    }
    host = hostId;
    utilLog(kLogInfo, __LINE__, "EntUtil_queryNVOV",
            std::string("Found\nE2EPublicKey=") + hostId + "\nServerGUID=" + serverGuid +
                "\nFileName=" + keyFile);
    return 0;
  }
  utilLog(kLogInfo, __LINE__, "EntUtil_queryNVOV",
          "Can not found E2EPublicKey in KHV.cfg. Current OV and Agent setup in the same "
          "machine.");
  char hostId[kKhvBuffer] = {};
  unsigned short hostSize = kKhvBuffer;
  const int result = mgmt::KHV_getCfgItem("HostID", hostId, &hostSize);
  if (result != 0) {
    utilLog(kLogFatal, __LINE__, "EntUtil_queryNVOV", "Cannot load HostID from KHV.cfg of HostID",
            result);
    return result;
  }
  host = hostId;
  utilLog(kLogInfo, __LINE__, "EntUtil_queryNVOV", std::string("Get HostID=") + hostId);
  return 0;
}

}  // namespace

// A null buffer or one smaller than kHostTextMax is returned untouched, so the caller cannot tell
// from the result that nothing was copied. Otherwise at most size - 1 bytes are copied and the
// terminator is always written.
char* EN_copyDMhost(char* buffer, int size) {
  if (!buffer || size < kHostTextMax) return buffer;
  StateLock lock(entUtilLocks().dmHost);
  const std::size_t length = std::min(g_DM_host.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, g_DM_host.data(), length);
  buffer[length] = 0;
  return buffer;
}

std::string hostCopy() {
  std::string host(kHostTextMax, '\0');
  EN_copyDMhost(host.data(), kHostTextMax);
  // Drops the NUL padding; without this the string would keep its full kHostTextMax length and
  // compare or join wrongly.
  host.resize(std::strlen(host.c_str()));
  return host;
}

// Gives the caller a separate token, made by turning the shared one into text and back. The caller
// frees it with the router's freeToken. Only the first conversion needs the lock, since the text
// is private to this call.
int EN_GetCurrentNVOVToken(mgmt::BQX_Token** token) {
  const RouterClient* router = sharedRouterClient();
  if (!router || !token) return mgmt::KHV_ERR_ILLEGAL_PARAM;
  char* text = nullptr;
  {
    StateLock lock(entUtilLocks().dmHost);
    if (!g_NVOV_token) return mgmt::KHV_ERR_ILLEGAL_PARAM;
    const int result = router->tokenToStr(g_NVOV_token, &text);
    if (result != 0) return result;
  }
  utilLog(kLogDebug, __LINE__, "EN_GetCurrentNVOVToken",
          std::string("current token is ") + (text ? text : ""));
  const int result = router->strToToken(text, token);
  if (result == 0)
    utilLog(kLogDebug, __LINE__, "EN_GetCurrentNVOVToken",
            "translate from string to token is success");
  mgmt::nv_mp_free(text);
  return result;
}

// Stores its own copy, so the caller still owns the token it passed and must free it. The
// conversions run before the lock is taken, and a failed one leaves the current token in place.
int EN_UpdateToken(const mgmt::BQX_Token* token) {
  const RouterClient* router = sharedRouterClient();
  if (!router) return mgmt::KHV_ERR_ILLEGAL_PARAM;
  char* text = nullptr;
  int result = router->tokenToStr(token, &text);
  if (result != 0) return result;
  utilLog(kLogDebug, __LINE__, "EN_UpdateToken", std::string("new token is ") + text);
  mgmt::BQX_Token* copy = nullptr;
  result = router->strToToken(text, &copy);
  if (result == 0) {
    utilLog(kLogDebug, __LINE__, "EN_UpdateToken", "translate from string to token is success");
    StateLock lock(entUtilLocks().dmHost);
    if (g_NVOV_token) router->freeToken(g_NVOV_token);
    g_NVOV_token = copy;
  }
  mgmt::nv_mp_free(text);
  return result;
}

void updated_last_registration_time() {
  storeCurrentTime("ENTITY_last_registration_time", "Updated the last registration time fail.");
}

void updated_last_querytoken_time() {
  storeCurrentTime("ENTITY_last_querytoken_time", "Updated the last query token time fail.");
}

extern "C" {

VG_EXPORT int EntUtil_setDMhost(const char* host) {
  StateLock lock(entUtilLocks().dmHost);
  // Null keeps the stored host, and longer text is cut to kHostTextMax bytes.
  if (host) g_DM_host.assign(host, ::strnlen(host, kHostTextMax));
  return lock.unlock();
}

VG_EXPORT int EntUtil_queryNVOV() {
  std::string host;
  if (const int result = findManagementHost(host); result != 0) return result;
  EntUtil_setDMhost(host.c_str());

  std::string oldText;
  const bool hadOld = entityValue("ENTITY_msg_token", oldText);
  utilLog(kLogInfo, __LINE__, "EntUtil_queryNVOV",
          "Current Destination Host=" + host + ", ENTITY_msg_token=" + oldText);

  const RouterClient* router = sharedRouterClient();
  if (!router) {
    utilLog(kLogFatal, __LINE__, "EntUtil_queryNVOV", "The router client library is missing",
            mgmt::KHV_ERR_NOT_CONNECTED);
    return mgmt::KHV_ERR_NOT_CONNECTED;
  }
  // Starts as a failure, so a query that never writes a server result is not taken for success.
  int serverResult = -1;
  mgmt::BQX_Token* returned = nullptr;
  router->queryToken(host.c_str(), kServerType, kQueryTimeoutSeconds, &serverResult, &returned);
  // No returned token counts as an illegal parameter, and the stored token then stays as it was.
  const int result = returned ? EN_UpdateToken(returned) : mgmt::KHV_ERR_ILLEGAL_PARAM;
  if (returned) router->freeToken(returned);

  mgmt::BQX_Token* current = nullptr;
  EN_GetCurrentNVOVToken(&current);
  // The local result wins over the server's. Both are still tested for a purge below, because code
  // carries only one of them: with result 0 and serverResult -533, code is -533.
  const int code = result != 0 ? result : serverResult;
  if (result == kEntityPurged || serverResult == kEntityPurged) {
    utilLog(kLogFatal, __LINE__, "EntUtil_queryNVOV",
            "MR_queryToken(KZDQ_SC_ID) success,Entity be purged!!!, ret=[" +
                std::to_string(result) + "]. result_code=[" + std::to_string(serverResult) + "]",
            code);
  } else if (result != 0 || serverResult != 0) {
    utilLog(kLogFatal, __LINE__, "EntUtil_queryNVOV",
            "MR_queryToken(KZDQ_SC_ID) failed,ret=[" + std::to_string(result) +
                "]. result_code=[" + std::to_string(serverResult) + "]",
            code);
  } else if (current) {
    char* newText = nullptr;
    if (router->tokenToStr(current, &newText) == 0 && newText) {
      utilLog(kLogInfo, __LINE__, "EntUtil_queryNVOV",
              std::string("After query token, new token is ") + newText + ", old token is " +
                  oldText);
      // Writes the settings only when the token changed or none was saved. Going from A to B saves
      // A as the last token and B as the current one; with no old token, B is saved as both.
      if (!hadOld || oldText != newText) {
        updated_last_querytoken_time();
        mgmt::EN_setConfigData("ENTITY_last_msg_token", hadOld ? oldText.c_str() : newText);
        mgmt::EN_setConfigData("ENTITY_msg_token", newText);
      }
      utilLog(kLogDebug, __LINE__, "EntUtil_queryNVOV",
              "ret=0, result_code=" + std::to_string(serverResult) + ", g_NVOV_token=" + newText +
                  ", pOldTknStr=" + oldText);
      mgmt::nv_mp_free(newText);
    }
  }
  const std::string status = "MR_queryToken status, ret=[" + std::to_string(result) +
                             "]. result_code=[" + std::to_string(serverResult) + "].";
  // Written after success and failure alike, but not when the host or the router client was
  // missing, since those return earlier.
  mgmt::EN_setConfigData("ENTITY_last_querytoken_sts", status.c_str());
  if (current) router->freeToken(current);
  return code;
}

}  // extern "C"

}  // namespace vg::agent
