// The agent's session: logon or registration, product start, threads, receive loop, stop.
#include "mgmt/agent/entmain/entity_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "mgmt/agent/common/entity_client.h"
#include "mgmt/agent/common/guid_record.h"
#include "mgmt/agent/common/router_client.h"
#include "mgmt/agent/common/xml_parser_setup.h"
#include "mgmt/agent/entmain/agent_log.h"
#include "mgmt/agent/entmain/agent_state.h"
#include "mgmt/agent/entmain/command_frame.h"
#include "mgmt/agent/entmain/data_handlers.h"
#include "mgmt/agent/entmain/instance_lock.h"
#include "mgmt/agent/entmain/message_loop.h"
#include "mgmt/agent/entmain/notice_handlers.h"
#include "mgmt/agent/entmain/product_plugin.h"
#include "mgmt/agent/entmain/settings.h"
#include "mgmt/agent/entmain/upload_handlers.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/agent/sendlog/send_log.h"
#include "mgmt/agent/vocabulary/vocabulary.h"
#include "mgmt/sdk/ent_conf.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/clock.h"

namespace vg::agent {
namespace {

// Runs the agent's life as a managed entity, from router connection to logoff. EntitySession::run
// installs the message handlers, lets initialEntity log on or register, starts the product, then
// starts the monitor and observer threads and stays in the receive loop. The monitor reacts to
// control files and to the product's service status. These parts meet in AgentState, whose
// productServiceStart, stopProduct and lastServiceStatus flags steer the threads, and in the
// values of Entity.cfg. On the way out, stopServiceHandler has to finish before the libraries are
// stopped, because threads still call into them.
constexpr int kLogonTimeoutSeconds = 90;
constexpr int kLogoffTimeoutSeconds = 15;
// The next five codes steer logOn: -112 and -101 lead to a new GUID, while -298, -299 and -531
// lead to registering again under the stored one.
constexpr int kIllegalGuid = -112;
constexpr int kIllegalParam = -101;
constexpr int kEntityNotExist = -298;
constexpr int kAgentNotExist = -299;
constexpr int kWrongCertificate = -531;
constexpr int kStatusActive = 100;
constexpr int kStatusInactive = 101;
constexpr int kVigilorProduct = 18;
// Milliseconds, whereas the observer's limit below is in seconds; both come to one minute.
constexpr unsigned kHandlerWaitMs = 60000;
constexpr int kObserverWaitSeconds = 60;

// A value of Entity.cfg, copied; nullopt when it cannot be read.
std::optional<std::string> configText(const char* key) {
  return entityValue(key);
}

// Filled by plug-in exports that receive bare pointers and no sizes, so the array sizes are part
// of the agreement with the plug-in and must not shrink.
struct ProductInfo {
  int code = 0;
  char version[256] = {};
  int language = 0;
  char setupTime[256] = {};
  char menu[11] = {};
  std::string languageName;
  // For a registration: the web console's address and its credentials.
  char url[2048] = {};
  char user[256] = {};
  char password[256] = {};
};

int askProductInfo(AgentParts& parts, ProductInfo& info, const char* function) {
  debugLog(kLogDebug, __LINE__, function, "[Before product api:EN_getStatusInfo]", 0);
  // Only this status is returned. The remaining fields are filled in even when it reports an
  // error.
  const int status =
      parts.product.getStatusInfo(&info.code, info.version, &info.language, info.setupTime);
  debugLog(kLogDebug, __LINE__, function, "[After product api:EN_getStatusInfo]", status);
  // Forces an end on the text, so that later comparisons and formatting stop inside the array.
  info.version[sizeof info.version - 1] = 0;
  info.setupTime[sizeof info.setupTime - 1] = 0;
  // A plug-in that cannot name its menu version counts as "1.0"; this replaces anything it may
  // have written into the buffer.
  if (parts.product.getCurrentMenuVersion(info.menu) != 0) std::strcpy(info.menu, "1.0");
  info.menu[sizeof info.menu - 1] = 0;
  // An unknown language code becomes an empty name, and that is what gets compared with and saved
  // to Entity.cfg.
  const char* name = EN_languageCodeToName(info.language);
  info.languageName = name ? name : "";
  debugLog(kLogDebug, __LINE__, function,
           formatText("product version text valid=%d",
                      EN_isValidString(info.version, sizeof info.version)),
           0);
  return status;
}

// The console address for a registration, then the product information.
int askRegistrationInfo(AgentParts& parts, ProductInfo& info, const char* function) {
  parts.product.getConfigURL(info.url, info.user, info.password);
  return askProductInfo(parts, info, function);
}

// Needs a record from askRegistrationInfo. One filled by askProductInfo alone has an empty address
// and empty credentials.
int registerWith(const ProductInfo& info) {
  return EN_registerEntity(info.url, info.user, info.password, info.menu, info.code, info.version,
                           info.language, info.setupTime);
}

void logMismatch(const char* function, const std::string& storedVersion, const ProductInfo& info,
                 const std::string& storedMenu, const std::string& storedLanguage) {
  debugLog(kLogInfo, __LINE__, function,
           formatText("product ver, language and menu ver don't match the orignal setting[Detail]"
                      "[CfgPrdVer=%s, ProductVersion=%s, CfgMnuVer=%s, CurrMenuBuf=%s, "
                      "CfgPrdLanPtr2=%s, ProductLanguage=%s]",
                      storedVersion.c_str(), info.version, storedMenu.c_str(), info.menu,
                      storedLanguage.c_str(), info.languageName.c_str()),
           0);
}

// All three writes are made even if one of them fails; callers only compare the sum with 0.
int saveProductInfo(const ProductInfo& info) {
  return mgmt::EN_setConfigData("PRODUCT_VER", info.version) +
         mgmt::EN_setConfigData("PRODUCT_LANGUAGE", info.languageName.c_str()) +
         mgmt::EN_setConfigData("PRODUCT_MENU_VER", info.menu);
}

// Body of the threads that startSendForceStatusLog creates. It uses a bare pointer to the plug-in,
// which must outlive the thread; joinStatusThreads is what ensures the wait.
void sendForceStatusLog(ProductPlugin* product) {
  constexpr const char* kFunction = "SendForceStatusLog";
  debugLog(kLogInfo, __LINE__, kFunction, "Before SendForceStatusLog(...)", 0);
  int code = 0;
  product->getProductName(&code);
  debugLog(kLogDebug, __LINE__, kFunction, formatText("Product ID=%d", code), code);
  // Product code 18 gets no forced status log; other codes do.
  if (code == kVigilorProduct)
    debugLog(kLogDebug, __LINE__, kFunction, "Product is VGLR. Skip EN_generateStatusLog()", 0);
  else
    product->generateStatusLog(1);
  debugLog(kLogInfo, __LINE__, kFunction, "After SendForceStatusLog(...)", 0);
}

// The forced status-log threads still running; the session waits for them at its end.
std::mutex g_statusThreadsLock;
std::vector<std::thread> g_statusThreads;

void joinStatusThreads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(g_statusThreadsLock);
    // Takes the threads out under the lock and joins them outside it, so a long wait does not
    // block startSendForceStatusLog. It also means that each thread is joined once, although both
    // stopServiceHandler and the destructor call this.
    threads.swap(g_statusThreads);
  }
  for (std::thread& thread : threads) thread.join();
}

