// Tests of the update and rollback commands and of the remote-file commands through a recording
// relay, over the real update profile store, pending-update state and drive and search store.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "infohub/garbage_collector.h"
#include "infohub/tests/fake_data_manage.h"
#include "infohub/tests/recording_request.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/drives.h"
#include "platform/os/file_find.h"
#include "platform/os/system_info.h"
#include "protocol/is_commands.h"
#include "protocol/server_info_records.h"
#include "testing/host_root.h"

namespace vg::infohub {
namespace {

using namespace recording;
namespace cmd = protocol;

// A target of an update or rollback: the server record and the component bits.
std::vector<BYTE> UpdateTarget(const structServerName& server, WORD bits) {
  std::vector<BYTE> entry = Record(server);
  // The component bits follow the record low byte first whatever the host's own byte order, so 6
  // is appended as 06 00.
  entry.push_back(static_cast<BYTE>(bits));
  entry.push_back(static_cast<BYTE>(bits >> 8));
  return entry;
}

// The fixed 4321 is the console's port, and the update test looks for it again in the block
// relayed to the scan server. For update and rollback commands, count must equal the number of
// targets in the payload.
std::vector<BYTE> Plain(DWORD command, const std::vector<BYTE>& payload = {}, DWORD count = 0) {
  return testing::Package(command, payload, 4321, count);
}

// Reads a fixed-width narrow field. strnlen stops at the field's width, so a text that fills it
// without a terminator does not run into the next field. The offset is not checked, so a test must
// assert the reply's size first.
std::string TextAt(const std::vector<BYTE>& bytes, std::size_t offset, std::size_t size = 20) {
  const char* text = reinterpret_cast<const char*>(bytes.data() + offset);
  return std::string(text, ::strnlen(text, size));
}

// Copies the whole field before cutting it at the first null, so offset + chars * 2 must lie
// inside the bytes. The memcpy also allows offsets that are not aligned for char16_t. Without a
// null, find returns npos and the full width is kept.
std::u16string WideAt(const std::vector<BYTE>& bytes, std::size_t offset, std::size_t chars) {
  std::u16string text(chars, u'\0');
  std::memcpy(text.data(), bytes.data() + offset, chars * 2);
  return text.substr(0, text.find(u'\0'));
}

// The record carries the information server's type, which is enough to have commands handled here
// instead of relayed. The name need not be this computer's.
structServerName Self() {
  structServerName self = Target("ISHOST", kServerTypeInformationServer);
  return self;
}

// Member order matters: the temporary host root exists before the data manager that is built after
// it, and destruction runs in reverse, so the installation of m_dataMan ends while m_dataMan is
// still alive.
class UpdateAndFileCommandsTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works on a profile store
  // that did not initialise.
  void SetUp() override { ASSERT_TRUE(m_dataMan.Profiles().InitRegistryKey(false)); }

  // Every call goes through the same m_request, so its results, answer, registered flag and list
  // of sent blocks carry over from one command to the next within a test.
  Served Serve(const std::vector<BYTE>& package) { return m_request.Serve(package); }

