// The data and file commands: the data request's placeholder reply, the data blob stored in the
// agent's folder (exact length, replaced by a new file, links not followed, the size bound) and
// the sample-file request answered only from the product's quarantine folder.
#include <fstream>
#include <sstream>

#include "common/home_key_path.h"
#include "mgmt/agent2/prodlib/command_processor.h"
#include "mgmt/agent2/prodlib/entity_commands.h"
#include "mgmt/agent2/prodlib/tests/sdk_fixture.h"
#include "platform/core/text.h"

namespace vg::prodlib {
namespace {

namespace fs = std::filesystem;
using testing::numberOf;
using testing::textOf;

constexpr char16_t kAgentGuid[] = u"0F0E0D0C-0B0A-4908-8706-050403020100";

// agentInfo is a free function without access to the fixture, so the agent's folder reaches it
// through this one shared string. SetUp fills it before the SDK table is put in use.
std::string& workingFolder() {
  static std::string folder;
  return folder;
}

// Answers the GUID and the working folder and refuses other items. `*size` is the capacity in
// bytes on entry and the bytes written on return; a refusal leaves both it and the buffer
// untouched.
int agentInfo(agent2::EnHandle, int item, void* buffer, std::uint32_t* size) {
  std::u16string text;
  if (item == agent2::kInfoAgentGuid)
    text = kAgentGuid;
  else if (item == agent2::kInfoWorkingFolder)
    text = platform::toUtf16(workingFolder());
  else
    return agent2::kEnInvalidParameter;
  // Two bytes for each UTF-16 unit and one more unit for the terminator: the 36-character GUID
  // needs 74.
  const std::uint32_t bytes = static_cast<std::uint32_t>((text.size() + 1) * 2);
  if (*size < bytes) return agent2::kEnInvalidParameter;
  std::memcpy(buffer, text.c_str(), bytes);
  *size = bytes;
  return 0;
}

// Binary mode and a stream copy keep zero bytes, which one of the blobs contains. A missing file
// reads as an empty text, so this function alone cannot tell it from an empty file.
std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DataCommandsTest : public testing::SdkFixture {
 protected:
  void SetUp() override {
    // A fatal failure inside the base's SetUp returns only from that function; the wrapper stops
    // this one as well.
    ASSERT_NO_FATAL_FAILURE(SdkFixture::SetUp());
    m_agentFolder = m_root.path() / "agent";
    fs::create_directories(m_agentFolder);
    workingFolder() = m_agentFolder.string() + "/";
    m_catching.agentGetInfo = &agentInfo;
    useSdk(m_catching, 0);
  }
  // An absent optional leaves its item out of the message altogether, which is a different case
  // from a zero id or an empty blob. Items 1005 and 1138 are put in so that a reply can be checked
  // for echoing them.
  EnHandle dataCommand(std::optional<std::int16_t> dataId,
                       std::optional<std::string> blob = std::nullopt) {
    const EnHandle message = newMessage();
    EXPECT_EQ(m_api.msgPushWString(message, 1001, u"ENTITY"), 0);
    EXPECT_EQ(m_api.msgPushWString(message, 12, u"T-7"), 0);
    if (dataId) {
      EXPECT_EQ(m_api.msgPushInt16(message, 1135, *dataId), 0);
    }
    if (blob) {
      EXPECT_EQ(
          m_api.msgPushByte(message, 1136, blob->data(), static_cast<std::uint32_t>(blob->size())),
          0);
    }
    EXPECT_EQ(m_api.msgPushWString(message, 1005, u"echo-1005"), 0);
    EXPECT_EQ(m_api.msgPushWString(message, 1138, u"echo-1138"), 0);
    return message;
  }
  // The list of sent messages is shared and guarded by a lock. Clearing it before a command makes
  // the counts and trackResult speak of that command alone.
  static void clearSent() {
    std::lock_guard lock(testing::sentLock());
    testing::sentMessages().clear();
  }
  // The tracking-ID log of the last command: its result (2058), or 0 when none was sent.
  static long long trackResult(int commandId) {
    // A log is recognised by 1503 in item 11 and by the command's id in item 2065, so a data
    // reply, which has 2106 in item 11, is passed over.
    long long result = 0;
    for (const auto& items : sent())
      if (numberOf(items, 11) == 1503 && numberOf(items, 2065) == commandId)
        result = numberOf(items, 2058);
    return result;
  }

  fs::path m_agentFolder;
};

TEST_F(DataCommandsTest, ADataRequestIsAnsweredWithThePlaceholder) {
  struct Case {
    std::optional<std::int16_t> dataId;
    bool replied;
  };
  // Only a positive id gets a reply. Zero, a missing id and a negative one get none, yet the
  // command still counts as handled and is logged with result 1.
  const Case cases[] = {{5, true}, {1, true}, {0, false}, {std::nullopt, false}, {-1, false}};
  for (const Case& c : cases) {
    // A missing id is traced as -999, because -1 is a case of its own.
    SCOPED_TRACE(c.dataId ? *c.dataId : -999);
    clearSent();
    EXPECT_EQ(CmdHandlerEntry(2105, dataCommand(c.dataId), 0), agent2::kCommandHandled);
    const auto messages = sent();
    std::vector<agent2::ItemList> replies;
    for (const auto& items : messages)
      if (numberOf(items, 11) == 2106) replies.push_back(items);
    ASSERT_EQ(replies.size(), c.replied ? 1u : 0u);
    if (c.replied) {
      const auto& reply = replies[0];
      // The reply names the agent's own GUID, not the "ENTITY" that the command carried in the
      // same item.
      EXPECT_EQ(textOf(reply, 1001), kAgentGuid);
      EXPECT_EQ(textOf(reply, 12), u"T-7");
      EXPECT_EQ(numberOf(reply, 1135), *c.dataId);
      const agent2::Item* data = testing::itemOf(reply, 1136);
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(data->type, agent2::kItemBytes);
      // Built from the whole payload, so a terminator sent along with the letters would fail the
      // comparison.
      EXPECT_EQ(std::string(data->value.begin(), data->value.end()), "abcdefghijklmonpqrstuvwxyz");
      EXPECT_EQ(textOf(reply, 1005), u"echo-1005");
      EXPECT_EQ(textOf(reply, 1138), u"echo-1138");
    }
    EXPECT_EQ(trackResult(2105), 1);
  }
}

TEST_F(DataCommandsTest, ADataBlobReplacesItsFileInTheAgentsFolder) {
  const fs::path config = m_agentFolder / "outConfig.ini";
  struct Case {
    std::optional<std::int16_t> dataId;
    std::optional<std::string> blob;
    const char* file;  // null: nothing written
    std::string expected;
  };
  // The length is given because a string made from the bare literal would end at the zero byte, as
  // "ab".
  const std::string withZero("ab\0cd", 5);
  // The rows share one folder and build on each other. Writing "xyz" over "0123456789" must not
  // leave "xyz3456789", and a command without a blob must empty the outBlob.ini that the rows
  // before it filled. Id 0 or no id goes to outBlob.ini, 1 to outConfig.ini, 2 and 7 to
  // outUIHandlerConfig.ini, and -1 writes nothing.
  const Case cases[] = {
      {1, std::string("0123456789"), "outConfig.ini", "0123456789"},
      {1, std::string("xyz"), "outConfig.ini", "xyz"},
      {1, withZero, "outConfig.ini", withZero},
      {0, std::string("blob"), "outBlob.ini", "blob"},
      {std::nullopt, std::string("no id"), "outBlob.ini", "no id"},
      {2, std::string("ui"), "outUIHandlerConfig.ini", "ui"},
      {7, std::string("ui7"), "outUIHandlerConfig.ini", "ui7"},
      {0, std::nullopt, "outBlob.ini", ""},
      {-1, std::string("nothing"), nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    clearSent();
    EXPECT_EQ(CmdHandlerEntry(2107, dataCommand(c.dataId, c.blob), 0), agent2::kCommandHandled);
    if (c.file != nullptr) {
      EXPECT_EQ(fileText(m_agentFolder / c.file), c.expected);
      // The size is asked separately because fileText gives the same empty text for an empty file
      // and a missing one.
      EXPECT_EQ(fs::file_size(m_agentFolder / c.file), c.expected.size());
    }
    EXPECT_EQ(trackResult(2107), 1);
  }
  // The third row was the last with id 1; the rows after it wrote to other names and left this
  // file alone.
  EXPECT_EQ(fileText(config), withZero);

  // A link standing at the file's name is replaced, never written through.
  const fs::path outside = m_root.path() / "outside.txt";
  std::ofstream(outside) << "keep";
  // A link cannot be created at a name already in use, so the file from the rows above goes first.
  fs::remove(config);
  fs::create_symlink(outside, config);
  EXPECT_EQ(CmdHandlerEntry(2107, dataCommand(1, std::string("new")), 0), agent2::kCommandHandled);
  EXPECT_EQ(fileText(outside), "keep");
  EXPECT_FALSE(fs::is_symlink(config));
  EXPECT_EQ(fileText(config), "new");

  // Over 1 MiB: the file stays as it was and the command is reported as failed.
  clearSent();
  EXPECT_EQ(CmdHandlerEntry(2107, dataCommand(1, std::string(kMaxDataBlobBytes + 1, 'x')), 0),
            agent2::kCommandHandled);
  EXPECT_EQ(fileText(config), "new");
  // The return value stays kCommandHandled; the failure shows only in the tracking-ID log, as
  // result 2.
  EXPECT_EQ(trackResult(2107), 2);
  // Exactly 1 MiB is stored.
  EXPECT_EQ(CmdHandlerEntry(2107, dataCommand(1, std::string(kMaxDataBlobBytes, 'y')), 0),
            agent2::kCommandHandled);
  EXPECT_EQ(fs::file_size(config), kMaxDataBlobBytes);

  // A folder that cannot be written: reported as failed, nothing left behind.
  fs::permissions(m_agentFolder, fs::perms::owner_read | fs::perms::owner_exec);
  // Asked while the folder is still read-only. Where the process may write regardless, the command
  // succeeds, so its failure is expected only when this is false.
  const bool writable = ::access(m_agentFolder.c_str(), W_OK) == 0;  // root writes anyway
  clearSent();
  EXPECT_EQ(CmdHandlerEntry(2107, dataCommand(1, std::string("denied")), 0),
            agent2::kCommandHandled);
  // Write permission comes back before the checks, since without it the files in the folder could
  // not be removed when the test's root is cleaned up.
  fs::permissions(m_agentFolder, fs::perms::owner_all);
  if (!writable) {
    EXPECT_EQ(trackResult(2107), 2);
  }

  // Only the command's files are in the folder: no new file was left beside them.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(m_agentFolder))
    names.push_back(entry.path().filename().string());
  // A directory is listed in no particular order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"outBlob.ini", "outConfig.ini", "outUIHandlerConfig.ini"}));
}

TEST_F(DataCommandsTest, ASampleIsAnsweredOnlyFromTheQuarantineFolder) {
  ASSERT_NO_FATAL_FAILURE(makeHome(platform::toUtf8(common::kHomeKeyPath) + "\\InformationServer"));
  // Only the path is formed here; the first case needs the folder to be absent.
  const fs::path quarantine = m_root.path() / "Virus";
  const fs::path sample = quarantine / kSampleFileName;
  const fs::path outside = m_root.path() / "secret.zip";
  std::ofstream(outside) << "secret";
  const auto request = [&](std::int16_t action, std::int16_t reason) {
    const EnHandle message = newMessage();
    EXPECT_EQ(m_api.msgPushInt16(message, 1062, action), 0);
    EXPECT_EQ(m_api.msgPushInt16(message, 1175, reason), 0);
    const EnHandle reply = newMessage();
    const int result = CmdHandlerEntry(2119, message, reply);
    return std::pair{result, testing::itemsOf(reply)};
  };
  // Keeps the order of the items, so comparing the result checks which items a reply has and how
  // they are arranged.
  const auto ids = [](const agent2::ItemList& list) {
    std::vector<std::uint32_t> found;
    for (const auto& item : list.items()) found.push_back(item.id);
    return found;
  };

  // `arrange` runs just before its request and changes what the earlier rows left on disk, so rows
  // cannot be reordered or dropped freely.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::int16_t action;
    std::int16_t reason;
    int result;
    std::vector<std::uint32_t> items;
  };
  // The reply to a successful request. It includes 9004, the only item of the -5500 replies, so
  // the presence of that item does not mark a failure; the result code does.
  const std::vector<std::uint32_t> sixTexts = {2122, 9001, 9003, 9005, 9006, 9004};
  const Case cases[] = {
      {"no quarantine folder", [] {}, 1, 0, -5500, {9004}},
      {"the sample present",
       [&] {
         fs::create_directories(quarantine);
         std::ofstream(sample) << "zip";
       },
       1, 0, 0, sixTexts},
      {"the sample a link to a file outside",
       [&] {
         fs::remove(sample);
         fs::create_symlink(outside, sample);
       },
       1,
       0,
       -5500,
       {9004}},
      {"the sample a folder",
       [&] {
         fs::remove(sample);
         fs::create_directory(sample);
       },
       1,
       0,
       -5500,
       {9004}},
      {"the quarantine folder a link",
       [&] {
         // The sample is a folder at this point, so the whole tree is removed. The folder behind
         // the new link holds a proper sample file, which leaves the link itself as the reason for
         // the refusal.
         fs::remove_all(quarantine);
         fs::create_directories(m_root.path() / "elsewhere");
         std::ofstream(m_root.path() / "elsewhere" / kSampleFileName) << "zip";
         fs::create_directory_symlink(m_root.path() / "elsewhere", quarantine);
       },
       1,
       0,
       -5500,
       {9004}},
      {"may be removed", [] {}, 0, 2, -5000, {9001}},
      {"an unknown action", [] {}, 7, 0, -1057, {9002}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    const auto [result, reply] = request(c.action, c.reason);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(ids(reply), c.items);
    if (c.result == 0) {
      EXPECT_EQ(textOf(reply, 2122), platform::toUtf16(sample.string()));
      // This text comes with a successful answer too, although the sample is present and its path
      // is in item 2122.
      EXPECT_EQ(textOf(reply, 9004), u"File is not existed.");
    }
  }
  // The request sends no tracking-ID log.
  EXPECT_TRUE(sent().empty());

  // The name check itself: one plain part only.
  fs::remove(quarantine);
  // The name was a link until the line before, which removed the link and not the folder it led
  // to. A real folder is needed now.
  fs::create_directories(quarantine);
  std::ofstream(quarantine / "a.zip") << "a";
  // The accepted name comes first, to show that the refusals below are due to the names and not to
  // the folder.
  EXPECT_TRUE(sampleFileIn(quarantine, "a.zip"));
  // "../secret.zip" leads to a file that exists, written at the start of the test, so it is
  // refused for its form and not for being absent. The backslash form is refused as well, though
  // on a POSIX system a backslash is an ordinary character in a name.
  for (const char* name : {"", ".", "..", "../secret.zip", "sub/a.zip", "..\\secret.zip"})
    EXPECT_FALSE(sampleFileIn(quarantine, name)) << name;
  EXPECT_FALSE(sampleFileIn(fs::path("Virus"), "a.zip")) << "a relative folder";
}

}  // namespace
}  // namespace vg::prodlib
