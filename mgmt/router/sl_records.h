// The byte layout of the router's two data files (bqx_server.dat, bqx_entity.dat): a 16-bit
// record count, six zero bytes, then one 512-byte slot per table entry. Integers little-endian,
// texts ended by a line feed, "(null)" for no text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vg::mgmt::router {

struct BQX_ServerEntry;
struct BQX_EntityEntry;
class ServerTable;
class EntityTable;

inline constexpr std::size_t kDataHeaderSize = 8;
inline constexpr std::size_t kDataSlotSize = 512;
inline constexpr std::size_t kDataLineMax = 253;  // characters a reader takes of one line

inline constexpr std::size_t dataSlotOffset(std::size_t index) {
  return kDataHeaderSize + kDataSlotSize * index;
}

// The fields that a server or entity entry keeps in its slot (the slot is zero-filled after
// them). nullopt when they would not fit the slot: the writer refuses such a record rather than
// spill into the next slot. A free entity is an all-zero slot.
std::optional<std::vector<std::uint8_t>> encodeServerRecord(const BQX_ServerEntry& entry);
std::optional<std::vector<std::uint8_t>> encodeEntityRecord(const BQX_EntityEntry& entry);

// Fill the tables from a whole data file's bytes. The table grows to the file's count and never
// shrinks. Slots the file lacks or cuts short end the read with success; the only failure is
// KHV_ERR_RES_UNAVAILABLE when the table cannot grow. The caller holds the table's file mutex.
int readServerData(std::span<const std::uint8_t> file, ServerTable& table);
int readEntityData(std::span<const std::uint8_t> file, EntityTable& table);

}  // namespace vg::mgmt::router
