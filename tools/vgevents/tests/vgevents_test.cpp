// vgevents: lists events written by another process, with their messages; argument errors.
#include "tools/vgevents/event_listing.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/message_catalogue.h"
#include "testing/host_root.h"

extern char** environ;

namespace vg::tools {
namespace {

struct ProgramRun {
  int exitCode = -1;
  std::string output;
};

// Runs the vgevents program of the build and collects its standard output.
ProgramRun runVgEvents(const std::vector<std::string>& arguments) {
  const std::string program = (testing::buildBinDir() / "vgevents").string();
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  ProgramRun run;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(pipeFds[0], buffer, sizeof(buffer))) > 0)
    run.output.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    run.exitCode = WEXITSTATUS(status);
  return run;
}

TEST(VgEventsTest, ListsEventsWithTheirMessages) {
  testing::TempHostRoot root;
  const auto catalogue = root.path() / "messages.mc";
  std::ofstream(catalogue)
      << "MessageId=0xC0010065\nLanguage=English\nVirus %1 found.%nAction: %2\n.\n"
         "MessageId=21\nLanguage=English\ndeleted\n.\n";
  ASSERT_TRUE(platform::installEventSource(u"VglrLog", catalogue.string()).ok());
  auto source = platform::EventSource::registerSource(u"VglrLog");
  const std::u16string_view strings[] = {u"EICAR", u"%%21"};
  const std::vector<BYTE> sid = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};
  ASSERT_TRUE(source->report(platform::EventType::Error, 1, 0xC0010065, sid, strings).ok());
  auto other = platform::EventSource::registerSource(u"Other");
  const std::vector<BYTE> data = {0xAB, 0x01};
  ASSERT_TRUE(other->report(platform::EventType::Warning, 7, 0x80070033, {}, {}, data).ok());

  const ProgramRun all = runVgEvents({});
  ASSERT_EQ(all.exitCode, 0) << all.output;
  EXPECT_NE(all.output.find("Record 1  "), std::string::npos) << all.output;
  EXPECT_NE(all.output.find("  Error  VglrLog\n"
                            "  Event ID 0xC0010065  Code 101  Category 1  Computer "),
            std::string::npos)
      << all.output;
  EXPECT_NE(all.output.find("  User S-1-5-32-544\n"
                            "  Strings: \"EICAR\" \"%%21\"\n"
                            "  Message: Virus EICAR found.\n"
                            "           Action: deleted\n"),
            std::string::npos)
      << all.output;
  EXPECT_NE(all.output.find("Warning  Other\n"), std::string::npos) << all.output;
  EXPECT_NE(all.output.find("  Data: ab 01\n"), std::string::npos) << all.output;

  const ProgramRun filtered = runVgEvents({"--source", "Other", "--after", "0", "--count", "5"});
  ASSERT_EQ(filtered.exitCode, 0);
  EXPECT_EQ(filtered.output.find("VglrLog"), std::string::npos) << filtered.output;
  EXPECT_NE(filtered.output.find("Record 2  "), std::string::npos) << filtered.output;
  EXPECT_EQ(runVgEvents({"--after", "2"}).output, "");
}

TEST(VgEventsTest, RejectsBadArguments) {
  testing::TempHostRoot root;
  std::ostringstream out;
  std::ostringstream errors;
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--count"},
                                                    {"--count", "x"},
                                                    {"--lang", "70000"},
                                                    {"--bogus", "1"}}) {
    EXPECT_EQ(runEventListing(arguments, out, errors), 2) << arguments[0];
  }
  EXPECT_EQ(runEventListing(std::vector<std::string>{"--count", "0x10"}, out, errors), 0);
}

TEST(VgEventsTest, ShowsSecurityIdentifiers) {
  EXPECT_EQ(sidText(std::vector<BYTE>{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}), "S-1-5-18");
  EXPECT_EQ(sidText(std::vector<BYTE>{1, 0, 0, 0, 0, 0, 0, 1}), "S-1-1");
  EXPECT_EQ(sidText(std::vector<BYTE>{1, 2, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}),
            "010200000000000512000000");
}

}  // namespace
}  // namespace vg::tools
