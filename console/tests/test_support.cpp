// Helpers of the console tests.
#include "console/tests/test_support.h"

#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>

#include "testing/host_root.h"

namespace vg::console::testing {

// Helpers that let console tests wait on the Qt event loop without blocking it, and that keep
// widget pictures in the build folder, the parent of the program folder.
std::filesystem::path programFolder() {
  return vg::testing::buildBinDir();
}

std::filesystem::path buildFolder() {
  return programFolder().parent_path();
}

// Returns at once; the step then runs from the event loop about every 2 ms until it returns true
// or 60 seconds pass, so whatever it captures must live that long.
void repeatUntil(std::function<bool()> step) {
  auto* timer = new QTimer(qApp);
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, step = std::move(step)] {
    if (!step() && clock->elapsed() < 60000) return;
    timer->stop();
    timer->deleteLater();
  });
  timer->start(2);
}

bool handlePostedMessages(MessageBus& bus, int timeoutMs) {
  // A marker posted to a window of its own comes out after everything posted before it.
  bool marked = false;
  const Endpoint marker = bus.registerWindow([&marked](const Message&) {
    marked = true;
    return LRESULT{0};
  });
  const bool posted = bus.post(marker, Message(0x7FFF, 0, 0));
  const bool handled = posted && processUntil([&] { return marked; }, timeoutMs);
  // The handler holds a reference to the local flag, so it must be gone before this function
  // returns, also after a timeout.
  bus.unregisterWindow(marker);
  return handled;
}

std::filesystem::path saveScreenshot(QWidget* widget, const std::string& name) {
  const auto folder = buildFolder() / "screenshots";
  std::filesystem::create_directories(folder);
  const auto path = folder / (name + ".png");
  widget->grab().save(QString::fromStdString(path.string()), "PNG");
  return path;
}

}  // namespace vg::console::testing
