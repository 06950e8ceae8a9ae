// A test clock on which neither calendar time nor interval time moves until the test moves it,
// so that the log keeper's idle check runs only when a test lets a check period pass.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/core/clock.h"

namespace vg::logstore::testing {

class StillClock final : public platform::Clock {
 public:
  platform::WallTime now() const override {
    std::lock_guard lock(m_mutex);
    return m_wall;
  }
  platform::MonoTime monotonic() const override {
    std::lock_guard lock(m_mutex);
    return m_mono;
  }
  // Timed waits look again every millisecond of real time; each look is counted by its deadline.
  platform::Nanos realSlice(platform::MonoTime deadline) const override {
    {
      std::lock_guard lock(m_mutex);
      ++m_looks[deadline];
    }
    m_looked.notify_all();
    return std::chrono::milliseconds(1);
  }

  void setSeconds(std::int64_t secondsSince1970) {
    std::lock_guard lock(m_mutex);
    m_wall = platform::WallTime(std::chrono::seconds(secondsSince1970));
  }
  // Moves both times forward; waits whose deadline is reached end at their next look.
  void advance(platform::Nanos by) {
    std::lock_guard lock(m_mutex);
    m_wall += std::chrono::duration_cast<platform::WallTime::duration>(by);
    m_mono += by;
  }

  // Waits (at most `realTimeout` of real time, a bound for a broken test only) until some timed
  // wait has looked at `deadline` `looks` times. A deadline that no wait had before shows that the
  // thread waiting on it has finished what it did before this wait.
  bool waitForWaiter(platform::MonoTime deadline, std::uint64_t looks = 1,
                     std::chrono::seconds realTimeout = std::chrono::seconds(60)) const {
    std::unique_lock lock(m_mutex);
    return m_looked.wait_for(lock, realTimeout, [&] {
      const auto found = m_looks.find(deadline);
      return found != m_looks.end() && found->second >= looks;
    });
  }

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_looked;
  mutable std::map<platform::MonoTime, std::uint64_t> m_looks;
  platform::WallTime m_wall = platform::WallTime(std::chrono::seconds(1709294400));
  platform::MonoTime m_mono = std::chrono::steady_clock::now();
};

}  // namespace vg::logstore::testing
