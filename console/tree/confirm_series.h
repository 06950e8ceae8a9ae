// The question a tree command asks before acting on each of the selected nodes.
#pragma once

#include <QString>

class QWidget;

namespace vg::console {

class UserPrompts;

enum class ConfirmAnswer { Yes, No, Cancel };

// With several rows selected the question goes through "Confirmation" (11185) until "Yes to
// All" is chosen; with one row it is a Yes/No box where anything but Yes ends the command.
// UI thread only.
class ConfirmSeries {
 public:
  ConfirmSeries(UserPrompts& prompts, bool several, QWidget* parent)
      : m_prompts(prompts), m_several(several), m_parent(parent) {}

  ConfirmAnswer ask(const QString& text);

 private:
  UserPrompts& m_prompts;
  bool m_several;
  QWidget* m_parent;
  bool m_all = false;
};

}  // namespace vg::console
