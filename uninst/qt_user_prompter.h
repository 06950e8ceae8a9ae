// The process's prompter in the uninstaller: the libraries it loads (the agent's removal library)
// show their boxes and their progress window as Qt windows on the user-interface thread,
// whichever thread asks.
#pragma once

#include "platform/os/user_prompter.h"
#include "uninst/qt_prompts.h"

class QDialog;

namespace vg::uninst {

class QtUserPrompter final : public platform::UserPrompter {
 public:
  ~QtUserPrompter() override;

  int messageBox(const void* owner, std::string_view text, std::string_view caption,
                 platform::PromptIcon icon, platform::PromptButtons buttons) override;
  // A modeless window 1235 with the centred text control 1001 ("Message here." at first).
  void showProgress(int dialogId, std::string_view text) override;
  void closeProgress() override;
  void dispatchMessages() override;
  // Setup pages are not part of the uninstaller: -1.
  int runPage(platform::SetupPage& page) override;

  // The progress window while one is shown (tests).
  QDialog* progressWindow() const { return m_progress; }

 private:
  QtPrompts m_boxes;
  QDialog* m_progress = nullptr;
};

}  // namespace vg::uninst
