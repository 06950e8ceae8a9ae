// The console's crash filter: a line in the trace file before the process ends.
#pragma once

namespace vg::console {

// Installs handlers for fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE) that write
// "Exception!!! Code(<signal>), Addr(<address>)" to the trace file and to standard error, then
// let the signal end the process as it would have. Async-signal-safe; runs on its own stack.
void installCrashFilter();

}  // namespace vg::console
