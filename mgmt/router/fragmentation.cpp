// Cutting, queuing and reassembly of messages between routers, and the two window threads.
#include "mgmt/router/fragmentation.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "mgmt/router/big_endian.h"
#include "mgmt/router/e2e.h"
#include "mgmt/router/router_context.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/router/rsc_layer.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "platform/core/clock.h"

namespace vg::mgmt::router {

namespace {

using Bytes = std::vector<unsigned char>;

// In seconds this is about 578 days. nearest() also starts its search from now plus this value, so
// a thread with no windows simply waits for its queue.
constexpr std::int64_t kFarAway = 50000000;  // seconds: "no deadline yet"

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(platform::clock().now().time_since_epoch())
      .count();
}

// The format must hold three %d, or four when extra is zero or more. The file and line defaults
// are taken at the call, so the log names the caller and not this helper. Ids print as signed
// numbers, so one of 0x80000000 or above shows as negative.
void infoIds(const char* format, const std::uint32_t ids[3], int extra = -1,
             const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (!BQX_infoLogOpen()) return;  // built for nobody on every message otherwise
  char text[160];
  if (extra < 0) {
    std::snprintf(text, sizeof text, format, static_cast<int>(ids[0]), static_cast<int>(ids[1]),
                  static_cast<int>(ids[2]));
  } else {
    std::snprintf(text, sizeof text, format, static_cast<int>(ids[0]), static_cast<int>(ids[1]),
                  static_cast<int>(ids[2]), extra);
  }
  BQX_writeInfoLog(text, file, line);
}

void warning(const char* text, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  BQX_writeWarningLog(text, file, line);
}

bool sameIds(const std::uint32_t a[3], const std::uint32_t b[3]) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// These types come from a message's sender and belong to its receive window, so the reassembly
// thread gets them.
bool forReassembly(std::uint16_t type) {
  return type == kSegBegin || type == kSegData || type == kSegFinish;
}

// These are the answers of a receiving router. They belong to a send window, so the window thread
// gets them.
bool forWindowThread(std::uint16_t type) {
  return type == kSegBeginAck || type == kSegAck || type == kSegNack || type == kSegFinishAck;
}

}  // namespace

// Appends 22 bytes: the length field, format, type, three 4-byte ids, index and count, or
// 2+2+2+12+2+2. The length value of 20 leaves out its own two bytes. DATA, ACK and NACK number
// their segment from 1; the other windowed types carry index 0.
void writeSegmentHeader(Bytes& out, std::uint16_t type, const std::uint32_t ids[3],
                        std::uint16_t index, std::uint16_t count) {
  putU16(out, kSegmentHeaderLength);
  putU16(out, 1);
  putU16(out, type);
  for (int i = 0; i < 3; ++i) putU32(out, ids[i]);
  putU16(out, index);
  putU16(out, count);
}

int readSegmentHeader(std::span<const unsigned char> segment, FlNotice& notice,
                      std::size_t& bodyOffset) {
  return readSegmentFields(segment, 2, notice, bodyOffset);
}

// How a fragmentation window's segments leave: BEGIN, DATA and FINISH straight into the priority
// queue towards the next hop, the receiving side's answers through routing to the sender.
class Fragmentation::Io final : public WindowIo {
 public:
  // Keeps references only. BQX_SW_send and BQX_SW_receive build one on the stack for a single
  // event, so the window must stay in place until that call returns.
  Io(Fragmentation& layer, FlWindow& window) : m_layer(layer), m_window(window) {}

