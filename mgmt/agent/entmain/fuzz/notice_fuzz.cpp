// Any body of the router's notices (352, 376, 308) and of the data, generic-command and Beacon
// requests, from the local router or another sender: each handler answers, resends or refuses
// without reading past what it was given, and the management host only ever takes a valid id.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mgmt/agent/common/recv_msg.h"
#include "mgmt/agent/common/router_client.h"
#include "mgmt/agent/entmain/agent_state.h"
#include "mgmt/agent/entmain/command_queue.h"
#include "mgmt/agent/entmain/data_handlers.h"
#include "mgmt/agent/entmain/message_loop.h"
#include "mgmt/agent/entmain/notice_handlers.h"
#include "mgmt/agent/entmain/product_plugin.h"
#include "mgmt/agent/entmain/upload_handlers.h"
#include "mgmt/router/host_string.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/clock.h"

namespace {

// Builds one received message from the fuzzer's bytes, runs it through handleMessage, then checks
// the result and the management host. A router and a plug-in made of lambdas serve as the other
// side; they read the bodies and documents handed to them, so a wrong length is met on the spot.
// They and the handlers are set up on the first call and kept. The agent state, the host, the
// command queue and the pending transfers are put back around each input, so that inputs start
// alike.
constexpr std::uint16_t kTypes[] = {352, 376, 308, 2105, 2107, 2109, 2111, 2113};
constexpr const char* kHost = "dm-host:8080";

// A token here is really a heap std::string behind the opaque pointer type, so only the router
// lambdas below may look inside it, and each one must end in freeToken, which casts it back before
// deleting.
vg::mgmt::BQX_Token* newToken(const std::string& text) {
  return reinterpret_cast<vg::mgmt::BQX_Token*>(new std::string(text));
}

// Touches every byte of a body so that a bad length shows under the sanitizers.
unsigned touch(const vg::mgmt::KHV_MsgbufDesc* body) {
  unsigned sum = 0;
  if (body)
    for (const unsigned char* at = body->start; at < body->cursor; ++at) sum += *at;
  return sum;
}

// Collects what touch reads, so that the reads have a use and are not optimised away.
unsigned g_sum = 0;

vg::agent::RouterClient router() {
  vg::agent::RouterClient client;
  client.reply = [](vg::mgmt::MR_ReplyHandle*, std::uint16_t, std::uint16_t,
                    vg::mgmt::KHV_MsgbufDesc* body, std::uint16_t, std::uint16_t) {
    g_sum += touch(body);
    return 0;
  };
  client.freeReplyHandle = [](vg::mgmt::MR_ReplyHandle*) { return 0; };
  client.tokenToStr = [](const vg::mgmt::BQX_Token* token, char** text) {
    const auto& value = *reinterpret_cast<const std::string*>(token);
    *text = static_cast<char*>(vg::mgmt::nv_mp_malloc(value.size() + 1));
    // The extra byte carries the terminating NUL along with the text.
    std::memcpy(*text, value.c_str(), value.size() + 1);
    return 0;
  };
  client.strToToken = [](const char* text, vg::mgmt::BQX_Token** token) {
    // Null, empty and overlong texts fail and leave the token unset: 254 characters pass, 255 do
    // not.
    if (!text || !*text || std::strlen(text) > 254) return -1;
    *token = newToken(text);
    return 0;
  };
  client.freeToken = [](vg::mgmt::BQX_Token* token) {
    delete reinterpret_cast<std::string*>(token);
    return 0;
  };
  client.getRouterHandle = [](const char* address, vg::mgmt::BQX_Token** token) {
    *token = newToken(address);
    return 0;
  };
  // The same text as the sender chosen by bit 3 of byte 0, which is what makes that sender the
  // local router.
  client.routerAddress = "local-router";
  client.sendFile = [](const vg::mgmt::BQX_Token*, const char* path, std::uint16_t, std::uint16_t,
                       vg::mgmt::KHV_MsgbufDesc* body, std::uint16_t) {
    g_sum += touch(body) + static_cast<unsigned>(std::strlen(path));
    return 0;
  };
  return client;
}

vg::agent::ProductPlugin product() {
  vg::agent::ProductPlugin plugin;
  plugin.getProductName = [](int* code) {
    *code = 53;
    return 0;
  };
  plugin.getStatusInfo = [](int* code, char* version, int* language, char*) {
    *code = 53;
    std::strcpy(version, "1.0");
    *language = 0;
    return 0;
  };
  plugin.getDataRequest = [](const char* id, std::uint32_t*, char**, void**) {
    // Masking with 0 makes the answer 0 for every id, while strlen still reads the id up to its
    // NUL.
    return static_cast<int>(std::strlen(id) & 0);
  };
  plugin.setDataRequest = [](const char* id, std::uint32_t length, const char* document,
                             const void* blob) {
    unsigned sum = 0;
    // Reads exactly the length the handler claims for the blob; with length 0 the pointer is not
    // followed.
    for (std::uint32_t i = 0; i < length; ++i) sum += static_cast<const unsigned char*>(blob)[i];
    return static_cast<int>((sum + std::strlen(id) + std::strlen(document)) & 0);
  };
  plugin.handleGenericCommand = [](const char* document) {
    return static_cast<int>(std::strlen(document) & 0);
  };
  plugin.startBeacon = [](int, const char* document) {
    return static_cast<int>(std::strlen(document) & 0);
  };
  plugin.stopBeacon = plugin.startBeacon;
  return plugin;
}

}  // namespace

