// Fuzz target: the command lines of the launcher and the working copy. The input is split into
// arguments at NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "uninst/command_line.h"
#include "uninst/uninstall_mode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments;
  std::string current;
  for (std::size_t i = 0; i < size && arguments.size() < 64; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty()) arguments.push_back(current);

  const auto launcher = vg::uninst::parseLauncherArguments(arguments);
  if (launcher.has_value() != !arguments.empty()) __builtin_trap();
  if (launcher) {
    const auto mode = vg::uninst::modeFromWord(launcher->modeWord);
    if (mode) (void)vg::uninst::listFileName(mode->mode);
    const auto working = vg::uninst::workingCopyArguments(launcher->modeWord, "/opt/vg", arguments);
    const auto parsed = vg::uninst::parseWorkingCopyArguments(working);
    // The hand-over keeps the mode word and the silent flag.
    if (!parsed || parsed->modeWord != launcher->modeWord || parsed->installFolder != "/opt/vg" ||
        parsed->silent != launcher->silent)
      __builtin_trap();
    (void)vg::uninst::commandLineText("/tmp/vguninst.x/vguninst", working);
  }
  (void)vg::uninst::parseWorkingCopyArguments(arguments);
  return 0;
}