// The outcome is only logged, so a status that cannot be sent does not hold up a start or a stop.
// With no GUID stored, null is passed on.
void sendStatus(int status, const char* success, const char* failure, const char* function) {
  const std::optional<std::string> guid = configText("ENTITY_guid");
  const int result = EN_EntityStatusUpdate(guid ? guid->c_str() : nullptr, status);
  debugLog(result == 0 ? kLogDebug : kLogFatal, __LINE__, function, result == 0 ? success : failure,
           result);
}

// Logon of a known entity (step 9): 0 or 1 to register again under the GUID, 2 for a new GUID;
// any other outcome is returned in `code`.
enum class LogonOutcome { LoggedOn, RegisterAgain, NewGuid, Failed };

// Logs on with the stored GUID and sorts the result into the next step for initialEntity. Two
// codes come back: one for the call itself and one from the server, and success needs both to be
// 0. For example, call 0 with server -531 gives RegisterAgain, while call -101 gives NewGuid
// whatever the server code is.
LogonOutcome logOn(const std::string& guidText, const std::string& certificate,
                   const EN_GUIDRecord& guid, int& code) {
  constexpr const char* kFunction = "initialEntity";
  const EntityClient* entity = sharedEntityClient();
  if (!entity) {
    code = mgmt::KHV_ERR_NOT_CONNECTED;
    debugLog(kLogFatal, __LINE__, kFunction, "The entity library is missing", code);
    return LogonOutcome::Failed;
  }
  std::int32_t server = 0;
  mgmt::KHV_MsgbufDesc* result = nullptr;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&guid);
  const int api = entity->logonEntity(currentDmHost().c_str(), certificate.c_str(),
                                      kLogonTimeoutSeconds, bytes, &server, &result);
  startupLog("KHV_EN_logonEntity() ret=%d", api);
  debugLog(kLogDebug, __LINE__, kFunction, formatText("KHV_EN_logonEntity() ret=%d", api), api);
  if (api == 0 && server == 0) {
    debugLog(kLogDebug, __LINE__, kFunction, "EN_LOGON_SUCCESS", 0);
    EN_DebugLogonResultData(result);
    mgmt::KHV_freeMsgbuf(result);
    // Starts at -1 so that a heartbeat call that sets no answer does not pass for success. After a
    // logon this answer, not the logon's code, becomes initialEntity's result.
    std::int32_t answer = -1;
    const int call = entity->setHeartbeatMode(bytes, 1, 0, &answer);
    debugLog(kLogDebug, __LINE__, kFunction,
             formatText("logon '%s' successful,%d = MR_EN_setHeartbeatMode(,,%d).",
                        guidText.c_str(), call, answer),
             answer);
    code = answer;
    return LogonOutcome::LoggedOn;
  }
  // A failed logon can still leave a result buffer, which has to be freed here.
  if (result) mgmt::KHV_freeMsgbuf(result);
  // The call's own code wins: -112 with any server code reports -112, and 0 with server -298
  // reports -298.
  code = api != 0 ? api : server;
  startupLog("EN_LOGON_ERROR %d", code);
  debugLog(kLogFatal, __LINE__, kFunction, "EN_LOGON_ERROR", code);
  if (api == kIllegalGuid || api == kIllegalParam) {
    startupLog("wrong guid data, instead it with new one.");
    debugLog(kLogFatal, __LINE__, kFunction, "wrong guid data, instead it with new one.", api);
    // Clears the rejected GUID at once, so that it is not used again should the run end before a
    // new one is saved.
    mgmt::EN_setConfigData("ENTITY_guid", "");
    return LogonOutcome::NewGuid;
  }
  if (api == kEntityNotExist || server == kEntityNotExist || server == kAgentNotExist) {
    debugLog(kLogFatal, __LINE__, kFunction, "entity been purged, register with previous guid.",
             code);
    // Drops the old registration first. The GUID is not lost by this, as initialEntity holds its
    // own copy and stores it again before registering.
    EN_unregisterEntity();
    return LogonOutcome::RegisterAgain;
  }
  if (server == kWrongCertificate) {
    debugLog(kLogInfo, __LINE__, kFunction, "wrong certification datas, re-register again.",
             server);
    return LogonOutcome::RegisterAgain;
  }
  debugLog(kLogFatal, __LINE__, kFunction, "cannot log-on successful", code);
  return LogonOutcome::Failed;
}

