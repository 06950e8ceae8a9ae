// The readers of the replies the entity SDK receives, apart from the exchanges: each reads one
// reply body from its cursor into plain values and touches no shared state, so that a malformed
// reply changes nothing. Every reader returns 0 or the marshalling's failure code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mgmt/sdk/msgbuf.h"

namespace vg::mgmt {

// The most message types a logon list keeps; the rest of a longer list is read past.
inline constexpr std::size_t kLogonListCapacity = 100;

// The other host of a server pair, as the router names it (112, 115, 131): a text, "" for none,
// and only after a non-empty text an i32 flag.
struct SlaveHostAnswer {
  std::string host;
  std::optional<std::int32_t> flag;
};
int readSlaveHostAnswer(KHV_MsgbufDesc* reply, SlaveHostAnswer& answer);

// 112 and 115: the router's i32 result, then, for result 0, the slave-host answer.
int readRouterNoticeReply(KHV_MsgbufDesc* reply, std::int32_t& result, SlaveHostAnswer& answer);

// 221: i32 result, u32 count and that many bytes (the result block: empty or longer than the
// reply fails with KHV_ERR_ILLEGAL_PARAM), then, for result 0, the certificate text. `result` is
// set as soon as it was read.
struct RegisterReply {
  std::int32_t result = -1;
  std::vector<std::uint8_t> block;
  std::string certificate;
};
int readRegisterReply(KHV_MsgbufDesc* reply, RegisterReply& out);

// The logon result block: heartbeat mode and interval, six work-hour values, then up to two
// tagged lists (65001 emergency, 65002 normal; another tag's list is read past). A list that was
// not in the block is none; each keeps at most kLogonListCapacity types.
struct LogonResult {
  std::uint16_t heartbeatMode = 0;
  std::uint32_t heartbeatInterval = 0;
  std::array<std::uint16_t, 6> workHours{};
  std::optional<std::vector<std::uint16_t>> emergencyTypes;
  std::optional<std::vector<std::uint16_t>> normalTypes;
};
int readLogonResult(KHV_MsgbufDesc* block, LogonResult& out);

}  // namespace vg::mgmt
