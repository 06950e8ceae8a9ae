// Interface and transfer-syntax identifiers of the RPC runtime: a UUID and a version.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::platform::rpc {

// A UUID in its wire form (the first three fields little-endian, as NDR carries them).
using Uuid = std::array<BYTE, 16>;

// Reads "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (either case). Error: 1705 for any other text.
Expected<Uuid> parseUuid(std::string_view text);
// The lower-case text form.
std::string uuidText(const Uuid& uuid);

struct SyntaxId {
  Uuid uuid{};
  WORD major = 0;
  WORD minor = 0;
  bool operator==(const SyntaxId&) const = default;
};

// NDR 2.0, the one transfer syntax spoken: 8a885d04-1ceb-11c9-9fe8-08002b104860 v2.0.
const SyntaxId& ndrTransferSyntax();

}  // namespace vg::platform::rpc
