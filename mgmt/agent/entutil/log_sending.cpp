// Sending a log document to the management server through the local router, and the checks of
// the server's reply (logged only: the caller learns whether the request itself went through).
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include <cstring>
#include <memory>
#include <string>

#include "mgmt/agent/common/router_client.h"
#include "mgmt/agent/common/xml_parse_handler.h"
#include "mgmt/agent/common/xml_parser_setup.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/entutil/library_state.h"
#include "mgmt/agent/entutil/message_document.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/agent/vocabulary/vocabulary.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/text.h"

namespace vg::agent {
namespace {

// Passed to each router request. EN_sendLogEX makes up to two, so one send can wait for twice this
// value, plus the token queries between them.
constexpr int kRequestTimeoutSeconds = 300;
constexpr int kSourceIdSize = 128;
constexpr int kScratchField = 80;
constexpr int kNoMemory = -2002;

// One row holds everything that sets one log call apart from another. The function name only
// labels log lines; type, version, priority and security go out with the request, while
// replySecurity and replyType are what checkReply compares the answer with.
struct LogKind {
  const char* function;
  std::uint16_t type, version, priority, security, replySecurity, replyType;
};

// In each of these six rows the expected reply type is the request type plus one, such as 1701
// answered by 1702. The values follow the field order of LogKind, so swapping two of them still
// compiles but changes the request.
constexpr LogKind kStatusLog{"EN_sendStatusLogWithHandle", 1701, 1, 3, 3, 3, 1702};
constexpr LogKind kEventLog{"EN_sendEventLogWithHandle", 1501, 1, 1, 5, 5, 1502};
constexpr LogKind kVirusLog{"EN_sendVirusLogWithHandle", 1703, 1, 5, 3, 3, 1704};
constexpr LogKind kEventTrackingLog{"EN_sendEventTrackingLogWithHandle", 1503, 1, 1, 5, 5, 1504};
constexpr LogKind kSecurityLog{"EN_sendSecurityLogWithHandle", 1705, 1, 5, 3, 3, 1706};
constexpr LogKind kWebSecurityLog{"EN_sendWebSecurityLogWithHandle", 1707, 1, 5, 3, 3, 1708};

// A token copy released with the router client.
class TokenCopy {
 public:
  // The router is borrowed, not owned, and has to outlive this object because the destructor calls
  // it.
  explicit TokenCopy(const RouterClient* router) : m_router(router) {}
  ~TokenCopy() { reset(); }
  TokenCopy(const TokenCopy&) = delete;
  TokenCopy& operator=(const TokenCopy&) = delete;
  // Clearing the pointer after the free makes a second reset, or the destructor after a reset, do
  // nothing.
  void reset() {
    if (m_token && m_router) m_router->freeToken(m_token);
    m_token = nullptr;
  }
  // A fresh copy of the current server token.
  void refresh() {
    // The old copy must go first, since the next call overwrites the pointer. It also means get()
    // returns null when no new token was stored, which is how EN_sendLogEX notices that there is
    // none.
    reset();
    EN_GetCurrentNVOVToken(&m_token);
  }
  mgmt::BQX_Token* get() const { return m_token; }
  // The token's text; empty when it has none.
  std::string text() const {
    char* text = nullptr;
    if (!m_token || !m_router || m_router->tokenToStr(m_token, &text) != 0 || !text) return {};
    // The text is copied before the router's allocation goes back through nv_mp_free, so the
    // returned string does not depend on it.
    std::string copy = text;
    mgmt::nv_mp_free(text);
    return copy;
  }

