// Entities the product plug-in registers under a parent entity (account and domain entities),
// and the status of any entity at the management server.
#include <cstring>
#include <memory>
#include <string>

#include "mgmt/agent/common/entity_client.h"
#include "mgmt/agent/common/guid_record.h"
#include "mgmt/agent/common/guid_text.h"
#include "mgmt/agent/common/router_client.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/entutil/library_state.h"
#include "mgmt/agent/entutil/message_document.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/agent/vocabulary/vocabulary.h"
#include "mgmt/sdk/ent_conf.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"

namespace vg::agent {
namespace {

// Registers and unregisters account and domain entities at the management server and sets the
// status of an entity there. The exported functions are thin: they choose a kind or a status and
// pass it to registerSubEntity, unregisterSubEntity or setEntityData. Registration and
// unregistration go through the entity client with a document taken from the log handler, while
// status changes are packed into a message buffer and sent through the router client. All three
// take the host from hostCopy, so it must have been set before. GUID text is checked first, and
// nothing is sent if it does not convert.
constexpr const char* kServerType = "SLF_PRODUCT_KZDQ";
constexpr int kRegisterTimeoutSeconds = 300;
constexpr int kUnregisterTimeoutSeconds = 300;
// This code and the next are answers from the server that registration passes back as they are,
// without recording an error text, so the caller can register again.
constexpr int kEntityNotExist = -298;
constexpr int kAgentNotExist = -299;
constexpr int kVersionField = 11;

constexpr std::uint16_t kSetEntityDataRequest = 667;
constexpr std::uint16_t kSetEntityDataReply = 668;
constexpr int kSetEntityDataTimeoutSeconds = 60;
constexpr std::int32_t kStatusMask = 0x4000;
// Contains the 0x4000 of kStatusMask plus 0x8000. It must be used only when an icon name follows
// the status in the request.
constexpr std::int32_t kStatusAndIconMask = 0xC000;
constexpr std::int32_t kActive = 100;
constexpr std::int32_t kLoggedOff = 101;

const char* orEmpty(const char* text) {
  return text ? text : "";
}

// The handler's document text; empty when there is no memory for it.
std::string documentOf(EN_LogHandler* handler) {
  // The size call has to come first, because it prepares the text that EN_RetrieveMessage then
  // copies out. The buffer has one byte more than the size passed on, so the text is always
  // terminated.
  const int size = EN_GetMessageSize(handler);
  if (size < 0) return {};
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  if (EN_RetrieveMessage(handler, text.data(), size) < 0) return {};
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Holds what differs between accounts and domains, so that one routine serves both. The type goes
// into the registration info, the function names label log lines and are passed to
// entityClientFor, and domain only chooses the wording of a log line.
struct SubEntityKind {
  std::int16_t type;
  const char* registerFunction;
  const char* unregisterFunction;
  bool domain;
};

constexpr SubEntityKind kAccount{2, "EN_registerAccountEntity", "EN_unregisterAccountEntity",
                                 false};
constexpr SubEntityKind kDomain{3, "EN_registerDomainEntity", "EN_unregisterDomainEntity", true};

// Packs the registration info and the handler's document into two buffers, sends them and sorts
// the outcome. Bad arguments or failed allocation give -1, a missing client gives
// KHV_ERR_NOT_CONNECTED, and after that a failed call's code goes before the server's code. The
// caller's certificate pointer is not touched by the returns that come before the call.
int registerSubEntity(const SubEntityKind& kind, const char* parentText, const char* guidText,
                      char** certificate, const char* name, const char* language,
                      EN_LogHandler* handler) {
  const char* function = kind.registerFunction;
  if (!handler) {
    utilLog(kLogFatal, __LINE__, function, "Invalid log handler", -1);
    return -1;
  }
  EN_GUIDRecord parent{}, guid{};
  // EN_StrToGuid reports success as 1, not 0. The null checks must stay in front of the
  // conversions.
  if (!parentText || !guidText || EN_StrToGuid(&parent, parentText) != 1 ||
      EN_StrToGuid(&guid, guidText) != 1) {
    utilLog(kLogInfo, __LINE__, function, "Translate String to GUID error", -1);
    return -1;
  }
  int allocation = 0;
  Msgbuf info = newMsgbuf(allocation);
  // The second buffer is requested only if the first succeeded, so allocation still holds the code
  // of the failure that gets logged.
  Msgbuf document = info ? newMsgbuf(allocation) : Msgbuf();
  if (!info || !document) {
    utilLog(kLogFatal, __LINE__, function, "cannot alloc messagebuf", allocation);
    return -1;
  }
  // One byte more than the length passed in, and zeroed, so a version of 11 characters still ends
  // in a NUL.
  char menu[kVersionField + 1] = {}, product[kVersionField + 1] = {};
  int menuLength = kVersionField, productLength = kVersionField;
  EN_GetCurrVer(menu, &menuLength, product, &productLength);
  putRegistrationInfo(info.get(), kind.type, reinterpret_cast<const unsigned char*>(&parent), name,
                      product, menu, language && *language ? language : "en_US");
  const std::string text = documentOf(handler);
  utilLog(kLogDebug, __LINE__, function, maskedDocument(text));
  mgmt::KHV_putBufString(text.c_str(), document.get());

  const EntityClient* entity = entityClientFor(function);
  if (!entity) return mgmt::KHV_ERR_NOT_CONNECTED;
  const std::string host = hostCopy();
  char* received = nullptr;
  mgmt::KHV_MsgbufDesc* replyBlock = nullptr;
  // Stays -1 if the call never writes a server result, so silence is not read as success.
  std::int32_t server = -1;
  const int api = entity->registerEntity(host.c_str(), loginText(), "", kServerType,
                                         orEmpty(EN_productCodeToName(handler->m_iProductCode)),
                                         reinterpret_cast<const unsigned char*>(&guid), info.get(),
                                         document.get(), kRegisterTimeoutSeconds, &received,
                                         &server, &replyBlock);
  // Takes over the reply block at once, so every return below releases it.
  Msgbuf reply(replyBlock);
  // The certificate is handed over even when the call failed, and the caller then has to free it.
  // A caller that passes no pointer does not want it, so it is freed here.
  if (certificate)
    *certificate = received;
  else
    mgmt::nv_mp_free(received);
  if (api == 0)
    utilLog(kLogDebug, __LINE__, function, "EN_REGISTER_SUCCESS", api);
  else
    utilLog(kLogFatal, __LINE__, function, "EN_REGISTER_ERROR", api);
  // The certificate is a secret: only its length reaches the log.
  const bool complete = received && name;
  // The long text is built only when both pointers are set, since joining a null pointer to a
  // std::string is undefined.
  if (kind.domain)
    utilLog(kLogDebug, __LINE__, function,
            complete ? "[g_DM_host=" + host + ", g_DM_login=" + maskedSecret(loginText()) +
                           ", Parent_guid=" + parentText + ", DomainEntity_guid=" + guidText +
                           ", *DomainEntity_certificate=" + maskedSecret(received) +
                           ", DomainEntity_name=" + name + "]"
                     : "DomainEntity_certificate might be null");
  else
    utilLog(kLogDebug, __LINE__, function,
            complete ? std::string("[Parent_guid=") + parentText + ", AccountEntity_guid=" +
                           guidText + ", *AccountEntity_certificate=" + maskedSecret(received) +
                           ", AccountEntity_name=" + name + "]"
                     : "AccountEntity_certificate might be null");
  // The call's own error is checked before the server result, which means nothing if the request
  // did not get through.
  if (api != 0) {
    utilLog(kLogFatal, __LINE__, function, "KHV_EN_registerEntity failed", api);
    mgmt::EN_setConfigData("EN_reg_result", EN_regErrorText(api));
    return api;
  }
  // EN_reg_result is cleared here as it is after success, so the setting alone does not show this
  // case. The return value does.
  if (server == kEntityNotExist || server == kAgentNotExist) {
    utilLog(kLogInfo, __LINE__, function, "entity been purged, continue re-register", server);
    mgmt::EN_setConfigData("EN_reg_result", "");
    return server;
  }
  if (server != 0) {
    utilLog(kLogFatal, __LINE__, function, "Entity Register error", server);
    mgmt::EN_setConfigData("EN_reg_result", EN_regErrorText(server));
    return server;
  }
  mgmt::EN_setConfigData("EN_reg_result", "");
  return 0;
}

// The handler is optional: without one, a document is built from the GUID text. The request is
// sent up to twice, and the second answer decides the result.
int unregisterSubEntity(const SubEntityKind& kind, const char* guidText, EN_LogHandler* handler) {
  const char* function = kind.unregisterFunction;
  EN_GUIDRecord guid{};
  if (!guidText || EN_StrToGuid(&guid, guidText) != 1) {
    utilLog(kLogInfo, __LINE__, function, "Translate String to GUID error", -1);
    return -1;
  }
  const std::string document = handler ? documentOf(handler) : unregistrationDocument(guidText);
  utilLog(kLogDebug, __LINE__, function, maskedDocument(document));
  const EntityClient* entity = entityClientFor(function);
  if (!entity) return mgmt::KHV_ERR_NOT_CONNECTED;
  const std::string host = hostCopy();
  // Captures by reference, so both sends use the same host, GUID and document. Each returns the
  // call's result and the server's result separately.
  auto send = [&] {
    std::int32_t server = -1;
    const int api = entity->unregisterEntity(host.c_str(), loginText(), "", kServerType,
                                             reinterpret_cast<const unsigned char*>(&guid),
                                             document.c_str(), kUnregisterTimeoutSeconds, &server);
    const int shown = api != 0 ? api : server;
    utilLog(kLogDebug, __LINE__, function,
            api != 0 || server != 0 ? "EN_UNREGISTER_ERROR" : "EN_UNREGISTER_SUCCESS", shown);
    utilLog(kLogDebug, __LINE__, function,
            "iRet=" + std::to_string(api) + ", result_code=" + std::to_string(server) + "\n");
    return std::pair{api, server};
  };
  const auto [firstApi, firstServer] = send();
  (void)firstServer;
  // Only a failed call stops here. A server error from the first send is logged but does not
  // prevent the second: a first answer of {0, -298} followed by {0, 0} returns 0.
  if (firstApi != 0) return firstApi;
  const auto [api, server] = send();
  return api != 0 ? api : server;
}

// Decides how much is sent and read. The plain kind reads just the overall result, both logon
// kinds also read the list of entities after it, and logonWithIcon adds the icon name to the
// request.
enum class StatusKind { plain, logon, logonWithIcon };

// Sends one entity's status to the management server and waits up to 60 seconds. It returns a
// local or router error if there is one, otherwise the result read from the reply.
int setEntityData(const char* function, const char* guidText, std::int32_t status,
                  const char* iconName, StatusKind kind) {
  EN_GUIDRecord guid{};
  if (!guidText || EN_StrToGuid(&guid, guidText) != 1) {
    utilLog(kLogFatal, __LINE__, function, "Translate String to GUID error", -1);
    return -1;
  }
  const RouterClient* router = sharedRouterClient();
  if (!router) {
    utilLog(kLogFatal, __LINE__, function, "The router client library is missing",
            mgmt::KHV_ERR_NOT_CONNECTED);
    return mgmt::KHV_ERR_NOT_CONNECTED;
  }
  const std::string host = hostCopy();
  mgmt::BQX_Token* token = nullptr;
  router->getDMToken(host.c_str(), &token);
  // Frees the token on every return from here on. It is declared before the buffers, so it is
  // destroyed after them.
  struct TokenRelease {
    const RouterClient* router;
    mgmt::BQX_Token*& token;
    ~TokenRelease() {
      if (token) router->freeToken(token);
    }
  } release{router, token};
  int allocation = 0;
  Msgbuf request = newMsgbuf(allocation);
  if (!request) {
    utilLog(kLogFatal, __LINE__, function, "KHV_allocMsgbuf() failed", allocation);
    return -2205;
  }
  const bool withIcon = kind == StatusKind::logonWithIcon;
  // The order of the puts is the message layout. Logging on with an icon sends 0xC000, 1, the
  // GUID, 100 and the icon name; logging off sends 0x4000, 1, the GUID and 101.
  mgmt::KHV_putBufInt4(withIcon ? kStatusAndIconMask : kStatusMask, request.get());
  mgmt::KHV_putBufInt4(1, request.get());
  mgmt::KHV_putBufStringL(&guid, sizeof guid, request.get());
  mgmt::KHV_putBufInt4(status, request.get());
  if (withIcon) mgmt::KHV_putBufString(orEmpty(iconName), request.get());

  std::uint16_t replySecurity = 0, replyType = 0, replyVersion = 0;
  mgmt::KHV_MsgbufDesc* replyBody = nullptr;
  const int sent = router->request(token, kSetEntityDataRequest, 1, request.get(), 1, 2,
                                   kSetEntityDataTimeoutSeconds, &replySecurity, &replyType,
                                   &replyVersion, &replyBody);
  // Wrapped before any check, so a reply of the wrong type is released too.
  Msgbuf reply(replyBody);
  if (sent != 0) {
    utilLog(kLogFatal, __LINE__, function, "MR_request() failed.", sent);
    return sent;
  }
  // The body is read only once the type is known to match, as another message would have other
  // fields in the same place.
  if (replyType != kSetEntityDataReply) {
    utilLog(kLogFatal, __LINE__, function, "Wrong Message Type.", replyType);
    return -1;
  }
  std::int32_t result = -1;
  // A reply too short to hold a result counts as failed.
  if (mgmt::KHV_getBufInt4(&result, reply.get()) != 0) result = -1;
  if (result != 0)
    utilLog(kLogFatal, __LINE__, function, "DM_SET_ENTITY_DATA_REQUEST fail.", result);
  if (kind != StatusKind::plain) {
    std::int32_t count = 0;
    // If the count cannot be read it becomes 0 or -1. The loop below runs for neither; the two
    // differ only in the logged number.
    if (mgmt::KHV_getBufInt4(&count, reply.get()) != 0) count = withIcon ? 0 : -1;
    utilLog(kLogDebug, __LINE__, function, "DM_SET_ENTITY_DATA_REQUEST success. return count.",
            count);
    // Each entry is a GUID followed by its own result, read into the same variable as the overall
    // one. With entries present, the function therefore returns the last one read; with a count of
    // 0 it returns the overall result.
    for (std::int32_t i = 0; i < count; ++i) {
      EN_GUIDRecord listed{};
      if (mgmt::KHV_copyBufStringL(&listed, sizeof listed, reply.get()) != 0 ||
          mgmt::KHV_getBufInt4(&result, reply.get()) != 0)
        break;
      // The spare zeroed byte ends the text after its kGuidTextLength characters.
      char text[kGuidTextLength + 1] = {};
      formatGuidText(reinterpret_cast<const unsigned char*>(&listed), text);
      utilLog(kLogDebug, __LINE__, function,
              std::string("Set entity ") + text + " status (Ent_Active) : i4Ret = " +
                  std::to_string(result) + (withIcon ? "\n" : ""));
    }
  }
  if (withIcon)
    utilLog(kLogDebug, __LINE__, function,
            std::string("AccountEntity_guid=") + guidText + ", szIconName=" + orEmpty(iconName));
  return result;
}

}  // namespace

extern "C" {

VG_EXPORT int EN_registerAccountEntity(const char* parentGuid, const char* guid, char** certificate,
                                       const char* name, const char* language,
                                       EN_LogHandler* handler) {
  return registerSubEntity(kAccount, parentGuid, guid, certificate, name, language, handler);
}

VG_EXPORT int EN_registerDomainEntity(const char* parentGuid, const char* guid, char** certificate,
                                      const char* name, const char* language,
                                      EN_LogHandler* handler) {
  return registerSubEntity(kDomain, parentGuid, guid, certificate, name, language, handler);
}

VG_EXPORT int EN_unregisterAccountEntity(const char* guid, EN_LogHandler* handler) {
  return unregisterSubEntity(kAccount, guid, handler);
}

VG_EXPORT int EN_unregisterDomainEntity(const char* guid, EN_LogHandler* handler) {
  return unregisterSubEntity(kDomain, guid, handler);
}

VG_EXPORT int EN_logonAccountEntity(const char* guid) {
  return setEntityData("EN_logonAccountEntity", guid, kActive, nullptr, StatusKind::logon);
}

VG_EXPORT int EN_logonAccountEntityWithIconName(const char* guid, const char* iconName) {
  // Logs under the same function name as the logon without an icon. A null icon name is sent as
  // empty text.
  return setEntityData("EN_logonAccountEntity", guid, kActive, iconName, StatusKind::logonWithIcon);
}

VG_EXPORT int EN_logoffAccountEntity(const char* guid) {
  const int result =
      setEntityData("EN_logoffAccountEntity", guid, kLoggedOff, nullptr, StatusKind::plain);
  // Runs whatever the outcome, including a null GUID that was refused above, hence orEmpty.
  utilLog(kLogDebug, __LINE__, "EN_logoffAccountEntity",
          std::string("AccountEntity_guid=") + orEmpty(guid));
  return result;
}

// The status is passed on unchecked by this code, so other values than the logon and logoff ones
// can be sent.
VG_EXPORT int EN_EntityStatusUpdate(const char* guid, int status) {
  return setEntityData("EN_EntityStatusUpdate", guid, status, nullptr, StatusKind::plain);
}

}  // extern "C"

}  // namespace vg::agent
