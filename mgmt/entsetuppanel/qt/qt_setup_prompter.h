// A prompter that shows a setup's boxes, pages and file choices as Qt windows (the installer's
// host program installs it).
#pragma once

#include "platform/os/user_prompter.h"

namespace vg::mgmt::entsetup {

class QtSetupPrompter final : public platform::UserPrompter {
 public:
  int messageBox(const void* owner, std::string_view text, std::string_view caption,
                 platform::PromptIcon icon, platform::PromptButtons buttons) override;
  void showProgress(int dialogId, std::string_view text) override;
  void closeProgress() override;
  void dispatchMessages() override;
  int runPage(platform::SetupPage& page) override;
  std::string choosePath(std::string_view title, std::string_view filter, bool folder) override;
};

}  // namespace vg::mgmt::entsetup