  vg::testing::TempHostRoot m_root;
  testing::FakeDataManage m_dataMan;
  ScopedDataMan m_installed{m_dataMan};
  RecordingRequest m_request;
};

// ---- Updates and rollbacks

TEST_F(UpdateAndFileCommandsTest, UpdatesAndRollbacksGoToEachScanServerWithTheConsolesAddress) {
  // Relays to SCAN2 fail with 1722, while SCAN1 has no entry and succeeds. One request thus shows
  // both outcomes.
  m_request.results["SCAN2"] = 1722;
  for (DWORD command : {cmd::CMD_PTWV_DO_UPDATE, cmd::CMD_PTWV_ROLLBACK}) {
    SCOPED_TRACE(command);
    // The second command would otherwise find the first one's two blocks still in the list, and
    // the size check below would see four.
    m_request.sent.clear();
    const Served served = Serve(Plain(
        command, Join({UpdateTarget(Target("SCAN1"), 1), UpdateTarget(Target("SCAN2"), 6)}), 2));
    EXPECT_TRUE(m_request.m_bCloseAfterReply);
    // Each target is answered by 56 bytes: a 52-byte name and a 4-byte result. The header's own
    // Result stays 0 although one target failed, so a console has to read each entry.
    ASSERT_EQ(served.reply.size(), kHeader + 2 * 56);
    EXPECT_EQ(served.header().Result, 0u);
    EXPECT_EQ(served.header().Count, 2u);
    EXPECT_EQ(TextAt(served.reply, kHeader, 52), "SCAN1");
    EXPECT_EQ(served.WordAt(kHeader + 52), 0u);
    EXPECT_EQ(TextAt(served.reply, kHeader + 56, 52), "SCAN2");
    EXPECT_EQ(served.WordAt(kHeader + 56 + 52), 1722u);
    ASSERT_EQ(m_request.sent.size(), 2u);
    const DWORD code = command == cmd::CMD_PTWV_DO_UPDATE ? 0xA0008u : 0xA0009u;
    for (std::size_t i = 0; i < 2; ++i) {
      const Sent& sent = m_request.sent[i];
      EXPECT_EQ(sent.code, code);
      // The 40 bytes are the bits as a word at 0, the console's address as 16 wide characters at 2
      // to 33, and the port at 36, after two bytes of padding.
      ASSERT_EQ(sent.block.size(), 40u);
      EXPECT_EQ(sent.block[0], i == 0 ? 1 : 6);  // the target's own bits
      EXPECT_EQ(WideAt(sent.block, 2, 16), u"127.0.0.1");
      DWORD port = 0;
      std::memcpy(&port, sent.block.data() + 36, 4);
      EXPECT_EQ(port, 4321u);
    }
  }
  // Each started update counts until its server reports; the failed ones were counted back.
  EXPECT_EQ(m_dataMan.PatchWaveStore().RunningCount(), 2);
}

TEST_F(UpdateAndFileCommandsTest, TheInformationServersOwnProgramUpdateWaitsForTheExclusiveLock) {
  // The exclusive lock is held under another address than the requesting console's, and it stays
  // held through the rest of the test.
  ASSERT_EQ(m_dataMan.Console().LockAgent("10.0.0.9"), 0u);
  structServerName byName = Target(platform::computerName().valueOr("HOST"));
  const Served locked = Serve(Plain(cmd::CMD_PTWV_DO_UPDATE, UpdateTarget(Self(), 4), 1));
  // A refused target still gets its full entry. The refusal is in the entry's result word, and
  // Count remains 1.
  ASSERT_EQ(locked.reply.size(), kHeader + 56);
  EXPECT_EQ(locked.header().Count, 1u);
  EXPECT_EQ(locked.WordAt(kHeader + 52), err::kProductAgentLockRefused);
  // A refusal must leave no pending bit behind, or the update could still start later without the
  // lock.
  EXPECT_EQ(m_dataMan.PatchWaveStore().PendingBits(), 0);
  EXPECT_TRUE(m_request.sent.empty());

  // The pattern bit is not held back; the computer's own name is the information server too.
  // A scan-server update still running keeps the self-update pending.
  m_dataMan.PatchWaveStore().IncPTWVServerNum();
  // The same lock is in force here, but bit 1 passes where bit 4 was refused.
  const Served pattern = Serve(Plain(cmd::CMD_PTWV_DO_UPDATE, UpdateTarget(byName, 1), 1));
  ASSERT_EQ(pattern.reply.size(), kHeader + 56);
  EXPECT_EQ(pattern.WordAt(kHeader + 52), 0u);
  EXPECT_EQ(pattern.header().Result, 0u);
  // The request is accepted with 0 and only recorded: one running update is counted, so bit 1
  // stays pending instead of being used up at once.
  EXPECT_EQ(m_dataMan.PatchWaveStore().PendingBits(), 1);
  EXPECT_TRUE(m_request.sent.empty());
}

TEST_F(UpdateAndFileCommandsTest, UpdateRequestsThatCannotBeServedGetTheirErrors) {
  // Two targets announced, one given: the format error replaces the reply.
  const Served shortList =
      Serve(Plain(cmd::CMD_PTWV_DO_UPDATE, UpdateTarget(Target("SCAN1"), 1), 2));
  // No entry is returned even for the one target that was complete; the reply is cut back to its
  // header.
  EXPECT_EQ(shortList.reply.size(), kHeader);
  EXPECT_EQ(shortList.header().Result, err::kProductBadRequestFormat);
  EXPECT_EQ(Serve(Plain(0xE012)).header().Result, err::kProductUnrecognisedCommand);
  // The flag stays cleared for every later Serve in the test, so this case comes last.
  m_request.registered = false;
  EXPECT_EQ(Serve(Plain(cmd::CMD_PTWV_GET_SOURCE_INFO)).header().Result,
            err::kProductConsoleNotRegistered);
}

TEST_F(UpdateAndFileCommandsTest, ComponentVersionsComeFromEachServersInformation) {
  // Each branch but the last fallthrough also checks the buffer's size. A relay that asks with
  // another size gets nothing filled in, and the text checks below then fail.
  m_request.answer = [](const Sent& sent, BYTE* buffer, DWORD size) {
    if (sent.code == 0xA0006 && size == sizeof(protocol::ServerInfoRecord)) {
      auto* info = reinterpret_cast<protocol::ServerInfoRecord*>(buffer);
      std::strcpy(info->Ptn, "1234567");
      std::strcpy(info->Prog, "5.80.0.1200");
      std::strcpy(info->Eng, "9.800.1001");
    } else if (sent.code == 0xA0036 && size == 840) {
      // The offsets are those of 20-byte fields in the 840-byte answer, and they are not in reply
      // order: the reply wants 732, 772, 752, 712 at 0, 20, 40 and 60.
      const std::pair<std::size_t, const char*> texts[] = {{732, "cleanup-engine"},
                                                           {772, "cleanup-service"},
                                                           {752, "cleanup-pattern"},
                                                           {712, "spyware-pattern"}};
      for (const auto& [offset, text] : texts)
        std::strcpy(reinterpret_cast<char*>(buffer + offset), text);
    } else if (sent.code == 0xA000E && size == 320) {
      std::strcpy(reinterpret_cast<char*>(buffer), "2345678");
    }
  };
  const Served info = Serve(Plain(cmd::CMD_PTWV_PRODUCT_INFO, Record(Target("SCAN1"))));
  ASSERT_EQ(info.reply.size(), kHeader + 320);
  // The seven digits are split after the second and the fifth, so 1234567 becomes 12.345.67. The
  // program and engine texts pass unchanged.
  EXPECT_EQ(TextAt(info.reply, kHeader), "12.345.67");
  EXPECT_EQ(TextAt(info.reply, kHeader + 20), "5.80.0.1200");
  EXPECT_EQ(TextAt(info.reply, kHeader + 40), "9.800.1001");
  const Served own = Serve(Plain(cmd::CMD_PTWV_PRODUCT_INFO, Record(Self())));
  ASSERT_EQ(own.reply.size(), kHeader + 320);
  // For the information server itself the pattern field comes back empty, while the program
  // version is still filled in.
  EXPECT_EQ(TextAt(own.reply, kHeader), "");
  EXPECT_EQ(TextAt(own.reply, kHeader + 20), "5.80.0.1200");

  const Served extended = Serve(Plain(cmd::CMD_PTWV_PRODUCT_INFOEX, Record(Target("SCAN1"))));
  ASSERT_EQ(extended.reply.size(), kHeader + 80);
  EXPECT_EQ(TextAt(extended.reply, kHeader), "cleanup-engine");
  EXPECT_EQ(TextAt(extended.reply, kHeader + 20), "cleanup-service");
  EXPECT_EQ(TextAt(extended.reply, kHeader + 40), "cleanup-pattern");
  EXPECT_EQ(TextAt(extended.reply, kHeader + 60), "spyware-pattern");
  // Taken before the request for the own server, so that the comparison afterwards proves that it
  // caused no relay.
  const std::size_t relayed = m_request.sent.size();
  const Served ownExtended = Serve(Plain(cmd::CMD_PTWV_PRODUCT_INFOEX, Record(Self())));
  EXPECT_EQ(ownExtended.header().Result, 0u);
  // The expected header is copied from the reply itself, so this compares only the payload, which
  // must be exactly 80 zero bytes.
  EXPECT_EQ(ownExtended.reply,
            Join({std::vector<BYTE>(ownExtended.reply.begin(), ownExtended.reply.begin() + kHeader),
                  std::vector<BYTE>(80, 0)}));
  EXPECT_EQ(m_request.sent.size(), relayed);

  const Served rollback = Serve(Plain(cmd::CMD_PTWV_ROLLBACK_INFO, Record(Target("SCAN1"))));
  ASSERT_EQ(rollback.reply.size(), kHeader + 320);
  // Rollback information uses the same digit grouping: 2345678 becomes 23.456.78.
  EXPECT_EQ(TextAt(rollback.reply, kHeader), "23.456.78");
  // A failing server: its error, the record still appended.
  m_request.results["SCAN9"] = 1722;
  const Served failed = Serve(Plain(cmd::CMD_PTWV_PRODUCT_INFO, Record(Target("SCAN9"))));
  EXPECT_EQ(failed.header().Result, 1722u);
  // The size does not tell success from failure here; only the header's Result does.
  EXPECT_EQ(failed.reply.size(), kHeader + 320);
}

TEST_F(UpdateAndFileCommandsTest, TheUpdatePasswordTravelsAsCryptTextAndIsStoredDeciphered) {
  // The record is 2344 bytes, with the source address at 40 and the password at 1808. The zero
  // fill terminates both texts, which is why the memcpy below can leave out the null.
  std::vector<BYTE> profile(2344, 0);
  std::strcpy(reinterpret_cast<char*>(profile.data() + 40), "http://updates.example/set");
  WCHAR crypt[common::kWideCryptTextSize] = {};
  ASSERT_NE(common::EncryptStringW(u"proxy-secret", crypt), 0);
  // EncryptStringW yields wide text but the record's field is narrow, so it is converted before it
  // is copied in.
  const std::string cryptText = platform::toUtf8(std::u16string_view(crypt));
  std::memcpy(profile.data() + 1808, cryptText.data(), cryptText.size());
  EXPECT_EQ(Serve(Plain(cmd::CMD_PTWV_SET_SOURCE_INFO, profile)).header().Result, 0u);

  const Served stored = Serve(Plain(cmd::CMD_PTWV_GET_SOURCE_INFO));
  ASSERT_EQ(stored.reply.size(), kHeader + 2344);
  EXPECT_EQ(TextAt(stored.reply, kHeader + 40, 260), "http://updates.example/set");
  // The profile went in enciphered and reads back as plain text, which shows that it was
  // deciphered on the way into the store.
  EXPECT_EQ(TextAt(stored.reply, kHeader + 1808, 260), "proxy-secret");

  const Served sent = Serve(Plain(cmd::CMD_PTWV_GET_SERVER));
  ASSERT_EQ(sent.reply.size(), kHeader + 2344);
  const std::string field = TextAt(sent.reply, kHeader + 1808, 260);
  // This command enciphers the stored password again for its reply. The test deciphers the field
  // and compares the plain text, so it does not depend on the crypt text being the same as the one
  // sent in.
  EXPECT_TRUE(common::IsCryptString(field.c_str())) << field;
  WCHAR plain[common::kWidePlainSize] = {};
  ASSERT_NE(common::DecryptStringW(platform::toUtf16(field).c_str(), plain), 0);
  EXPECT_EQ(std::u16string(plain), u"proxy-secret");

  // A profile too short for its record.
  EXPECT_EQ(Serve(Plain(cmd::CMD_PTWV_SET_SOURCE_INFO, std::vector<BYTE>(100))).header().Result,
            err::kProductBadRequestFormat);
}

TEST_F(UpdateAndFileCommandsTest, ScheduleAndOptionsAreStoredAndTellTheSchedulerToRereadThem) {
  structScheduleSetting schedule{};
  schedule.Enable = 1;
  schedule.Frequency = 2;
  schedule.Hour = 3;
  schedule.Minute = 45;
  // The flag is global and could still be set from an earlier command, so it is cleared before the
  // write under test.
  g_updateScheduleChanged = false;
  EXPECT_EQ(Serve(Plain(cmd::CMD_PTWV_SET_DUPLICATE_TIME, Bytes(&schedule, sizeof(schedule))))
                .header()
                .Result,
            0u);
  // exchange reads and clears the flag in one step, so the option write further down has to set it
  // again by itself.
  EXPECT_TRUE(g_updateScheduleChanged.exchange(false));
  const Served readSchedule = Serve(Plain(cmd::CMD_PTWV_GET_DUPLICATE_TIME));
  ASSERT_EQ(readSchedule.reply.size(), kHeader + 20);
  structScheduleSetting back{};
  std::memcpy(&back, readSchedule.reply.data() + kHeader, sizeof(back));
  EXPECT_EQ(back.Hour, 3);
  EXPECT_EQ(back.Minute, 45);

  structPtWvOption option{2, 30, 1, 0};
  EXPECT_EQ(Serve(Plain(cmd::CMD_PTWV_SET_DUPLICATE_EXTRA_INFO, Bytes(&option, sizeof(option))))
                .header()
                .Result,
            0u);
  EXPECT_TRUE(g_updateScheduleChanged.exchange(false));
  const Served readOption = Serve(Plain(cmd::CMD_PTWV_GET_DUPLICATE_EXTRA_INFO));
  ASSERT_EQ(readOption.reply.size(), kHeader + 16);
  // The option record is four 4-byte values, so the 30 given as its second value is read back at
  // offset 4.
  EXPECT_EQ(readOption.WordAt(kHeader + 4), 30u);
  EXPECT_EQ(Serve(Plain(cmd::CMD_PTWV_DUPLICATE_CANCEL)).header().Result, 0u);
}

// ---- Remote files

std::vector<BYTE> SearchBlock(const std::u16string& pattern, std::size_t size = 596) {
  // The first 4 bytes are left for the search handle and the pattern starts after them. The zero
  // fill terminates it, provided it is shorter than the rest of the block. The EX commands use 608
  // bytes, with a wide handle at 600.
  std::vector<BYTE> block(size, 0);
  std::memcpy(block.data() + 4, pattern.data(), pattern.size() * 2);
  return block;
}

TEST_F(UpdateAndFileCommandsTest, RemoteFileCommandsRelayTheirBlocksAndReplyTheirParts) {
  // Answers by relay code: 2 drives, language 1041, drive entries filled with 0x5A, and a file
  // handle at 544. Other codes leave the buffer as it was sent.
  m_request.answer = [](const Sent& sent, BYTE* buffer, DWORD size) {
    if (sent.code == 0x2000E || sent.code == 0x20013) {
      const DWORD value = sent.code == 0x2000E ? 2 : 1041;
      std::memcpy(buffer, &value, 4);
    } else if (sent.code == 0x2000F) {
      std::memset(buffer, 0x5A, size);
    } else if (sent.code == 0x20014) {
      const std::uint64_t handle = 0x1122334455667788ull;
      std::memcpy(buffer + 544, &handle, 8);
    }
  };
  const Served count = Serve(Plain(cmd::CMD_GET_DRIVE_LIST_NUM, Record(Target("SCAN1"))));
  EXPECT_EQ(count.reply.size(), kHeader);
  // A single number is returned in the header's Count with no payload, and the language below is
  // answered the same way.
  EXPECT_EQ(count.header().Count, 2u);
  const Served list = Serve(Plain(cmd::CMD_GET_DRIVE_LIST, Record(Target("SCAN1"))));
  // Listing takes two relays: the first asks for the count, the second passes a buffer sized from
  // it, here 2 * 44 = 88 bytes.
  ASSERT_EQ(list.reply.size(), kHeader + 88);
  EXPECT_EQ(list.header().Count, 2u);
  EXPECT_EQ(m_request.sent.back().code, 0x2000Fu);
  EXPECT_EQ(m_request.sent.back().block.size(), 88u);
  const Served language = Serve(Plain(cmd::CMD_GET_SYSTEMDEFAULTLANGID, Record(Target("SCAN1"))));
  EXPECT_EQ(language.reply.size(), kHeader);
  EXPECT_EQ(language.header().Count, 1041u);

  std::vector<BYTE> open(552, 0);
  const Served created =
      Serve(Plain(cmd::CMD_CREATE_FILE_EX, Join({Record(Target("SCAN1")), open})));
  // Of the 552-byte block only the handle in its last 8 bytes, from 544, is returned. Its low half
  // comes first, so 0x55667788 stands before 0x11223344.
  ASSERT_EQ(created.reply.size(), kHeader + 8);
  EXPECT_EQ(created.WordAt(kHeader), 0x55667788u);
  EXPECT_EQ(created.WordAt(kHeader + 4), 0x11223344u);

  std::vector<BYTE> closeEx(608, 0);
  const std::uint64_t wide = 0xAABBCCDD00000007ull;
  // The block holds two different handles, 1 at the start and the wide one at 600, to show which
  // is used. Only the 8 wide bytes are relayed.
  std::memcpy(closeEx.data(), "\x01\x00\x00\x00", 4);
  std::memcpy(closeEx.data() + 600, &wide, 8);
  const Served closed =
      Serve(Plain(cmd::CMD_FIND_CLOSE_EX, Join({Record(Target("SCAN1")), closeEx})));
  EXPECT_EQ(closed.reply.size(), kHeader);
  EXPECT_EQ(m_request.sent.back().code, 0x2001Au);
  EXPECT_EQ(m_request.sent.back().block, Bytes(&wide, 8));

  // Relayed blocks keep their size; a failing relay still returns its block.
  struct Case {
    DWORD command;
    DWORD code;
    std::size_t block;
    std::size_t reply;
  };
  // The last two numbers are the bytes relayed and the payload bytes returned. Copy, move and
  // delete return the header alone, CMD_CREATE_FILE returns 4 of its 540 bytes, and the others
  // return the whole block.
  const Case cases[] = {
      {cmd::CMD_FIND_FIRST_FILE, 0x20008, 596, 596}, {cmd::CMD_CREATE_FILE, 0x20001, 540, 4},
      {cmd::CMD_READ_FILE, 0x20003, 4104, 4104},     {cmd::CMD_COPY_FILE, 0x20006, 1040, 0},
      {cmd::CMD_MOVE_LOCAL_FILE, 0x30048, 1040, 0},  {cmd::CMD_DELETE_LOCAL_FILE, 0x3004A, 520, 0},
      {cmd::CMD_REMOTE_COPY_FILE, 0x2000D, 1044, 0}, {cmd::CMD_WRITE_FILE_EX, 0x20017, 4112, 4112},
      {cmd::CMD_FIND_FIRST_DIR, 0x20010, 596, 596}};
  m_request.results["SCAN3"] = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const Served served =
        Serve(Plain(c.command, Join({Record(Target("SCAN3")), Pattern(c.block, 3)})));
    EXPECT_EQ(served.header().Result, 5u);
    EXPECT_EQ(served.reply.size(), kHeader + c.reply);
    EXPECT_EQ(m_request.sent.back().code, c.code);
    // The block must reach the relay byte for byte, without the server record that came before it
    // in the request.
    EXPECT_EQ(m_request.sent.back().block, Pattern(c.block, 3));
  }
}

