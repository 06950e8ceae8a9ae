// Any incoming data block: the readers take only whole texts and a data part whose length the
// block itself states.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mgmt/agent/entmain/reply_builders.h"
#include "mgmt/sdk/msgbuf.h"

namespace {

// Copies the input into a new message buffer, then marks its end and rewinds it for reading. The
// caller frees the result.
vg::mgmt::KHV_MsgbufDesc* bodyOf(const std::uint8_t* data, std::size_t size) {
  vg::mgmt::KHV_MsgbufDesc* body = nullptr;
  vg::mgmt::KHV_allocMsgbuf(&body, static_cast<std::uint32_t>(size + 1));
  vg::mgmt::KHV_putBufStringL(data, static_cast<std::uint32_t>(size), body);
  body->end = body->cursor;
  body->cursor = body->start;
  body->mode = vg::mgmt::kMsgbufModeRead;
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vg::agent::DataBlock block =
      vg::agent::parseDataBlock(std::string_view(reinterpret_cast<const char*>(data), size));
  if (block.texts.size() > 4) std::abort();
  // A block may be invalid, but a valid one must state a length, and that length must equal the
  // data taken.
  if (block.valid && (!block.dataLength || block.data.size() != *block.dataLength)) std::abort();

  vg::mgmt::KHV_MsgbufDesc* body = bodyOf(data, size);
  std::string dataId, xml;
  std::uint32_t dataLength = 0;
  std::vector<unsigned char> bytes;
  vg::agent::EN_CopyBlobFromMsgBuf(body, dataId, xml, dataLength, bytes);
  // Empty bytes are accepted with any stated length; once there are bytes, their count must match
  // it and the data ID must be present.
  if (!bytes.empty() && (bytes.size() != dataLength || dataId.empty())) std::abort();
  vg::mgmt::KHV_freeMsgbuf(body);

  // The ID reader gets a fresh buffer, with its cursor at the start.
  body = bodyOf(data, size);
  std::string idOnly;
  vg::agent::EN_CopyDataIDFromMsgBuf(body, idOnly);
  vg::mgmt::KHV_freeMsgbuf(body);
  return 0;
}
