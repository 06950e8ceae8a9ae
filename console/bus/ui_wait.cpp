// Helper thread plus local event loop for blocking work on the UI thread.
#include "console/bus/ui_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include <thread>

namespace vg::console {

bool onApplicationThread() {
  const QCoreApplication* application = QCoreApplication::instance();
  return application && QThread::currentThread() == application->thread();
}

void runKeepingUiAlive(const std::function<void()>& work) {
  if (!onApplicationThread()) {
    work();
    return;
  }
  QEventLoop loop;
  std::thread helper([&] {
    work();
    // Queued: delivered by the loop below even when the work ended before it started.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  helper.join();
}

}  // namespace vg::console