std::string workingControlFile(const char* name) {
  return workingFile(agentState().workingPath, name);
}

}  // namespace

// Decides whether a control file counts. lstat looks at the entry itself, so a symbolic link is
// not followed and, like a folder, is treated as absent. The owner must be root or the agent's
// effective user; a file of user 1001 is ignored by an agent that runs as user 1000.
bool controlFilePresent(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return false;
  if (!S_ISREG(status.st_mode)) return false;
  return status.st_uid == 0 || status.st_uid == ::geteuid();
}

// The two library calls report success as 1, not 0, while this function returns 0 for success. The
// caller's text is only changed when both have worked.
int getNewGUID(std::string& guid) {
  EN_GUIDRecord record{};
  if (EN_newGUID(&record) != 1) {
    debugLog(kLogFatal, __LINE__, "getNewGUID", "Generate GUID error", -1);
    return -1;
  }
  // A GUID text has 36 characters, and one more place is for the NUL.
  char text[37] = {};
  if (EN_GuidToStr(&record, text, sizeof text) != 1) {
    debugLog(kLogFatal, __LINE__, "getNewGUID", "Translate GUID to string error", -1);
    return -1;
  }
  text[36] = 0;
  guid = text;
  return 0;
}

// Adds the thread to the list under the lock, so that joinStatusThreads can find it. A thread that
// cannot be created throws; this becomes a nonzero result, the negated system code (11 turns into
// -11) or -1 when that code is 0.
int startSendForceStatusLog(AgentParts& parts) {
  try {
    std::lock_guard lock(g_statusThreadsLock);
    g_statusThreads.emplace_back(sendForceStatusLog, &parts.product);
  } catch (const std::system_error& error) {
    return error.code().value() ? -error.code().value() : -1;
  }
  return 0;
}

// Registers with fresh product information, then forces a status log on a thread of its own. It
// does not save the product information; initialEntity does that after it returns. The first
// nonzero result ends it and is returned.
int internalRegisterAndLogon(AgentParts& parts) {
  constexpr const char* kFunction = "internalRegisterAndLogon";
  ProductInfo info;
  if (const int status = askRegistrationInfo(parts, info, kFunction); status != 0) return status;
  const int registered = registerWith(info);
  if (registered != 0) return registered;
  if (const int started = startSendForceStatusLog(parts); started != 0) {
    debugLog(kLogFatal, __LINE__, kFunction, "cannot create SendForceStatusLog() thread", started);
    return started;
  }
  debugLog(kLogDebug, __LINE__, kFunction, "create SendForceStatusLog() thread success", 0);
  return 0;
}

