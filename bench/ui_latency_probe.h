// The console benchmarks' user-interface latency probe: a timer on the UI thread (every 10 ms
// unless told otherwise) whose longest gap between ticks tells how long the thread was kept from
// its events.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace vg::bench {

class UiLatencyProbe {
 public:
  explicit UiLatencyProbe(int intervalMs = 10) {
    m_clock.start();
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      const qint64 now = m_clock.elapsed();
      m_longest = std::max(m_longest, now - m_last);
      m_last = now;
    });
    m_timer.start(intervalMs);
  }
  // The longest gap so far, the one still open counted (ms).
  qint64 longestGapMs() const { return std::max(m_longest, m_clock.elapsed() - m_last); }

 private:
  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_last = 0;
  qint64 m_longest = 0;
};

// The longest gap while `work` runs on the UI thread (ms).
template <typename Work>
double longestUiGap(Work&& work) {
  UiLatencyProbe probe;
  work();
  return static_cast<double>(probe.longestGapMs());
}

}  // namespace vg::bench
