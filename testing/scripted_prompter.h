// A prompter that answers from a script and records what it was asked, one line per call:
// "box <caption>|<text>|<buttons>", "progress <dialog> <text>", "close", "page <name>",
// "path <title>".
//
// A page is played from the first play queued for its name (the user's actions, in order; the
// page's result when an action ends it, -1 when the actions leave it open); a page with no play
// queued gets the next plain page answer without being touched.
#pragma once

#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/user_prompter.h"

namespace vg::testing {

class ScriptedPrompter final : public platform::UserPrompter {
 public:
  // `record`: a file that receives each line as it happens (empty: kept in memory only).
  explicit ScriptedPrompter(std::string record = {}) : m_record(std::move(record)) {}

  // Answers given in turn to boxes (then kPromptOk / kPromptNo) and to pages (then -1).
  void answerBoxes(std::deque<int> answers) { m_boxAnswers = std::move(answers); }
  void answerPages(std::deque<int> answers) { m_pageAnswers = std::move(answers); }
  // One action on a page: set a control's value, or press a button (value ignored).
  struct PageAction {
    enum Kind { Set, Press } kind;
    int id;
    std::string value;
  };
  static PageAction set(int id, std::string value) { return {PageAction::Set, id, std::move(value)}; }
  static PageAction press(int id) { return {PageAction::Press, id, {}}; }
  void playPage(const std::string& name, std::vector<PageAction> actions) {
    std::lock_guard lock(m_mutex);
    m_plays[name].push_back(std::move(actions));
  }
  // Paths given in turn to choosePath (then empty: the user chose none).
  void answerPaths(std::deque<std::string> paths) { m_paths = std::move(paths); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

  int messageBox(const void*, std::string_view text, std::string_view caption,
                 platform::PromptIcon, platform::PromptButtons buttons) override {
    const bool yesNo = buttons == platform::PromptButtons::YesNo;
    add("box " + std::string(caption) + "|" + std::string(text) + "|" + (yesNo ? "yesno" : "ok"));
    std::lock_guard lock(m_mutex);
    if (m_boxAnswers.empty()) return yesNo ? platform::kPromptNo : platform::kPromptOk;
    const int answer = m_boxAnswers.front();
    m_boxAnswers.pop_front();
    return answer;
  }
  void showProgress(int dialogId, std::string_view text) override {
    add("progress " + std::to_string(dialogId) + " " + std::string(text));
  }
  void closeProgress() override { add("close"); }
  void dispatchMessages() override {}
  int runPage(platform::SetupPage& page) override {
    const std::string name = page.name();
    add("page " + name);
    std::vector<PageAction> actions;
    {
      std::lock_guard lock(m_mutex);
      auto play = m_plays.find(name);
      if (play == m_plays.end() || play->second.empty()) {
        if (m_pageAnswers.empty()) return -1;
        const int answer = m_pageAnswers.front();
        m_pageAnswers.pop_front();
        return answer;
      }
      actions = std::move(play->second.front());
      play->second.pop_front();
    }
    for (const PageAction& action : actions) {
      if (action.kind == PageAction::Set) {
        page.setValue(action.id, action.value);
      } else if (const auto result = page.press(action.id)) {
        return *result;
      }
    }
    return -1;
  }
  std::string choosePath(std::string_view title, std::string_view, bool) override {
    add("path " + std::string(title));
    std::lock_guard lock(m_mutex);
    if (m_paths.empty()) return {};
    std::string path = std::move(m_paths.front());
    m_paths.pop_front();
    return path;
  }

 private:
  void add(const std::string& line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(line);
    if (!m_record.empty()) std::ofstream(m_record, std::ios::app) << line << "\n";
  }

  mutable std::mutex m_mutex;
  std::string m_record;
  std::vector<std::string> m_lines;
  std::deque<int> m_boxAnswers;
  std::deque<int> m_pageAnswers;
  std::map<std::string, std::deque<std::vector<PageAction>>> m_plays;
  std::deque<std::string> m_paths;
};

}  // namespace vg::testing
