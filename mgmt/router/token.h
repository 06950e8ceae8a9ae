// End-point tokens (which module, through which connection of which router host) and their
// text form "%02d0609%06d%08d%s"; GUID text.
#pragma once

#include <cstdint>

#include "mgmt/agent/common/guid_text.h"

namespace vg::mgmt {

inline constexpr std::uint16_t kTokenKind = 1;
inline constexpr std::uint16_t kTokenMagic = 0x0609;
// MAX_TOKEN_LEN: a token text has at most kMaxTokenLen - 1 characters.
inline constexpr int kMaxTokenLen = 255;
// Connection ids with a meaning of their own (positive ids are SDK connection sockets).
inline constexpr std::int32_t kTokenRouterCore = 0;
inline constexpr std::int32_t kTokenDirectoryModule = -1;
inline constexpr std::int32_t kTokenManagementServer = -2;

// A token; the record and its host text come from nv_mp_malloc and go with BQX_freeToken.
struct BQX_Token {
  std::uint16_t kind;
  std::uint16_t magic;  // kTokenMagic, or the record is not a token
  std::int32_t connectionId;
  std::int32_t secondId;
  char* hostId;  // owned, NUL-terminated
};

// Parses token text into a new token. KHV_ERR_ILLEGAL_PARAM for a missing argument or text that
// is not a token, KHV_ERR_MAX_TOKEN_LEN for 255 characters or more, KHV_ERR_RES_UNAVAILABLE when
// memory runs out. Failures are recorded in the error trace.
int BQX_Str2Token(const char* text, BQX_Token** token);
// Formats a token into new text (free with nv_mp_free). KHV_ERR_MAX_TOKEN_LEN when the text
// would pass 254 characters.
int BQX_Token2Str(const BQX_Token* token, char** text);
// Frees a token; KHV_ERR_ILLEGAL_PARAM (nothing freed) for a missing token or a wrong magic.
int BQX_freeToken(BQX_Token* token);

// GUID text (12-8-4-4-4 upper-case hex digits), shared with the agent's helpers.
inline char* BQX_Guid2Str(const unsigned char* guid, char* buffer) {
  return agent::formatGuidText(guid, buffer);
}
using agent::parseGuidText;

}  // namespace vg::mgmt