  int sendBegin() override {
    Bytes out;
    writeSegmentHeader(out, kSegBegin, m_window.ids, 0, static_cast<std::uint16_t>(m_window.count));
    const std::string host = m_layer.m_router.config().settings()->hostId;
    out.insert(out.end(), host.begin(), host.end());
    out.push_back(0);
    putU16(out, m_window.segmentSize);
    putU32(out, m_window.baseTimeout);
    putU16(out, m_window.ackFlag ? 1 : 0);
    putU32(out, m_window.totalLength);
    infoIds("Fragmentation: BEGIN (%d,%d,%d)", m_window.ids);
    return m_layer.enqueueSegment(m_window, std::move(out), true);
  }
  // index counts from 1, hence the minus one below; 0 would reach outside the vector. The cast to
  // 16 bits loses nothing because BQX_disassemble refuses more than 65535 segments.
  int sendData(std::uint32_t index) override {
    const WindowSegment& segment = m_window.segments[index - 1];
    Bytes out;
    out.reserve(kSegmentHeaderSize + segment.bytes.size());
    writeSegmentHeader(out, kSegData, m_window.ids, static_cast<std::uint16_t>(index),
                       static_cast<std::uint16_t>(m_window.count));
    out.insert(out.end(), segment.bytes.begin(), segment.bytes.end());
    infoIds("Fragmentation: DATA (%d,%d,%d-%d)", m_window.ids, static_cast<int>(index));
    return m_layer.enqueueSegment(m_window, std::move(out), false);
  }
  int sendFinish() override {
    Bytes out;
    writeSegmentHeader(out, kSegFinish, m_window.ids, 0, static_cast<std::uint16_t>(m_window.count));
    infoIds("Fragmentation: FINISH (%d,%d,%d)", m_window.ids);
    return m_layer.enqueueSegment(m_window, std::move(out), false);
  }
  // Sends back the time-out held in the receive window, which receiveStep has raised to at least
  // 1.
  int sendBeginAck() override {
    Bytes out;
    writeSegmentHeader(out, kSegBeginAck, m_window.ids, 0, static_cast<std::uint16_t>(m_window.count));
    putU32(out, m_window.baseTimeout);
    infoIds("Fragmentation: BEGINACK (%d,%d,%d)", m_window.ids);
    return m_layer.routeReply(m_window, std::move(out));
  }
  int sendAck(std::uint32_t index) override { return reply(kSegAck, index, "Fragmentation: ACK (%d,%d,%d-%d)"); }
  int sendNack(std::uint32_t index) override { return reply(kSegNack, index, "Fragmentation: NACK (%d,%d,%d-%d)"); }
  int sendFinishAck() override {
    Bytes out;
    writeSegmentHeader(out, kSegFinishAck, m_window.ids, 0, static_cast<std::uint16_t>(m_window.count));
    infoIds("Fragmentation: FINISHACK (%d,%d,%d)", m_window.ids);
    return m_layer.routeReply(m_window, std::move(out));
  }
  // index must lie in 1 to count. storedBytes is added to and never recomputed, so each segment
  // must be stored once only, or complete() would find a sum other than totalLength. With
  // totalLength 2500 and 2000 bytes stored, a body of 501 bytes is refused and changes nothing.
  int store(std::uint32_t index, const FlNotice& data) override {
    // A peer's DATA never holds more than the segment size it announced, nor more in all than
    // the message's length.
    if (data.body.size() > m_window.segmentSize ||
        m_window.storedBytes + data.body.size() > m_window.totalLength)
      return recordFailure(KHV_ERR_ILLEGAL_PARAM);
    WindowSegment& segment = m_window.segments[index - 1];
    segment.bytes = data.body;
    segment.length = static_cast<std::uint32_t>(data.body.size());
    segment.stored = true;
    m_window.storedBytes += data.body.size();
    return KHV_OK;
  }
  const char* name() const override { return "Fragmentation"; }

 private:
  // line needs four %d, since index is passed to infoIds as the extra number.
  int reply(std::uint16_t type, std::uint32_t index, const char* line) {
    Bytes out;
    writeSegmentHeader(out, type, m_window.ids, static_cast<std::uint16_t>(index),
                       static_cast<std::uint16_t>(m_window.count));
    infoIds(line, m_window.ids, static_cast<int>(index));
    return m_layer.routeReply(m_window, std::move(out));
  }

  Fragmentation& m_layer;
  FlWindow& m_window;
};

Fragmentation::Fragmentation(RouterContext& router) : m_router(router) {}

// The threads use this object's queues, lists and locks, so they must be joined before the members
// go away.
Fragmentation::~Fragmentation() { stop(); }

