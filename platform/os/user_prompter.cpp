// The process-wide prompter hook and the prompter of a host without windows.
#include "platform/os/user_prompter.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace vg::platform {

namespace {

// Answers a library's prompts in a process whose host shows no windows, by printing the box to
// standard error and returning a fixed button. Callers fetch the prompter on each use; an
// installed pointer wins, and null falls back to the static one here.
class StandardErrorPrompter final : public UserPrompter {
 public:
  int messageBox(const void*, std::string_view text, std::string_view caption, PromptIcon,
                 PromptButtons buttons) override {
    // The views need not end in NUL, so each is printed with an explicit length.
    std::fprintf(stderr, "%.*s%s%.*s\n", static_cast<int>(caption.size()), caption.data(),
                 caption.empty() ? "" : ": ", static_cast<int>(text.size()), text.data());
    // Nobody can answer: the button that changes nothing.
    return buttons == PromptButtons::YesNo ? kPromptNo : kPromptOk;
  }
  void showProgress(int, std::string_view) override {}
  void closeProgress() override {}
  void dispatchMessages() override {}
  int runPage(SetupPage&) override { return -1; }
};

StandardErrorPrompter g_standardError;
std::atomic<UserPrompter*> g_prompter{nullptr};

}  // namespace

UserPrompter& userPrompter() {
  UserPrompter* installed = g_prompter.load(std::memory_order_acquire);
  return installed ? *installed : g_standardError;
}

void setUserPrompter(UserPrompter* prompter) {
  // Pairs with the acquire load, so a reader that sees the pointer also sees the prompter's
  // earlier initialisation.
  g_prompter.store(prompter, std::memory_order_release);
}

}  // namespace vg::platform
