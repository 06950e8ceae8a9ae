// A setup page as a library hands it to its host's prompter: a list of controls (what the page
// shows) and the user's actions on them (what the page does). The page holds every check and
// message; a host only draws the controls and forwards what the user does, so a window, a test
// script or a silent setup can play the same page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vg::platform {

enum class PageControlKind {
  Text,      // static text
  Group,     // a group box's caption; the controls after it up to the next group belong to it
  Edit,      // a one-line text box
  Password,  // a text box showing no characters
  Check,     // value "1" or "0"
  Radio,     // value "1" or "0"; the radios of one `choice` number are one choice
  Button,    // pressing it is an action
  Combo,     // a drop-down list: items, value = the selected text
  List,      // a list: items, value = the selected index ("-1": none)
  Picture    // the wizard picture at the page's left
};

struct PageControl {
  int id = 0;  // the control id; 0 for static texts
  PageControlKind kind = PageControlKind::Text;
  std::string text;  // a label, caption or button text
  std::string value;
  std::vector<std::string> items;
  int choice = 0;  // radios: the choice they belong to
  bool enabled = true;
  bool visible = true;
};

// The page buttons' ids: a page's own buttons carry their control ids.
inline constexpr int kPageNext = 1;    // "&Next >" or "OK"
inline constexpr int kPageCancel = 2;  // "Cancel"
inline constexpr int kPageBack = 12;   // "< &Back"

class SetupPage {
 public:
  virtual ~SetupPage() = default;
  // The name a host or script knows the page by, and its window title.
  virtual std::string name() const = 0;
  virtual std::string title() const = 0;
  // The controls in the order shown, with their current values and states. The page buttons
  // (Next or OK, Back, Cancel) are among them.
  virtual std::vector<PageControl> controls() const = 0;
  // The user changed a control: typed into a box, set a check or radio, picked an entry.
  virtual void setValue(int id, std::string_view value) = 0;
  // The user pressed a button (or double-clicked a list entry: its list's id): the page's result
  // when the page ends (1 next, 12 back, -3 the user left setup, 2 cancel), nothing while it stays.
  virtual std::optional<int> press(int id) = 0;
};

}  // namespace vg::platform