 private:
  const RouterClient* m_router;
  mgmt::BQX_Token* m_token = nullptr;
};

// Turns a handler into text and passes it to EN_sendLogEX. The handler stays the caller's and its
// elements stay in place, so the same handler can be sent again. A null handler, an unknown
// product code or a failed serialisation returns -1 before anything is sent.
int sendWithHandle(EN_LogHandler* handler, const LogKind& kind) {
  utilLog(kLogInfo, __LINE__, kind.function,
          "pHandler = " + std::to_string(static_cast<unsigned>(handleNumber(handler))));
  if (!handler) return -1;
  utilLog(kLogDebug, __LINE__, kind.function,
          "pHandler->m_iProductCode = " + std::to_string(handler->m_iProductCode));
  if (!EN_productCodeToName(handler->m_iProductCode)) return -1;
  const int size = EN_GetMessageSize(handler);
  if (size < 0) return -1;
  // EN_GetMessageSize leaves out the terminator, so one byte is added here but not to the length
  // given to EN_RetrieveMessage. For a text of 100 bytes, 101 are allocated, 100 is passed, and
  // 101 are copied.
  std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<std::size_t>(size) + 1]());
  if (!text) return kNoMemory;
  // This picks up the text that EN_GetMessageSize just cached, so the document is serialised once
  // per send.
  EN_RetrieveMessage(handler, text.get(), size);
  return EN_sendLogEX(handler->m_iProductCode, text.get(), kind.type, kind.version, kind.priority,
                      kind.security, kind.replySecurity, kind.replyType);
}

// Step 9's checks of a reply that came back; each failure is logged and nothing else.
void checkReply(mgmt::KHV_MsgbufDesc* reply, std::uint16_t replyType, std::uint16_t replyLevel,
                std::uint16_t wantedType, std::uint16_t wantedLevel) {
  // A wrong type skips the security comparison but not the checks of the body below, which still
  // run against the wanted type.
  if (replyType != wantedType) {
    utilLog(kLogFatal, __LINE__, "EN_sendLogEX", "return message type error", replyType);
  } else {
    const int highest = maxSecurity();
    // A wanted level above the highest one available is lowered to that highest. With a highest of
    // 3, a wanted 5 accepts a reply at 3; with a highest of 5, a wanted 3 accepts only 3.
    if ((wantedLevel < highest && replyLevel != wantedLevel) ||
        (wantedLevel > highest && replyLevel != highest))
      utilLog(kLogFatal, __LINE__, "EN_sendLogEX", "return message security level error",
              replyLevel);
  }
  // The size must be kReplyTextSize, because EN_removeXMLHeader gets no length and checks the
  // document against that constant alone.
  std::string text(kReplyTextSize, '\0');
  if (const int result = EN_removeXMLHeader(text.data(), reply); result != 0) {
    utilLog(kLogFatal, __LINE__, "EN_sendLogEX", "return message format error", result);
    return;
  }
  EN_CheckSendLogReturnMsg(text.c_str(), wantedType);
}

}  // namespace

extern "C" {

VG_EXPORT int EN_sendStatusLogWithHandle(EN_LogHandler* handler) {
  return sendWithHandle(handler, kStatusLog);
}
VG_EXPORT int EN_sendEventLogWithHandle(EN_LogHandler* handler) {
  return sendWithHandle(handler, kEventLog);
}
VG_EXPORT int EN_sendVirusLogWithHandle(EN_LogHandler* handler) {
  return sendWithHandle(handler, kVirusLog);
}
VG_EXPORT int EN_sendEventTrackingLogWithHandle(EN_LogHandler* handler) {
  return sendWithHandle(handler, kEventTrackingLog);
}
VG_EXPORT int EN_sendSecurityLogWithHandle(EN_LogHandler* handler) {
  return sendWithHandle(handler, kSecurityLog);
}
VG_EXPORT int EN_sendWebSecurityLogWithHandle(EN_LogHandler* handler) {
  return sendWithHandle(handler, kWebSecurityLog);
}
VG_EXPORT int EN_sendLogWithHandle(EN_LogHandler* handler, int type, int version, int priority,
                                   int security, int replySecurity, int replyType) {
  // The casts keep only the low 16 bits, so a type of 70000 would be sent as 4464.
  const LogKind kind{"sendLogWithHandle",
                     static_cast<std::uint16_t>(type),
                     static_cast<std::uint16_t>(version),
                     static_cast<std::uint16_t>(priority),
                     static_cast<std::uint16_t>(security),
                     static_cast<std::uint16_t>(replySecurity),
                     static_cast<std::uint16_t>(replyType)};
  return sendWithHandle(handler, kind);
}

}  // extern "C"

