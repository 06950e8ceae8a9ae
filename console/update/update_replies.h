// Decoding the replies of the update commands without trusting them: records of any length
// (zero beyond their end), texts without terminators, and reply lists whose count disagrees with
// their bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/core/types.h"
#include "protocol/update_console_records.h"

namespace vg::console {

// One row of the component list: its version text and download time (0: none).
struct ComponentField {
  std::string version;
  DWORD time = 0;
};
// The ten rows of the component list, in row order, from a CMD_GET_IS_INFOEX reply.
std::array<ComponentField, 10> componentFields(std::span<const std::byte> reply);

// One entry of a deploy or rollback reply.
struct TargetOutcome {
  std::string server;
  LONG result = 0;
};
// The first `count` entries that the bytes hold, in order.
std::vector<TargetOutcome> targetOutcomes(std::span<const std::byte> reply, DWORD count);

// A scan server's versions from the product information and its further components.
struct ProductVersions {
  std::string pattern, program, engine;
  std::string cleanupEngine, rootkitDriver, cleanupTemplate, spywarePattern;
};
ProductVersions productVersions(std::span<const std::byte> info, std::span<const std::byte> infoEx);

// A record from the head of the bytes, zero-filled where they end.
template <typename T>
T recordFrom(std::span<const std::byte> bytes) {
  T record{};
  if (!bytes.empty())
    std::memcpy(&record, bytes.data(), bytes.size() < sizeof(T) ? bytes.size() : sizeof(T));
  return record;
}

}  // namespace vg::console
