// The logging channel's reader thread.
#include "vglrsvc/logging/log_channel_reader.h"

#include <cstring>

#include "logstore/keeper/log_keeper.h"
#include "platform/core/error.h"
#include "platform/core/trace.h"
#include "platform/os/module.h"
#include "platform/os/thread.h"
#include "platform/sync/file_mapping.h"
#include "platform/sync/named_objects.h"
#include "vglrsvc/logging/parked_records.h"

namespace vg::vglrsvc {
namespace {

template <typename... Args>
void trace(DWORD level, std::string_view format, const Args&... args) {
  platform::tracePrintf(kServiceTraceComponent, level, format, args...);
}

// The log keeper takes a null pointer for an absent text. Otherwise the result points into the
// record, so it is valid only as long as the record is.
const char16_t* textOrNone(const char16_t* text) {
  return text[0] == 0 ? nullptr : text;
}

}  // namespace

// What the thread and its owner share. The thread is declared last and so destroyed first: its
// mapping and events outlive it.
struct LogChannelReader::State {
  platform::FileMapping mapping;
  platform::NamedEvent ready;
  platform::NamedEvent stop;  // unnamed, auto-reset
  platform::NamedSemaphore slot;
  std::unique_ptr<platform::WorkerThread> thread;
};

// The module handle is held across the call and given back afterwards. The record is not kept for
// later when the log keeper is missing.
DWORD addEventRecord(const LogChannelRecord& record) {
  trace(platform::kTraceLevelInfo, "VglrSvc : > AddEventRecord");
  auto keeper = platform::findLoadedModule("LogKeeper");
  if (!keeper) {
    trace(platform::kTraceLevelError, "VglrSvc : < AddEventRecord (no LogKeeper, dropped)");
    return keeper.code();
  }
  const DWORD result = addEventRecordWith(*keeper, record);
  (void)platform::freeModule(*keeper);
  trace(platform::kTraceLevelInfo, "VglrSvc: AddEventRecord: call LM_AddEventRecord() [%d]",
        result);
  trace(platform::kTraceLevelInfo, "VglrSvc : < AddEventRecord");
  return result;
}

DWORD addEventRecordWith(platform::ModuleHandle keeper, const LogChannelRecord& record) {
  auto add = platform::moduleSymbol(keeper, "LM_AddEventRecord");
  if (!add) return add.code();
  // The type comes from the log keeper's own header, so a changed signature there shows up at
  // compile time here.
  return reinterpret_cast<decltype(&LM_AddEventRecord)>(*add)(
      record.dwEventID, nullptr, textOrNone(record.szFileName), textOrNone(record.szRemark0),
      textOrNone(record.szRemark1), textOrNone(record.szRemark2), record.bAdd2NT);
}

LogChannelReader::LogChannelReader(Sink sink) : m_sink(std::move(sink)) {}

LogChannelReader::~LogChannelReader() {
  stop();
}

// Everything is built in a local state and handed to m_state at the end. An early return therefore
// releases what was made and leaves the reader ready for another start().
Status LogChannelReader::start() {
  if (m_state) return fail(err::kAlreadyExists);
  trace(platform::kTraceLevelInfo, "[LoggingThreadFunc]: begin");
  auto state = std::make_shared<State>();
  auto mapping = platform::FileMapping::create(kLogMappingName, kLogMappingSize);
  if (!mapping) {
    trace(platform::kTraceLevelError, "[LoggingThreadFunc] CreateFileMapping failed=[%d]",
          mapping.code());
    return fail(mapping.code());
  }
  // The thread copies a whole record of 2100 bytes out of the block, so a smaller mapping must not
  // be accepted.
  if (mapping->size() < sizeof(LogChannelRecord)) {
    trace(platform::kTraceLevelError, "[LoggingThreadFunc] MapViewOfFile failed=[%d]",
          err::kInvalidHandle);
    return fail(err::kInvalidHandle);
  }
  auto ready = platform::NamedEvent::create(kLogReadyEventName, platform::ResetMode::Auto);
  auto stop = platform::NamedEvent::create("", platform::ResetMode::Auto);
  // One slot, free at the start. It is given back after each record, so a single record is in the
  // block at a time.
  auto slot = platform::NamedSemaphore::create(kLogSlotSemaphoreName, 1, 1);
  if (!ready || !stop || !slot) {
    const DWORD code = !ready ? ready.code() : !stop ? stop.code() : slot.code();
    trace(platform::kTraceLevelError, "[LoggingThreadFunc] channel objects not made [%d]", code);
    return fail(code);
  }
  state->mapping = std::move(*mapping);
  state->ready = std::move(*ready);
  state->stop = std::move(*stop);
  state->slot = std::move(*slot);
  Sink sink = m_sink;
  State* raw = state.get();
  // The thread gets a plain pointer, as a shared one would make the state own itself. It stays
  // valid because stop() joins the thread before letting the state go. Parked records are replayed
  // first, so they reach the sink ahead of new ones.
  state->thread = std::make_unique<platform::WorkerThread>([raw, sink](const platform::StopEvent&) {
    (void)replayParkedRecords(sink);
    for (;;) {
      const DWORD woken = platform::waitAny({&raw->ready, &raw->stop}, kInfinite);
      // The stop event and a failed wait both end the loop.
      if (woken != platform::kWaitObject0) break;
      LogChannelRecord record;
      // Works on a private copy: the zeros are forced there before the trace and the sink read the
      // texts, and another process cannot change them in between.
      std::memcpy(&record, raw->mapping.data(), sizeof record);
      terminateTexts(record);
      trace(platform::kTraceLevelInfo,
            "[LoggingThreadFunc] dwEventID[%d] szFileName[%s] szRemark0[%s] szRemark1[%s] "
            "szRemark2[%s] bAdd2NT[%d]",
            record.dwEventID, record.szFileName, record.szRemark0, record.szRemark1,
            record.szRemark2, record.bAdd2NT);
      // The slot is released only after the sink returns, so a slow sink holds writers back.
      sink(record);
      (void)raw->slot.release();
    }
    trace(platform::kTraceLevelInfo, "Exit Logging Thread.");
  });
  m_state = std::move(state);
  return {};
}

// Does nothing when the reader is not running, so the destructor may call it again. The event must
// be set before the join, or the thread would wait without end.
void LogChannelReader::stop() {
  if (!m_state) return;
  (void)m_state->stop.set();
  m_state->thread.reset();  // joins: the thread ends at its next wait
  m_state.reset();
}

}  // namespace vg::vglrsvc
