// The working copy's checks before a removal: the console's window (both runs of ten titles),
// scan servers left in the information server, the agent, the confirmation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"
#include "uninst/prompts.h"
#include "uninst/resource_ids.h"
#include "uninst/resource_texts.h"
#include "uninst/removal_sequence.h"
#include "uninst/testing/recording_steps.h"
#include "uninst/tests/test_support.h"
#include "uninst/uninstall_state.h"
#include "uninst/uninstaller.h"

namespace vg::uninst {
namespace {

class ScriptedPrompts final : public Prompts {
 public:
  int messageBox(const std::string& text, const std::string&, BoxIcon, BoxButtons buttons) override {
    shown.push_back(text);
    return buttons == BoxButtons::YesNo ? answer : kAnswerOk;
  }
  void beep() override { ++beeps; }
  std::vector<std::string> shown;
  int answer = kAnswerNo;
  int beeps = 0;
};

class WorkingCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&m_clock);
    m_texts = ResourceTexts::load();
    ASSERT_NE(m_texts, nullptr);
    m_services.prompts = [this]() -> Prompts& { return m_prompts; };
    m_services.steps = [] { return std::make_unique<testing::RecordingSteps>(testing::RecordingConfig{}); };
    // The dialog runs the sequence (over the recording steps) and the user closes it.
    m_services.runDialog = [this](RemovalSequence& sequence) {
      ++m_dialogs;
      (void)sequence.UninstallProc();
    };
    testing::writeInstallFiles(m_root.path());
    m_services.windowTitled = [this](std::string_view title) {
      m_asked.emplace_back(title);
      return title == m_openTitle;
    };
    m_services.isAdministrator = [] { return true; };
  }
  void TearDown() override { platform::setClock(nullptr); }

  UninstallEnd run(std::vector<std::string> arguments) {
    return RunRemoval(arguments, *m_texts, m_services);
  }

  vg::testing::TempHostRoot m_root;
  platform::ScaledClock m_clock{1000.0};
  std::unique_ptr<ResourceTexts> m_texts;
  ScriptedPrompts m_prompts;
  UninstallServices m_services;
  std::string m_openTitle;
  std::vector<std::string> m_asked;
  int m_dialogs = 0;
};

TEST_F(WorkingCopyTest, AConsoleWindowOfEitherRunOfTitlesRefusesAConsoleRemoval) {
  const std::string title = m_texts->text(kStrConsoleTitle);  // "... 3.0"
  const std::string stem = title.substr(0, title.size() - 3);
  struct Case {
    std::string open;
    bool refused;
  };
  const Case cases[] = {
      {stem + "3.0", true},                      // the first run, as the library has it
      {stem + "3.7", true},                      // the first run, last digit changed
      {stem + "5.8", true},                      // the second run: the console's own title
      {m_texts->text(kStrConsoleOtherTitle), true},
      {stem + "4.0", false},
      {stem + "5.10", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.open);
    m_openTitle = c.open;
    m_asked.clear();
    m_prompts.shown.clear();
    const auto end = run({"ADMIN", m_root.path().string()});
    if (c.refused) {
      EXPECT_EQ(end, UninstallEnd::Refused);
      EXPECT_EQ(m_prompts.shown, std::vector<std::string>{m_texts->text(kStrConsoleRunning)});
    } else {
      EXPECT_EQ(end, UninstallEnd::Declined);  // on to the confirmation, answered No
      EXPECT_EQ(m_asked.size(), 40u);  // 20 titles, each with text 43
    }
  }
  // A silent removal says nothing.
  m_openTitle = stem + "5.8";
  m_prompts.shown.clear();
  EXPECT_EQ(run({"ADMIN", m_root.path().string(), "SILENT"}), UninstallEnd::Refused);
  EXPECT_TRUE(m_prompts.shown.empty());
  // Only the console removal looks for the window.
  m_asked.clear();
  EXPECT_EQ(run({"ALL", m_root.path().string()}), UninstallEnd::Declined);
  EXPECT_TRUE(m_asked.empty());
  EXPECT_EQ(m_dialogs, 0);
}

TEST_F(WorkingCopyTest, InformationServerChecksAndTheConfirmation) {
  const std::string folder = m_root.path().string();
  EXPECT_EQ(run({"IS"}), UninstallEnd::TooFewArguments);
  EXPECT_EQ(run({"is", folder}), UninstallEnd::Refused);
  EXPECT_TRUE(m_prompts.shown.empty());

  // A domain without servers counts nothing; one server in any domain refuses.
  auto created = platform::RegistryKey::create(
      platform::RootKey::LocalMachine, std::string(kHomeKey) + "\\InformationServer\\Default");
  ASSERT_TRUE(created.ok());
  m_prompts.answer = kAnswerYes;
  EXPECT_EQ(run({"IS", folder, "SILENT"}), UninstallEnd::Done);
  ASSERT_TRUE(platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                            std::string(kHomeKey) + "\\InformationServer\\Sales\\NS-1")
                  .ok());
  EXPECT_EQ(run({"IS", folder, "SILENT"}), UninstallEnd::ServersLeft);
  EXPECT_TRUE(m_prompts.shown.empty());
  EXPECT_EQ(run({"IS", folder}), UninstallEnd::ServersLeft);
  EXPECT_EQ(m_prompts.shown, std::vector<std::string>{m_texts->text(kStrServersLeft)});
  // ALL is not "exactly the information server": its servers do not stop it here.
  m_prompts.shown.clear();
  EXPECT_EQ(run({"ALL", folder}), UninstallEnd::Done);
  EXPECT_EQ(m_dialogs, 1);

  ASSERT_TRUE(platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                          std::string_view(kHomeKey))
                  ->deleteTree(std::string_view("InformationServer"))
                  .ok());
  ASSERT_TRUE(platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                            std::string_view(kAgentProductKey))
                  .ok());
  m_prompts.shown.clear();
  EXPECT_EQ(run({"IS", folder}), UninstallEnd::AgentManages);
  EXPECT_EQ(m_prompts.shown, std::vector<std::string>{m_texts->text(kStrAgentManages)});

  // The confirmation names the subject twice; the console gets its notice after a Yes.
  m_prompts.shown.clear();
  const int beeps = m_prompts.beeps;
  EXPECT_EQ(run({"ADMIN", folder}), UninstallEnd::Done);
  EXPECT_EQ(m_prompts.beeps, beeps + 1);
  const std::string subject = m_texts->text(kStrSubjectConsole);
  ASSERT_EQ(m_prompts.shown.size(), 2u);
  EXPECT_EQ(m_prompts.shown[0], m_texts->format(kStrConfirmText, subject, subject));
  EXPECT_EQ(m_prompts.shown[1], m_texts->text(kStrConsoleNotice));
  EXPECT_EQ(m_dialogs, 2);
}

}  // namespace
}  // namespace vg::uninst
