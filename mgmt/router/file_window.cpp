// The file-transfer window.
#include "mgmt/router/file_window.h"

#include <chrono>
#include <cstdio>

#include "mgmt/router/big_endian.h"
#include "mgmt/router/msg_table.h"
#include "mgmt/router/router_context.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/router/sl_message.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/clock.h"

namespace vg::mgmt::router {

// The length field does not count itself: two 16-bit fields and five 32-bit ones make 4 + 20 = 24,
// and with the field itself 26 bytes. Field order and widths are the wire format, so both routers
// must agree on them.
void writeFileSegmentHeader(std::vector<unsigned char>& out, std::uint16_t type,
                            const BQX_FTWindow& window, std::uint32_t index) {
  putU16(out, kFileSegmentHeaderLength);
  putU16(out, 1);
  putU16(out, type);
  putU32(out, window.sourceIp);
  putU32(out, window.transferId);
  putU32(out, window.startTime);
  putU32(out, index);
  putU32(out, window.count);
}

int readFileSegmentHeader(std::span<const unsigned char> segment, FlNotice& notice,
                          std::size_t& bodyOffset) {
  return readSegmentFields(segment, 4, notice, bodyOffset);
}

namespace {

// Connects the shared window machine to one file transfer. It holds only references and lives for
// a single event; all lasting state is in the window record.
class FileIo final : public WindowIo {
 public:
  FileIo(RouterContext& router, BQX_FTWindow& window) : m_router(router), m_window(window) {}

  int sendBegin() override {
    // Each token ends with a zero byte, which marks where the next field starts. `extra` goes last
    // because it carries no length of its own.
    std::vector<unsigned char> body(m_window.destinationToken.begin(), m_window.destinationToken.end());
    body.push_back(0);
    body.insert(body.end(), m_window.sourceToken.begin(), m_window.sourceToken.end());
    body.push_back(0);
    putU16(body, m_window.securityLevel);
    putU16(body, m_window.packetSize);
    putU32(body, m_window.baseTimeout);
    body.insert(body.end(), m_window.extra.begin(), m_window.extra.end());
    return send(kSegBegin, 0, body, "send BEGIN");
  }
  int sendBeginAck() override {
    std::vector<unsigned char> body;
    putU32(body, m_window.baseTimeout);
    return send(kSegBeginAck, 0, body, "send BAGINACK");
  }
  // Reads the segment from the file on each call, so sending it again needs no copy in memory.
  // Indexes start at 1, and the segment's length must already be set in the window.
  int sendData(std::uint32_t index) override {
    const WindowSegment& segment = m_window.segments[index - 1];
    std::vector<unsigned char> body;
    putU16(body, static_cast<std::uint16_t>(segment.length));
    body.resize(2 + segment.length);
    // With 4096-byte packets, segment 3 starts at 2 * 4096 = 8192. Every segment before the last
    // must therefore be a full packet.
    const long offset = static_cast<long>(index - 1) * m_window.packetSize;
    if (!m_window.file || std::fseek(m_window.file, offset, SEEK_SET) != 0)
      return recordFailure(KHV_ERR_FILE_SEEK);
    // A short read counts as a failure, so a file that shrank during the transfer is not sent with
    // a partly filled body.
    if (std::fread(body.data() + 2, 1, segment.length, m_window.file) != segment.length)
      return recordFailure(KHV_ERR_FILE_READ);
    return send(kSegData, index, body, "send DATA(%d)");
  }
  // The acknowledgements have no body; the index in the segment header says which segment is
  // meant.
  int sendAck(std::uint32_t index) override { return send(kSegAck, index, {}, "send ACK(%d)"); }
  int sendNack(std::uint32_t index) override { return send(kSegNack, index, {}, "send NACK(%d)"); }
  int sendFinish() override { return send(kSegFinish, 0, {}, "send FINISH"); }
  int sendFinishAck() override { return send(kSegFinishAck, 0, {}, "send FINISHACK"); }
  int store(std::uint32_t index, const FlNotice& data) override {
    // A DATA body is its length and that many bytes, never more than one packet: the file
    // only grows to count x packet size.
    if (data.body.size() < 2) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
    const std::uint16_t length = getU16(data.body.data());
    // A length of 4096 needs a body of at least 4098 bytes. Bytes beyond the stated length are
    // ignored.
    if (length == 0 || length > m_window.packetSize || data.body.size() < 2u + length)
      return recordFailure(KHV_ERR_ILLEGAL_PARAM);
    // The position comes from the index alone, so segments may arrive in any order and a repeated
    // one overwrites its own place.
    const long offset = static_cast<long>(index - 1) * m_window.packetSize;
    if (!m_window.file || std::fseek(m_window.file, offset, SEEK_SET) != 0)
      return recordFailure(KHV_ERR_FILE_SEEK);
    if (std::fwrite(data.body.data() + 2, 1, length, m_window.file) != length)
      return recordFailure(KHV_ERR_FILE_WRITE);
    // Recorded only after the whole write succeeded, so a failed write leaves the earlier value.
    m_window.segments[index - 1].length = length;
    return KHV_OK;
  }
  const char* name() const override { return "File Transfer"; }
  bool finishOnBeginAck() const override { return true; }

