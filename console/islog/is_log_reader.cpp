/*
 * Reads an event log over a request channel one page at a time and hands each page's rows to a
 * callback, either on the calling thread or on a worker. The first reply supplies a handle that
 * the later page requests and the closing request carry. An atomic flag, set from outside, ends
 * the loop between records or pages, yet control still passes through the close. Starting again
 * first joins the previous worker, so one reading runs at a time.
 */
#include "console/islog/is_log_reader.h"

#include <memory>
#include <utility>

#include "console/text/console_trace.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

CommandOutcome sendPage(const IsLogSend& send, DWORD code, const DWORD* handle,
                        AgentLogPage& page) {
  // The buffer is reused for each page, so it is cleared first and a short reply leaves no records
  // of the page before.
  page = AgentLogPage{};
  CommandRequest request;
  request.code = code;
  if (handle) request.in[0] = {handle, sizeof(*handle)};
  request.out1 = {&page, sizeof(page)};
  request.retryOnTimeout = true;
  // The last page comes with Result 38 and its records.
  request.copyOnFailure = true;
  return send(request);
}

}  // namespace

IsLogSend channelIsLogSend() {
  return [](const CommandRequest& request) {
    // The channel is looked up at each request, so a sender may be made before the channel exists;
    // without one, the request fails as not responding.
    CommandChannel* channel = CommandChannel::instance();
    if (channel == nullptr) {
      CommandOutcome none;
      none.result = kResultNotResponding;
      return none;
    }
    return channel->execute(request);
  };
}

IsLogReadSummary readIsLog(const IsLogSend& send, const std::atomic<bool>& closing,
                           const IsLogResultTexts& texts,
                           const std::function<void(std::vector<IsLogRow>)>& deliver) {
  IsLogReadSummary summary;
  auto page = std::make_unique<AgentLogPage>();
  CommandOutcome outcome = sendPage(send, protocol::CMD_GET_FIRST_AGENT_LOG, nullptr, *page);
  TraceCommand(protocol::CMD_GET_FIRST_AGENT_LOG, outcome.result);
  // Result 38 counts as a page only if the exchange took place. Any other failure here leaves
  // before the close, as no handle was obtained.
  if (!outcome.ok && !(outcome.exchanged && outcome.result == kIsLogEndOfFile)) {
    summary.result = outcome.result;
    return summary;
  }
  // The handle of the first page is the reader's; a later page's copy is not trusted over it.
  const DWORD handle = page->dwHandle;
  while (true) {
    ++summary.pages;
    const DWORD records = isLogPageRecords(*page, outcome.dataBytes);
    std::vector<IsLogRow> rows;
    rows.reserve(records);
    for (DWORD index = 0; index < records; ++index) {
      if (closing.load()) {
        summary.stopped = true;
        break;
      }
      rows.push_back(makeIsLogRow(page->Records[index], texts));
    }
    summary.rows += static_cast<int>(rows.size());
    // Rows built before a stop in mid-page are still delivered; an empty page makes no call.
    if (!rows.empty()) deliver(std::move(rows));
    if (closing.load()) summary.stopped = true;
    if (summary.stopped || outcome.result == kIsLogEndOfFile) break;
    outcome = sendPage(send, protocol::CMD_GET_NEXT_AGENT_LOG, &handle, *page);
    TraceCommand(protocol::CMD_GET_NEXT_AGENT_LOG, outcome.result);
    // A failed later page ends the loop rather than the function, so the handle is still closed.
    if (!outcome.ok && !(outcome.exchanged && outcome.result == kIsLogEndOfFile)) break;
  }
  CommandRequest close;
  close.code = protocol::CMD_CLOSE_AGENT_LOG;
  close.in[0] = {&handle, sizeof(handle)};
  close.retryOnTimeout = true;
  const CommandOutcome closed = send(close);
  TraceCommand(protocol::CMD_CLOSE_AGENT_LOG, closed.result);
  ++summary.closes;
  return summary;
}

IsLogReader::~IsLogReader() { stop(); }

void IsLogReader::start(IsLogSend send, IsLogResultTexts texts,
                        std::function<void(std::vector<IsLogRow>)> deliver,
                        std::function<void(const IsLogReadSummary&)> finished) {
  // Assigning to a joinable std::thread would terminate the program, so the old worker is joined
  // first. The flag stop() raises is lowered again before the new thread starts.
  stop();
  m_closing.store(false);
  m_done.store(false);
  m_thread = std::thread([this, send = std::move(send), texts = std::move(texts),
                          deliver = std::move(deliver), finished = std::move(finished)] {
    const IsLogReadSummary summary = readIsLog(send, m_closing, texts, deliver);
    // Set before the callback, which runs on the worker and so already sees running() as false.
    m_done.store(true);
    if (finished) finished(summary);
  });
}

void IsLogReader::stop() {
  m_closing.store(true);
  if (m_thread.joinable()) m_thread.join();
}

}  // namespace vg::console
