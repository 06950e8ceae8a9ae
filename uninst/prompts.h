// Message boxes of the uninstaller: logic asks through this interface; the program shows real
// boxes, tests answer from a script.
#pragma once

#include <optional>
#include <string>

#include "platform/core/types.h"
#include "platform/os/user_prompter.h"

namespace vg::uninst {

// The box kinds and answers are the platform prompter's.
using BoxIcon = platform::PromptIcon;
using BoxButtons = platform::PromptButtons;
inline constexpr int kAnswerOk = platform::kPromptOk;
inline constexpr int kAnswerYes = platform::kPromptYes;
inline constexpr int kAnswerNo = platform::kPromptNo;

class Prompts {
 public:
  virtual ~Prompts() = default;
  // Shows a box and returns the button pressed (kAnswerOk, kAnswerYes, kAnswerNo). Any thread.
  virtual int messageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons) = 0;
  // The alert sound (the terminal bell or nothing).
  virtual void beep() = 0;
  // Asks for a password (the text is not shown as typed); empty when the user gave none. Any
  // thread.
  virtual std::optional<std::string> askPassword(const std::string& text, const std::string& caption) {
    (void)text;
    (void)caption;
    return std::nullopt;
  }
};

}  // namespace vg::uninst
