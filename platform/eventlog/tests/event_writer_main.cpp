// Test helper: writes one event from its own process.
// Usage: vg_test_event_writer <source> <event id hex> [strings...]; exit code = the report's code.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/text.h"
#include "platform/eventlog/event_log.h"

int main(int argc, char** argv) {
  if (argc < 3) return 87;
  auto source = vg::platform::EventSource::registerSource(vg::platform::toUtf16(argv[1]));
  if (!source) return static_cast<int>(source.code());
  const auto eventId = static_cast<vg::DWORD>(std::strtoul(argv[2], nullptr, 16));
  std::vector<std::u16string> texts;
  for (int i = 3; i < argc; ++i) texts.push_back(vg::platform::toUtf16(argv[i]));
  const std::vector<std::u16string_view> strings(texts.begin(), texts.end());
  const auto status =
      source->report(vg::platform::eventTypeFromId(eventId),
                     static_cast<vg::WORD>((eventId >> 16) & 0xFFF), eventId, {}, strings);
  return static_cast<int>(status.code());
}
