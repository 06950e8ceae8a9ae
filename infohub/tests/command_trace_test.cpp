// Tests of the command-result trace lines.
#include "infohub/command_trace.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/text.h"

namespace vg::infohub {
namespace {

// Checks the trace text built for a command's result by comparing whole lines. Words and TaskBlock
// lay out raw input blocks, which the table test passes to FormatCommandResult with a server name,
// a command code and a result. The returned UTF-16 line is converted to UTF-8 before the
// comparison, so spacing and number formats count too. A second test does the same for a log-on
// registration, whose block also holds a password.
std::vector<BYTE> Words(std::initializer_list<DWORD> words) {
  std::vector<BYTE> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.begin(), bytes.size());
  return bytes;
}

// Builds a 204-byte block: the UTF-16 name from offset 0, then one DWORD at 196 and one at 200.
// The zero fill ends the name, which must stay under 98 characters to keep clear of the first
// number.
std::vector<BYTE> TaskBlock(std::u16string_view name, DWORD at196, DWORD at200) {
  std::vector<BYTE> bytes(204, 0);
  std::memcpy(bytes.data(), name.data(), name.size() * 2);
  std::memcpy(bytes.data() + 196, &at196, 4);
  std::memcpy(bytes.data() + 200, &at200, 4);
  return bytes;
}

TEST(CommandTrace, Lines) {
  struct Case {
    const char* server;
    DWORD command;
    std::vector<BYTE> block;
    LONG result;
    std::string expected;
  };
  // Spacing is part of each expectation: the 0x5002 line has no space before its result. That case
  // also passes a 9 as second word, which must not show up. The 0x9005 case passes NS1 yet expects
  // empty brackets.
  const Case cases[] = {
      {nullptr, 0x7, {}, 0, "[] CMD_AGENT_LOCK [0]"},
      {"NS1", 0x2001, {}, -5, "[NS1] CMD_GET_REALTIME_SCAN [-5]"},
      {"NS1", 0x2023, Words({0xAB}), 0, "[NS1] CMD_PERFORM_SCAN_NOW Handle=000000AB [0]"},
      {"NS1", 0x6001, Words({0xAB}), 0, "[NS1] CMD_GET_FIRST_INFECTION_LOG Handle=0x000000AB [0]"},
      {nullptr, 0x9002, Words({3}), 0, "[] CMD_GET_TASK_LIST_NUMBERS Num=3 [0]"},
      {"NS1", 0x901C, TaskBlock(u"SCAN", 2, 0x40), 0,
       "[NS1] CMD_GET_TASK_ITEM_TYPE Name=SCAN Index=2 Mask=0x0040 [0]"},
      {"NS1", 0x9005, TaskBlock(u"SCAN", 0, 0), 0,
       "[] CMD_GET_TASK_APPLY_SERVER_LIST Name=SCAN [0]"},
      {"NS1", 0x5002, Words({1, 9, 1, 100, 40}), 0,
       "[NS1] CMD_GET_MANUAL_SCAN_STATUS Handle=0x00000001 bValid=1 Total=100 Scanned=40[0]"},
      {"NS1", 0xE007, {}, 5, "[NS1] CMD_PTWV_DO_UPDATE dwRet[5]"},
      {"NS1", 0x10009, {}, 0, "[NS1] CMD_DELETE_ALL_NOTALLOW_TOWRITE_FOLDER  [0]"},
      {nullptr, 0x11111001, Words({0x12}), 0, "[] CMD_OPEN_USER_INFO Handle=0x0012 [0]"},
      // Unknown commands name the code they were sent.
      {nullptr, 0x4, Words({0x7001}), 0x20120403,
       "CMD_UNKNOWN_COMMAND Command=00007001 [538051587]"},
      // A served code that the trace does not name gets the default line, not the unknown one.
      {"NS1", 0x202A, {}, 0, "[NS1] Command=0x0000202A [0]"},
      // Fields past the end of a short block read as zero.
      {"NS1", 0x201D, Words({0x10}), 0,
       "[NS1] CMD_READ_FROM_FIRST_DETECTABLE_VIRUS_INFOS "
       "Handle=00000010 Read=0 [0]"},
  };
  for (const Case& c : cases) {
    // An empty block goes in as a null pointer with size 0, so those cases also cover commands
    // without data.
    const std::u16string line =
        FormatCommandResult(c.server, c.command, c.block.empty() ? nullptr : c.block.data(),
                            static_cast<DWORD>(c.block.size()), c.result);
    EXPECT_EQ(platform::toUtf8(line), c.expected) << std::hex << c.command;
  }
}

// The log-on line shows the registration's computer name and never its password.
TEST(CommandTrace, LogOnLineLeavesThePasswordOut) {
  std::vector<BYTE> registration(336, 0);
  std::memcpy(registration.data(), "CONSOLE7", 8);
  const std::u16string password = u"hunter2";
  // The password is stored as UTF-16 at byte 76, so each character takes two bytes.
  std::memcpy(registration.data() + 76, password.data(), password.size() * 2);
  const std::string line =
      platform::toUtf8(FormatCommandResult(nullptr, 0xA, registration.data(), 336, 0x20120414));
  // Comparing the whole line means that any password text in it would fail the test.
  EXPECT_EQ(line, "[] CMD_LOGIN_AGENT CONSOLE7 [538051604]");
}

}  // namespace
}  // namespace vg::infohub
