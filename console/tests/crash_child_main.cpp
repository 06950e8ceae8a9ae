// A program that installs the console's crash filter and then crashes (for the filter's test).
#include <csignal>

#include "console/app/crash_filter.h"

int main() {
  vg::console::installCrashFilter();
  std::raise(SIGSEGV);
  return 0;
}
