// Decoding the update commands' replies of any length and bytes: the component versions, a
// deploy or rollback reply whose count (the first word) disagrees with its bytes, the product
// information, the source record, and both forms of the pushed status with unterminated names.
#include <cstddef>
#include <cstdint>
#include <span>

#include "console/fuzz/record_of.h"
#include "console/update/update_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vg;
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  std::size_t total = 0;
  for (const auto& row : console::componentFields(bytes)) total += row.version.size() + row.time % 2;
  const auto count = console::fuzz::recordOf<DWORD>(data, size);
  const auto rest = bytes.subspan(size < 4 ? size : 4);
  for (const auto& outcome : console::targetOutcomes(rest, count))
    total += outcome.server.size() + (outcome.result != 0 ? 1 : 0);
  const auto versions = console::productVersions(bytes, rest);
  total += versions.pattern.size() + versions.spywarePattern.size();
  const auto source = console::recordFrom<protocol::VglrSourceInfo>(bytes);
  total += protocol::fieldText(source.szSource).size() + protocol::fieldText(source.szProxyServer).size();
  for (bool extended : {false, true}) {
    const auto status = protocol::decodePatchWaveStatus(bytes, extended);
    total += status.serverName.size() + status.consoleAddress.size();
  }
  return total > (1u << 24) ? 1 : 0;
}
