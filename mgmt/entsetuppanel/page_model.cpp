// The setup pages' base and the exit confirmation.
#include "mgmt/entsetuppanel/page_model.h"

#include "mgmt/entsetuppanel/infrastructure_state.h"

namespace vg::mgmt::entsetup {

using platform::PageControlKind;

// Entry point for input from the host. Unknown, disabled and hidden controls are ignored, so a
// page can rely on its enable and show calls to block input. The new value is stored before
// changed() runs, which lets an override read it through value().
void PageModel::setValue(int id, std::string_view value) {
  platform::PageControl* control = find(id);
  if (control == nullptr || !control->enabled || !control->visible) return;
  // Clears the whole choice group, this control included, before the value is stored below.
  // Storing "0" in a radio leaves its group alone.
  if (control->kind == PageControlKind::Radio && value == "1")
    for (platform::PageControl& other : m_controls)
      if (other.kind == PageControlKind::Radio && other.choice == control->choice)
        other.value = "0";
  control->value = std::string(value);
  changed(id);
}

std::optional<int> PageModel::press(int id) {
  const platform::PageControl* control = find(id);
  if (control == nullptr || !control->enabled || !control->visible) return std::nullopt;
  return pressed(id);
}

std::string PageModel::value(int id) const {
  for (const platform::PageControl& control : m_controls)
    if (control.id == id) return control.value;
  return {};
}

bool PageModel::enabled(int id) const {
  for (const platform::PageControl& control : m_controls)
    if (control.id == id) return control.enabled && control.visible;
  return false;
}

// The returned reference points into m_controls and is valid only until the next add, which may
// move the controls.
platform::PageControl& PageModel::add(int id, PageControlKind kind, std::string text,
                                      std::string value) {
  platform::PageControl control;
  control.id = id;
  control.kind = kind;
  control.text = std::move(text);
  control.value = std::move(value);
  m_controls.push_back(std::move(control));
  return m_controls.back();
}

void PageModel::addWizardPicture() {
  add(1026, PageControlKind::Picture, {});
}

void PageModel::addWizardButtons() {
  add(platform::kPageBack, PageControlKind::Button, "< &Back");
  add(platform::kPageNext, PageControlKind::Button, "&Next >");
  add(platform::kPageCancel, PageControlKind::Button, "Cancel");
}

// "OK" shares its id with the wizard's "&Next >", so pressed() can treat both frames alike.
void PageModel::addDialogButtons() {
  add(platform::kPageNext, PageControlKind::Button, "OK");
  add(platform::kPageCancel, PageControlKind::Button, "Cancel");
}

platform::PageControl* PageModel::find(int id) {
  // Id 0 is shared by fixed texts, as on ExitConfirmPage, so it cannot name one control. The
  // setters below therefore do nothing for it.
  if (id == 0) return nullptr;
  for (platform::PageControl& control : m_controls)
    if (control.id == id) return &control;
  return nullptr;
}

// Unlike setValue, this works on disabled or hidden controls and does not call changed(), so a
// page can use it inside changed() without recursion.
void PageModel::set(int id, std::string text) {
  if (platform::PageControl* control = find(id)) control->value = std::move(text);
}

// Same group rule as setValue but without changed(); a page that enables fields by radio must
// update them itself after this call.
void PageModel::selectRadio(int id) {
  platform::PageControl* control = find(id);
  if (control == nullptr) return;
  for (platform::PageControl& other : m_controls)
    if (other.kind == PageControlKind::Radio && other.choice == control->choice) other.value = "0";
  control->value = "1";
}

void PageModel::enable(int id, bool on) {
  if (platform::PageControl* control = find(id)) control->enabled = on;
}

void PageModel::show(int id, bool on) {
  if (platform::PageControl* control = find(id)) control->visible = on;
}

int PageModel::message(std::string_view text, std::string_view caption,
                       platform::PromptIcon icon) const {
  return platform::userPrompter().messageBox(infrastructureSetup().parentWindow, text, caption,
                                             icon, platform::PromptButtons::Ok);
}

// An empty result keeps the page open. By default leaving gives -3, while write-at-once gives 2
// without asking.
std::optional<int> PageModel::cancel(const CancelRule& rule) const {
  if (rule.writeAtOnce) return 2;
  if (confirmExit()) return rule.leaveResult;
  return std::nullopt;
}

ExitConfirmPage::ExitConfirmPage() : PageModel("ExitSetup", "Exit Setup") {
  add(0, PageControlKind::Text,
      "Setup is not complete. If you quit the Setup program now, the program will not be "
      "installed.");
  add(0, PageControlKind::Text,
      "You may run the Setup program at a later time to complete the installation.");
  add(0, PageControlKind::Text,
      "To continue installing the program, click Resume. To quit the Setup program, click Exit "
      "Setup.");
  add(kResume, PageControlKind::Button, "&Resume");
  add(kExitSetup, PageControlKind::Button, "E&xit Setup");
}

// The button's id is itself the page result, which confirmExit compares with kExitSetup.
std::optional<int> ExitConfirmPage::pressed(int id) {
  if (id == kResume || id == kExitSetup) return id;
  return std::nullopt;
}

bool confirmExit() {
  ExitConfirmPage page;
  // Only an explicit "Exit Setup" counts as leaving; any other result of runPage keeps the user in
  // setup.
  return platform::userPrompter().runPage(page) == ExitConfirmPage::kExitSetup;
}

}  // namespace vg::mgmt::entsetup
