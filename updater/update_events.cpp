// Writing the updater's events, each also copied to the event log.
#include "updater/update_events.h"

#include <string>

#include "platform/core/text.h"
#include "vglrsvc/logging/log_channel_writer.h"

namespace vg::updater {

void logFileRequestFailure(DWORD error) {
  if (error == 3) {
    vglrsvc::writeLogChannelEvent({.eventId = kEventSourceNotHeld, .addToEventLog = true});
    return;
  }
  const std::u16string number = platform::toUtf16(std::to_string(error));
  vglrsvc::writeLogChannelEvent(
      {.eventId = kEventFileRequestFailed, .fileName = number, .addToEventLog = true});
}

void logRolledBack(DWORD eventId, std::u16string_view versionText) {
  vglrsvc::writeLogChannelEvent(
      {.eventId = eventId, .fileName = versionText, .addToEventLog = true});
}

}  // namespace vg::updater