// Sends one document and returns 0 once the router request succeeds, whatever checkReply then
// logs. The source ID comes from the document's own SrcID attribute, the product type from
// productCode. Failures before the request return their own codes; later ones return the router's
// code from the last attempt.
int EN_sendLogEX(int productCode, const char* document, int type, int version, int priority,
                 int security, int replySecurity, int replyType) {
  constexpr const char* kFunction = "EN_sendLogEX";
  if (!document) {
    utilLog(kLogFatal, __LINE__, kFunction, "Empty log format!!!", -1);
    return -1;
  }
  const auto u16 = [](int value) { return std::to_string(static_cast<std::uint16_t>(value)); };
  utilLog(kLogDebug, __LINE__, kFunction,
          "parm[uiMsg_type=" + u16(type) + ", uiMsg_version=" + u16(version) +
              ", uiPriority=" + u16(priority) + ", uiSecure_level=" + u16(security) +
              ", uiReturn_msg_secure_level=" + u16(replySecurity) +
              ", uiReturn_msg_type=" + u16(replyType) + "]");
  // The log gets the masked form, while the request below carries the document unchanged.
  utilLog(kLogInfo, __LINE__, kFunction, maskedDocument(document));
  const char* productType = EN_productCodeToName(productCode);
  if (!productType) return -1;
  char sourceId[kSourceIdSize] = {};
  std::uint32_t sourceLength = sizeof sourceId;
  if (const int result = EN_Get_Msg_Att(document, u"SrcID", sourceId, &sourceLength); result != 0)
    return result;

  const RouterClient* router = sharedRouterClient();
  TokenCopy token(router);
  // This first copy only shows whether a token exists at all. If not, one is queried now, and the
  // loop below fetches it with its own refresh.
  token.refresh();
  if (!token.get()) {
    if (const int result = EntUtil_queryNVOV(); result != 0) {
      utilLog(kLogFatal, __LINE__, kFunction, "Query NVOV token fail!", result);
      return result;
    }
  }
  if (!router) return mgmt::KHV_ERR_NOT_CONNECTED;
  mgmt::KHV_MsgbufDesc* raw = nullptr;
  if (const int result = mgmt::KHV_allocMsgbuf(&raw, 0); result != 0 || !raw) {
    utilLog(kLogFatal, __LINE__, kFunction, "KHV_allocMsgbuf() failed", result);
    return -2205;
  }
  Msgbuf request(raw);
  mgmt::KHV_clearBuf(request.get());
  // Each length counts the terminator, and the terminator is sent along with the string.
  const std::size_t productLength = std::strlen(productType) + 1;
  const std::size_t sourceIdLength = std::strlen(sourceId) + 1;
  const std::size_t documentLength = std::strlen(document) + 1;
  // The leading number is 4 plus the three lengths. A product type of 3 characters, a source ID of
  // 36 and a document of 1000 give 4 + 4 + 37 + 1001 = 1046. EN_removeXMLHeader expects the same
  // order in a reply: number, product type, source ID, document.
  mgmt::KHV_putBufUint4(
      static_cast<std::uint32_t>(4 + productLength + sourceIdLength + documentLength),
      request.get());
  mgmt::KHV_putBufStringL(productType, static_cast<std::uint32_t>(productLength), request.get());
  mgmt::KHV_putBufStringL(sourceId, static_cast<std::uint32_t>(sourceIdLength), request.get());
  mgmt::KHV_putBufStringL(document, static_cast<std::uint32_t>(documentLength), request.get());

  int result = 0;
  std::uint16_t replyLevel = 0, replyKind = 0, replyVersion = 0;
  Msgbuf reply;
  std::string tokenText;
  // Only a destination error or a timeout leads to a second attempt; success and every other error
  // leave the loop at once. The request buffer is built once and used for both.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    // Fetched again in each round so that the second attempt uses what the query at the end of the
    // first one brought, not the token that just failed.
    token.refresh();
    tokenText = token.text();
    // A token without text matters only for the log lines; the request is made with the token
    // itself either way.
    if (!tokenText.empty())
      utilLog(kLogInfo, __LINE__, kFunction, "destination token=" + tokenText);
    else
      utilLog(kLogFatal, __LINE__, kFunction,
              "generate destination token fail. " + std::to_string(handleNumber(token.get())) +
                  ", trans token result=-1");
    mgmt::KHV_MsgbufDesc* replyBody = nullptr;
    result = router->request(
        token.get(), static_cast<std::uint16_t>(type), static_cast<std::uint16_t>(version),
        request.get(), static_cast<std::uint16_t>(priority), static_cast<std::uint16_t>(security),
        kRequestTimeoutSeconds, &replyLevel, &replyKind, &replyVersion, &replyBody);
    // The reply object is taken over before the result is examined, so a body that came with a
    // failed attempt is not lost when the next one starts.
    reply.reset(replyBody);
    utilLog(result != 0 ? kLogFatal : kLogDebug, __LINE__, kFunction,
            "MR_request result = " + std::to_string(result) +
                ", retry time = " + std::to_string(attempt));
    if (result != mgmt::KHV_ERR_DESTINATION_ERROR && result != mgmt::KHV_ERR_TIMEOUT) break;
    utilLog(
        kLogFatal, __LINE__, kFunction,
        tokenText.empty()
            ? "send destination token fail, but can not translate to string. iTknRet=" +
                  std::to_string(result)
            : "send destination token=" + tokenText + " fail. iTknRet=" + std::to_string(result),
        result);
    // Asks for a new token before the retry. Its result is not examined, because the next request
    // shows whether the token works.
    EntUtil_queryNVOV();
  }
  if (result == mgmt::KHV_ERR_HOST_OFFHOUR) {
    utilLog(kLogFatal, __LINE__, kFunction, "Entity in offhour, cannot send any log out", result);
  } else if (result != 0) {
    utilLog(kLogFatal, __LINE__, kFunction,
            tokenText.empty()
                ? "MR_request(" + std::to_string(handleNumber(token.get())) + ") failed"
                : "MR_request(" + tokenText + ") failed",
            result);
  } else {
    checkReply(reply.get(), replyKind, replyLevel, static_cast<std::uint16_t>(replyType),
               static_cast<std::uint16_t>(replySecurity));
  }
  return result;
}