// Gets the entity known to the server, returning 0 on success. When the product matches what
// Entity.cfg holds, it logs on with the stored GUID and certificate, and that result is final
// unless the server wants a new registration. When the product changed, logon is skipped and the
// entity registers, under its stored GUID if there is one. Product information is saved last.
int initialEntity(AgentParts& parts) {
  constexpr const char* kFunction = "initialEntity";
  AgentState& state = agentState();
  startupLog("Before initial XML library");
  try {
    // One instance per process that is not deleted, so the XML library stays set up for as long as
    // any thread may parse. If the constructor throws, a later call tries again.
    static XmlPlatformUse* xml = new XmlPlatformUse;
    (void)xml;
  } catch (const std::exception& error) {
    debugLog(kLogFatal, __LINE__, kFunction, error.what(), -1);
    startupLog("initial XML library FAIL");
    return -1;
  }
  startupLog("After initial XML library success");

  startupLog("Starting MR_connect() to %s:%d", kRouterAddress, state.routerPort);
  if (const int connected = parts.router.connect(kRouterAddress, state.routerPort);
      connected != 0) {
    startupLog("MR_connect() error %d", connected);
    debugLog(kLogFatal, __LINE__, kFunction, "MR_connect() error", connected);
    return connected;
  }
  startupLog("g_strWorkingPath = %s, g_strEntMainPath=%s", state.workingPath.c_str(),
             state.entMainPath.c_str());
  ProductInfo info;
  if (const int status = askProductInfo(parts, info, kFunction); status != 0) return status;

  const std::optional<std::string> storedVersion = configText("PRODUCT_VER");
  const std::optional<std::string> storedLanguage = configText("PRODUCT_LANGUAGE");
  const std::optional<std::string> storedMenu = configText("PRODUCT_MENU_VER");
  // A value that cannot be read counts as a change, so a first start registers. So does an
  // upgrade: stored "8.0" against a reported "8.1" leads past the logon to registration.
  const bool changed = !storedVersion || !storedLanguage || !storedMenu ||
                       *storedVersion != info.version || *storedMenu != info.menu ||
                       *storedLanguage != info.languageName;
  if (changed)
    logMismatch(kFunction, storedVersion.value_or(""), info, storedMenu.value_or(""),
                storedLanguage.value_or(""));
  EN_SetCurrVer(info.menu, info.version);

  std::string guidText;
  bool needNewGuid = false;
  if (changed) {
    const std::optional<std::string> guid = configText("ENTITY_guid");
    needNewGuid = !guid || guid->empty();
    if (!needNewGuid) guidText = *guid;
  } else {
    const std::optional<std::string> guid = configText("ENTITY_guid");
    const std::optional<std::string> certificate = configText("ENTITY_certificate");
    // A certificate that cannot be read leads to a new GUID even when a GUID is stored. An empty
    // certificate that can be read is still tried in the logon.
    if (!guid || !certificate || guid->empty()) {
      needNewGuid = true;
    } else {
      guidText = *guid;
      EN_GUIDRecord record{};
      int code = 0;
      LogonOutcome outcome;
      // A text that is no GUID never reaches the server; it is cleared and replaced, just as logOn
      // does for one that is refused as malformed.
      if (EN_StrToGuid(&record, guid->c_str()) != 1) {
        debugLog(kLogFatal, __LINE__, kFunction,
                 formatText("Translate String[%s] to GUID format error, please check Entity.cfg.",
                            guid->c_str()),
                 kIllegalGuid);
        debugLog(kLogFatal, __LINE__, kFunction, "wrong guid data, instead it with new one.",
                 kIllegalGuid);
        mgmt::EN_setConfigData("ENTITY_guid", "");
        outcome = LogonOutcome::NewGuid;
      } else {
        outcome = logOn(*guid, *certificate, record, code);
      }
      // After a logon nothing needs saving, since the product information was found unchanged.
      // After a failure the stored GUID is kept for the next start.
      if (outcome == LogonOutcome::LoggedOn || outcome == LogonOutcome::Failed) return code;
      // For RegisterAgain guidText already holds the stored GUID, so the entity keeps its
      // identity.
      needNewGuid = outcome == LogonOutcome::NewGuid;
    }
  }

  if (needNewGuid) {
    if (const int made = getNewGUID(guidText); made != 0) {
      debugLog(kLogFatal, __LINE__, kFunction, "Get new guid error.", made);
      return made;
    }
    debugLog(kLogInfo, __LINE__, kFunction, formatText("create new GUID[%s].", guidText.c_str()));
  }
  // Stored before registering, because registerWith passes no GUID along: the one in Entity.cfg
  // must already be the current one. This also writes back a GUID that is being kept.
  if (const int saved = mgmt::EN_setConfigData("ENTITY_guid", guidText.c_str()); saved != 0) {
    debugLog(kLogFatal, __LINE__, kFunction, "saved guid error.", saved);
    return saved;
  }
  debugLog(kLogInfo, __LINE__, kFunction,
           formatText("[Current ENTITY GUID %s=%s, check the Entity.cfg]", "ENTITY_guid",
                      guidText.c_str()));
  if (const int registered = internalRegisterAndLogon(parts); registered != 0) {
    debugLog(kLogFatal, __LINE__, kFunction, "entity register error", registered);
    return registered;
  }
  debugLog(kLogDebug, __LINE__, kFunction,
           formatText("[CfgPrdVer=%s, CfgPrdLanPtr2=%s, CfgMnuVer=%s]", info.version,
                      info.languageName.c_str(), info.menu));
  // Saved only after a successful registration. Saved earlier, a failed registration would look
  // like an unchanged product at the next start, which would then try to log on instead of
  // registering.
  if (const int saved = saveProductInfo(info); saved != 0) {
    debugLog(kLogFatal, __LINE__, kFunction,
             "save current product version, language code and menu version fail.", saved);
    return saved;
  }
  return 0;
}

