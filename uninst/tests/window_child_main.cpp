// A stand-in for a running console in the uninstaller's tests: lists a top-level window of the
// console's class in the host root's window registry and waits until it is ended.
#include <unistd.h>

#include <cstdio>

#include "platform/os/window_registry.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  auto window = vg::platform::RegisteredWindow::add(argv[1], argv[2]);
  if (!window) return 3;
  std::printf("listed\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
