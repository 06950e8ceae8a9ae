// The writer's side of the logging channel: programs outside the scan service log their events
// through it.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "platform/core/types.h"
#include "vglrsvc/logging/log_channel.h"

namespace vg::vglrsvc {

// One event. Empty texts are absent; longer ones are cut to 259 characters.
struct LogChannelEvent {
  DWORD eventId = 0;
  std::optional<std::array<BYTE, 12>> reserved;  // the optional block, copied as it stands
  std::u16string_view fileName;
  std::u16string_view remark0;
  std::u16string_view remark1;
  std::u16string_view remark2;
  bool addToEventLog = false;
};

// The record of an event: zero, then the fields given.
LogChannelRecord makeLogChannelRecord(const LogChannelEvent& event);

// Hands events to the scan service. Whether the service's channel exists is decided at the first
// write and kept: without it every event is written directly through the log keeper; with it an
// event goes through the channel, or is parked in the settings store when the channel has gone
// since. An event is dropped (traced) when the channel's slot stays taken for 5 s.
// Not thread-safe; one writer per thread (or use writeLogChannelEvent).
class LogChannelWriter {
 public:
  void write(const LogChannelEvent& event);
  // Whether the channel was there at this writer's first look (made now when not yet made).
  bool channelUp();

 private:
  std::optional<bool> m_channelSeen;
};

// The process's writer (serialised). Its look for the channel is made once per process, at the
// first call of either function, and kept: isLogChannelUp gives that answer.
void writeLogChannelEvent(const LogChannelEvent& event);
bool isLogChannelUp();

// The trace component of the writers' lines in this process (the scan service's by default).
void setLogChannelTraceComponent(DWORD component);

}  // namespace vg::vglrsvc