// Compares the running product with Entity.cfg and registers again when version, menu or language
// differ. Returns 0 when nothing changed or when both the registration and the save worked. It is
// used when the product service comes back, as the product may have been upgraded meanwhile.
int internalCheckPrdVerIsNeedToUpdate(AgentParts& parts) {
  constexpr const char* kFunction = "internalCheckPrdVerIsNeedToUpdate";
  ProductInfo info;
  const int status = askRegistrationInfo(parts, info, kFunction);
  const std::optional<std::string> storedVersion = configText("PRODUCT_VER");
  const std::optional<std::string> storedLanguage = configText("PRODUCT_LANGUAGE");
  const std::optional<std::string> storedMenu = configText("PRODUCT_MENU_VER");
  if (status != 0 || !storedVersion || !storedLanguage || !storedMenu) {
    // Each unreadable value takes 1 off the status, so a status of 0 with two values missing gives
    // -2.
    const int sum =
        status - (storedVersion ? 0 : 1) - (storedLanguage ? 0 : 1) - (storedMenu ? 0 : 1);
    debugLog(kLogFatal, __LINE__, kFunction, "Get previous product info from Entity.cfg fail!",
             sum);
    return sum;
  }
  if (*storedVersion == info.version && *storedMenu == info.menu &&
      *storedLanguage == info.languageName) {
    debugLog(kLogDebug, __LINE__, kFunction,
             "Current product info is up-to-date, no need to change!", 0);
    return 0;
  }
  logMismatch(kFunction, *storedVersion, info, *storedMenu, *storedLanguage);
  const int registered = registerWith(info);
  debugLog(kLogInfo, __LINE__, kFunction,
           formatText("Re-register to NVOV for product info changed, status=%s.",
                      registered == 0 ? "success" : "fail"),
           registered);
  // Leaves the stored values alone when registering fails, so the difference is still there for
  // the next check to find.
  if (registered != 0) return registered;
  const int saved = saveProductInfo(info);
  debugLog(kLogInfo, __LINE__, kFunction,
           formatText("Save current product ver=%s, product menu ver=%s, product lan=%s into "
                      "Entity.cfg status=%s",
                      info.version, info.menu, info.languageName.c_str(),
                      saved == 0 ? "success" : "fail"),
           saved);
  return saved;
}

// Restores contact after a failed token query. The code kMustRegisterAgain keeps the router
// connection and only registers again; any other code first drops the connection and opens a new
// one, and registers only if that worked.
int retryBQXConnection(AgentParts& parts, int code) {
  constexpr const char* kFunction = "retryBQXConnection";
  const AgentState& state = agentState();
  debugLog(kLogDebug, __LINE__, kFunction, "call-in", code);
  debugLog(kLogDebug, __LINE__, kFunction,
           formatText("Starting MR_connect() to %s:%d", kRouterAddress, state.routerPort));
  int result = 0;
  if (code == kMustRegisterAgain) {
    result = internalRegisterAndLogon(parts);
  } else {
    parts.router.disconnect(nullptr);
    result = parts.router.connect(kRouterAddress, state.routerPort);
    debugLog(kLogFatal, __LINE__, kFunction, "Re-connect[MR_connect()] error", result);
    if (result == 0) result = internalRegisterAndLogon(parts);
  }
  debugLog(kLogDebug, __LINE__, kFunction, "call-out", result);
  return result;
}

void stopProductServiceHandler(AgentParts& parts) {
  constexpr const char* kFunction = "stopProductServiceHandler";
  AgentState& state = agentState();
  // Makes a repeated stop harmless: once stopProduct is set, the plug-in is not stopped again
  // through this path.
  if (state.stopProduct.load() != 0) {
    debugLog(kLogDebug, __LINE__, kFunction, "product already stopped", 0);
    return;
  }
  debugLog(kLogDebug, __LINE__, kFunction, "start to logoff", 0);
  // Cleared ahead of the plug-in's stop. This also ends userCommandMonitor at its next loop test,
  // and the pause below leaves readers of the flag a second to notice before the product goes
  // away.
  state.productServiceStart = 0;
  platform::clock().sleepFor(std::chrono::milliseconds(1000));
  debugLog(kLogDebug, __LINE__, kFunction,
           formatText("[call EN_stopProduct()], g_bIsProductServiceStart=%d",
                      state.productServiceStart.load()));
  debugLog(kLogDebug, __LINE__, kFunction, "[Before product api:EN_stopProduct]", 0);
  const int stopped = parts.product.stopProduct();
  debugLog(kLogDebug, __LINE__, kFunction, "[After product api:EN_stopProduct]", stopped);
  // Set only after the plug-in has returned, so a set flag means that the stop has been carried
  // out.
  state.stopProduct = 1;
  sendStatus(kStatusInactive, "ENT_PRODUCT_INACTIVE_SUCCESS", "ENT_PRODUCT_INACTIVE_ERROR",
             kFunction);
}

