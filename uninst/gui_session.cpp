// The lazily started GUI and the program's wiring.
#include "uninst/gui_session.h"

#include <QApplication>

#include <string>
#include <vector>

#include "uninst/progress_dialog.h"
#include "uninst/removal_sequence.h"
#include "uninst/removal_steps.h"

namespace vg::uninst {

GuiSession::GuiSession(int& argc, char** argv) : m_argc(argc), m_argv(argv) {}

// Defined here because the header only declares QApplication, and unique_ptr needs the complete
// type to delete it.
GuiSession::~GuiSession() = default;

// QApplication keeps the reference to argc, so argc and argv must outlive this object.
QApplication& GuiSession::application() {
  if (!m_application) m_application = std::make_unique<QApplication>(m_argc, m_argv);
  return *m_application;
}

Prompts& GuiSession::prompts() {
  (void)application();
  return m_prompts;
}

// The lambdas hold `gui` by reference: it must outlive the returned services.
UninstallServices programServices(GuiSession& gui) {
  UninstallServices services;
  services.prompts = [&gui]() -> Prompts& { return gui.prompts(); };
  services.steps = makeProductRemovalSteps;
  services.runDialog = [&gui](RemovalSequence& sequence) {
    runProgressDialog(sequence, sequence.texts(), gui.prompts());
  };
  services.windowTitled = topLevelWindowTitled;
  services.isAdministrator = isEffectiveRoot;
  return services;
}

int runProgram(int argc, char** argv, const UninstallServices& services) {
  // Skips the program name; with argc 0 both ends are argv and the list is empty.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return finishProcess(runUninstaller(arguments, services));
}

}  // namespace vg::uninst
