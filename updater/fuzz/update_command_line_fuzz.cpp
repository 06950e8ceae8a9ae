// Fuzz target: the updater's command-line reader on any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/command_line.h"

// Feeds arbitrary bytes, possibly without a terminator, to the command-line reader, then to the
// update or rollback field reader the parsed type selects. Rejected text is a normal outcome; an
// accepted console address too long for its buffer with a terminator traps.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto line = vg::updater::retrieveCmdLineParameters(text);
  if (!line) return 0;
  if (line->type == vg::updater::RunType::Update) {
    auto parameters = vg::updater::setUpdateParameters(*line);
    if (parameters && parameters->consoleAddress.size() >= vg::updater::kConsoleAddressChars) {
      __builtin_trap();
    }
  } else {
    auto parameters = vg::updater::setRollbackParameters(*line);
    if (parameters && parameters->consoleAddress.size() >= vg::updater::kConsoleAddressChars) {
      __builtin_trap();
    }
  }
  return 0;
}