TEST_F(UpdateAndFileCommandsTest, RemoteFileRequestsThatCannotBeServedGetTheirErrors) {
  // A scan server's drive count that no reply could hold.
  m_request.answer = [](const Sent& sent, BYTE* buffer, DWORD) {
    // At 44 bytes a drive this count needs about 94 billion bytes, which does not fit a 32-bit
    // size. An unchecked product would wrap to a small buffer.
    const DWORD many = 0x7FFFFFFF;
    if (sent.code == 0x2000E) std::memcpy(buffer, &many, 4);
  };
  const Served huge = Serve(Plain(cmd::CMD_GET_DRIVE_LIST, Record(Target("SCAN1"))));
  EXPECT_EQ(huge.reply.size(), kHeader);
  EXPECT_EQ(huge.header().Result, err::kProductOutOfMemory);
  // The last relay is still the count, so the request was refused before any list was asked for.
  EXPECT_EQ(m_request.sent.back().code, 0x2000Eu);
  // No drives: the header alone.
  m_request.answer = [](const Sent&, BYTE* buffer, DWORD) { std::memset(buffer, 0, 4); };
  const Served none = Serve(Plain(cmd::CMD_GET_DRIVE_LIST, Record(Target("SCAN1"))));
  EXPECT_EQ(none.reply.size(), kHeader);
  EXPECT_EQ(none.header().Result, 0u);
  EXPECT_EQ(none.header().Count, 0u);

  EXPECT_EQ(Serve(Plain(0xD01B, Record(Target("SCAN1")))).header().Result,
            err::kProductUnrecognisedCommand);
  const Served shortBlock =
      Serve(Plain(cmd::CMD_READ_FILE, Join({Record(Target("SCAN1")), std::vector<BYTE>(100)})));
  // CMD_READ_FILE needs a 4104-byte block after the record; with 100 bytes it is refused and no
  // partial block is returned.
  EXPECT_EQ(shortBlock.reply.size(), kHeader);
  EXPECT_EQ(shortBlock.header().Result, err::kProductBadRequestFormat);
  EXPECT_EQ(Serve(Plain(cmd::CMD_READ_FILE, std::vector<BYTE>(20))).header().Result,
            err::kProductBadRequestFormat);
  m_request.registered = false;
  EXPECT_EQ(Serve(Plain(cmd::CMD_GET_DRIVE_LIST_NUM, Record(Target("SCAN1")))).header().Result,
            err::kProductConsoleNotRegistered);
}