// Can be called again after stop(), because m_stopping is cleared before the threads start.
// m_threads has no lock, so starting and stopping must not overlap.
int Fragmentation::BQX_initFragmentation() {
  if (!m_threads.empty()) return KHV_OK;  // started already
  {
    std::lock_guard guard(m_queueLock);
    m_stopping = false;
  }
  {
    // The random start makes it unlikely that a restarted router repeats the sequence numbers of
    // its last run. The counter is unsigned and wraps to 0 past its largest value.
    std::lock_guard guard(m_sequenceLock);
    std::minstd_rand generator(static_cast<unsigned>(nowSeconds()) ^ std::random_device{}());
    m_sequence = static_cast<std::uint32_t>(generator());
  }
  try {
    m_threads.emplace_back([this] { run(true); });
    m_threads.emplace_back([this] { run(false); });
  } catch (const std::system_error&) {
    // The first thread may be running already when the second cannot start. It has to be joined
    // here, as destroying a joinable std::thread ends the process.
    stop();
    return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  }
  return KHV_OK;
}

// Must not be called from either window thread, which would then join itself. A second call finds
// no threads and does no harm. Windows and queued notices stay in their lists.
void Fragmentation::stop() {
  {
    // The flag changes under the lock that the threads wait with. Otherwise a thread could test
    // it, miss the notification and then sleep on.
    std::lock_guard guard(m_queueLock);
    m_stopping = true;
  }
  m_queueChanged.notify_all();
  for (std::thread& thread : m_threads)
    if (thread.joinable()) thread.join();
  m_threads.clear();
}

std::size_t Fragmentation::sendWindows() const {
  std::lock_guard guard(m_sendLock);
  return m_sendWindows.size();
}

std::size_t Fragmentation::receiveWindows() const {
  std::lock_guard guard(m_receiveLock);
  return m_receiveWindows.size();
}

// The address only helps to make a message's ids distinct. A failed lookup therefore gives 0 and
// clears the error, and the message still goes out, told apart by sequence number and time.
std::uint32_t Fragmentation::localAddress() {
  std::vector<std::uint32_t> addresses;
  if (m_router.BQX_getLocalIPList(1, addresses) != KHV_OK || addresses.empty()) {
    clearErrStack();
    return 0;
  }
  return addresses.front();
}

// BEGIN travels with the message's own send time and lifetime. The other segments take the second
// in which the window was made, kept in ids[2], and the window's deadline.
int Fragmentation::enqueueSegment(const FlWindow& window, Bytes bytes, bool begin) {
  auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  const std::int32_t sendTime = begin ? window.sendTime : static_cast<std::int32_t>(window.ids[2]);
  const std::int32_t lifetime = begin ? window.lifetime : static_cast<std::int32_t>(window.deadline);
  const int result = m_router.queue().enqueue(
      window.nextHop, window.peerHost, window.securityLevel, 1, window.priorityClass,
      window.transportClass, sendTime, lifetime, copy, static_cast<std::int32_t>(bytes.size()));
  if (result != KHV_OK) setInherentError(result, khvHere().c_str());
  return result;
}

// For a receive window, peerHost is the host text taken from the BEGIN. Routing gets this object
// as its target and may call back into BQX_assemble, which locks m_queueLock, so no caller may
// hold that lock here.
int Fragmentation::routeReply(const FlWindow& window, Bytes bytes) {
  RoutedMessage reply;
  reply.destination = window.peerHost;
  reply.securityLevel = 0;
  reply.originated = 1;
  reply.priorityClass = 0;
  reply.transportClass = 1;
  reply.sendTime = 0;
  reply.lifetime = -1;
  reply.length = static_cast<std::int32_t>(bytes.size());
  reply.bytes = std::make_unique<std::uint8_t[]>(bytes.size());
  std::memcpy(reply.bytes.get(), bytes.data(), bytes.size());
  const int result = m_router.routing().route(reply, *this);
  if (result != KHV_OK) setInherentError(result, khvHere().c_str());
  return result;
}

