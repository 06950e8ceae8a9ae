// The splash window (dialog 101: icon 103, read-only text field 1000, timer 123).
#include "tools/splashpane/splash_pane.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
    // A coarse timer may fire up to 5% early: the window stays the whole time it was given.
    m_timer.setTimerType(Qt::PreciseTimer);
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

// Whether the local X server of the display named "[unix]:N[.S]" takes connections (its socket in
// the abstract name space or in /tmp/.X11-unix). A display on another host is taken as given.
bool xDisplayReachable(std::string_view display) {
  const auto colon = display.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = display.substr(0, colon);
  if (!host.empty() && host != "unix") return true;
  std::string number(display.substr(colon + 1));
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  const std::string path = "/tmp/.X11-unix/X" + number;
  for (const bool abstract : {true, false}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    ::close(fd);
    if (connected) return true;
  }
  return false;
}

// Whether the platform plugin `name` is in Qt's folder or one the environment adds.
bool platformPlugin(std::string_view name) {
  const std::string file = "libq" + std::string(name) + ".so";
  std::vector<std::filesystem::path> folders{
      QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms"};
  for (const char* variable : {"QT_QPA_PLATFORM_PLUGIN_PATH", "QT_PLUGIN_PATH"}) {
    const char* value = std::getenv(variable);
    std::string_view list = value != nullptr ? value : "";
    while (!list.empty()) {
      const auto end = list.find(':');
      const std::string folder(list.substr(0, end));
      list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
      if (folder.empty()) continue;
      folders.push_back(std::string_view(variable) == "QT_PLUGIN_PATH" ? folder + "/platforms" : folder);
    }
  }
  std::error_code error;
  for (const auto& folder : folders)
    if (std::filesystem::exists(folder / file, error)) return true;
  return false;
}

// Whether a Qt application made here finds a screen. Qt ends the process when no platform it
// may use starts, so the platforms that need a display server are checked first: the ones
// QT_QPA_PLATFORM names (";" between choices, ":" before their arguments), else X.
bool screenAvailable() {
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  const char* display = std::getenv("DISPLAY");
  const bool x = display != nullptr && xDisplayReachable(display);
  if (chosen == nullptr || *chosen == '\0') return x;
  std::string_view choices(chosen);
  while (!choices.empty()) {
    const auto end = choices.find(';');
    std::string_view name = choices.substr(0, end);
    choices = end == std::string_view::npos ? std::string_view() : choices.substr(end + 1);
    name = name.substr(0, name.find(':'));
    if (name == "xcb") {
      if (x) return true;
    } else if (name.starts_with("wayland")) {
      if (std::getenv("WAYLAND_DISPLAY") != nullptr && platformPlugin(name)) return true;
    } else if (!name.empty() && platformPlugin(name)) {
      return true;  // offscreen, minimal, vnc …: no display server needed
    }
  }
  return false;
}

}  // namespace

int SplashPane(const char* text, int seconds) {
  std::string buffer = text != nullptr ? std::string(text, ::strnlen(text, kTextLimit)) : "";
  const int milliseconds = seconds > 0 ? seconds * 1000 : 0;
  std::unique_ptr<QApplication> ownApplication;
  if (QCoreApplication::instance() == nullptr) {
    if (!screenAvailable()) {
      std::fprintf(stderr, "SplashPane: no screen to show the window on (DISPLAY, QT_QPA_PLATFORM)\n");
      return -1;
    }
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
