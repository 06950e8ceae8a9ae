// The splash window (dialog 101: icon 103, read-only text field 1000, timer 123).
#include "tools/splashpane/splash_pane.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr std::size_t kTextLimit = 1023;
// 260 x 63 dialog units in an 8-point dialog font: 1.5 and 1.625 pixels a unit.
constexpr int kWidth = 390;
constexpr int kHeight = 102;

class SplashDialog final : public QDialog {
 public:
  SplashDialog(const QString& text, int milliseconds) {
    setObjectName(QStringLiteral("101"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setModal(true);
    setFixedSize(kWidth, kHeight);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("103"));
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    icon->setGeometry(18, 32, 32, 32);
    auto* field = new QPlainTextEdit(this);
    field->setObjectName(QStringLiteral("1000"));
    field->setReadOnly(true);
    field->setGeometry(72, 34, 308, 57);
    field->setPlainText(text);
    m_timer.setObjectName(QStringLiteral("123"));
    m_timer.setSingleShot(false);
    connect(&m_timer, &QTimer::timeout, this, [this] {
      m_timer.stop();
      done(1);
    });
    m_timer.start(milliseconds);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      move(screen->geometry().center() - rect().center());
    }
  }

  // Only the timer ends it: Esc and closing are ignored.
  void reject() override {}

 private:
  QTimer m_timer;
};

}  // namespace

int SplashPane(const char* text, int seconds) {
  std::string buffer = text != nullptr ? std::string(text, ::strnlen(text, kTextLimit)) : "";
  const int milliseconds = seconds > 0 ? seconds * 1000 : 0;
  std::unique_ptr<QApplication> ownApplication;
  if (QCoreApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "SplashPane";
    static char* argv[] = {name, nullptr};
    ownApplication = std::make_unique<QApplication>(argc, argv);
  } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    return -1;  // a process without widgets cannot show the window
  }
  SplashDialog dialog(QString::fromLocal8Bit(buffer.data(), static_cast<int>(buffer.size())),
                      milliseconds);
  dialog.raise();
  dialog.activateWindow();
  const int result = dialog.exec();
  return result == 1 ? 1 : -1;
}
