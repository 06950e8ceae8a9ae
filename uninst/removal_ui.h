// What the removal sequence shows: the progress dialog's controls, reached only by messages to
// the user-interface thread. The silent form shows nothing.
#pragma once

#include <optional>
#include <string>

#include "uninst/prompts.h"

namespace vg::uninst {

class RemovalUi {
 public:
  virtual ~RemovalUi() = default;
  // The status line (control 1001).
  virtual void showStatusText(const std::string& text) = 0;
  // The progress bar's position (control 1000), 0 to 100.
  virtual void showProgress(int position) = 0;
  virtual void enableOk() = 0;
  // Ends the dialog as if OK were pressed.
  virtual void closeDialog() = 0;
  // Brings the dialog to the top and repaints it.
  virtual void bringToTop() = 0;
  // A box owned by the dialog; returns the button pressed.
  virtual int messageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons) = 0;
  // Asks the user for the administrator's password of the information server at `address`;
  // empty when the user gave none (or the form cannot ask).
  virtual std::optional<std::string> askPassword(const std::string& address) {
    (void)address;
    return std::nullopt;
  }
};

// Shows nothing (silent mode; boxes are never asked for there).
class SilentRemovalUi final : public RemovalUi {
 public:
  void showStatusText(const std::string&) override {}
  void showProgress(int) override {}
  void enableOk() override {}
  void closeDialog() override {}
  void bringToTop() override {}
  int messageBox(const std::string&, const std::string&, BoxIcon, BoxButtons) override {
    return kAnswerOk;
  }
};

}  // namespace vg::uninst
