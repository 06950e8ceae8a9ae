// For Qt test programs: turning the event loop until a condition holds (header-only, so that
// vg_testing stays free of Qt).
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <memory>

namespace vg::testing {

// Turns the event loop until `done` holds or `timeoutMs` of real time passed (a bound against
// hangs, not a synchronisation).
inline bool processUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Runs `step` from the event loop every few milliseconds (also inside nested loops, such as a
// modal window's; never re-entered) until it returns true, or until `boundMs` of real time passed
// (a bound against hangs), when `giveUp` runs instead. Returns at once.
inline void stepUntil(std::function<bool()> step, int boundMs = 300000,
                      std::function<void()> giveUp = {}) {
  auto* timer = new QTimer(qApp);
  auto clock = std::make_shared<QElapsedTimer>();
  auto busy = std::make_shared<bool>(false);
  clock->start();
  QObject::connect(timer, &QTimer::timeout, timer,
                   [=, step = std::move(step), giveUp = std::move(giveUp)] {
    if (*busy) return;
    *busy = true;
    const bool late = clock->elapsed() > boundMs;
    const bool done = late || step();
    if (late && giveUp) giveUp();
    *busy = false;
    if (!done) return;
    timer->stop();
    timer->deleteLater();
  });
  timer->start(5);
}

}  // namespace vg::testing
