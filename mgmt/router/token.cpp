// Token text and GUID text conversions.
#include "mgmt/router/token.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/text.h"

namespace vg::mgmt {
namespace {

// Reads at most `width` characters of a signed decimal field starting at `text`.
bool readField(const char*& text, int width, std::int32_t* value) {
  // Zero-filled so that strtol finds a terminator; the widest field read here is 8 characters,
  // well inside 16.
  char field[16] = {};
  int used = 0;
  while (used < width && text[used] != 0 && !std::isspace(static_cast<unsigned char>(text[used]))) {
    field[used] = text[used];
    ++used;
  }
  if (used == 0) return false;
  char* end = nullptr;
  const long parsed = std::strtol(field, &end, 10);
  // The whole field must be a number: "0000x1" stops at 'x' and a lone "-" converts nothing, and
  // both are refused. The cursor moves only after this test.
  if (end != field + used) return false;
  *value = static_cast<std::int32_t>(parsed);
  text += used;
  return true;
}

}  // namespace

int BQX_Str2Token(const char* text, BQX_Token** token) {
  // The length test comes first so that the four characters after the kind exist before they are
  // compared.
  if (!text || !token || std::strlen(text) < 6 || std::strncmp(text + 2, "0609", 4) != 0) {
    return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  }
  if (::strnlen(text, kMaxTokenLen) >= static_cast<std::size_t>(kMaxTokenLen)) {
    const std::string message = "[FATAL] [BQX_Str2Token] Token length exceeds MAX_TOKEN_LEN(" +
                                std::to_string(kMaxTokenLen) + ") " + khvHere();
    setInitialError(KHV_ERR_MAX_TOKEN_LEN, message.c_str());
    return KHV_ERR_MAX_TOKEN_LEN;
  }
  std::int32_t kind = 0;
  std::int32_t connectionId = 0;
  std::int32_t secondId = 0;
  const char* cursor = text;
  if (!readField(cursor, 2, &kind)) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  cursor += 4;  // the magic, tested above
  // A field may be cut short by the end of the text or by white space, but then the next field
  // finds no characters and fails. So only the second id can be short.
  if (!readField(cursor, 6, &connectionId) || !readField(cursor, 8, &secondId)) {
    return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  }
  auto* record = static_cast<BQX_Token*>(nv_mp_malloc(sizeof(BQX_Token)));
  auto* host = static_cast<char*>(nv_mp_malloc(kMaxTokenLen));
  // Both blocks are requested before either is tested, so one exit gives back whichever was
  // obtained.
  if (!record || !host) {
    nv_mp_free(record);
    nv_mp_free(host);
    return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  }
  std::size_t hostLength = 0;
  // The host id ends at the first white space and anything after it is ignored. The text is at
  // most 254 characters, so the host and its NUL fit in kMaxTokenLen bytes.
  while (cursor[hostLength] != 0 && !std::isspace(static_cast<unsigned char>(cursor[hostLength])))
    ++hostLength;
  std::memcpy(host, cursor, hostLength);
  host[hostLength] = 0;
  // The kind is kept as read and is not compared with kTokenKind.
  record->kind = static_cast<std::uint16_t>(kind);
  record->magic = kTokenMagic;
  record->connectionId = connectionId;
  record->secondId = secondId;
  record->hostId = host;
  *token = record;
  return KHV_OK;
}

int BQX_Token2Str(const BQX_Token* token, char** text) {
  if (!token || !text || token->magic != kTokenMagic) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  auto* buffer = static_cast<char*>(nv_mp_malloc(kMaxTokenLen));
  if (!buffer) return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  std::memset(buffer, 0, kMaxTokenLen);
  const int length =
      std::snprintf(buffer, kMaxTokenLen, "%02d0609%06d%08d%s", token->kind, token->connectionId,
                    token->secondId, token->hostId ? token->hostId : "");
  // snprintf returns the length the full text would have had, so a cut text shows up here: a
  // 235-character host with ids of normal width gives 255, one above the limit of 254.
  if (length < 0 || length > kMaxTokenLen - 1) {
    nv_mp_free(buffer);
    const std::string message = "[FATAL] [BQX_Token2Str] Token exceeds MAX_TOKEN_LEN(" +
                                std::to_string(kMaxTokenLen) + ") " + khvHere();
    setInitialError(KHV_ERR_MAX_TOKEN_LEN, message.c_str());
    return KHV_ERR_MAX_TOKEN_LEN;
  }
  *text = buffer;
  return KHV_OK;
}

int BQX_freeToken(BQX_Token* token) {
  if (!token || token->magic != kTokenMagic) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  // The host text goes first because its pointer is held in the record; the magic is wiped while
  // the record may still be written.
  nv_mp_free(token->hostId);
  token->magic = 0;
  nv_mp_free(token);
  return KHV_OK;
}

}  // namespace vg::mgmt
