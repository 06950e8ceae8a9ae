// A recording stand-in of the router client library. Calls are appended to the file named by
// VG_STUB_RECORD as "MR_<call> <argument>". MR_queryToken answers from the environment at the
// call: VG_FAKE_QUERY_RETURN (0), VG_FAKE_QUERY_RESULT (the server's code, 0) and
// VG_FAKE_TOKEN (the token's text; none: no token). Tokens are any text of up to 254 characters.
// MR_request records its parameters and its body as hex, and answers VG_FAKE_REQUEST_RETURN (0);
// on 0 the reply has the type VG_FAKE_REPLY_TYPE, the security level VG_FAKE_REPLY_SECURITY and a
// log-reply body around the document VG_FAKE_REPLY_DOCUMENT (none: an empty body). With
// VG_FAKE_ANSWER_IN_KIND set to a number other than 0 the reply's type is the request's plus one,
// and an entity status request (667) is answered with result 0 and no entity list.
// MR_sendFile records its token, path, type and body size and answers VG_FAKE_SEND_FILE_RETURN
// (0). The local router's token is "local-router".
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mgmt/agent/entmain/tests/stub_record.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/export.h"

namespace vg::mgmt {
struct BQX_Token {
  char text[255];
};
struct MR_ReplyHandle;
}  // namespace vg::mgmt

namespace {

using vg::mgmt::BQX_Token;

using vg::agent::stub::environmentNumber;
using vg::agent::stub::record;

BQX_Token* newToken(const char* text) {
  auto* token = new BQX_Token{};
  std::strncpy(token->text, text, sizeof token->text - 1);
  return token;
}

}  // namespace

extern "C" {

VG_EXPORT int MR_connect(const char* host, std::uint16_t port) {
  record(std::string("MR_connect ") + (host ? host : "") + ":" + std::to_string(port));
  return 0;
}

VG_EXPORT int MR_disconnect(int*) {
  record("MR_disconnect");
  return 0;
}

VG_EXPORT int MR_setMaxSecurity(std::uint16_t level) {
  record("MR_setMaxSecurity " + std::to_string(level));
  return level <= 5 ? 0 : -101;
}

VG_EXPORT int MR_queryToken(const char* host, const char* type, int timeout, int* serverResult,
                            BQX_Token** token) {
  record(std::string("MR_queryToken ") + (host ? host : "") + " " + (type ? type : "") + " " +
         std::to_string(timeout));
  if (serverResult) *serverResult = environmentNumber("VG_FAKE_QUERY_RESULT");
  const char* text = std::getenv("VG_FAKE_TOKEN");
  if (token) *token = text ? newToken(text) : nullptr;
  return environmentNumber("VG_FAKE_QUERY_RETURN");
}

VG_EXPORT int MR_tokenToStr(const BQX_Token* token, char** text) {
  if (!token || !text) return -101;
  const std::size_t length = std::strlen(token->text);
  *text = static_cast<char*>(vg::mgmt::nv_mp_malloc(length + 1));
  std::memcpy(*text, token->text, length + 1);
  return 0;
}

// The token's host is VG_FAKE_TOKEN_HOST ("host1" when unset).
VG_EXPORT int MR_tokenToHost(const BQX_Token* token, char** host) {
  if (!token || !host) return -101;
  const char* given = std::getenv("VG_FAKE_TOKEN_HOST");
  const std::string text = given ? given : "host1";
  *host = static_cast<char*>(vg::mgmt::nv_mp_malloc(text.size() + 1));
  std::memcpy(*host, text.c_str(), text.size() + 1);
  return 0;
}

VG_EXPORT int MR_strToToken(const char* text, BQX_Token** token) {
  if (!text || !token || !*text || std::strlen(text) > 254) return -1;
  *token = newToken(text);
  return 0;
}

VG_EXPORT int MR_request(const BQX_Token* token, std::uint16_t type, std::uint16_t version,
                         vg::mgmt::KHV_MsgbufDesc* body, std::uint16_t priority,
                         std::uint16_t security, int timeout, std::uint16_t* replySecurity,
                         std::uint16_t* replyType, std::uint16_t* replyVersion,
                         vg::mgmt::KHV_MsgbufDesc** replyBody) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  if (body)
    for (const unsigned char* byte = body->start; byte < body->cursor; ++byte) {
      hex += digits[*byte >> 4];
      hex += digits[*byte & 15];
    }
  record("MR_request " + std::string(token ? token->text : "") + " " + std::to_string(type) + " " +
         std::to_string(version) + " " + std::to_string(priority) + " " + std::to_string(security) +
         " " + std::to_string(timeout) + " " + hex);
  const int result = environmentNumber("VG_FAKE_REQUEST_RETURN");
  if (result != 0) return result;
  // Answered in kind: the reply type follows the request's, an entity status request (667) gets
  // result 0 and no entity list.
  const bool inKind = environmentNumber("VG_FAKE_ANSWER_IN_KIND") != 0;
  if (replySecurity)
    *replySecurity = static_cast<std::uint16_t>(environmentNumber("VG_FAKE_REPLY_SECURITY"));
  if (replyType)
    *replyType = static_cast<std::uint16_t>(inKind ? type + 1
                                                   : environmentNumber("VG_FAKE_REPLY_TYPE"));
  if (replyVersion) *replyVersion = 1;
  if (replyBody) {
    vg::mgmt::KHV_MsgbufDesc* reply = nullptr;
    vg::mgmt::KHV_allocMsgbuf(&reply, 0);
    if (inKind && type == 667) {
      vg::mgmt::KHV_putBufInt4(0, reply);
      vg::mgmt::KHV_putBufInt4(0, reply);
    } else if (const char* document = std::getenv("VG_FAKE_REPLY_DOCUMENT")) {
      const std::string product = "SLF_PRODUCT_KZDQ", source = "server";
      vg::mgmt::KHV_putBufUint4(static_cast<std::uint32_t>(4 + product.size() + source.size() +
                                                           std::strlen(document) + 3),
                                reply);
      vg::mgmt::KHV_putBufString(product.c_str(), reply);
      vg::mgmt::KHV_putBufString(source.c_str(), reply);
      vg::mgmt::KHV_putBufString(document, reply);
    }
    reply->end = reply->cursor;
    reply->cursor = reply->start;
    reply->mode = vg::mgmt::kMsgbufModeRead;
    *replyBody = reply;
  }
  return 0;
}

