// The message-type table: for each service-layer type below 480, the security level it travels
// with and its priority class; levels are capped by the router's maximum security.
#pragma once

#include <atomic>
#include <cstdint>

namespace vg::mgmt::router {

inline constexpr unsigned kMessageTypes = 480;
inline constexpr std::uint16_t MR_SEND_FILE_MSG = 51;
inline constexpr std::uint16_t MR_SEND_FILE = 125;

// One router's table. Filled at construction (initMsgTable), read by any thread afterwards.
class MessageTypeTable {
 public:
  MessageTypeTable();  // initMsgTable

  // A level of at most 5: 0; above 5: KHV_ERR_ILLEGAL_PARAM, nothing changed.
  int BQX_setMaxSecurity(unsigned level);
  std::uint16_t maxSecurity() const { return m_maxSecurity.load(std::memory_order_relaxed); }
  // The smaller of the type's level and the maximum security (types of 480 and above: level 0).
  std::uint16_t BQX_getMsgSecurity(unsigned type) const;
  // The type's priority class (types of 480 and above: 5).
  std::uint16_t BQX_getMsgPriority(unsigned type) const;
  // 1 when a message of `type` arriving at `level` may be handled: always for types of 480 and
  // above and for the two file-transfer types, else exactly at BQX_getMsgSecurity(type).
  int BQX_checkMsgSecurity(unsigned type, unsigned level) const;

 private:
  struct Row {
    std::uint16_t security = 0;
    std::uint16_t priority = 5;
  };
  Row m_rows[kMessageTypes];
  std::atomic<std::uint16_t> m_maxSecurity{5};
};

}  // namespace vg::mgmt::router
