// A prompter that answers from a script and records what it was asked, one line per call:
// "box <caption>|<text>|<buttons>", "progress <dialog> <text>", "close", "page <name>".
#pragma once

#include <deque>
#include <fstream>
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
  int runPage(std::string_view page, platform::PageFields& fields) override {
    std::string line = "page " + std::string(page);
    for (const auto& [name, value] : fields) line += " " + name + "=" + value;
    add(line);
    std::lock_guard lock(m_mutex);
    if (m_pageAnswers.empty()) return -1;
    const int answer = m_pageAnswers.front();
    m_pageAnswers.pop_front();
    return answer;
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
};

}  // namespace vg::testing