// Returning KHV_OK for a cut message means only that a window was made and its start queued.
// Sending happens later on the window thread, whose failures are logged there and do not reach
// this caller.
int Fragmentation::BQX_disassemble(const std::string& nextHop, RoutedMessage& message) {
  if (!message.bytes || message.length < 0) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  const ParameterTable& parameters = m_router.parameters();
  // segmentSize counts the header's 20 bytes but not the 2-byte length field. A size of 1020
  // leaves 1000 bytes of payload, and a full DATA segment is then 1022 bytes. A size of 20 or less
  // still gives 1, which keeps the divisions below from dividing by zero.
  const std::uint32_t payload =
      parameters.segmentSize > kSegmentHeaderLength ? parameters.segmentSize - kSegmentHeaderLength : 1;
  const auto length = static_cast<std::uint32_t>(message.length);
  // An empty message takes this path too, so a window has at least two segments. With fragmentFlag
  // off, a message of any length stays whole.
  if (!message.fragmentFlag || length <= payload) {
    std::unique_ptr<std::uint8_t[]> queued;
    std::int32_t queuedLength = message.length;
    // The header goes in front of a copy, so message.bytes is untouched if the queue refuses it.
    if (message.segmentHeaderFlag) {
      Bytes out;
      out.reserve(kSegmentHeaderSize + length);
      const std::uint32_t none[3] = {0, 0, 0};
      writeSegmentHeader(out, kSegWhole, none, 1, 1);
      out.insert(out.end(), message.bytes.get(), message.bytes.get() + length);
      queued = std::make_unique<std::uint8_t[]>(out.size());
      std::memcpy(queued.get(), out.data(), out.size());
      queuedLength = static_cast<std::int32_t>(out.size());
    }
    // Without a header this is the message's own pointer, so handing it over empties the message;
    // with one, only the copy is handed over.
    std::unique_ptr<std::uint8_t[]>& bytes = message.segmentHeaderFlag ? queued : message.bytes;
    // Sent at once when nothing would wait for it, sparing a writer's wake-up.
    if (m_router.transport().BQX_sendWithoutQueue(nextHop, message.destination, message.securityLevel,
                                                  message.originated, message.transportClass,
                                                  message.sendTime, message.lifetime, bytes.get(),
                                                  queuedLength)) {
      // The transport was given a plain pointer, so ownership stayed here and the sent bytes are
      // released now.
      bytes.reset();
      return KHV_OK;
    }
    BQX_writeInfoLog("BQX_disassemble: Call BQX_enqueue()", __FILE__, __LINE__);
    // The queue takes the bytes only when it accepts them; a refusal is the caller's to see.
    const int result = m_router.queue().enqueue(
        nextHop, message.destination, message.securityLevel, message.originated,
        message.priorityClass, message.transportClass, message.sendTime, message.lifetime, bytes,
        queuedLength);
    if (result != KHV_OK) {
      setInherentError(result, khvHere().c_str());
      return result;
    }
    return KHV_OK;
  }

  // Rounds up: with a payload of 1000, 2500 bytes give 2 full segments and 1 for the rest, so 3.
  const std::uint32_t count = length / payload + (length % payload ? 1 : 0);
  // Index and count are 16-bit header fields. With a payload of 1000 the longest message is
  // 65,535,000 bytes.
  if (count > 0xffff) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  auto window = std::make_unique<FlWindow>();
  window->segments.resize(count);
  window->count = count;
  window->nextHop = nextHop;
  window->peerHost = message.destination;
  window->securityLevel = message.securityLevel;
  window->priorityClass = message.priorityClass;
  window->transportClass = message.transportClass;
  window->sendTime = message.sendTime;
  window->lifetime = message.lifetime;
  window->totalLength = length;
  window->ids[0] = localAddress();
  {
    // Callers on different threads must each draw a different number, or two windows could share
    // the same ids.
    std::lock_guard guard(m_sequenceLock);
    window->ids[1] = ++m_sequence;
  }
  window->ids[2] = static_cast<std::uint32_t>(nowSeconds());
  window->segmentSize = parameters.segmentSize;
  window->baseTimeout = static_cast<std::uint32_t>(std::max(1, parameters.windowTimeout));
  window->ackFlag = parameters.ackFlag;
  // Without acknowledgements the window spans the whole message, for example 3 for three segments.
  // With them it is at least 1, so a configured 0 cannot leave the window without room.
  window->windowSize = window->ackFlag ? std::max<std::uint16_t>(1, parameters.windowSize) : count;
  window->maxRetries = parameters.windowRetries;
  window->state = kS0;
  // No time-out can fall due before the start notice is handled.
  window->deadline = nowSeconds() + kFarAway;
  window->currentTimeout = window->baseTimeout;
  window->retries = 0;
  // Continuing with 2500 bytes and a payload of 1000: the offsets are 0, 1000 and 2000, and the
  // sizes 1000, 1000 and min(1000, 500) = 500.
  for (std::uint32_t n = 0; n < count; ++n) {
    const std::uint32_t offset = n * payload;
    const std::uint32_t size = std::min(payload, length - offset);
    WindowSegment& segment = window->segments[n];
    segment.bytes.assign(message.bytes.get() + offset, message.bytes.get() + offset + size);
    segment.length = size;
    segment.stored = true;
  }
  FlNotice start;
  start.type = kNoticeStart;
  std::memcpy(start.ids, window->ids, sizeof start.ids);
  {
    // The window must be in the list before its start notice is queued. The window thread looks it
    // up by ids and would drop a notice that matches nothing. After the push the window belongs to
    // that thread.
    std::lock_guard guard(m_sendLock);
    m_sendWindows.push_back(std::move(window));
  }
  put(m_window, std::move(start));
  return KHV_OK;
}