 private:
  // Every outgoing segment passes through here: it is logged, put behind a service-layer header
  // and handed to the end-to-end layer for the peer router.
  int send(std::uint16_t type, std::uint32_t index, const std::vector<unsigned char>& body,
           const char* what) {
    char line[96];
    char action[48];
    // `what` is a printf format. Those without %d simply ignore the extra index argument.
    std::snprintf(action, sizeof action, what, static_cast<int>(index));
    std::snprintf(line, sizeof line, "File Transfer: ID=%d, %s", static_cast<int>(m_window.transferId), action);
    BQX_writeInfoLog(line, __FILE__, __LINE__);
    const auto& table = m_router.messageTypes();
    // A copy, so the text stays valid for the header and the log line whatever happens to the
    // settings object.
    const std::string self = m_router.config().settings()->selfTokenText;
    KHV_MsgbufDesc* raw = nullptr;
    if (KHV_allocMsgbuf(&raw, 0) != KHV_OK) return recordFailure(KHV_ERR_RES_UNAVAILABLE);
    OwnedMsgbuf message(raw);
    std::vector<unsigned char> segment;
    writeFileSegmentHeader(segment, type, m_window, index);
    segment.insert(segment.end(), body.begin(), body.end());
    int result = writeSlHeader(raw, m_window.peerRouterToken, self,
                               table.BQX_getMsgPriority(MR_SEND_FILE_MSG), m_window.securityLevel,
                               kSlOneWay, MR_SEND_FILE_MSG);
    // The segment must follow the service-layer header in the buffer, so it is appended only once
    // that header has been written.
    if (result == KHV_OK)
      result = KHV_putBufStringL(segment.data(), static_cast<std::uint32_t>(segment.size()), raw);
    if (result != KHV_OK) return result;
    BQX_writeMsgLog(1, MR_SEND_FILE_MSG, 1, self.c_str(), m_window.peerRouterToken.c_str(),
                    m_window.securityLevel, __FILE__, __LINE__);
    const auto bytes = bufferBytes(raw);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         platform::clock().now().time_since_epoch())
                         .count();
    // The message goes unfragmented with the segment header flag set, priority class 5, transport
    // class 1 and lifetime -1. If the peer host is this router itself, the end-to-end layer passes
    // it to the local dispatch without an envelope.
    return m_router.e2e().BQX_E2Esend(m_window.peerHost, m_window.securityLevel, 0, 1, 5, 1,
                                      static_cast<std::int32_t>(now), -1, bytes);
  }

  RouterContext& m_router;
  BQX_FTWindow& m_window;
};

}  // namespace

// Acknowledgements are switched on again at every event, so a transfer never depends on how its
// record was set up. The return value reports failed steps, while `result` carries the window's
// own outcome.
int BQX_FT_send(RouterContext& router, BQX_FTWindow& window, const FlNotice& notice, int& result) {
  window.ackFlag = true;
  FileIo io(router, window);
  return windowSend(window, io, notice, result);
}

// The receiving twin of BQX_FT_send: same adapter, same forced acknowledgements, but DATA ends in
// FileIo::store rather than starting from sendData.
int BQX_FT_receive(RouterContext& router, BQX_FTWindow& window, const FlNotice& notice,
                   int& result) {
  window.ackFlag = true;
  FileIo io(router, window);
  return windowReceive(window, io, notice, result);
}

}  // namespace vg::mgmt::router