// Byte 0: the type (low 3 bits), the local router as sender (bit 3), the queue on (bit 4);
// byte 1: the security level; the rest is the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static because setMessageParts keeps the bare pointers, which must stay valid for later
  // inputs.
  static vg::agent::RouterClient client = router();
  static vg::agent::ProductPlugin plugin = product();
  // The host-id change's 30 s pass at once.
  static vg::platform::ScaledClock fast(100000);
  // The initialiser of a static runs once, so the clock, the parts and the handlers are set before
  // the first message and not again.
  static const bool ready = [] {
    vg::platform::setClock(&fast);
    vg::agent::setMessageParts(&plugin, &client);
    vg::agent::setDataHandlers();
    vg::agent::setNoticeHandlers();
    vg::agent::setUploadHandlers();
    vg::agent::commandQueue().setCapacity(2);
    return true;
  }();
  (void)ready;
  if (size < 2) return 0;
  // The mask gives 0 to 7, one index for each of the eight types. A first byte of 0x19 picks 376,
  // sent by the local router, with the queue on.
  const std::uint16_t type = kTypes[data[0] & 7];
  vg::agent::AgentState& state = vg::agent::agentState();
  state.queueOn = (data[0] & 0x10) != 0;
  state.queuedCommands = {2111, 2113};
  state.maxSecurity = 5;
  // An earlier input may have changed the host, and the check at the end compares against this
  // one.
  vg::agent::setDmHost(kHost);
  auto* message = new vg::agent::Recv_Msg{};
  message->msg_type = type;
  message->msg_version = 1;
  message->security = data[1] & 7;
  // Type 308 from "server-token" is not dispatched to its own handler; as this plug-in sets no
  // isCommandSupported, it gets the unsupported answer.
  message->sender = newToken((data[0] & 8) ? "local-router" : "server-token");
  const std::size_t length = size - 2;
  // One byte more than the body, so that an empty body (size 2) still asks for a buffer of one
  // byte.
  vg::mgmt::KHV_allocMsgbuf(&message->recv_buf, static_cast<std::uint32_t>(length + 1));
  vg::mgmt::KHV_putBufStringL(data + 2, static_cast<std::uint32_t>(length), message->recv_buf);
  // Turns the written buffer into one to be read: the end is set where writing stopped, before the
  // cursor goes back to the start. The other order would leave an empty body.
  message->recv_buf->end = message->recv_buf->cursor;
  message->recv_buf->cursor = message->recv_buf->start;
  message->recv_buf->mode = vg::mgmt::kMsgbufModeRead;
  // Only the address matters: the reply handle must not be null, and the router lambdas neither
  // read nor free it.
  static char handle;
  message->reply = reinterpret_cast<vg::mgmt::MR_ReplyHandle*>(&handle);
  const int result = vg::agent::handleMessage(message);  // releases the message
  if (result != 0 && result != 1) std::abort();
  const std::string host = vg::agent::currentDmHost();
  // The host is either untouched or a valid id of at most 1023 characters.
  if (host != kHost && (host.size() > 1023 || !vg::mgmt::router::BQX_isValidHostID(host)))
    std::abort();
  // Empties the queue, releasing each record, so that none is left for the next input.
  vg::agent::cmdParms queued;
  while (vg::agent::popFromQueue(queued) == 0) vg::agent::cleanCmdParms(queued);
  vg::agent::forgetPendingTransfers();
  return 0;
}
