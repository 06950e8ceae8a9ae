// The user interface a library shows through its host program: message boxes, a modeless progress
// window and modal setup pages. The host installs its own (the programs show Qt windows, tests
// answer from a script); without one, boxes are written to standard error and answered with
// their safe button, and pages are refused.
#pragma once

#include <string>
#include <string_view>

#include "platform/os/setup_page.h"

namespace vg::platform {

enum class PromptIcon { None, Error, Warning, Information, Question };
enum class PromptButtons { Ok, YesNo };
inline constexpr int kPromptOk = 1;
inline constexpr int kPromptYes = 6;
inline constexpr int kPromptNo = 7;

class UserPrompter {
 public:
  virtual ~UserPrompter() = default;
  // Shows a box owned by `owner` (a window handle of the host, or null) and returns the button
  // pressed: kPromptOk, kPromptYes or kPromptNo.
  virtual int messageBox(const void* owner, std::string_view text, std::string_view caption,
                         PromptIcon icon, PromptButtons buttons) = 0;
  // Shows the progress window `dialogId` with `text` (a window already shown only changes its
  // text); closeProgress destroys it.
  virtual void showProgress(int dialogId, std::string_view text) = 0;
  virtual void closeProgress() = 0;
  // Handles the calling thread's pending window messages (repaints while a library works).
  virtual void dispatchMessages() = 0;
  // Runs the setup page modally until it ends: the page's result (1 next, 12 back, -3 the user
  // left setup, 2 cancel), or -1 when the page cannot be shown. Pages may run pages of their own.
  virtual int runPage(SetupPage& page) = 0;
  // Asks for a file to open (`filter` as "All Files (*.*)|*.*") or, with `folder`, a folder: the
  // chosen path, or empty when the user chose none. Without a way to ask: empty.
  virtual std::string choosePath(std::string_view title, std::string_view filter, bool folder) {
    (void)title, (void)filter, (void)folder;
    return {};
  }
};

// The process's prompter. Thread-safe to read; install it before libraries use it.
UserPrompter& userPrompter();
// Installs `prompter` for the process (not owned); nullptr restores the standard-error one.
void setUserPrompter(UserPrompter* prompter);

}  // namespace vg::platform
