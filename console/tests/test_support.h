// Helpers of the console tests: scripted message boxes, waiting with the event loop turning, and
// finding widgets by control id.
#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "console/bus/message_bus.h"
#include "console/messages/user_prompts.h"
#include "testing/qt_process_until.h"

namespace vg::console::testing {

// Message boxes that answer from a script (IDOK / IDYES when the script is empty) and remember
// what they were asked. Thread-safe.
class ScriptedPrompts final : public UserPrompts {
 public:
  struct Shown {
    QString text;
    BoxIcon icon;
    BoxButtons buttons;
  };

  int messageBox(const QString& text, const QString&, BoxIcon icon, BoxButtons buttons) override {
    std::lock_guard lock(m_mutex);
    m_shown.push_back({text, icon, buttons});
    if (!m_answers.empty()) {
      const int answer = m_answers.front();
      m_answers.pop_front();
      return answer;
    }
    return buttons == BoxButtons::YesNo ? IDYES : IDOK;
  }
  void answer(int button) {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(button);
  }
  std::vector<Shown> shown() const {
    std::lock_guard lock(m_mutex);
    return m_shown;
  }
  QStringList texts() const {
    std::lock_guard lock(m_mutex);
    QStringList list;
    for (const auto& box : m_shown) list.append(box.text);
    return list;
  }

 private:
  mutable std::mutex m_mutex;
  std::deque<int> m_answers;
  std::vector<Shown> m_shown;
};

using vg::testing::processUntil;

// Runs `step` from the event loop every few milliseconds, also from inside the nested loops of a
// command that is running, until it returns true or a minute of real time passed (a hang guard).
// Returns at once; the steps run while the caller goes on (typically into the command).
void repeatUntil(std::function<bool()> step);

// Turns the event loop until every message posted to the bus's windows before this call has been
// handled (posts are handled in order, after sends). False when that took over `timeoutMs`.
bool handlePostedMessages(MessageBus& bus, int timeoutMs = 60000);

// The widget with this control id inside `parent`.
template <typename T>
T* control(QWidget* parent, int id) {
  return parent ? parent->findChild<T*>(QString::number(id)) : nullptr;
}

// The build folder (for pictures kept for review) and the folder of the programs.
std::filesystem::path buildFolder();
std::filesystem::path programFolder();

// Saves a picture of the widget as <build folder>/screenshots/<name>.png; the path.
std::filesystem::path saveScreenshot(QWidget* widget, const std::string& name);

}  // namespace vg::console::testing
