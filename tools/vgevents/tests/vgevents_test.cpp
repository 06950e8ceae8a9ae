// vgevents: lists events written by another process, with their messages; argument errors.
#include "tools/vgevents/event_listing.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/eventlog/message_catalogue.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::tools {
namespace {

using testing::ProgramRun;

// Runs the vgevents program of the build and collects its standard output.
ProgramRun runVgEvents(const std::vector<std::string>& arguments) {
  return testing::runBuildProgram("vgevents", arguments);
}

TEST(VgEventsTest, ListsEventsWithTheirMessages) {
  // Comes first, so that the catalogue, the source and the events all belong to this temporary
  // root.
  testing::TempHostRoot root;
  const auto catalogue = root.path() / "messages.mc";
  // The unnamed stream is closed at the end of the statement, so the file is complete before it is
  // installed.
  std::ofstream(catalogue)
      << "MessageId=0xC0010065\nLanguage=English\nVirus %1 found.%nAction: %2\n.\n"
         "MessageId=21\nLanguage=English\ndeleted\n.\n";
  ASSERT_TRUE(platform::installEventSource(u"VglrLog", catalogue.string()).ok());
  auto source = platform::EventSource::registerSource(u"VglrLog");
  // "%%21" points to message 21 of the same catalogue: the Message line shows "deleted", while the
  // Strings line keeps the raw text.
  const std::u16string_view strings[] = {u"EICAR", u"%%21"};
  // Two parts after the head, so 8 + 4 * 2 = 16 bytes: 32, then 0x220 = 544.
  const std::vector<BYTE> sid = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};
  ASSERT_TRUE(source->report(platform::EventType::Error, 1, 0xC0010065, sid, strings).ok());
  auto other = platform::EventSource::registerSource(u"Other");
  const std::vector<BYTE> data = {0xAB, 0x01};
  // No catalogue is installed for this source; the listing must show its data bytes all the same.
  ASSERT_TRUE(other->report(platform::EventType::Warning, 7, 0x80070033, {}, {}, data).ok());

  const ProgramRun all = runVgEvents({});
  ASSERT_EQ(all.exitCode, 0) << all.out;
  EXPECT_NE(all.out.find("Record 1  "), std::string::npos) << all.out;
  // The expected text stops after "Computer " because the name depends on the host.
  EXPECT_NE(all.out.find("  Error  VglrLog\n"
                         "  Event ID 0xC0010065  Code 101  Category 1  Computer "),
            std::string::npos)
      << all.out;
  EXPECT_NE(all.out.find("  User S-1-5-32-544\n"
                         "  Strings: \"EICAR\" \"%%21\"\n"
                         "  Message: Virus EICAR found.\n"
                         "           Action: deleted\n"),
            std::string::npos)
      << all.out;
  EXPECT_NE(all.out.find("Warning  Other\n"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("  Data: ab 01\n"), std::string::npos) << all.out;

  const ProgramRun filtered = runVgEvents({"--source", "Other", "--after", "0", "--count", "5"});
  ASSERT_EQ(filtered.exitCode, 0);
  EXPECT_EQ(filtered.out.find("VglrLog"), std::string::npos) << filtered.out;
  EXPECT_NE(filtered.out.find("Record 2  "), std::string::npos) << filtered.out;
  // Two records were written, so none is numbered above 2 and the output is empty.
  EXPECT_EQ(runVgEvents({"--after", "2"}).out, "");
}

TEST(VgEventsTest, RejectsBadArguments) {
  testing::TempHostRoot root;
  std::ostringstream out;
  std::ostringstream errors;
  // In turn: no value, a value that is no number, a language above 0xFFFF, and an unknown option
  // that does have a value.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--count"},
                                                    {"--count", "x"},
                                                    {"--lang", "70000"},
                                                    {"--bogus", "1"}}) {
    EXPECT_EQ(runEventListing(arguments, out, errors), 2) << arguments[0];
  }
  // The hexadecimal form is accepted, and a root in which nothing was reported still lists with
  // exit code 0.
  EXPECT_EQ(runEventListing(std::vector<std::string>{"--count", "0x10"}, out, errors), 0);
}

TEST(VgEventsTest, ShowsSecurityIdentifiers) {
  EXPECT_EQ(sidText(std::vector<BYTE>{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}), "S-1-5-18");
  // The shortest valid form: a count of 0 and just the eight-byte head.
  EXPECT_EQ(sidText(std::vector<BYTE>{1, 0, 0, 0, 0, 0, 0, 1}), "S-1-1");
  // The count of 2 asks for 16 bytes but only 12 are there, so the bytes come back in hex.
  EXPECT_EQ(sidText(std::vector<BYTE>{1, 2, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}),
            "010200000000000512000000");
}

}  // namespace
}  // namespace vg::tools
