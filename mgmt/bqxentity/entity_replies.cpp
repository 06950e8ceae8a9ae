// The entity SDK's reply readers.
#include "mgmt/bqxentity/entity_replies.h"

#include "mgmt/bqxentity/bqx_entity.h"
#include "mgmt/sdk/khv_errors.h"

namespace vg::mgmt {

namespace {

// Needs the cursor at or before the end; past it, the unsigned result would wrap to a huge length.
std::uint32_t remaining(const KHV_MsgbufDesc* buffer) {
  return static_cast<std::uint32_t>(buffer->end - buffer->cursor);
}

// Copies the allocated text into the string and frees it here, so callers own nothing; on failure
// the string keeps its old value.
int readText(KHV_MsgbufDesc* buffer, std::string& text) {
  char* raw = nullptr;
  if (const int result = KHV_getBufString(&raw, buffer); result != KHV_OK) return result;
  text = raw;
  nv_mp_free(raw);
  return KHV_OK;
}

// A tagged list's count and types; past the capacity the types are read and dropped.
int readList(KHV_MsgbufDesc* block, std::vector<std::uint16_t>* types) {
  std::uint16_t count = 0;
  if (const int result = KHV_getBufUint2(&count, block); result != KHV_OK) return result;
  if (types) types->clear();
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint16_t type = 0;
    if (const int result = KHV_getBufUint2(&type, block); result != KHV_OK) return result;
    // A count of 150 keeps 100 types but still reads all 150, leaving the cursor on whatever
    // follows the list.
    if (types && types->size() < kLogonListCapacity) types->push_back(type);
  }
  return KHV_OK;
}

}  // namespace

int readSlaveHostAnswer(KHV_MsgbufDesc* reply, SlaveHostAnswer& answer) {
  answer = {};
  if (const int result = readText(reply, answer.host); result != KHV_OK) return result;
  if (answer.host.empty()) return KHV_OK;
  std::int32_t flag = 0;
  if (const int result = KHV_getBufInt4(&flag, reply); result != KHV_OK) return result;
  answer.flag = flag;
  return KHV_OK;
}

int readRouterNoticeReply(KHV_MsgbufDesc* reply, std::int32_t& result, SlaveHostAnswer& answer) {
  answer = {};
  result = -1;
  if (const int code = KHV_getBufInt4(&result, reply); code != KHV_OK) return code;
  return result == 0 ? readSlaveHostAnswer(reply, answer) : KHV_OK;
}

int readRegisterReply(KHV_MsgbufDesc* reply, RegisterReply& out) {
  out = {};
  if (const int result = KHV_getBufInt4(&out.result, reply); result != KHV_OK) return result;
  std::uint32_t count = 0;
  // Checked before the result is looked at, so a refusal must carry a block too. Comparing with
  // the bytes left, not advancing the cursor first, keeps a huge count from overflowing the
  // pointer.
  if (KHV_getBufUint4(&count, reply) != KHV_OK || count == 0 || count > remaining(reply))
    return KHV_ERR_ILLEGAL_PARAM;
  out.block.assign(reply->cursor, reply->cursor + count);
  reply->cursor += count;
  return out.result == 0 ? readText(reply, out.certificate) : KHV_OK;
}

int readLogonResult(KHV_MsgbufDesc* block, LogonResult& out) {
  out = {};
  // The first failure skips the remaining reads and is returned; fields read before it stay
  // filled.
  int result = KHV_getBufUint2(&out.heartbeatMode, block);
  if (result == KHV_OK) result = KHV_getBufUint4(&out.heartbeatInterval, block);
  for (std::uint16_t& value : out.workHours)
    if (result == KHV_OK) result = KHV_getBufUint2(&value, block);
  // A block that ends after the work hours is valid and leaves both lists unset.
  for (int list = 0; list < 2 && result == KHV_OK && remaining(block) != 0; ++list) {
    std::uint16_t tag = 0;
    if ((result = KHV_getBufUint2(&tag, block)) != KHV_OK) break;
    std::optional<std::vector<std::uint16_t>>* target =
        tag == kLogonEmergencyListTag ? &out.emergencyTypes
        : tag == kLogonNormalListTag   ? &out.normalTypes : nullptr;
    // Set before reading, so a list with count 0 is present but empty, and a repeated tag replaces
    // the earlier list.
    if (target) target->emplace();
    result = readList(block, target ? &**target : nullptr);
  }
  return result;
}

}  // namespace vg::mgmt
