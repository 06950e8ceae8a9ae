// The entity identifier EN_GUIDRecord: its creation from this host's node id, the time and the
// generator, its text form and its fields. Functions return 1 for success and 0 for failure.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vg::agent {

// Stored and sent as it stands: multi-byte fields big-endian (network order).
#pragma pack(push, 1)
struct EN_GUIDRecord {
  std::uint8_t nodeId[6];     // adapter address, or a random id starting "TZ"
  std::uint32_t time;         // creation time, seconds since 1970
  std::uint16_t randomHigh;   // high half of one generator draw
  std::uint16_t randomLow;    // low half of the same draw
  std::uint16_t sequence;     // a 16-bit draw or the caller's sequence number
};
#pragma pack(pop)
static_assert(sizeof(EN_GUIDRecord) == 16);
static_assert(offsetof(EN_GUIDRecord, time) == 6);
static_assert(offsetof(EN_GUIDRecord, randomHigh) == 10);
static_assert(offsetof(EN_GUIDRecord, randomLow) == 12);
static_assert(offsetof(EN_GUIDRecord, sequence) == 14);

// Host-id kinds of a node id.
inline constexpr int kHostIdAdapter = 1;
inline constexpr int kHostIdSo = 2;      // first bytes "SO"
inline constexpr int kHostIdRandom = 3;  // first bytes "TZ"

// The kind of a 6-byte node id.
int hostIdKindOf(const std::uint8_t* nodeId);

// A new record in network order: node id, time now (platform clock), one 32-bit draw split in two
// halves, a 16-bit draw (or `sequence`) as the sequence.
int EN_newGUID(EN_GUIDRecord* record);
int EN_newGUIDWithSeq(EN_GUIDRecord* record, std::uint16_t sequence);
// The 36-character text and its terminator; fails for null arguments or a size below 37 (the
// buffer is then untouched).
int EN_GuidToStr(const EN_GUIDRecord* record, char* buffer, int size);
// Parses the text form (see parseGuidText); the record is left untouched on failure.
int EN_StrToGuid(EN_GUIDRecord* record, const char* text);
// The fields in host order; every output may be null. Fails for a null record.
int EN_decodeGUID(const EN_GUIDRecord* record, int* kind, std::uint8_t* nodeId,
                  std::uint32_t* time, std::uint16_t* randomHigh, std::uint16_t* randomLow,
                  std::uint16_t* sequence);
// Takes a fresh node id of this host into `nodeId` (when given) and answers its kind.
int EN_getHostIdKind(int* kind, std::uint8_t* nodeId);
// Convert the time, random halves and sequence between host and network order.
int EN_GUIDToNetOrder(EN_GUIDRecord* record);
int EN_GUIDToHostOrder(EN_GUIDRecord* record);

}  // namespace vg::agent