extern "C" {

// Skips the reply's leading fields and copies its document to text, which must have room for
// kReplyTextSize bytes. Returns 0 on success. On any failure text is an empty string, since it is
// emptied first and filled only in the last step.
VG_EXPORT int EN_removeXMLHeader(char* text, mgmt::KHV_MsgbufDesc* reply) {
  constexpr const char* kFunction = "EN_removeXMLHeader";
  if (!text) return -1;
  text[0] = 0;
  std::uint32_t total = 0;
  const int totalRead = mgmt::KHV_getBufUint4(&total, reply);
  // The product type and the source ID go to 80-byte fields: longer texts are refused, not cut.
  for (const char* field : {"product type", "source ID"}) {
    // If the leading number could not be read, no field is tried and its error code is returned
    // after the loop.
    if (totalRead != 0) break;
    const int length = mgmt::KHV_getStringLen(reply);
    // Checked before the copy because KHV_copyBufString is given no buffer size. A length of 79
    // passes and leaves room for a terminator; 80 does not.
    if (length >= kScratchField) {
      utilLog(kLogFatal, __LINE__, kFunction,
              std::string("the reply's ") + field + " is 80 characters or longer", length);
      return -1;
    }
    // The two values are not used. They are read only because they stand before the document.
    char scratch[kScratchField];
    if (length < 0 || mgmt::KHV_copyBufString(scratch, reply) != 0) {
      utilLog(kLogFatal, __LINE__, kFunction, std::string("cannot read the reply's ") + field,
              length);
      return length < 0 ? length : -1;
    }
  }
  if (totalRead != 0) return totalRead;
  char* document = nullptr;
  if (const int result = mgmt::KHV_getBufString(&document, reply); result != 0) {
    mgmt::nv_mp_free(document);
    return result;
  }
  const std::size_t length = std::strlen(document);
  // The length excludes the terminator, so a document of kReplyTextSize - 1 bytes still fits and
  // one byte more is refused. The buffer from KHV_getBufString is freed on this path as on the
  // others.
  if (length >= static_cast<std::size_t>(kReplyTextSize)) {
    utilLog(kLogFatal, __LINE__, kFunction,
            "the reply's document is longer than 40959 characters: not checked",
            static_cast<int>(length));
    mgmt::nv_mp_free(document);
    return -1;
  }
  utilLog(kLogDebug, __LINE__, kFunction, maskedDocument(document));
  std::memcpy(text, document, length + 1);
  mgmt::nv_mp_free(document);
  return 0;
}

}  // extern "C"

