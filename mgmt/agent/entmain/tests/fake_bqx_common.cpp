// A recording stand-in of the router client library. Calls are appended to the file named by
// VG_STUB_RECORD as "MR_<call> <argument>". MR_queryToken answers from the environment at the
// call: VG_FAKE_QUERY_RETURN (0), VG_FAKE_QUERY_RESULT (the server's code, 0) and
// VG_FAKE_TOKEN (the token's text; none: no token). Tokens are any text of up to 254 characters.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mgmt/sdk/msgbuf.h"
#include "platform/core/export.h"

namespace vg::mgmt {
struct BQX_Token {
  char text[255];
};
}  // namespace vg::mgmt

namespace {

using vg::mgmt::BQX_Token;

void record(const std::string& line) {
  const char* file = std::getenv("VG_STUB_RECORD");
  if (!file) return;
  const int descriptor = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) return;
  const std::string text = line + "\n";
  (void)!::write(descriptor, text.data(), text.size());
  ::close(descriptor);
}

int environmentNumber(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : 0;
}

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

VG_EXPORT int MR_strToToken(const char* text, BQX_Token** token) {
  if (!text || !token || !*text || std::strlen(text) > 254) return -1;
  *token = newToken(text);
  return 0;
}

VG_EXPORT int MR_freeToken(BQX_Token* token) {
  delete token;
  return 0;
}

}  // extern "C"