// A whole message goes to the end-to-end layer on the caller's thread; other segments are only
// queued for a window thread. On a refusal before that, the message keeps its bytes.
int Fragmentation::BQX_assemble(RoutedMessage& message) {
  if (!message.bytes || message.length < 0 || message.bodyOffset < 0 || message.bodyOffset > message.length)
    return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  const std::span<const unsigned char> bytes(message.bytes.get() + message.bodyOffset,
                                             static_cast<std::size_t>(message.length - message.bodyOffset));
  FlNotice notice;
  std::size_t bodyOffset = 0;
  if (const int result = readSegmentHeader(bytes, notice, bodyOffset); result != KHV_OK) return result;
  if (BQX_infoLogOpen()) {
    char text[128];
    std::snprintf(text, sizeof text, "Fragmentation: Assemble Received (%d,%d,%d-%d)",
                  static_cast<int>(notice.ids[0]), static_cast<int>(notice.ids[1]),
                  static_cast<int>(notice.ids[2]), notice.type);
    BQX_writeInfoLog(text, __FILE__, __LINE__);
  }
  notice.level = message.securityLevel;
  if (notice.type == kSegWhole) {
    std::vector<unsigned char> envelope(bytes.begin() + static_cast<std::ptrdiff_t>(bodyOffset), bytes.end());
    message.bytes.reset();  // the end-to-end layer has its copy whatever it answers
    const int result = m_router.e2e().BQX_E2Ereceive(std::move(envelope), message.securityLevel, true);
    if (result != KHV_OK) setInherentError(result, khvHere().c_str());
    return result;
  }
  const bool reassembly = forReassembly(notice.type);
  if (!reassembly && !forWindowThread(notice.type)) {
    setInitialError(KHV_ERROR, ("Drop strange segment, " + khvHere()).c_str());
    return KHV_ERROR;
  }
  // The body must be copied before message.bytes is released below, since the span points into it.
  notice.body.assign(bytes.begin() + static_cast<std::ptrdiff_t>(bodyOffset), bytes.end());
  {
    std::lock_guard guard(m_queueLock);
    if (m_stopping) return recordFailure(KHV_ERROR);
    NoticeQueue& queue = reassembly ? m_reassembly : m_window;
    // At most 16,777,215 notices wait in one queue; the next segment is refused.
    if (queue.notices.size() >= 0xffffff) return recordFailure(KHV_ERR_RES_UNAVAILABLE);
    queue.notices.push_back(std::move(notice));
  }
  // Both threads wait on this one condition variable, so waking a single waiter could wake the
  // wrong one.
  m_queueChanged.notify_all();
  message.bytes.reset();
  return KHV_OK;
}

// Unlike BQX_assemble, this checks neither m_stopping nor the queue's length.
void Fragmentation::put(NoticeQueue& queue, FlNotice notice) {
  {
    std::lock_guard guard(m_queueLock);
    queue.notices.push_back(std::move(notice));
  }
  m_queueChanged.notify_all();
}

// The pointer is used after the lock is released. That holds because remove() runs only on the
// thread that serves the list, while other threads only append, and a list of unique_ptr does not
// move its windows.
FlWindow* Fragmentation::find(WindowList& list, std::mutex& lock, const std::uint32_t ids[3]) {
  std::lock_guard guard(lock);
  for (auto& window : list)
    if (sameIds(window->ids, ids)) return window.get();
  return nullptr;
}

