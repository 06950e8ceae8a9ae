// For Qt test programs: turning the event loop until a condition holds (header-only, so that
// vg_testing stays free of Qt).
#pragma once

#include <QApplication>
#include <QElapsedTimer>

#include <functional>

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

}  // namespace vg::testing
