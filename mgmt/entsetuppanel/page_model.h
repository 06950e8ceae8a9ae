// The base of the setup pages: a control table, the wizard frame and the messages and nested
// pages shown through the process's prompter. Pages hold every check; hosts only draw them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/setup_page.h"
#include "platform/os/user_prompter.h"

namespace vg::mgmt::entsetup {

// What "Cancel" does on a page: in wizard mode the exit confirmation is asked and leaving ends the
// page with `leaveResult`; with the write-at-once flag it ends the page at once with 2.
struct CancelRule {
  bool writeAtOnce = false;
  int leaveResult = -3;
};

class PageModel : public platform::SetupPage {
 public:
  PageModel(std::string name, std::string title)
      : m_name(std::move(name)), m_title(std::move(title)) {}

  std::string name() const override { return m_name; }
  std::string title() const override { return m_title; }
  std::vector<platform::PageControl> controls() const override { return m_controls; }
  void setValue(int id, std::string_view value) override;
  std::optional<int> press(int id) override;

  // The current text or state of a control (empty for an unknown id).
  std::string value(int id) const;
  bool checked(int id) const { return value(id) == "1"; }
  bool enabled(int id) const;

 protected:
  platform::PageControl& add(int id, platform::PageControlKind kind, std::string text,
                             std::string value = {});
  // The wizard frame: the picture first, the buttons "< &Back", "&Next >" and "Cancel" last.
  void addWizardPicture();
  void addWizardButtons();
  // The buttons of a dialog page: "OK" and "Cancel".
  void addDialogButtons();
  platform::PageControl* find(int id);
  void set(int id, std::string text);
  void setChecked(int id, bool on) { set(id, on ? "1" : "0"); }
  // Checks the radio `id` and clears the others of its choice.
  void selectRadio(int id);
  void enable(int id, bool on);
  void show(int id, bool on);
  // A message box over the setup's window: the button pressed.
  int message(std::string_view text, std::string_view caption,
              platform::PromptIcon icon = platform::PromptIcon::None) const;
  // Cancel as the rule says: the page's result, or nothing when the user resumes.
  std::optional<int> cancel(const CancelRule& rule) const;

  // A control's value changed (after it was stored).
  virtual void changed(int id) { (void)id; }
  // A button pressed: the page's result, or nothing while it stays.
  virtual std::optional<int> pressed(int id) = 0;

 private:
  std::string m_name;
  std::string m_title;
  std::vector<platform::PageControl> m_controls;
};

// The exit confirmation: 1 resume, 2 exit setup.
class ExitConfirmPage final : public PageModel {
 public:
  static constexpr int kResume = 1;
  static constexpr int kExitSetup = 2;
  ExitConfirmPage();

 protected:
  std::optional<int> pressed(int id) override;
};

// Runs the exit confirmation: true when the user left setup.
bool confirmExit();

}  // namespace vg::mgmt::entsetup
