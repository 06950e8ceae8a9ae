// The processor-time percentage reported by the manual-scan status.
#include "common/gdcommon/detail/processor_sampler.h"

#include <chrono>

#include "common/gdcommon/detail/home.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"

namespace vg::common::detail {

// Reports how busy the processor was between two readings of running busy and total times. The
// sampler keeps its last reading under a lock, so a call covers the time since the previous
// reading; when there is none yet, it takes one and waits 100 ms. DUDU_GetProcessorTime keeps one
// sampler for the whole process and bypasses it when the Engine setting says to skip measuring.
DWORD percentBetween(const platform::ProcessorTimes& before,
                     const platform::ProcessorTimes& after) {
  // Times that stand still or run backwards give 0, which also keeps a zero out of the division.
  // Busy 30 of 120 gives 25.
  if (after.total <= before.total || after.busy < before.busy) return 0;
  const std::uint64_t busy = after.busy - before.busy;
  const std::uint64_t total = after.total - before.total;
  const std::uint64_t percent = busy >= total ? 100 : busy * 100 / total;
  return static_cast<DWORD>(percent > 100 ? 100 : percent);
}

Expected<DWORD> ProcessorSampler::percent() {
  std::lock_guard lock(m_lock);
  if (!m_previous) {
    auto first = m_source();
    if (!first) return fail(first.code());
    m_previous = *first;
    platform::clock().sleepFor(std::chrono::milliseconds(100));
  }
  auto next = m_source();
  if (!next) return fail(next.code());
  const DWORD result = percentBetween(*m_previous, *next);
  m_previous = *next;
  return result;
}

}  // namespace vg::common::detail

using namespace vg;

DWORD DUDU_GetProcessorTime(DWORD* percent) {
  if (percent == nullptr) return err::kInvalidParameter;
  if (auto engine = common::detail::openHomeSubkey(u"Engine")) {
    const auto skip = engine->dwordValue(u"SkipUtilCPU");
    if (skip && *skip == 1) {
      *percent = 0;
      return err::kSuccess;
    }
  }
  static common::detail::ProcessorSampler sampler([] { return platform::readProcessorTimes(); });
  const auto value = sampler.percent();
  if (!value) return value.code();
  *percent = *value;
  return err::kSuccess;
}