// Judges the reply by its first MSG: the Type must be the command name for replyType, and each
// ReturnCode parameter must be "0". A reply without a ReturnCode passes, and a null text returns 0
// unchecked. All other failures return -2204.
int EN_CheckSendLogReturnMsg(const char* text, int replyType) {
  constexpr const char* kFunction = "EN_CheckSendLogReturnMsg";
  constexpr int kFormatError = -2204;
  utilLog(kLogDebug, __LINE__, kFunction,
          std::string("call-in [Reply XML From OV = {") + (text ? maskedDocument(text) : "") +
              "}, Reply MsgType From OV = " + std::to_string(replyType) + "]");
  if (!text) return 0;
  int result = 0;
  try {
    xercesc::XercesDOMParser parser;
    configureAgentParser(parser);
    parser.setValidationScheme(xercesc::XercesDOMParser::Val_Never);
    XMLParseHandler errors;
    parser.setErrorHandler(&errors);
    // The source reads text in place without copying it, so text must stay unchanged until parse()
    // returns.
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text), std::strlen(text),
                                      "reply");
    parser.parse(source);
    // The document belongs to the parser, so the nodes taken from it below are valid only inside
    // this block.
    const xercesc::DOMDocument* document = parser.getDocument();
    const xercesc::DOMNodeList* messages =
        document ? document->getElementsByTagName(kMessageElement) : nullptr;
    if (errors.getSawErrors() || !document) {
      utilLog(kLogFatal, __LINE__, kFunction,
              "Parsing reply XML From OV = {" + maskedDocument(text) + "} error!", kFormatError);
      result = kFormatError;
    } else if (!messages || messages->getLength() == 0) {
      utilLog(kLogInfo, __LINE__, kFunction, "format error: return message do not exist MSG tag",
              kFormatError);
      result = kFormatError;
    } else {
      const auto* message = static_cast<const xercesc::DOMElement*>(messages->item(0));
      const char16_t* wanted = EN_commandIDToNameW(replyType);
      // Xerces returns an empty string for a missing attribute, so a MSG without Type simply fails
      // the comparison.
      const std::u16string_view type = message->getAttribute(u"Type");
      if (!wanted || type != wanted) {
        utilLog(kLogInfo, __LINE__, kFunction,
                "return message type [" + platform::toUtf8(type) + "]", 1);
        result = kFormatError;
      } else {
        const xercesc::DOMNodeList* parameters = message->getElementsByTagName(kParameterElement);
        // The search covers all depths, so a ReturnCode inside a Group counts too. Values are
        // compared as text, and the first one other than "0" ends the loop.
        for (XMLSize_t i = 0; i < parameters->getLength(); ++i) {
          const auto* parameter = static_cast<const xercesc::DOMElement*>(parameters->item(i));
          const std::u16string_view value = parameter->getAttribute(u"Value");
          if (std::u16string_view(parameter->getAttribute(u"Name")) == u"ReturnCode" &&
              value != u"0") {
            utilLog(kLogInfo, __LINE__, kFunction,
                    "server send error code [" + platform::toUtf8(value) + "]");
            result = kFormatError;
            break;
          }
        }
      }
    }
  } catch (...) {
    utilLog(kLogFatal, __LINE__, kFunction, "Parsing reply XML From OV failed", kFormatError);
    result = kFormatError;
  }
  utilLog(kLogDebug, __LINE__, kFunction, "call-out", result);
  return result;
}

}  // namespace vg::agent
