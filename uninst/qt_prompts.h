// The uninstaller's boxes as Qt message boxes, shown on the user-interface thread whatever
// thread asks.
#pragma once

#include "uninst/prompts.h"

class QWidget;

namespace vg::uninst {

class QtPrompts final : public Prompts {
 public:
  int messageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                 BoxButtons buttons) override;
  void beep() override;
  std::optional<std::string> askPassword(const std::string& text,
                                         const std::string& caption) override;
  // Boxes asked for from now on are owned by `owner` (null: no owner).
  void setOwner(QWidget* owner) { m_owner = owner; }

 private:
  QWidget* m_owner = nullptr;
};

}  // namespace vg::uninst
