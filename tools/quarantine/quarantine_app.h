// The quarantine tool's application object: the information server's tools' start-up (single
// instance shared with the console, the server found and connected, the crash filter) with the
// tool's main window run modally, and the exit with the unregistration on every path that got as
// far as a server.
#pragma once

#include <functional>
#include <memory>

#include "console/logon/tool_app.h"

namespace vg::quarantine {

class QuarantineDialog;

inline constexpr DWORD kUnregisterTimeOutMs = console::kToolUnregisterTimeOutMs;
inline constexpr DWORD kSearchTimeOutMs = console::kToolSearchTimeOutMs;
inline constexpr std::size_t kServerNameChars = console::kToolServerNameChars;

class CQuarantineApp : public console::ToolApp {
 public:
  struct Options : console::ToolAppOptions {
    // Called with the main window once it exists, before it runs (tests drive it from here).
    std::function<void(QuarantineDialog&)> windowReady;
  };

  CQuarantineApp(QApplication& application, Options options);
  ~CQuarantineApp() override;

  // The tool's requests write no trace lines.
  bool InitInstance() override;
  // The main window, modal: returns when it closed.
  void Run();

 private:
  QWidget* mainWindow() override;
  void closeWindow() override;

  std::function<void(QuarantineDialog&)> m_windowReady;
  std::unique_ptr<QuarantineDialog> m_window;
};

}  // namespace vg::quarantine