// Brings the product up again after its service returned, for userCommandMonitor. Needs a stored
// GUID of valid form and a certificate; without them, or when the product does not start, it
// returns -1 and the monitor ends.
int startProductServiceHandler(AgentParts& parts) {
  constexpr const char* kFunction = "startProductServiceHandler";
  AgentState& state = agentState();
  const std::optional<std::string> guid = configText("ENTITY_guid");
  const std::optional<std::string> certificate = configText("ENTITY_certificate");
  EN_GUIDRecord record{};
  bool ok = guid && certificate && !guid->empty();
  if (ok && EN_StrToGuid(&record, guid->c_str()) != 1) {
    debugLog(kLogFatal, __LINE__, kFunction, "Translate String to GUID error", -1);
    ok = false;
  }
  if (ok) {
    // A failed check is logged and the start goes on with the information stored before.
    if (const int checked = internalCheckPrdVerIsNeedToUpdate(parts); checked != 0)
      debugLog(kLogFatal, __LINE__, kFunction, "Check product current info fail!", checked);
    sendStatus(kStatusActive, "ENT_PRODUCT_ACTIVE_SUCCESS", "ENT_PRODUCT_ACTIVE_ERROR", kFunction);
    const int started = parts.product.initialProduct();
    // The plug-in reports success as 1, so 0 is an error here.
    if (started != 1) {
      debugLog(kLogFatal, __LINE__, kFunction, "call initialProduct() error", started);
      ok = false;
    } else {
      state.stopProduct = 0;
      state.productServiceStart = 1;
      debugLog(kLogDebug, __LINE__, kFunction,
               formatText("[call EN_initialProduct()], g_bIsProductServiceStart=%d",
                          state.productServiceStart.load()));
      // If this thread cannot be created the result is -1 although the product runs. stopProduct
      // is already 0 then, so the later stop still reaches the plug-in.
      ok = startSendForceStatusLog(parts) == 0;
    }
  }
  if (!ok) {
    debugLog(kLogFatal, __LINE__, kFunction, "Disconnect and exit", -1);
    return -1;
  }
  debugLog(kLogDebug, __LINE__, kFunction, "logon successful", 0);
  state.lastServiceStatus = 0;
  return 0;
}

// Stops the plug-in before the entity is removed. The stop's code is only logged; the result is
// that of the unregistration.
int unregServiceHandler(AgentParts& parts) {
  constexpr const char* kFunction = "unregServiceHandler";
  debugLog(kLogInfo, __LINE__, kFunction, "start to unregister entity", 0);
  debugLog(kLogDebug, __LINE__, kFunction, "[Before product api:EN_stopProduct]", 0);
  const int stopped = parts.product.stopProduct();
  debugLog(kLogDebug, __LINE__, kFunction, "[After product api:EN_stopProduct]", stopped);
  return EN_unregisterEntity();
}

