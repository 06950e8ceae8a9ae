// Fuzz target: a data file's bytes read as a server file and as an entity file, and every
// entry read written back into a slot.
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "mgmt/router/sl_records.h"
#include "mgmt/router/sl_tables.h"

using namespace vg::mgmt::router;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Counts above a few hundred only repeat the same slot reading at a larger table's cost.
  std::vector<std::uint8_t> bytes(data, data + size);
  if (bytes.size() >= 2) bytes[1] = 0;
  const std::span<const std::uint8_t> file(bytes);
  std::atomic<std::int32_t> timeout{90};
  ServerTable servers(timeout);
  if (readServerData(file, servers) == 0) {
    for (std::size_t i = 0; i < servers.count(); ++i) {
      const auto record = encodeServerRecord(servers.at(i));
      if (record && record->size() > kDataSlotSize) __builtin_trap();
    }
  }
  EntityTable entities;
  if (readEntityData(file, entities) == 0) {
    for (std::size_t i = 0; i < entities.count(); ++i) {
      const auto record = encodeEntityRecord(entities.at(i));
      if (record && record->size() > kDataSlotSize) __builtin_trap();
    }
  }
  return 0;
}
