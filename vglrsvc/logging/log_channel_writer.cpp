// Writing one event into the logging channel, the log keeper or the parking place.
#include "vglrsvc/logging/log_channel_writer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/core/trace.h"
#include "platform/os/module.h"
#include "platform/sync/file_mapping.h"
#include "platform/sync/named_objects.h"
#include "vglrsvc/logging/log_channel_reader.h"
#include "vglrsvc/logging/parked_records.h"

namespace vg::vglrsvc {
namespace {

constexpr DWORD kSlotWaitMs = 5000;

template <typename... Args>
void trace(DWORD level, std::string_view format, const Args&... args) {
  platform::tracePrintf(kServiceTraceComponent, level, format, args...);
}

void copyText(char16_t (&field)[kLogChannelTextChars], std::u16string_view text) {
  const std::size_t count = std::min(text.size(), kLogChannelTextChars - 1);
  std::copy_n(text.data(), count, field);
  field[count] = 0;
}

// Without the service: straight into the log through the log keeper.
void writeDirectly(const LogChannelRecord& record) {
  auto keeper = platform::loadModule("LogKeeper");
  if (!keeper) {
    trace(platform::kTraceLevelError, "GdLogging: LogKeeper not loaded [%u]", keeper.code());
    return;
  }
  const DWORD result = addEventRecordWith(*keeper, record);
  trace(platform::kTraceLevelInfo, "GdLogging: LM_AddEventRecord(%u) = %u", record.dwEventID,
        result);
  (void)platform::freeModule(*keeper);
}

void writeThroughChannel(const LogChannelRecord& record) {
  if (!platform::NamedEvent::open(kLogReadyEventName)) {
    if (const Status parked = parkRecord(record); !parked) {
      trace(platform::kTraceLevelError, "GdLogging: record %u lost, not parked [%u]",
            record.dwEventID, parked.code());
    }
    return;
  }
  auto ready = platform::NamedEvent::open(kLogReadyEventName);
  auto slot = platform::NamedSemaphore::open(kLogSlotSemaphoreName);
  if (!ready || !slot) {
    trace(platform::kTraceLevelError, "GdLogging: channel gone, record %u dropped",
          record.dwEventID);
    return;
  }
  auto mapping = platform::FileMapping::open(kLogMappingName);
  const DWORD waited = platform::waitOne(*slot, kSlotWaitMs);
  if (waited == platform::kWaitTimeout) {
    trace(platform::kTraceLevelError, "[Update] Wait timeout");
    return;
  }
  if (waited != platform::kWaitObject0) {
    trace(platform::kTraceLevelError, "[Update] Wait failed (invalid handle?)");
    return;
  }
  if (!mapping || mapping->size() < sizeof record) {
    // The slot was taken for nothing: give it back, or the channel stays blocked.
    trace(platform::kTraceLevelError, "GdLogging: shared block not usable, record %u dropped",
          record.dwEventID);
    (void)slot->release();
    return;
  }
  std::memcpy(mapping->data(), &record, sizeof record);
  (void)ready->set();
}

}  // namespace

void terminateTexts(LogChannelRecord& record) {
  record.szFileName[kLogChannelTextChars - 1] = 0;
  record.szRemark0[kLogChannelTextChars - 1] = 0;
  record.szRemark1[kLogChannelTextChars - 1] = 0;
  record.szRemark2[kLogChannelTextChars - 1] = 0;
}

LogChannelRecord makeLogChannelRecord(const LogChannelEvent& event) {
  LogChannelRecord record;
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

void LogChannelWriter::write(const LogChannelEvent& event) {
  const LogChannelRecord record = makeLogChannelRecord(event);
  if (!m_channelSeen) m_channelSeen = platform::NamedEvent::open(kLogReadyEventName).ok();
  if (*m_channelSeen) {
    writeThroughChannel(record);
  } else {
    writeDirectly(record);
  }
}

void writeLogChannelEvent(const LogChannelEvent& event) {
  static std::mutex mutex;
  static LogChannelWriter writer;
  std::lock_guard lock(mutex);
  writer.write(event);
}

}  // namespace vg::vglrsvc