// Body of the monitor thread: one round per period, looking at control files, then the product's
// status, then the token. Both settings are read once at the start, so a changed Entity.cfg value
// takes effect with the next start of the thread.
void userCommandMonitor(AgentParts& parts) {
  constexpr const char* kFunction = "userCommandMonitor";
  AgentState& state = agentState();
  platform::MonoTime lastTokenCheck = platform::clock().monotonic();
  const int period = monitorDelayOf(entityValue("ENTITY_monitor_delay"));
  // Writes back the value actually in use, so Entity.cfg shows it even when the setting was
  // missing or had to be adjusted.
  writeEntityValue("ENTITY_monitor_delay", period);
  const SettingValue hours = entityValue("ENTITY_retry_hour");
  debugLog(kLogDebug, __LINE__, kFunction,
           formatText("%s=%s", "ENTITY_retry_hour", hours ? hours->c_str() : ""));
  const int retryHours = retryHourOf(hours);
  writeEntityValue("ENTITY_retry_hour", retryHours);

  while (state.productServiceStart.load() != 0) {
    // Sleeps before looking, so a control file can wait a full period, and a stop of the agent can
    // wait as long for this thread to end.
    platform::clock().sleepFor(std::chrono::seconds(period));
    static constexpr struct {
      const char* file;
      int level;
    } kLevels[] = {{"LOG_DEBUG_Entity.cmd", kLogDebug},
                   {"LOG_INFO_Entity.cmd", kLogInfo},
                   {"LOG_FATAL_Entity.cmd", kLogFatal}};
    for (const auto& level : kLevels) {
      const std::string file = workingControlFile(level.file);
      if (controlFilePresent(file)) {
        EN_Logger_setLogLevel(level.level);
        std::remove(file.c_str());
        // One level file per round, in the order debug, info, fatal. If the debug and fatal files
        // both exist, debug applies for one period and fatal from the next round on.
        break;
      }
    }
    const std::string stop = workingControlFile("STOP_Entity.cmd");
    if (controlFilePresent(stop)) {
      // Removed before leaving, since a file left in place would stop the next run in its first
      // round.
      std::remove(stop.c_str());
      break;
    }
    const std::string unregister = workingControlFile("UNREG_Entity.cmd");
    if (controlFilePresent(unregister)) {
      // 0 from the plug-in means that it dealt with the unregistration itself; otherwise the agent
      // does it. The file is removed in both cases, so the request is acted on once.
      if (parts.product.unRegisterProduct() != 0) unregServiceHandler(parts);
      std::remove(unregister.c_str());
    }
    const int status = parts.product.getProductServiceStatus();
    debugLog(kLogDebug, __LINE__, kFunction,
             formatText("Get current product service status[%d]", status), status);
    // Acts on the change from running to stopped, not on the state, so a service already known to
    // be down does not end the loop here.
    if (status == -1 && state.lastServiceStatus.load() == 0) {
      debugLog(kLogInfo, __LINE__, kFunction, "Product Service stopped", 0);
      state.lastServiceStatus = -1;
      break;
    }
    // The opposite change: the service was down and answers again, so the product is started anew.
    if (status == 0 && state.lastServiceStatus.load() == -1) {
      debugLog(kLogInfo, __LINE__, kFunction, "Product Service restart", 0);
      if (startProductServiceHandler(parts) == -1) break;
      state.lastServiceStatus = 0;
    }
    const platform::MonoTime now = platform::clock().monotonic();
    const auto passed = std::chrono::duration_cast<std::chrono::seconds>(now - lastTokenCheck);
    // Whole hours by integer division: with a setting of 2, 7199 seconds give 1 and wait, 7200
    // give 2 and trigger. The monotonic clock keeps changes of the system time out of this.
    if (passed.count() / 3600 >= retryHours) {
      EntUtil_queryNVOV();
      // The token's error code chooses the way back inside retryBQXConnection. Its result is not
      // used; the next try comes after another full interval.
      if (const int token = EN_SENDLOG_queryToken(); token != 0) retryBQXConnection(parts, token);
      lastTokenCheck = now;
    }
  }
  // Each way out of the loop passes here, so other readers of the flag see that the service is no
  // longer running.
  state.productServiceStart = 0;
}

// Destroying a std::thread that is still joinable ends the process, and run can return early with
// the monitor already started. Threads that stopServiceHandler joined or detached are no longer
// joinable and are skipped.
EntitySession::~EntitySession() {
  if (m_monitor.joinable()) m_monitor.join();
  if (m_observer.joinable()) m_observer.join();
  joinStatusThreads();
}

int EntitySession::run(AgentParts& parts) {
  constexpr const char* kFunction = "real_main";
  AgentState& state = agentState();
  // The parts and all handlers are in place before initialEntity connects to the router, so the
  // dispatch table is complete when messages begin to arrive.
  setMessageParts(&parts.product, &parts.router);
  setCommandHandlers();
  setDataHandlers();
  setNoticeHandlers();
  setUploadHandlers();
  if (const int entity = initialEntity(parts); entity != 0) {
    startupLog("call initialEntity() error %d", entity);
    debugLog(kLogFatal, __LINE__, kFunction, "call initialEntity() error", entity);
    return -1;
  }
  const int afterLogon = parts.product.processAttachAfterLogon();
  // This export, like initialProduct, reports success as 1.
  if (afterLogon != 1) {
    debugLog(kLogFatal, __LINE__, kFunction, "call EN_processAttachAfterLogon() error", afterLogon);
    return -1;
  }
  state.attachedAfterLogon = true;
  const int status = parts.product.getProductServiceStatus();
  // Reduces any nonzero status to -1, because the monitor compares this value with 0 and -1 only;
  // a status of 3 is kept as -1.
  state.lastServiceStatus = status == 0 ? 0 : -1;
  if (configText("ENTITY_guid"))
    sendStatus(status == 0 ? kStatusActive : kStatusInactive, "ENT_PRODUCT_STATUS_SUCCESS",
               "ENT_PRODUCT_STATUS_ERROR", kFunction);
  // A product service that is not running does not end the session: initialProduct is skipped and
  // the receive loop still starts.
  if (status != 0) {
    debugLog(kLogFatal, __LINE__, kFunction, "call EN_getProductServiceStatus() error", status);
  } else {
    const int started = parts.product.initialProduct();
    if (started != 1) {
      debugLog(kLogFatal, __LINE__, kFunction, "call initialProduct() error", started);
      return -1;
    }
    // Both flags must be set before the monitor thread starts, since its loop tests
    // productServiceStart straight away and would end at once on 0.
    state.stopProduct = 0;
    state.productServiceStart = 1;
    debugLog(kLogDebug, __LINE__, kFunction,
             formatText("g_bStopProduct = %d, g_bIsProductServiceStart = %d",
                        state.stopProduct.load(), state.productServiceStart.load()));
  }
  if (const int forced = startSendForceStatusLog(parts); forced != 0) {
    debugLog(kLogFatal, __LINE__, kFunction, "cannot create SendForceStatusLog() thread", forced);
    return -1;
  }
  try {
    m_monitor = std::thread(userCommandMonitor, std::ref(parts));
  } catch (const std::system_error& error) {
    debugLog(kLogFatal, __LINE__, kFunction, "cannot create userCommandMonitor() thread", -1);
    return -1;
  }
  try {
    // Set before the thread exists, so that someone waiting for the observer does not take one
    // that has yet to begin for one that has finished. The catch takes it back when no thread was
    // created.
    state.observerRunning = true;
    m_observer = std::thread(commandQueueObserver);
  } catch (const std::system_error& error) {
    state.observerRunning = false;
    debugLog(kLogFatal, __LINE__, kFunction, "cannot create commandQueueObserver() thread", -1);
    return -1;
  }
  // The monitor and observer may still be running when this returns; stopServiceHandler, or else
  // the destructor, waits for them.
  return receiveMessage();
}

