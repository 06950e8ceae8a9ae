// A process that logs the updater's five events as the updater does. "write": at once; "wait
// READY GO": it looks for the logging channel, sets the named event READY, waits for GO (at most
// 60 s), then writes. Prints "up" or "down": whether it found the channel.
#include <cstdio>
#include <string>

#include "platform/sync/named_objects.h"
#include "updater/trace_components.h"
#include "updater/update_events.h"
#include "vglrsvc/logging/log_channel_writer.h"

int main(int argc, char** argv) {
  namespace up = vg::updater;
  vg::vglrsvc::setLogChannelTraceComponent(up::kLogChannelTraceComponent);
  const bool channel = up::startEventWriting();  // as the updater starts its run
  std::printf("%s\n", channel ? "up" : "down");
  std::fflush(stdout);
  if (argc == 4 && std::string(argv[1]) == "wait") {
    auto ready = vg::platform::NamedEvent::open(argv[2]);
    auto go = vg::platform::NamedEvent::open(argv[3]);
    if (!ready || !go || !ready->set()) return 2;
    if (vg::platform::waitOne(*go, 60000) != vg::platform::kWaitObject0) return 3;
  } else if (argc != 2 || std::string(argv[1]) != "write") {
    return 1;
  }
  up::logFileRequestFailure(3);
  up::logFileRequestFailure(5);
  up::logRolledBack(up::kEventPatternRolledBack, u"1.234.00");
  up::logRolledBack(up::kEventEngineRolledBack, u"9.800-1001");
  up::logRolledBack(up::kEventProductRolledBack, std::u16string(300, u'7'));
  return 0;
}
