// Writing the updater's events, each also copied to the event log.
#include "updater/update_events.h"

#include <mutex>
#include <string>

#include "platform/core/text.h"
#include "vglrsvc/logging/log_channel_writer.h"

namespace vg::updater {
namespace {

// Builds the updater's events and passes them to one writer shared by the process, with a mutex
// held for each write. startEventWriting replaces that writer under the same mutex, so it belongs
// before the run's first event.
std::mutex g_writerMutex;
vglrsvc::LogChannelWriter g_writer;  // guarded by g_writerMutex

void write(const vglrsvc::LogChannelEvent& event) {
  std::lock_guard lock(g_writerMutex);
  g_writer.write(event);
}

}  // namespace

bool startEventWriting() {
  std::lock_guard lock(g_writerMutex);
  g_writer = vglrsvc::LogChannelWriter();
  return g_writer.channelUp();
}

void logFileRequestFailure(DWORD error) {
  if (error == 3) {
    write({.eventId = kEventSourceNotHeld, .addToEventLog = true});
    return;
  }
  // A named local keeps the converted text alive until write has returned.
  const std::u16string number = platform::toUtf16(std::to_string(error));
  write(
      {.eventId = kEventFileRequestFailed, .fileName = number, .addToEventLog = true});
}

void logRolledBack(DWORD eventId, std::u16string_view versionText) {
  write(
      {.eventId = eventId, .fileName = versionText, .addToEventLog = true});
}

}  // namespace vg::updater
