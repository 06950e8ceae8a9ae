// A product command of any of the handled types with any document, or any raw body: the frame
// answers, queues or refuses it without reading past what it was given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mgmt/agent/common/recv_msg.h"
#include "mgmt/agent/common/router_client.h"
#include "mgmt/agent/entmain/agent_state.h"
#include "mgmt/agent/entmain/command_frame.h"
#include "mgmt/agent/entmain/command_queue.h"
#include "mgmt/agent/entmain/message_loop.h"
#include "mgmt/agent/entmain/product_plugin.h"
#include "mgmt/sdk/msgbuf.h"

namespace {

using vg::agent::ConfInfo;
using vg::agent::EngineInfo;

// The low nibble is reduced modulo the ten entries, so values 10 to 15 wrap to the first six:
// nibble 12 gives index 2, type 1005.
constexpr std::uint16_t kTypes[] = {1001, 1003, 1005, 1007, 1009, 1011, 1013, 1101, 1103, 1105};

int g_replies = 0;

// Adds the parity of the byte sum, not one per reply, so g_replies is no reply count. A null body
// is accepted and adds nothing.
int countReply(vg::mgmt::MR_ReplyHandle*, std::uint16_t, std::uint16_t,
               vg::mgmt::KHV_MsgbufDesc* body, std::uint16_t, std::uint16_t) {
  // Touch every byte of the body so that a bad length shows under the sanitizers.
  unsigned sum = 0;
  if (body)
    for (const unsigned char* at = body->start; at < body->cursor; ++at) sum += *at;
  g_replies += static_cast<int>(sum & 1);
  return 0;
}

int freeHandle(vg::mgmt::MR_ReplyHandle*) {
  return 0;
}

// Every text and list argument is read to its end.
int readText(const char* text) {
  // strlen runs to the NUL, so an unterminated argument is read past its buffer. Null gives 0,
  // otherwise the result is the length's parity: "abc" gives 1.
  return text ? static_cast<int>(std::strlen(text) & 1) : 0;
}
int readEngines(int count, EngineInfo* engines) {
  int sum = 0;
  for (int i = 0; i < count; ++i) sum += engines[i].EngineType + readText(engines[i].EngineVersion);
  // Masking with 0 makes the result 0 whatever the list holds, so only the text arguments can make
  // a list callback return nonzero.
  return sum & 0;
}
int readPairs(int count, ConfInfo* pairs) {
  int sum = 0;
  for (int i = 0; i < count; ++i) sum += readText(pairs[i].Name) + readText(pairs[i].Value);
  return sum & 0;
}

vg::agent::ProductPlugin product() {
  vg::agent::ProductPlugin plugin;
  plugin.getProductName = [](int* code) {
    *code = 53;
    return 0;
  };
  // The sum of parities lets the input choose the product's code: two odd-length texts return 2,
  // two even ones 0, so the callers meet both zero and nonzero results.
  plugin.startScanNow = [](int, const char* s, const char* t) { return readText(s) + readText(t); };
  plugin.stopScanNow = plugin.startScanNow;
  plugin.startRealtimeScan = [](int, const char* t) { return readText(t); };
  plugin.stopRealtimeScan = plugin.startRealtimeScan;
  plugin.setBlockConfPair = [](int, int n, ConfInfo* l, const char* t) {
    return readPairs(n, l) + readText(t);
  };
  plugin.setScanNowConfPair = plugin.setBlockConfPair;
  plugin.setRealTimeConfPair = plugin.setBlockConfPair;
  plugin.updatePattern = [](int, const char* a, const char* b, const char* c, const char* d,
                            const char* t) {
    return readText(a) + readText(b) + readText(c) + readText(d) + readText(t);
  };
  plugin.updateScanEngine = [](int, int n, EngineInfo* e, const char* p, const char* t) {
    return readEngines(n, e) + readText(p) + readText(t);
  };
  plugin.upgradeProduct = [](int, const char* v, const char* p, const char* t) {
    return readText(v) + readText(p) + readText(t);
  };
  return plugin;
}

}  // namespace

// Byte 0: the type (low nibble) and whether the queue takes it (bit 4) or the rest is a raw body
// (bit 5); byte 1: the security level; then the document.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vg::agent::RouterClient router = [] {
    vg::agent::RouterClient client;
    client.reply = countReply;
    client.freeReplyHandle = freeHandle;
    return client;
  }();
  static vg::agent::ProductPlugin plugin = product();
  // Runs once, after router and plugin exist, because setMessageParts takes their addresses; both
  // are static so that those stay valid across inputs.
  static const bool ready = [] {
    vg::agent::setMessageParts(&plugin, &router);
    vg::agent::setCommandHandlers();
    vg::agent::commandQueue().setCapacity(2);
    return true;
  }();
  (void)ready;
  if (size < 2) return 0;
  const std::uint16_t type = kTypes[(data[0] & 0x0F) % std::size(kTypes)];
  vg::agent::AgentState& state = vg::agent::agentState();
  // The agent state outlives a single input, so both fields are set again each time; otherwise the
  // outcome would depend on earlier inputs.
  state.queueOn = (data[0] & 0x10) != 0;
  state.queuedCommands = {type};
  const std::string document(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string body;
  if (data[0] & 0x20) {
    body = document;
  } else {
    const std::string rest =
        std::string("SLF_PRODUCT_KZDQ") + '\0' + "server" + '\0' + document + '\0';
    // The big-endian length counts its own four bytes: the two fixed texts with their NULs take
    // 24, so a 3-byte document gives 4 + 24 + 3 + 1 = 32.
    const auto total = static_cast<std::uint32_t>(4 + rest.size());
    body = {static_cast<char>(total >> 24), static_cast<char>(total >> 16),
            static_cast<char>(total >> 8), static_cast<char>(total)};
    body += rest;
  }
  auto* message = new vg::agent::Recv_Msg{};
  message->msg_type = type;
  message->msg_version = 1;
  message->security = data[1] & 7;
  // The extra byte keeps the requested size above zero when a raw body is empty.
  vg::mgmt::KHV_allocMsgbuf(&message->recv_buf, static_cast<std::uint32_t>(body.size() + 1));
  vg::mgmt::KHV_putBufStringL(body.data(), static_cast<std::uint32_t>(body.size()),
                              message->recv_buf);
  // Turns the written buffer into a readable one. The end must take the cursor before the rewind,
  // or the body would look empty.
  message->recv_buf->end = message->recv_buf->cursor;
  message->recv_buf->cursor = message->recv_buf->start;
  message->recv_buf->mode = vg::mgmt::kMsgbufModeRead;
  // Only the address matters, as a non-null handle; freeHandle releases nothing, so static storage
  // will do.
  static char handle;
  message->reply = reinterpret_cast<vg::mgmt::MR_ReplyHandle*>(&handle);
  const int result = vg::agent::handleMessage(message);  // releases the message
  if (result != 0 && result != 1) std::abort();
  // The queue holds at most two commands and persists between inputs, so it is drained here;
  // leftovers would carry over into the next run.
  vg::agent::cmdParms queued;
  while (vg::agent::popFromQueue(queued) == 0) vg::agent::cleanCmdParms(queued);
  return 0;
}
