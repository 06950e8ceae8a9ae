// The processor-time percentage between two samples of the processor counters.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "platform/core/expected.h"
#include "platform/core/types.h"
#include "platform/os/system_info.h"

namespace vg::common::detail {

// Thread-safe: callers share one previous sample under a lock.
class ProcessorSampler {
 public:
  using Source = std::function<Expected<platform::ProcessorTimes>()>;
  explicit ProcessorSampler(Source source) : m_source(std::move(source)) {}

  // The busy share (0 to 100) since the previous call; the first call measures over 100 ms of
  // the process clock. The source's error otherwise (the previous sample is kept).
  Expected<DWORD> percent();

 private:
  std::mutex m_lock;
  Source m_source;
  std::optional<platform::ProcessorTimes> m_previous;
};

// busy and total differences → percent, in 64 bits; 0 for no elapsed time or a counter that
// went back, at most 100.
DWORD percentBetween(const platform::ProcessorTimes& before, const platform::ProcessorTimes& after);

}  // namespace vg::common::detail
