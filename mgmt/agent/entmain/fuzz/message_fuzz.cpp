// A received message of any type, version and body: the command document is taken out of the body
// or refused without touching the buffer, and the dispatcher answers and releases the message
// (a type of the program's own without its handler with the unsupported reply).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mgmt/agent/common/recv_msg.h"
#include "mgmt/agent/common/router_client.h"
#include "mgmt/agent/entmain/message_loop.h"
#include "mgmt/agent/entmain/product_plugin.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/sdk/msgbuf.h"

namespace {

int g_replies = 0;

int countReply(vg::mgmt::MR_ReplyHandle*, std::uint16_t, std::uint16_t, vg::mgmt::KHV_MsgbufDesc*,
               std::uint16_t, std::uint16_t) {
  ++g_replies;
  return 0;
}

int freeHandle(vg::mgmt::MR_ReplyHandle*) {
  return 0;
}

int claimsOdd(int type) {
  return type & 1;
}

int privateCommand(vg::agent::Recv_Msg* message) {
  return message ? 0 : -1;
}

vg::agent::Recv_Msg* messageOf(const std::uint8_t* data, std::size_t size) {
  auto* message = new vg::agent::Recv_Msg{};
  message->msg_type =
      size > 0 ? static_cast<std::uint16_t>(data[0] << 8 | (size > 1 ? data[1] : 0)) : 0;
  message->msg_version = size > 2 ? data[2] : 1;
  const std::size_t offset = size > 3 ? 3 : size;
  vg::mgmt::KHV_allocMsgbuf(&message->recv_buf, static_cast<std::uint32_t>(size - offset + 1));
  vg::mgmt::KHV_putBufStringL(data + offset, static_cast<std::uint32_t>(size - offset),
                              message->recv_buf);
  message->recv_buf->end = message->recv_buf->cursor;
  message->recv_buf->cursor = message->recv_buf->start;
  message->recv_buf->mode = vg::mgmt::kMsgbufModeRead;
  static char handle;
  message->reply = reinterpret_cast<vg::mgmt::MR_ReplyHandle*>(&handle);
  return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vg::agent::RouterClient router = [] {
    vg::agent::RouterClient client;
    client.reply = countReply;
    client.freeReplyHandle = freeHandle;
    return client;
  }();
  static vg::agent::ProductPlugin product = [] {
    vg::agent::ProductPlugin plugin;
    plugin.isCommandSupported = claimsOdd;
    plugin.dealPrivateCommandMessage = privateCommand;
    return plugin;
  }();
  vg::agent::setMessageParts(&product, &router);

  vg::agent::Recv_Msg* message = messageOf(data, size);
  std::vector<char> text(64, 'z');
  int type = 0;
  int length = static_cast<int>(text.size());
  const int result = vg::agent::EN_getCommandFromMsgBuf(&type, text.data(), &length, message);
  if (result != 0 && result != -1 && result != -2301) std::abort();
  if (result == -1 && text[0] != 'z') std::abort();
  if (result == -2301 && length <= 64) std::abort();
  if (type != message->msg_type) std::abort();

  message->recv_buf->cursor = message->recv_buf->start;
  // A type of the program's own whose handler is not set is answered as unsupported and counts
  // as not handled (0); every other type is handled (1).
  const int before = g_replies;
  const int handled = vg::agent::handleMessage(message);
  if (handled != 0 && handled != 1) std::abort();
  if (handled == 0 && g_replies != before + 1) std::abort();
  return 0;
}