VG_EXPORT int MR_getDMToken(const char* host, BQX_Token** token) {
  record(std::string("MR_getDMToken ") + (host ? host : ""));
  if (token) *token = newToken("directory-module");
  return 0;
}

// Nothing arrives: a short real pause (so that a receive loop does not spin), then a time-out.
VG_EXPORT int MR_receive(int, std::uint16_t*, std::uint16_t*, vg::mgmt::KHV_MsgbufDesc**,
                         BQX_Token**, std::uint16_t*, vg::mgmt::MR_ReplyHandle**) {
  ::usleep(5000);
  return -100;
}

VG_EXPORT int MR_reply(vg::mgmt::MR_ReplyHandle*, std::uint16_t type, std::uint16_t,
                       vg::mgmt::KHV_MsgbufDesc*, std::uint16_t, std::uint16_t) {
  record("MR_reply " + std::to_string(type));
  return 0;
}

VG_EXPORT int MR_freeReplyHandle(vg::mgmt::MR_ReplyHandle*) {
  return 0;
}

VG_EXPORT char MR_routerAddress[255] = "local-router";

VG_EXPORT int MR_getRouterHandle(const char* address, BQX_Token** token) {
  if (!address || !token) return -101;
  *token = newToken(address);
  return 0;
}

VG_EXPORT int MR_sendFile(const BQX_Token* token, const char* path, std::uint16_t type,
                          std::uint16_t version, vg::mgmt::KHV_MsgbufDesc* body,
                          std::uint16_t security) {
  const long size = body ? static_cast<long>(body->cursor - body->start) : 0;
  record("MR_sendFile " + std::string(token ? token->text : "") + " " + (path ? path : "") + " " +
         std::to_string(type) + " " + std::to_string(version) + " " + std::to_string(security) +
         " " + std::to_string(size));
  return environmentNumber("VG_FAKE_SEND_FILE_RETURN");
}

VG_EXPORT int MR_freeToken(BQX_Token* token) {
  delete token;
  return 0;
}

}  // extern "C"
