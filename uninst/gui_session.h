// The program's GUI, started on first use: a process that ends before any box (a silent removal,
// a refusal without a box) never needs a display.
#pragma once

#include <memory>

#include "uninst/qt_prompts.h"
#include "uninst/uninstaller.h"

class QApplication;

namespace vg::uninst {

class GuiSession {
 public:
  GuiSession(int& argc, char** argv);
  ~GuiSession();
  GuiSession(const GuiSession&) = delete;
  GuiSession& operator=(const GuiSession&) = delete;

  QApplication& application();
  Prompts& prompts();

 private:
  int& m_argc;
  char** m_argv;
  std::unique_ptr<QApplication> m_application;
  QtPrompts m_prompts;
};

// The program's services: boxes and the dialog through `gui`, the window registry, the
// product's removal steps.
UninstallServices programServices(GuiSession& gui);

// The whole program: start-up, launcher or working copy, the closing trace line; the exit status.
int runProgram(int argc, char** argv, const UninstallServices& services);

}  // namespace vg::uninst
