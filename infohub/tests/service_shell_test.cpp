// The program's verbs and the housekeeping schedules: pure rules, tested by table.
#include <gtest/gtest.h>

#include "infohub/agent_init_thread.h"
#include "infohub/garbage_collector.h"
#include "infohub/service_shell.h"

namespace vg::infohub {
namespace {

// The table fixes three rules: case does not matter, arguments that are no verb are skipped, and
// digits straight after -restart become the process id, 0 when there are none.
TEST(CommandLineTest, VerbsAnywhereInAnyCase) {
  struct Case {
    std::vector<std::string> arguments;
    InfoHubVerb verb;
    DWORD processId;
  };
  const Case cases[] = {
      {{}, InfoHubVerb::Service, 0},
      {{"-INSTALL"}, InfoHubVerb::Install, 0},
      {{"now", "-Remove"}, InfoHubVerb::Remove, 0},
      {{"-start"}, InfoHubVerb::Start, 0},
      {{"-stop"}, InfoHubVerb::Stop, 0},
      {{"-debug"}, InfoHubVerb::Debug, 0},
      // -restart holds -start: it is looked for first.
      {{"-restart1234"}, InfoHubVerb::Restart, 1234},
      {{"-RESTART"}, InfoHubVerb::Restart, 0},
      {{"-install", "-stop"}, InfoHubVerb::Install, 0},
      {{"--set-password"}, InfoHubVerb::SetPassword, 0},
      {{"unknown"}, InfoHubVerb::Nothing, 0},
  };
  for (const Case& c : cases) {
    const InfoHubCommand command = ParseInfoHubCommandLine(c.arguments);
    EXPECT_EQ(command.verb, c.verb) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(command.processId, c.processId) << ::testing::PrintToString(c.arguments);
  }
  // The letter after -crash becomes the code and the text behind the colon the address; -restart77
  // in front must not hide it.
  EXPECT_EQ(ParseInfoHubCommandLine({"-restart77", "-crashb:7f0012"}).crashText,
            "Code(b), Addr(7f0012)");
}

TEST(OwnAddressTest, TheFirstAddressThatIsNeitherLoopbackNorZero) {
  EXPECT_EQ(ChooseOwnAddress({"127.0.1.1", "0.0.0.0", "10.1.2.3", "10.9.9.9"}), "10.1.2.3");
  EXPECT_EQ(ChooseOwnAddress({"127.0.0.1", "0.1.2.3"}), "127.0.0.1");
  EXPECT_EQ(ChooseOwnAddress({}), "");
}

// Sets just the four fields that the schedule cases vary; the rest stay zero.
std::tm At(int weekday, int day, int hour, int minute) {
  std::tm time{};
  time.tm_wday = weekday;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  return time;
}

// By the cases below, frequency 0 is hourly, 1 daily, 2 weekly and 3 monthly. Fields that a
// frequency does not use are passed as 0.
structScheduleSetting Schedule(WORD frequency, WORD weekday, WORD day, WORD hour, WORD minute) {
  structScheduleSetting schedule{};
  schedule.Enable = 1;
  schedule.Frequency = frequency;
  schedule.WeekDay = weekday;
  schedule.Date = day;
  schedule.Hour = hour;
  schedule.Minute = minute;
  return schedule;
}

TEST(ScheduleTest, EachDueMinuteFiresOnce) {
  struct Step {
    std::tm now;
    bool due;
  };
  struct Case {
    const char* what;
    structScheduleSetting schedule;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"daily 02:30",
       Schedule(1, 0, 0, 2, 30),
       {{At(1, 5, 2, 29), false},
        {At(1, 5, 2, 30), true},
        {At(1, 5, 2, 30), false},  // the same minute again, 35 s later
        {At(1, 5, 2, 31), false},
        {At(2, 6, 2, 30), true}}},
      {"hourly at :15",
       Schedule(0, 0, 0, 0, 15),
       {{At(1, 5, 7, 15), true}, {At(1, 5, 7, 15), false}, {At(1, 5, 7, 16), false},
        {At(1, 5, 8, 15), true}}},
      {"weekly, Wednesday 09:00",
       Schedule(2, 3, 0, 9, 0),
       {{At(2, 5, 9, 0), false}, {At(3, 6, 9, 0), true}, {At(3, 6, 9, 0), false},
        {At(3, 13, 9, 0), false}}},  // the mark stays until another time of a matching day
      {"monthly on the 1st 00:00",
       Schedule(3, 0, 1, 0, 0),
       {{At(0, 2, 0, 0), false}, {At(0, 1, 0, 0), true}, {At(0, 1, 0, 1), false},
        {At(0, 1, 0, 0), true}}},
      {"unknown frequency", Schedule(4, 0, 0, 0, 0), {{At(0, 1, 0, 0), false}}},
  };
  for (const Case& c : cases) {
    // The mark belongs to one schedule and is carried from step to step: a due minute sets it,
    // which silences the same minute, and another minute clears it. In the monthly case 00:01 does
    // so, and the next 00:00 fires again.
    bool fired = false;
    int step = 0;
    for (const Step& s : c.steps)
      EXPECT_EQ(IsScheduleDue(c.schedule, fired, s.now), s.due) << c.what << ", step " << step++;
  }
}

}  // namespace
}  // namespace vg::infohub