// Stops the product and then gathers the threads, which must be done before the libraries are
// unloaded or stopped. The product comes first because clearing productServiceStart is what lets
// the monitor leave its loop; joining it earlier could wait without end.
void EntitySession::stopServiceHandler(AgentParts& parts) {
  constexpr const char* kFunction = "stopServiceHandler";
  AgentState& state = agentState();
  if (state.stopProduct.load() != 0) {
    debugLog(kLogDebug, __LINE__, kFunction, "service already stopped", 0);
    state.productServiceStart = 0;
  } else {
    debugLog(kLogDebug, __LINE__, kFunction, "start to stop entity", 0);
    stopProductServiceHandler(parts);
    // The router stays connected until the entity has logged off (in the detach).
    const std::string stop = workingControlFile("STOP_Entity.cmd");
    // Clears a stop file that the monitor did not get to, which would otherwise stop the next run.
    if (::access(stop.c_str(), F_OK) == 0) std::remove(stop.c_str());
  }
  // Bounded to 60 seconds, as the observer may be in the middle of a long product command.
  waitForObserver(kObserverWaitSeconds);
  if (m_monitor.joinable()) m_monitor.join();
  if (m_observer.joinable()) {
    // An observer that is still busy after the wait is let go, so that the stop cannot hang on it;
    // one that has finished is joined without delay.
    if (observerRunning())
      m_observer.detach();
    else
      m_observer.join();
  }
  // Handler threads still in hand use the libraries that the detach stops.
  if (!messagePermits().waitAllBack(kHandlerWaitMs))
    debugLog(kLogFatal, __LINE__, kFunction, "handler threads still running", -1);
  // These threads hold a pointer to the plug-in, so they have to be done before it goes away.
  joinStatusThreads();
}

// Tells the server that the entity is leaving, using the stored GUID and certificate. Without
// both, or without the library's logoff function, it returns quietly. The outcome is only logged,
// so the exit goes on whatever the server answers.
void EntitySession::logOff(AgentParts& parts) {
  constexpr const char* kFunction = "processDetach";
  const std::optional<std::string> guid = configText("ENTITY_guid");
  const std::optional<std::string> certificate = configText("ENTITY_certificate");
  if (!guid || !certificate) {
    debugLog(kLogDebug, __LINE__, kFunction,
             "ENTITY_guid/ENTITY_certificate might be NULL, check the Entity.cfg", 0);
    return;
  }
  // The certificate is a credential, so the trace shows asterisks in its place.
  debugLog(kLogDebug, __LINE__, kFunction,
           formatText("[ENTITY_guid=%s, ENTITY_certificate=%s]", guid->c_str(), "***"));
  EN_GUIDRecord record{};
  if (EN_StrToGuid(&record, guid->c_str()) != 1)
    debugLog(kLogDebug, __LINE__, kFunction, "Translate String to GUID error, check Entity.cfg.",
             -1);
  const EntityClient* entity = sharedEntityClient();
  if (!entity || !entity->logoffEntity) return;
  debugLog(kLogDebug, __LINE__, kFunction, "Log off entity", 0);
  std::int32_t server = 0;
  const int api =
      entity->logoffEntity(currentDmHost().c_str(), certificate->c_str(), kLogoffTimeoutSeconds,
                           reinterpret_cast<const unsigned char*>(&record), &server);
  if (api == 0 && server == 0) {
    debugLog(kLogDebug, __LINE__, kFunction, "EN_LOGOFF_SUCCESS", 0);
  } else {
    // As in logOn, the call's own code is preferred and the server's code is reported only when
    // the call itself gave 0.
    debugLog(kLogFatal, __LINE__, kFunction, "EN_LOGOFF_ERROR", api != 0 ? api : server);
    if (api != 0 && server != 0)
      debugLog(kLogInfo, __LINE__, kFunction, "Cannot log off sucessfully", api);
  }
}

}  // namespace vg::agent
