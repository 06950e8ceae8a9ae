// Decoding the update commands' replies.
#include "console/update/update_replies.h"

#include <cstring>

namespace vg::console {
namespace {

// The fields of each row of the component list, in row order.
struct RowField {
  // Byte offset of the version text within ISComponentInfo.
  std::size_t version;
  // Byte offset of the DWORD download time within the same record.
  std::size_t time;
};
// Rows do not follow the record's order: row 0 reads its version from bytes 128 to 159 and its
// time from 176, row 1 from 0 to 31 and 160. The furthest field ends at byte 360, so the record
// must be at least that long.
constexpr RowField kRowFields[10] = {
    {128, 176}, {0, 160},   {308, 356}, {32, 164},  {96, 172},
    {276, 352}, {180, 340}, {212, 344}, {244, 348}, {64, 168},
};
constexpr std::size_t kVersionBytes = 32;

}  // namespace

// Works on a zero-filled copy, so for a short reply the rows beyond its end get time 0, which
// means none.
std::array<ComponentField, 10> componentFields(std::span<const std::byte> reply) {
  const auto info = recordFrom<protocol::ISComponentInfo>(reply);
  const auto* bytes = reinterpret_cast<const char*>(&info);
  std::array<ComponentField, 10> rows;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    rows[row].version = protocol::fieldText(bytes + kRowFields[row].version, kVersionBytes);
    // Copied bytewise because the source is a char pointer, which must not be read as a DWORD
    // directly.
    std::memcpy(&rows[row].time, bytes + kRowFields[row].time, sizeof(DWORD));
  }
  return rows;
}

// Takes the smaller of the stated count and the whole entries present: a count of 5 with bytes for
// three and a half entries yields 3 outcomes.
std::vector<TargetOutcome> targetOutcomes(std::span<const std::byte> reply, DWORD count) {
  const std::size_t held = reply.size() / sizeof(protocol::UpdateTargetResult);
  const std::size_t entries = count < held ? count : held;
  std::vector<TargetOutcome> outcomes;
  outcomes.reserve(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    const auto entry = recordFrom<protocol::UpdateTargetResult>(
        reply.subspan(i * sizeof(protocol::UpdateTargetResult)));
    outcomes.push_back({protocol::fieldText(entry.szServerName), entry.nResult});
  }
  return outcomes;
}

// The two records are decoded independently, so a missing infoEx leaves the first three versions
// intact. The initializers are positional and must keep the member order of ProductVersions.
ProductVersions productVersions(std::span<const std::byte> info, std::span<const std::byte> infoEx) {
  const auto product = recordFrom<protocol::STRUCT_ProductInfo>(info);
  const auto further = recordFrom<protocol::STRUCT_ProductInfoEx>(infoEx);
  return {protocol::fieldText(product.szPatternVersion),
          protocol::fieldText(product.szProgramVersion),
          protocol::fieldText(product.szEngineVersion),
          protocol::fieldText(further.szCleanupEngineVersion),
          protocol::fieldText(further.szRootkitDriverVersion),
          protocol::fieldText(further.szCleanupTemplateVersion),
          protocol::fieldText(further.szSpywarePatternVersion)};
}

}  // namespace vg::console
