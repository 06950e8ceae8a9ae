// Writing one event into the logging channel, the log keeper or the parking place.
#include "vglrsvc/logging/log_channel_writer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/core/error.h"
#include "platform/core/trace.h"
#include "platform/os/module.h"
#include "platform/sync/file_mapping.h"
#include "platform/sync/named_objects.h"
#include "vglrsvc/logging/log_channel_reader.h"
#include "vglrsvc/logging/parked_records.h"

namespace vg::vglrsvc {
namespace {

// Turns an event into a fixed-size record and delivers it by one of three routes. The first look
// for the ready event chooses between the log keeper module and the channel, and a writer keeps
// that answer for its lifetime. On the channel route the ready event is opened again for each
// record; if that fails the record is parked, while the other failures there drop it with a trace
// line. The free functions share one static writer behind one mutex, so a slow write holds up
// other callers in the process.
constexpr DWORD kSlotWaitMs = 5000;

// Atomic because setLogChannelTraceComponent may change it while other threads trace. Relaxed
// order is enough, as no other data depends on the value.
std::atomic<DWORD> g_traceComponent{kServiceTraceComponent};

template <typename... Args>
void trace(DWORD level, std::string_view format, const Args&... args) {
  platform::tracePrintf(g_traceComponent.load(std::memory_order_relaxed), level, format, args...);
}

void copyText(char16_t (&field)[kLogChannelTextChars], std::u16string_view text) {
  // One element is kept for the terminator: a text of 300 characters is cut to 259 and the zero
  // goes to index 259.
  const std::size_t count = std::min(text.size(), kLogChannelTextChars - 1);
  std::copy_n(text.data(), count, field);
  field[count] = 0;
}

// Without the service: straight into the log through the log keeper, loaded for this record.
void writeDirectly(const LogChannelRecord& record) {
  trace(platform::kTraceLevelInfo, "> AddEventRecordByLogKeeper");
  auto keeper = platform::loadModule("LogKeeper");
  if (!keeper) {
    trace(platform::kTraceLevelError, "AddEventRecordByLogKeeper: LogKeeper not loaded [%d]",
          keeper.code());
  } else {
    const DWORD result = addEventRecordWith(*keeper, record);
    trace(platform::kTraceLevelInfo, "AddEventRecordByLogKeeper: call LM_AddEventRecord() [%d]",
          result);
    (void)platform::freeModule(*keeper);
  }
  trace(platform::kTraceLevelInfo, "< AddEventRecordByLogKeeper");
}

// Opens all three named objects before taking the slot, so a failed open has nothing to give back.
void writeThroughChannel(const LogChannelRecord& record) {
  auto ready = platform::NamedEvent::open(kLogReadyEventName);
  if (!ready) {
    // The service was there and has stopped since: keep the record for its next start.
    trace(platform::kTraceLevelError, "[Update] OpenEvent(LOGGING_EVENT_NAME) failed [%d]",
          ready.code());
    const auto parked = parkRecord(record);
    // Calls tracePrintf directly because this format is UTF-16, which the narrow trace helper does
    // not take. A failed parking has no name to read, hence the empty string.
    platform::tracePrintf(g_traceComponent.load(std::memory_order_relaxed),
                          parked ? platform::kTraceLevelInfo : platform::kTraceLevelError,
                          u"[GdUpdate] WriteTempLogRecord(%s) to registry key [%d]",
                          parked ? *parked : std::u16string(), parked.code());
    return;
  }
  auto slot = platform::NamedSemaphore::open(kLogSlotSemaphoreName);
  if (!slot) {
    trace(platform::kTraceLevelError, "[Update] OpenSemaphore(LOGGING_SEMAPHORE_NAME) failed [%d]",
          slot.code());
    return;
  }
  auto mapping = platform::FileMapping::open(kLogMappingName);
  if (!mapping) {
    trace(platform::kTraceLevelError, "[Update] OpenFileMapping failed [%d], record %u dropped",
          mapping.code(), record.dwEventID);
    return;
  }
  const DWORD waited = platform::waitOne(*slot, kSlotWaitMs);
  if (waited == platform::kWaitTimeout) {
    trace(platform::kTraceLevelError, "[Update] Wait timeout");
    return;
  }
  if (waited != platform::kWaitObject0) {
    trace(platform::kTraceLevelError, "[Update] Wait failed (invalid handle?)");
    return;
  }
  if (mapping->size() < sizeof record) {
    // The slot was taken for nothing: give it back, or the channel stays blocked.
    trace(platform::kTraceLevelError, "[Update] PutDataIntoMapping() failed [%d]",
          err::kInvalidHandle);
    (void)slot->release();
    return;
  }
  // The copy must be complete before the event is set, or a woken reader could see half a record.
  // After a successful copy the slot is not released here.
  std::memcpy(mapping->data(), &record, sizeof record);
  trace(platform::kTraceLevelInfo, "[Update] PutDataIntoMapping() OK");
  (void)ready->set();
}

std::mutex& processWriterMutex() {
  static std::mutex mutex;
  return mutex;
}

LogChannelWriter& processWriter() {
  static LogChannelWriter writer;
  return writer;
}

}  // namespace

// Cuts a text that fills its whole field without a terminator. replayParkedRecords needs this,
// since its records come from stored bytes and not from copyText.
void terminateTexts(LogChannelRecord& record) {
  record.szFileName[kLogChannelTextChars - 1] = 0;
  record.szRemark0[kLogChannelTextChars - 1] = 0;
  record.szRemark1[kLogChannelTextChars - 1] = 0;
  record.szRemark2[kLogChannelTextChars - 1] = 0;
}

LogChannelRecord makeLogChannelRecord(const LogChannelEvent& event) {
  LogChannelRecord record;
  // Clears padding and the tails behind the texts too, because the record is later copied out as
  // raw bytes to the mapping or the settings store.
  std::memset(&record, 0, sizeof record);
  record.dwEventID = event.eventId;
  if (event.reserved) std::memcpy(record.reserved, event.reserved->data(), sizeof record.reserved);
  copyText(record.szFileName, event.fileName);
  copyText(record.szRemark0, event.remark0);
  copyText(record.szRemark1, event.remark1);
  copyText(record.szRemark2, event.remark2);
  record.bAdd2NT = event.addToEventLog ? 1 : 0;
  return record;
}

bool LogChannelWriter::channelUp() {
  // The optional tells "not looked yet" from "looked and absent", so a negative answer is kept as
  // well.
  if (!m_channelSeen) m_channelSeen = platform::NamedEvent::open(kLogReadyEventName).ok();
  return *m_channelSeen;
}

void LogChannelWriter::write(const LogChannelEvent& event) {
  const LogChannelRecord record = makeLogChannelRecord(event);
  if (channelUp()) {
    writeThroughChannel(record);
  } else {
    writeDirectly(record);
  }
}

void writeLogChannelEvent(const LogChannelEvent& event) {
  // Held for the whole write, including the wait for the slot, because m_channelSeen has no
  // protection of its own.
  std::lock_guard lock(processWriterMutex());
  processWriter().write(event);
}

bool isLogChannelUp() {
  std::lock_guard lock(processWriterMutex());
  return processWriter().channelUp();
}

void setLogChannelTraceComponent(DWORD component) {
  g_traceComponent.store(component, std::memory_order_relaxed);
}

}  // namespace vg::vglrsvc
