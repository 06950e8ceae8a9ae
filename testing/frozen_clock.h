// A test clock whose calendar time stands still until the test moves it, while waits run
// 1000 times faster than real time (dates stay exact; background threads still make progress).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "platform/core/clock.h"

namespace vg::testing {

class FrozenWallClock final : public platform::Clock {
 public:
  platform::WallTime now() const override {
    std::lock_guard lock(m_mutex);
    return m_wall;
  }
  platform::MonoTime monotonic() const override { return m_scaled.monotonic(); }
  platform::Nanos realSlice(platform::MonoTime deadline) const override {
    return m_scaled.realSlice(deadline);
  }
  void setNow(platform::WallTime wall) {
    std::lock_guard lock(m_mutex);
    m_wall = wall;
  }
  void setSeconds(std::int64_t secondsSince1970) {
    setNow(platform::WallTime(std::chrono::seconds(secondsSince1970)));
  }
  void advance(std::chrono::seconds by) {
    std::lock_guard lock(m_mutex);
    m_wall += by;
  }

 private:
  mutable std::mutex m_mutex;
  platform::WallTime m_wall =
      platform::WallTime(std::chrono::seconds(1709294400));  // 2024-03-01 12:00 UTC
  platform::ScaledClock m_scaled{1000};
};

}  // namespace vg::testing
