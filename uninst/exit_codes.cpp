// Exit statuses and the closing trace line.
#include "uninst/exit_codes.h"

#include "platform/core/trace.h"

namespace vg::uninst {

int exitStatus(DWORD result) {
  return result < 256 ? static_cast<int>(result) : 255;
}

int finishProcess(UninstallEnd end) {
  const auto result = static_cast<DWORD>(end);
  platform::tracePrintf(kUninstTraceComponent, platform::kTraceLevelError, "vguninst End = %u", result);
  return exitStatus(result);
}

}  // namespace vg::uninst
