/*
 * Answers a modal dialog from inside its own event loop: a zero-interval timer looks for it on
 * each turn, and after ten seconds without a match stops with `drive` uncalled.
 */
#include "console/testing/dialog_driver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>

namespace vg::console::testing {

void whenDialog(const char* objectName, std::function<void(QDialog*)> drive) {
  auto* timer = new QTimer(qApp);
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  const QString name = QString::fromLatin1(objectName);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, name, drive] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    const bool found = dialog && dialog->objectName() == name && dialog->isVisible();
    if (!found && clock->elapsed() < 10000) return;
    // Stopped before `drive` runs, since an event loop turned in there would fire this timer
    // again.
    timer->stop();
    timer->deleteLater();
    if (found) drive(dialog);
  });
  timer->start(0);
}

}  // namespace vg::console::testing