void Fragmentation::remove(WindowList& list, std::mutex& lock, const FlWindow* window) {
  // Declared before the guard so that it is destroyed after it: the window and its segments are
  // freed once the lock is open.
  std::unique_ptr<FlWindow> removed;
  std::lock_guard guard(lock);
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->get() == window) {
      removed = std::move(*it);
      list.erase(it);
      return;
    }
  }
}

// With deadlines 0, 120 and 115, skipping zeros gives 115; without skipping, 0 wins and is due at
// once. If nothing is nearer than the far default, ids keeps its old contents. On a tie the window
// earlier in the list wins.
std::int64_t Fragmentation::nearest(WindowList& list, std::mutex& lock, bool skipZero,
                                    std::uint32_t ids[3]) {
  std::int64_t best = nowSeconds() + kFarAway;
  std::lock_guard guard(lock);
  for (const auto& window : list) {
    if (skipZero && window->deadline == 0) continue;
    if (window->deadline < best) {
      best = window->deadline;
      std::memcpy(ids, window->ids, 3 * sizeof(std::uint32_t));
    }
  }
  return best;
}

int Fragmentation::BQX_SW_send(FlWindow& window, const FlNotice& notice, int& result) {
  Io io(*this, window);
  return windowSend(window, io, notice, result);
}

int Fragmentation::BQX_SW_receive(FlWindow& window, const FlNotice& notice, int& result) {
  Io io(*this, window);
  return windowReceive(window, io, notice, result);
}

// Each thread serves one queue and one list for its whole life, so a window's state is stepped by
// one thread only and needs no lock of its own.
void Fragmentation::run(bool receiving) {
  NoticeQueue& queue = receiving ? m_reassembly : m_window;
  WindowList& list = receiving ? m_receiveWindows : m_sendWindows;
  std::mutex& listLock = receiving ? m_receiveLock : m_sendLock;
  std::int64_t deadline = nowSeconds() + kFarAway;
  std::uint32_t tickIds[3] = {0, 0, 0};
  for (;;) {
    FlNotice notice;
    {
      // This lock covers only the wait and the taking of a notice. The step runs without it, so
      // BQX_assemble can go on queuing, even when an answer is routed back on this same thread.
      std::unique_lock guard(m_queueLock);
      if (!nextWindowEvent(guard, m_queueChanged, queue.notices, deadline, tickIds,
                           [this] { return m_stopping; }, notice))
        return;
    }
    if (receiving) {
      receiveStep(notice);
    } else {
      sendStep(notice);
    }
    // Worked out again after each event, as the step may have added or removed a window or moved
    // its deadline.
    deadline = nearest(list, listLock, !receiving, tickIds);
  }
}

