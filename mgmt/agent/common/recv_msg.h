// One message taken from the router by the agent program's receive loop: what MR_receive fills,
// handed to exactly one handler thread.
#pragma once

#include <cstdint>

namespace vg::mgmt {
struct BQX_Token;
struct KHV_MsgbufDesc;
struct MR_ReplyHandle;
}  // namespace vg::mgmt

namespace vg::agent {

struct Recv_Msg {
  std::uint16_t msg_type = 0;
  std::uint16_t msg_version = 0;
  mgmt::KHV_MsgbufDesc* recv_buf = nullptr;  // released with KHV_freeMsgbuf
  mgmt::BQX_Token* sender = nullptr;         // released with MR_freeToken
  std::uint16_t security = 0;
  mgmt::MR_ReplyHandle* reply = nullptr;  // answered with MR_reply or freed with MR_freeReplyHandle
};

}  // namespace vg::agent
