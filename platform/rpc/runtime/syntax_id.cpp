// UUID text parsing and the NDR transfer syntax.
#include "platform/rpc/runtime/syntax_id.h"
#include "platform/core/text.h"

#include <cstdio>

namespace vg::platform::rpc {
namespace {

// Converts UUIDs between text and a 16-byte wire form whose first three fields are little-endian
// and whose last eight bytes keep text order. parseUuid and uuidText make the same swaps in
// opposite directions, so parsed text prints back unchanged except in lower case.
constexpr DWORD kInvalidStringUuid = 1705;

int hexValue(char c) {
  return hexDigitValue(static_cast<unsigned char>(c));
}

}  // namespace

Expected<Uuid> parseUuid(std::string_view text) {
  if (text.size() != 36) return fail(kInvalidStringUuid);
  // Text order of the 16 bytes; the first three fields are turned little-endian below.
  std::array<BYTE, 16> bytes{};
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return fail(kInvalidStringUuid);
      ++i;
      continue;
    }
    // Reading i + 1 stays in range: the length is 36 and each group between dashes has an even
    // number of digits.
    const int high = hexValue(text[i]);
    const int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0 || out >= bytes.size()) return fail(kInvalidStringUuid);
    bytes[out++] = static_cast<BYTE>(high << 4 | low);
    i += 2;
  }
  Uuid uuid = bytes;
  // For example, "25288888" is read as 25 28 88 88 and stored as 88 88 28 25.
  uuid[0] = bytes[3];
  uuid[1] = bytes[2];
  uuid[2] = bytes[1];
  uuid[3] = bytes[0];
  uuid[4] = bytes[5];
  uuid[5] = bytes[4];
  uuid[6] = bytes[7];
  uuid[7] = bytes[6];
  return uuid;
}

std::string uuidText(const Uuid& u) {
  char text[40];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[3], u[2],
                u[1], u[0], u[5], u[4], u[7], u[6], u[8], u[9], u[10], u[11], u[12], u[13], u[14],
                u[15]);
  return text;
}

const SyntaxId& ndrTransferSyntax() {
  static const SyntaxId syntax{parseUuid("8a885d04-1ceb-11c9-9fe8-08002b104860").value(), 2, 0};
  return syntax;
}

}  // namespace vg::platform::rpc