void Fragmentation::receiveStep(FlNotice& notice) {
  FlWindow* window = find(m_receiveWindows, m_receiveLock, notice.ids);
  bool failed = false;
  if (notice.type == kSegBegin) {
    // The existing window keeps its state and deadline.
    if (window) {
      warning("Fragmentation: Drop a duplicate BEGIN");
      return;
    }
    // The BEGIN body: the sender's host text, segment size, base time-out, acknowledgement flag
    // and total length; a window is made only for a message that its own numbers can hold.
    const auto& body = notice.body;
    const auto end = std::find(body.begin(), body.end(), 0);
    const std::size_t hostLength = static_cast<std::size_t>(end - body.begin());
    // The body needs the host text, its zero and 12 bytes of numbers: for a 13-character host, at
    // least 26 bytes.
    if (end == body.end() || body.size() < hostLength + 1 + 12 || notice.count == 0) {
      warning("Fragmentation: Drop a strange segment(type=200)");
      return;
    }
    const unsigned char* numbers = body.data() + hostLength + 1;
    auto created = std::make_unique<FlWindow>();
    created->peerHost.assign(body.begin(), end);
    created->segmentSize = getU16(numbers);
    created->baseTimeout = std::max<std::uint32_t>(1, getU32(numbers + 2));
    created->ackFlag = getU16(numbers + 6) != 0;
    created->totalLength = getU32(numbers + 8);
    created->count = notice.count;
    // Three segments of size 1020 can hold 3060 bytes, so a total of 2500 passes and 3061 is
    // dropped. The segments are allocated only after this check.
    if (created->totalLength == 0 ||
        created->totalLength > std::uint64_t{created->count} * created->segmentSize) {
      warning("Fragmentation: Drop a strange segment(type=200)");
      return;
    }
    created->segments.resize(created->count);
    created->securityLevel = 0;
    created->priorityClass = 0;
    created->transportClass = 1;
    created->sendTime = 0;
    created->lifetime = -1;
    std::memcpy(created->ids, notice.ids, sizeof created->ids);
    // DATA segments are numbered from 1.
    created->nextExpected = 1;
    created->currentTimeout = created->baseTimeout;
    created->deadline = nowSeconds() + created->baseTimeout;
    created->retries = 0;
    // The retry limit is this router's own setting; the BEGIN does not carry one.
    created->maxRetries = m_router.parameters().windowRetries;
    created->state = kS2;
    created->arrivalLevel = notice.level;
    // Taken before the move empties created. The BEGIN then goes on to BQX_SW_receive below like
    // any other event.
    window = created.get();
    std::lock_guard guard(m_receiveLock);
    m_receiveWindows.push_back(std::move(created));
  } else if (!window) {
    char text[80];
    std::snprintf(text, sizeof text, "Fragmentation: Drop a strange segment(type=%d)", notice.type);
    warning(text);
    return;
  } else if (notice.type != kNoticeTick && notice.level != window->arrivalLevel) {
    // Every segment of a message must arrive at the level its BEGIN had, because complete() passes
    // on that one level for the whole message. Ticks are made locally and are exempt.
    warning("Fragmentation: security level mismatch");
    return;
  }
  int result = kWindowNothing;
  const std::int64_t before = window->deadline;
  if (BQX_SW_receive(*window, notice, result) != KHV_OK) {
    failed = true;
    // The window is destroyed here, so the pointer must not be used after any of these removals.
    remove(m_receiveWindows, m_receiveLock, window);
    result = kWindowArmed;
  } else if (result == kWindowComplete) {
    if (complete(*window) != KHV_OK) failed = true;
    remove(m_receiveWindows, m_receiveLock, window);
  } else if (result == kWindowFailed) {
    remove(m_receiveWindows, m_receiveLock, window);
  } else if (notice.type == kNoticeTick && window->deadline == before) {
    // A tick the state had no use for: look again one time-out later instead of at once.
    window->deadline = nowSeconds() + std::max<std::uint32_t>(1, window->currentTimeout);
  }
  if (failed) printErrStack();
  // Cleared after the step so that errors from one event do not show up with the next one on this
  // thread.
  clearErrStack();
}

// Joins the segments in index order, whatever order they arrived in. The caller removes the window
// whether or not this succeeds, so a message refused here is not tried again.
int Fragmentation::complete(FlWindow& window) {
  if (window.storedBytes != window.totalLength) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  std::vector<unsigned char> message;
  message.reserve(window.totalLength);
  for (const WindowSegment& segment : window.segments)
    message.insert(message.end(), segment.bytes.begin(), segment.bytes.end());
  const int result = m_router.e2e().BQX_E2Ereceive(std::move(message), window.arrivalLevel);
  if (result != KHV_OK) setInherentError(result, khvHere().c_str());
  return result;
}

void Fragmentation::sendStep(FlNotice& notice) {
  FlWindow* window = find(m_sendWindows, m_sendLock, notice.ids);
  if (!window) {
    // An answer that arrives after its window has finished and been removed also ends here.
    warning("Fragmentation: Notify and Windows do not match");
    return;
  }
  int result = kWindowNothing;
  const std::int64_t before = window->deadline;
  const int step = BQX_SW_send(*window, notice, result);
  if (step != KHV_OK || result == kWindowComplete || result == kWindowFailed) {
    remove(m_sendWindows, m_sendLock, window);
  } else if (notice.type == kNoticeTick && window->deadline == before) {
    // As on the receiving side, a deadline left in the past would make run() tick again without a
    // pause. The wait is at least one second.
    window->deadline = nowSeconds() + std::max<std::uint32_t>(1, window->currentTimeout);
  }
  if (step != KHV_OK) printErrStack();
  clearErrStack();
}

}  // namespace vg::mgmt::router
