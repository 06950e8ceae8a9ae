// The logging channel: how programs outside the scan service hand one event at a time to the
// service, which writes it into the scan server's log.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/core/types.h"

namespace vg::vglrsvc {

// Trace lines of the scan service and its logging channel: component bit 0x400.
inline constexpr DWORD kServiceTraceComponent = 0x400;

// The one record the channel carries. Stored in the shared block and, while the service is down,
// as a REG_BINARY value; one layout for every build.
inline constexpr std::size_t kLogChannelTextChars = 260;  // 259 characters and the zero
#pragma pack(push, 4)
struct LogChannelRecord {
  DWORD dwEventID;
  BYTE reserved[12];  // a writer's optional block; the reader ignores it
  char16_t szFileName[kLogChannelTextChars];
  char16_t szRemark0[kLogChannelTextChars];
  char16_t szRemark1[kLogChannelTextChars];
  char16_t szRemark2[kLogChannelTextChars];
  DWORD bAdd2NT;
};
#pragma pack(pop)
static_assert(sizeof(LogChannelRecord) == 2100);
static_assert(offsetof(LogChannelRecord, reserved) == 4);
static_assert(offsetof(LogChannelRecord, szFileName) == 16);
static_assert(offsetof(LogChannelRecord, szRemark0) == 536);
static_assert(offsetof(LogChannelRecord, szRemark1) == 1056);
static_assert(offsetof(LogChannelRecord, szRemark2) == 1576);
static_assert(offsetof(LogChannelRecord, bAdd2NT) == 2096);

// The channel's named objects (made by the service's reader, opened by writers).
inline constexpr std::string_view kLogMappingName = "NV_VGLR_LogMappingObject";
inline constexpr std::size_t kLogMappingSize = 4096;
inline constexpr std::string_view kLogReadyEventName =
    "Event_GdLogging_d99dc435-515d-475e-8f3e-a1e660a1eeee_";
inline constexpr std::string_view kLogSlotSemaphoreName = "NV_VGLR_LogSemaphore";
// Serialises parking and replaying, so that every parked record gets a name of its own.
inline constexpr std::string_view kLogParkMutexName = "NV_VGLR_LogParkMutex";

// Parked records: values of the home key's "Engine" subkey, "GdAddRecrodLog", then
// "GdAddRecrodLog-1", "GdAddRecrodLog-2", … in one sequence shared by all writers.
inline constexpr std::u16string_view kParkedValueBase = u"GdAddRecrodLog";

// Forces the zero at the end of every text field (a record from another process may lack it).
void terminateTexts(LogChannelRecord& record);

}  // namespace vg::vglrsvc
