// The one offscreen QApplication of a console benchmark program.
#pragma once

#include <QApplication>

#include <cstdio>

namespace vg::bench {

inline QApplication& offscreenApplication() {
  static int argc = 1;
  static char name[] = "console_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform's note on every shown window would drown the figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
      if (!message.contains(QLatin1String("propagateSizeHints")))
        std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace vg::bench
