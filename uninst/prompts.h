// Message boxes of the uninstaller: logic asks through this interface; the program shows real
// boxes, tests answer from a script.
#pragma once

#include <string>

#include "platform/core/types.h"

namespace vg::uninst {

enum class BoxIcon { None, Error, Warning, Information, Question };
enum class BoxButtons { Ok, YesNo };
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;

class Prompts {
 public:
  virtual ~Prompts() = default;
  // Shows a box and returns the button pressed (kAnswerOk, kAnswerYes, kAnswerNo). Any thread.
  virtual int messageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons) = 0;
  // The alert sound (the terminal bell or nothing).
  virtual void beep() = 0;
};

}  // namespace vg::uninst
