// A client of the driver that opens the channel and ends without stopping it, for the test that
// the channel's threads do not hold the process at its exit.
//   vg_iot_exit_child PATTERN_FOLDER   (VIGILOR_ROOT: the host root whose driver serves the device)
// Exit status: 0 after an open channel was left behind, 1 when it did not open.
#include <cstdio>

#include "engine/iot/iot.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::u16string folder = vg::platform::toUtf16(argv[1]);
  if (!vg::engine::IOT_InitializeDeviceAndScanEngine(folder.c_str(), nullptr, nullptr, 4)) {
    std::fprintf(stderr, "the channel did not open: %u\n", vg::lastError());
    return 1;
  }
  return 0;  // the channel is left open: its threads end with the process
}