TEST_F(UpdateAndFileCommandsTest, TheInformationServersOwnDrivesAndFoldersAreListedHere) {
  // The number depends on the machine running the test, so the expected value comes from the
  // platform and is not fixed.
  const std::size_t drives = platform::logicalDrives().size();
  const Served count = Serve(Plain(cmd::CMD_GET_DRIVE_LIST_NUM, Record(Self())));
  EXPECT_EQ(count.header().Result, 0u);
  EXPECT_EQ(count.header().Count, drives);
  const Served list = Serve(Plain(cmd::CMD_GET_DRIVE_LIST, Record(Self())));
  ASSERT_EQ(list.reply.size(), kHeader + drives * 44);
  EXPECT_EQ(WideAt(list.reply, kHeader, 20), u"/");

  const std::filesystem::path folder = m_root.path() / "listed";
  std::filesystem::create_directories(folder / "sub");
  for (const char* name : {"a.txt", "b.txt"}) std::ofstream(folder / name) << name;
  const std::u16string pattern = platform::toUtf16((folder / "*").string());
  const Served first =
      Serve(Plain(cmd::CMD_FIND_FIRST_FILE_EX, Join({Record(Self()), SearchBlock(pattern, 608)})));
  ASSERT_EQ(first.header().Result, 0u);
  ASSERT_EQ(first.reply.size(), kHeader + 608);
  const DWORD handle = first.WordAt(kHeader);
  std::uint64_t wide = 0;
  std::memcpy(&wide, first.reply.data() + kHeader + 600, 8);
  // The same handle is given twice, in 4 bytes at the start and widened to 8 bytes at 600.
  EXPECT_EQ(wide, handle);
  // The find data starts after the 4-byte handle and its file name lies 44 bytes into it. A set is
  // used because the order of directory entries is not fixed.
  std::set<std::u16string> names{WideAt(first.reply, kHeader + 4 + 44, 260)};
  std::vector<BYTE> next(608, 0);
  // Only the narrow handle is filled in and the wide one at 600 stays 0. That is enough for
  // searches held here, unlike the relayed close, which sends the wide handle.
  std::memcpy(next.data(), &handle, 4);
  for (;;) {
    const Served more = Serve(Plain(cmd::CMD_FIND_NEXT_FILE_EX, Join({Record(Self()), next})));
    if (more.header().Result != 0) {
      // The loop may end only because the names ran out; another error stops it too but fails the
      // test.
      EXPECT_EQ(more.header().Result, err::kNoMoreFiles);
      break;
    }
    names.insert(WideAt(more.reply, kHeader + 4 + 44, 260));
    ASSERT_LT(names.size(), 10u);
  }
  EXPECT_EQ(names, (std::set<std::u16string>{u".", u"..", u"a.txt", u"b.txt", u"sub"}));
  // The first close releases the handle, so closing it again with the same block must report an
  // invalid handle.
  EXPECT_EQ(Serve(Plain(cmd::CMD_FIND_CLOSE_EX, Join({Record(Self()), next}))).header().Result, 0u);
  EXPECT_EQ(Serve(Plain(cmd::CMD_FIND_CLOSE_EX, Join({Record(Self()), next}))).header().Result,
            err::kInvalidHandle);

  // Folders only: the files are skipped.
  const Served dir = Serve(
      Plain(cmd::CMD_FIND_FIRST_DIR,
            Join({Record(Self()), SearchBlock(platform::toUtf16((folder / "s*").string()))})));
  EXPECT_EQ(dir.header().Result, 0u);
  EXPECT_EQ(WideAt(dir.reply, kHeader + 4 + 44, 260), u"sub");
  std::vector<BYTE> close(596, 0);
  // The handle is carried over from the search reply, so this search is closed as well and none
  // stays open at the end of the test.
  std::memcpy(close.data(), dir.reply.data() + kHeader, 4);
  EXPECT_EQ(Serve(Plain(cmd::CMD_FIND_CLOSE, Join({Record(Self()), close}))).header().Result, 0u);
  // Checked last so that it covers every command above: none for the information server itself
  // went through the relay.
  EXPECT_TRUE(m_request.sent.empty());
}

}  // namespace
}  // namespace vg::infohub
