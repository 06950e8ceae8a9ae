// The message-type table's rows.
#include "mgmt/router/msg_table.h"

#include "mgmt/sdk/khv_errors.h"

namespace vg::mgmt::router {

namespace {

// Expands a compact list of type ranges into one row for each message type and answers security
// and priority questions from it. The rows are written only in the constructor, so later reads
// need no lock. The security cap is the one value that changes afterwards, and it is applied at
// each query, so a new cap takes effect without touching the rows.
struct RowRange {
  unsigned first;
  unsigned last;
  std::uint16_t security;
  std::uint16_t priority;
};

constexpr RowRange kRows[] = {
    {1, 3, 1, 1},     {4, 7, 2, 1},     {8, 8, 1, 1},     {9, 14, 2, 1},    {51, 51, 0, 0},
    {52, 52, 0, 5},   {53, 56, 2, 0},   {57, 60, 5, 0},   {101, 125, 2, 0}, {126, 126, 0, 5},
    {127, 139, 2, 0}, {201, 204, 5, 0}, {205, 205, 0, 5}, {206, 209, 3, 0}, {210, 211, 3, 1},
    {212, 212, 2, 1}, {213, 216, 3, 1}, {217, 218, 0, 0}, {219, 219, 5, 1}, {220, 227, 5, 0},
    {228, 231, 2, 0}, {232, 233, 3, 0}, {234, 235, 5, 0}, {236, 236, 5, 1}, {237, 237, 5, 0},
    {301, 302, 3, 1}, {303, 303, 2, 1}, {304, 306, 3, 1}, {307, 310, 5, 1}, {311, 311, 5, 0},
    {312, 312, 3, 1}, {351, 352, 2, 0}, {371, 373, 2, 0}, {374, 374, 5, 1}, {375, 376, 2, 0},
    {401, 401, 5, 1},
};

}  // namespace

MessageTypeTable::MessageTypeTable() {
  for (const RowRange& range : kRows) {
    // Both bounds are included, and a range's last type must stay below kMessageTypes or the write
    // leaves the array. Types in no range, such as 15, keep the Row defaults: security 0 and
    // priority 5.
    for (unsigned type = range.first; type <= range.last; ++type)
      m_rows[type] = Row{range.security, range.priority};
  }
}

int MessageTypeTable::BQX_setMaxSecurity(unsigned level) {
  if (level > 5) return KHV_ERR_ILLEGAL_PARAM;
  m_maxSecurity.store(static_cast<std::uint16_t>(level), std::memory_order_relaxed);
  return KHV_OK;
}

std::uint16_t MessageTypeTable::BQX_getMsgSecurity(unsigned type) const {
  const std::uint16_t level = type < kMessageTypes ? m_rows[type].security : 0;
  // The cap is read once, so comparison and result use the same value even if another thread
  // changes it. A type of level 5 under a cap of 3 gives 3.
  const std::uint16_t cap = maxSecurity();
  return level < cap ? level : cap;
}

std::uint16_t MessageTypeTable::BQX_getMsgPriority(unsigned type) const {
  return type < kMessageTypes ? m_rows[type].priority : 5;
}

int MessageTypeTable::BQX_checkMsgSecurity(unsigned type, unsigned level) const {
  if (type >= kMessageTypes || type == MR_SEND_FILE_MSG || type == MR_SEND_FILE) return 1;
  // The match is exact, so a higher level is refused too: type 8 has level 1, and arriving at
  // level 2 gives 0.
  return static_cast<std::uint16_t>(level) == BQX_getMsgSecurity(type) ? 1 : 0;
}

}  // namespace vg::mgmt::router
