// Running a piece of work on a thread of its own while the caller keeps the service manager
// informed.
#pragma once

#include <functional>

#include "platform/core/types.h"

namespace vg::vglrsvc {

// Runs `work` on a new thread and waits for it in steps of `stepMs` (clock time), calling
// `beforeStep` before each step. Returns the work's result, or 258 when it has not ended after
// `maxSteps` steps: the thread is then left to finish on its own (threads are never ended by
// force), holding what it shares with the caller.
DWORD runReportingProgress(std::function<DWORD()> work, DWORD stepMs, DWORD maxSteps,
                           const std::function<void(DWORD step)>& beforeStep);

}  // namespace vg::vglrsvc
