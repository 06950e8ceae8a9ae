// A worker thread awaited in steps.
#include "vglrsvc/service/step_wait.h"

#include <atomic>
#include <memory>
#include <thread>

#include "platform/core/error.h"
#include "platform/core/trace.h"
#include "platform/sync/named_objects.h"
#include "vglrsvc/logging/log_channel.h"

namespace vg::vglrsvc {

// Runs the work on a second thread that signals an event when done, while the caller alternates
// between its callback and a timed wait. The thread is joined when the event arrives and detached
// when a wait fails or the steps run out. Whatever the work refers to must therefore outlive this
// call.
DWORD runReportingProgress(std::function<DWORD()> work, DWORD stepMs, DWORD maxSteps,
                           const std::function<void(DWORD step)>& beforeStep) {
  struct Shared {
    platform::NamedEvent done;
    std::atomic<DWORD> result{0};
  };
  // Held by both sides, so a detached thread can still store its result and set the event after
  // the caller has returned.
  auto shared = std::make_shared<Shared>();
  auto done = platform::NamedEvent::create("", platform::ResetMode::Manual);
  if (!done) return done.code();
  shared->done = std::move(*done);
  std::thread thread([shared, work = std::move(work)] {
    shared->result = work();
    (void)shared->done.set();
  });
  for (DWORD step = 0; step < maxSteps; ++step) {
    beforeStep(step);
    const DWORD waited = platform::waitOne(shared->done, stepMs);
    if (waited == platform::kWaitObject0) {
      thread.join();
      return shared->result;
    }
    if (waited != platform::kWaitTimeout) {
      const DWORD reason = lastError();
      thread.detach();
      return reason;
    }
  }
  platform::tracePrintf(kServiceTraceComponent, platform::kTraceLevelError,
                        "A worker did not end within %u steps of %u ms: left to finish alone",
                        maxSteps, stepMs);
  thread.detach();
  return err::kWaitTimeout;
}

}  // namespace vg::vglrsvc
