// Message boxes: logic asks through this interface, the widget layer shows them.
#pragma once

#include <QString>

#include "platform/core/types.h"

namespace vg::console {

// Button results, with the classic numbers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDHELP = 9;

enum class BoxIcon { None, Information, Warning, Error, Question };
enum class BoxButtons { Ok, OkCancel, YesNo };

class UserPrompts {
 public:
  virtual ~UserPrompts() = default;
  // Shows a modal box and returns the button pressed (IDOK, IDCANCEL, IDYES, IDNO). An empty
  // caption means the application title.
  virtual int messageBox(const QString& text, const QString& caption, BoxIcon icon,
                         BoxButtons buttons) = 0;

  // The process's prompts (installed by the application; tests install scripted ones). Without
  // one, every box answers IDCANCEL (or IDNO) without showing anything.
  static UserPrompts& current();
  static void setCurrent(UserPrompts* prompts);
};

// Real boxes (QMessageBox, object name "MessageBox", buttons named by their numbers), shown on
// the UI thread; from another thread the call is carried there through the message bus.
class WidgetPrompts final : public UserPrompts {
 public:
  int messageBox(const QString& text, const QString& caption, BoxIcon icon,
                 BoxButtons buttons) override;
};

}  // namespace vg::console
