// Entity identifiers: creation, text form and fields.
#include "mgmt/agent/common/guid_record.h"

#include <chrono>
#include <cstring>

#include "mgmt/agent/common/byte_order.h"
#include "mgmt/agent/common/guid_text.h"
#include "mgmt/agent/common/node_id.h"
#include "mgmt/agent/common/random_source.h"
#include "platform/core/clock.h"

namespace vg::agent {
namespace {

// Swapping is its own inverse, so this one function serves both directions; on a big-endian host
// it changes nothing. The node id is a byte array and has no order to convert.
void swapFields(EN_GUIDRecord& record) {
  record.time = swapToNetwork32(record.time);
  record.randomHigh = swapToNetwork16(record.randomHigh);
  record.randomLow = swapToNetwork16(record.randomLow);
  record.sequence = swapToNetwork16(record.sequence);
}

// Builds the record in host order in a local, swaps it once, and only then stores it, so the
// caller never sees a half-filled record.
int makeRecord(EN_GUIDRecord* record, bool drawSequence, std::uint16_t sequence) {
  if (!record) return 0;
  EN_GUIDRecord made{};
  EN_getNodeId(made.nodeId);
  made.time = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                             platform::clock().now().time_since_epoch())
                                             .count());
  const std::uint32_t draw = EN_rand32();
  // A draw of 12345678 splits into 188 and 24910, since 188 * 65536 + 24910 = 12345678. Draws stay
  // below 10^8, so the high half is at most 1525.
  made.randomHigh = static_cast<std::uint16_t>(draw / 65536);
  made.randomLow = static_cast<std::uint16_t>(draw % 65536);
  made.sequence = drawSequence ? EN_rand16() : sequence;
  swapFields(made);
  *record = made;
  return 1;
}

}  // namespace

// Only the first two bytes decide, and whatever is neither "SO" nor "TZ" is reported as an adapter
// address.
int hostIdKindOf(const std::uint8_t* nodeId) {
  if (nodeId[0] == 'S' && nodeId[1] == 'O') return kHostIdSo;
  if (nodeId[0] == 'T' && nodeId[1] == 'Z') return kHostIdRandom;
  return kHostIdAdapter;
}

int EN_newGUID(EN_GUIDRecord* record) {
  // The 0 is ignored, because the sequence is drawn.
  return makeRecord(record, true, 0);
}

int EN_newGUIDWithSeq(EN_GUIDRecord* record, std::uint16_t sequence) {
  return makeRecord(record, false, sequence);
}

int EN_GuidToStr(const EN_GUIDRecord* record, char* buffer, int size) {
  if (!record || !buffer || size < kGuidTextLength + 1) return 0;
  unsigned char bytes[sizeof(EN_GUIDRecord)];
  // The bytes are taken as stored. For a record in network order, the text groups therefore show
  // node id, time, both random halves and sequence with the most significant digits first.
  std::memcpy(bytes, record, sizeof bytes);
  formatGuidText(bytes, buffer);
  return 1;
}

int EN_StrToGuid(EN_GUIDRecord* record, const char* text) {
  if (!record) return 0;
  unsigned char bytes[sizeof(EN_GUIDRecord)];
  // A null text is refused by the parser, so only the record needs its own check here.
  if (parseGuidText(text, bytes) != 1) return 0;
  std::memcpy(record, bytes, sizeof bytes);
  return 1;
}

int EN_decodeGUID(const EN_GUIDRecord* record, int* kind, std::uint8_t* nodeId,
                  std::uint32_t* time, std::uint16_t* randomHigh, std::uint16_t* randomLow,
                  std::uint16_t* sequence) {
  if (!record) return 0;
  // The swap is done on a copy, so the caller's record stays in network order.
  EN_GUIDRecord host = *record;
  swapFields(host);
  if (kind) *kind = hostIdKindOf(host.nodeId);
  if (nodeId) std::memcpy(nodeId, host.nodeId, sizeof host.nodeId);
  if (time) *time = host.time;
  if (randomHigh) *randomHigh = host.randomHigh;
  if (randomLow) *randomLow = host.randomLow;
  if (sequence) *sequence = host.sequence;
  return 1;
}

int EN_getHostIdKind(int* kind, std::uint8_t* nodeId) {
  if (!kind) return 0;
  std::uint8_t fresh[6];
  // The id may come from the cache of EN_getNodeId, so two calls within the same second agree.
  EN_getNodeId(fresh);
  if (nodeId) std::memcpy(nodeId, fresh, sizeof fresh);
  *kind = hostIdKindOf(fresh);
  return 1;
}

// The record carries no mark of its current order, so callers must keep track: a second call
// undoes the first.
int EN_GUIDToNetOrder(EN_GUIDRecord* record) {
  if (!record) return 0;
  swapFields(*record);
  return 1;
}

int EN_GUIDToHostOrder(EN_GUIDRecord* record) {
  return EN_GUIDToNetOrder(record);
}

}  // namespace vg::agent
