// The readers of what the management server sends back: EN_removeXMLHeader on any reply body
// (the copy never passes its 40960-byte field, a success is the body's last text), the reply
// check on any text (0 or -2204 only), and the logon-result print on any block.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/entutil/library_state.h"
#include "mgmt/sdk/msgbuf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vg::agent;
  if (size == 0) return 0;
  // The first byte picks the reader; the rest is its input.
  const std::uint8_t reader = data[0] % 3;
  std::vector<unsigned char> bytes(data + 1, data + size);
  if (reader == 2) {
    const std::string text(bytes.begin(), bytes.end());
    const int checked = EN_CheckSendLogReturnMsg(text.c_str(), 1502);
    if (checked != 0 && checked != -2204) std::abort();
    return 0;
  }
  if (bytes.empty()) return 0;
  vg::mgmt::KHV_MsgbufDesc* body = nullptr;
  if (vg::mgmt::KHV_attachMsgbufDesc(&body, bytes.data(),
                                     static_cast<std::uint32_t>(bytes.size())) != 0)
    return 0;
  if (reader == 0) {
    // Guard bytes after the field catch a copy past its end.
    std::vector<char> out(kReplyTextSize + 64, '\x5a');
    const int result = EN_removeXMLHeader(out.data(), body);
    for (std::size_t i = kReplyTextSize; i < out.size(); ++i)
      if (out[i] != '\x5a') std::abort();
    if (result == 0 && std::memchr(out.data(), 0, kReplyTextSize) == nullptr) std::abort();
    if (result != 0 && out[0] != 0) std::abort();
  } else {
    EN_DebugLogonResultData(body);
  }
  void* address = nullptr;
  std::uint32_t length = 0;
  vg::mgmt::KHV_detachMsgbufDesc(body, &address, &length);
  return 0;
}
