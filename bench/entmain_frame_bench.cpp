// The product command handlers' frame on a 40 KB command document (security test, copy out of the
// body, parse, MSG and P reading, acknowledgement, store, export call, erase), beside the parse
// of the same document alone with the same parser settings, in the same run.
#include <benchmark/benchmark.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include <cstdint>
#include <string>

#include "mgmt/agent/common/recv_msg.h"
#include "mgmt/agent/common/router_client.h"
#include "mgmt/agent/common/xml_parse_handler.h"
#include "mgmt/agent/common/xml_parser_setup.h"
#include "mgmt/agent/entmain/command_frame.h"
#include "mgmt/agent/entmain/message_loop.h"
#include "mgmt/agent/entmain/product_plugin.h"
#include "mgmt/sdk/msgbuf.h"

namespace {

int g_replies = 0;

// Returns 0 without sending anything, so the timed loop covers the frame's own work and no router
// traffic.
int countReply(vg::mgmt::MR_ReplyHandle*, std::uint16_t, std::uint16_t, vg::mgmt::KHV_MsgbufDesc*,
               std::uint16_t, std::uint16_t) {
  ++g_replies;
  return 0;
}

// A start-real-time-scan document of about 40 KB: its two values and 330 other parameters.
std::string document() {
  std::string inside = "<P Name='WaitingTime' Value='0'/><P Name='ELF_TrackingID' Value='TRACK'/>";
  // The bound is on size, not on a count: each element adds 117 to 119 characters to the 73
  // already there, and the loop stops at 40066.
  for (int i = 0; inside.size() < 40000; ++i)
    inside += "<P Name='Extra" + std::to_string(i) + "' Value='" + std::string(90, 'v') + "'/>";
  return "<?xml version='1.0' encoding='UTF-8'?><Document SrcType='SLF_PRODUCT_KZDQ' "
         "SrcID='server' DstType='SLF_PRODUCT_VIGILOR_NETAPP' "
         "DstID='0123456789AB-CDEF0123-4567-89AB-CDEF' Version='2.0'><MSG "
         "Type='EN_CMD_START_REALTIME_SCAN_REQUEST'>" +
         inside + "</MSG></Document>";
}

vg::mgmt::KHV_MsgbufDesc* bodyOf(const std::string& text) {
  // Each NUL is appended as a char because a literal with an embedded NUL would be cut there on
  // conversion to std::string.
  const std::string rest = std::string("SLF_PRODUCT_KZDQ") + '\0' + "server" + '\0' + text + '\0';
  vg::mgmt::KHV_MsgbufDesc* body = nullptr;
  vg::mgmt::KHV_allocMsgbuf(&body, static_cast<std::uint32_t>(rest.size() + 8));
  // The length word counts its own 4 bytes: a text of 100 bytes makes rest 125 (16 + 1 + 6 + 1 +
  // 100 + 1) and the word 129.
  vg::mgmt::KHV_putBufUint4(static_cast<std::uint32_t>(rest.size() + 4), body);
  vg::mgmt::KHV_putBufStringL(rest.data(), static_cast<std::uint32_t>(rest.size()), body);
  // The end must be taken from the write cursor before the cursor is rewound; in the other order
  // the body would read as empty.
  body->end = body->cursor;
  body->cursor = body->start;
  body->mode = vg::mgmt::kMsgbufModeRead;
  return body;
}

void BM_CommandFrame40KB(benchmark::State& state) {
  // Static, as is product, because setMessageParts is handed their addresses and the benchmark
  // function can be called more than once.
  static vg::agent::RouterClient router;
  router.reply = countReply;
  static vg::agent::ProductPlugin product;
  product.getProductName = [](int* code) {
    *code = 53;
    return 0;
  };
  product.startRealtimeScan = [](int, const char*) { return 0; };
  vg::agent::setMessageParts(&product, &router);
  vg::agent::setCommandHandlers();
  const std::string text = document();
  // Only its address is used, as a non-null reply handle that countReply ignores.
  static char handle;
  for (auto _ : state) {
    // A new message and body are needed each round since handleMessage releases them, so building
    // both is part of the measured time.
    auto* message = new vg::agent::Recv_Msg{};
    message->msg_type = 1005;
    message->msg_version = 1;
    message->security = 5;
    message->recv_buf = bodyOf(text);
    message->reply = reinterpret_cast<vg::mgmt::MR_ReplyHandle*>(&handle);
    benchmark::DoNotOptimize(vg::agent::handleMessage(message));  // releases the message
  }
  state.counters["document_bytes"] = static_cast<double>(text.size());
  state.counters["replies"] = g_replies;
  vg::agent::setMessageParts(nullptr, nullptr);
}
BENCHMARK(BM_CommandFrame40KB)->Unit(benchmark::kMicrosecond);

// Peer: the parse alone.
void BM_ParseOnly40KB(benchmark::State& state) {
  vg::agent::XmlPlatformUse xml;
  const std::string text = document();
  for (auto _ : state) {
    // Built anew each round, so parser setup and the freeing of the previous document are timed
    // too.
    xercesc::XercesDOMParser parser;
    vg::agent::configureAgentParser(parser);
    parser.setValidationScheme(xercesc::XercesDOMParser::Val_Never);
    vg::agent::XMLParseHandler errors;
    parser.setErrorHandler(&errors);
    // The source reads text in place without copying it, so text must outlive the parse.
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(),
                                      "command");
    parser.parse(source);
    benchmark::DoNotOptimize(parser.getDocument());
  }
}
BENCHMARK(BM_ParseOnly40KB)->Unit(benchmark::kMicrosecond);

}  // namespace
