// Message boxes through QMessageBox.
#include "console/messages/user_prompts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <atomic>

#include "console/bus/message_bus.h"
#include "console/bus/ui_wait.h"
#include "console/resources/resource_strings.h"

namespace vg::console {
namespace {

// Answers without showing anything (no user interface installed).
class SilentPrompts final : public UserPrompts {
 public:
  // Gives the refusing answer, so code that asks before acting does not go ahead when nobody can
  // be asked. Even an Ok box answers IDCANCEL here.
  int messageBox(const QString&, const QString&, BoxIcon, BoxButtons buttons) override {
    return buttons == BoxButtons::YesNo ? IDNO : IDCANCEL;
  }
};

SilentPrompts g_silent;
// Atomic because boxes are also asked for from worker threads. The pointer does not own its
// object.
std::atomic<UserPrompts*> g_current{nullptr};

int showBox(const QString& text, const QString& caption, BoxIcon icon, BoxButtons buttons) {
  // An open modal dialog comes first as parent, since it blocks the window behind it and the box
  // must appear above it.
  QMessageBox box(QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                    : QApplication::activeWindow());
  box.setObjectName(QStringLiteral("MessageBox"));
  box.setWindowTitle(caption.isEmpty() ? resString(kStrAppTitle) : caption);
  box.setText(text);
  switch (icon) {
    case BoxIcon::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case BoxIcon::Warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case BoxIcon::Error:
      box.setIcon(QMessageBox::Critical);
      break;
    case BoxIcon::Question:
      box.setIcon(QMessageBox::Question);
      break;
    case BoxIcon::None:
      break;
  }
  auto add = [&](QMessageBox::StandardButton standard, int id) {
    // Names each button by its result number, so it can be found without its translated label.
    box.addButton(standard)->setObjectName(QString::number(id));
  };
  switch (buttons) {
    case BoxButtons::Ok:
      add(QMessageBox::Ok, IDOK);
      break;
    case BoxButtons::OkCancel:
      add(QMessageBox::Ok, IDOK);
      add(QMessageBox::Cancel, IDCANCEL);
      break;
    case BoxButtons::YesNo:
      add(QMessageBox::Yes, IDYES);
      add(QMessageBox::No, IDNO);
      break;
  }
  switch (box.exec()) {
    case QMessageBox::Ok:
      return IDOK;
    case QMessageBox::Yes:
      return IDYES;
    case QMessageBox::No:
      return IDNO;
    default:
      // Cancel ends here too. A yes/no box must never give IDCANCEL, as its callers expect only
      // IDYES or IDNO.
      return buttons == BoxButtons::YesNo ? IDNO : IDCANCEL;
  }
}

}  // namespace

UserPrompts& UserPrompts::current() {
  UserPrompts* prompts = g_current.load();
  return prompts ? *prompts : g_silent;
}

// Null brings back the silent answers. The installed object must stay alive until it is replaced,
// because current() hands out a reference to it.
void UserPrompts::setCurrent(UserPrompts* prompts) {
  g_current.store(prompts);
}

int WidgetPrompts::messageBox(const QString& text, const QString& caption, BoxIcon icon,
                              BoxButtons buttons) {
  if (onApplicationThread()) return showBox(text, caption, icon, buttons);
  MessageBus* bus = MessageBus::instance();
  const int none = buttons == BoxButtons::YesNo ? IDNO : IDCANCEL;
  if (!bus) return none;
  bool handled = false;
  // The lambda refers to this call's arguments, so it must not run after invoke has returned.
  const LRESULT answer = bus->invoke(
      [&] { return static_cast<LRESULT>(showBox(text, caption, icon, buttons)); }, &handled);
  // If the box was not shown, `answer` means nothing and the refusing button is returned instead.
  return handled ? static_cast<int>(answer) : none;
}

}  // namespace vg::console
