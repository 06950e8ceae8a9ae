// The entity command handlers over a store fixture and a scripted information server: each
// command's tracking-ID log by target, the deployments' duplication (result 6, a failure after a
// success, the download URL put back or not), and the requested delay on the process clock.
#include "mgmt/agent2/prodlib/entity_commands.h"

#include <cstring>
#include <future>
#include <optional>

#include "common/home_key_path.h"
#include "mgmt/agent/entproduct/command_exports.h"
#include "mgmt/agent/entproduct/domain_server.h"
#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent/entproduct/tests/scripted_peer.h"
#include "mgmt/agent/entproduct/tree_guard.h"
#include "mgmt/agent2/prodlib/command_processor.h"
#include "mgmt/agent2/prodlib/command_sender.h"
#include "mgmt/agent2/prodlib/entity_registration.h"
#include "mgmt/agent2/prodlib/prodlib_frame.h"
#include "mgmt/agent2/prodlib/tests/sdk_fixture.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "protocol/is_commands.h"

namespace vg::prodlib {
namespace {

using entproduct::testing::ScriptedPeer;
using testing::numberOf;
using testing::textOf;

constexpr char16_t kOwnGuid[] = u"11111111-2222-4333-8444-555555555555";
constexpr char16_t kNoSuchGuid[] = u"99999999-2222-4333-8444-555555555555";
constexpr char16_t kDomainGuid[] = u"DDDDDDDD-2222-4333-8444-555555555555";
// The source's URL and the command's URL differ, so the checks can tell which of them a request
// carries.
constexpr const char* kOldUrl = "http://old.example/update/";
constexpr const char* kPackageUrl = "http://127.0.0.1:8123/set/";

// The tracking-ID logs the SDK was given, in order.
std::vector<agent2::ItemList> trackLogs(const std::vector<agent2::ItemList>& sent) {
  // A log is known by 1503 in item 11; other messages are dropped and the order is kept.
  std::vector<agent2::ItemList> logs;
  for (const auto& items : sent)
    if (numberOf(items, 11) == 1503) logs.push_back(items);
  return logs;
}

// The command is the four bytes at offset 4 of the request. They are copied out because a string's
// bytes need not be aligned for a 32-bit read; the request must have at least eight.
std::uint32_t commandOf(const std::string& request) {
  std::uint32_t command = 0;
  std::memcpy(&command, request.data() + 4, sizeof command);
  return command;
}

// `offset` counts from the body, which starts after 28 bytes of header: offset 3132 reads bytes
// 3160 to 3163. The caller checks the request's size first.
std::uint32_t wordAt(const std::string& request, std::size_t offset) {
  std::uint32_t word = 0;
  std::memcpy(&word, request.data() + 28 + offset, sizeof word);
  return word;
}

class EntityCommandsTest : public testing::SdkFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SdkFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(
        makeHome(platform::toUtf8(common::kHomeKeyPath) + "\\InformationServer"));
    // Opens the sender's gate; with false here the deployments would fail before reaching the
    // peer.
    m_state.set(true);
    // The tree gets a factory for its senders, and those connect to the scripted peer's port, not
    // to the 5005 given here.
    m_tree = std::make_unique<ProdLibInfoServer>("127.0.0.1", 5005, [this] { return sender(); });
    m_tree->SetEntityGuid(platform::toUtf8(kOwnGuid).c_str());
    // The handlers find the tree and their senders through these shared hooks. Both capture the
    // fixture, so they must not outlive it.
    entityCommandPeers().tree = [this] { return m_tree.get(); };
    entityCommandPeers().senders = [this] { return sender(); };
    createDuplicationLock();
  }
  void TearDown() override {
    // Reset first, while the fixture's members still exist; a hook left in place would lead a
    // later command to a destroyed tree.
    entityCommandPeers() = EntityCommandPeers{};
    SdkFixture::TearDown();
  }
  // A new sender for each call, but all of them look at the same m_state, so changing it affects
  // the tree's requests and the handlers' alike.
  std::unique_ptr<entproduct::CCommandSender> sender() {
    return std::make_unique<ProdLibCommandSender>(m_peer.port(), m_state);
  }

  // Without a delay item 1002 is left out, not sent as zero. The URL in item 1003 is always
  // present, though only the deployments are checked for using it.
  EnHandle command(const char16_t* guid, std::optional<std::int16_t> delay = std::nullopt,
                   const std::string& url = kPackageUrl) {
    const EnHandle message = newMessage();
    EXPECT_EQ(m_api.msgPushWString(message, 1001, guid), 0);
    EXPECT_EQ(m_api.msgPushWString(message, 12, u"T-1"), 0);
    if (delay) {
      EXPECT_EQ(m_api.msgPushInt16(message, 1002, *delay), 0);
    }
    EXPECT_EQ(m_api.msgPushWString(message, 1003, platform::toUtf16(url).c_str()), 0);
    EXPECT_EQ(m_api.msgPushWString(message, 1005, u"param"), 0);
    return message;
  }
  static void clearSent() {
    std::lock_guard lock(testing::sentLock());
    testing::sentMessages().clear();
  }
  // The information server's answers to one duplication: its source, the extra information
  // and the duplication's result (the source put back when `restores`).
  void scriptDuplication(std::uint32_t result, bool restores) {
    // Zero-filled to the block's full size with the URL at its start, so the bytes after the URL
    // end it as a string.
    std::string source(entproduct::kSourceInfoSize, '\0');
    std::memcpy(source.data(), kOldUrl, std::strlen(kOldUrl));
    m_peer.reply(ScriptedPeer::package(protocol::CMD_PTWV_GET_SERVER, 0, 1, source));
    std::string extra(16, '\0');
    extra[8] = 0x10;
    m_peer.reply(ScriptedPeer::package(protocol::CMD_PTWV_GET_DUPLICATE_EXTRA_INFO, 0, 1, extra));
    m_peer.reply(
        ScriptedPeer::package(protocol::CMD_PTWV_DUPLICATE, result, 1, std::string(300, '\0')));
    // Scripted only when the put-back is expected, so that answers and requests match one for one.
    if (restores) m_peer.reply(ScriptedPeer::package(protocol::CMD_PTWV_SET_SOURCE_INFO, 0, 1, ""));
  }
  // The peer's list grows through the whole test, so `from` is the number of requests already
  // there when a case begins.
  std::vector<std::uint32_t> requestCommands(std::size_t from = 0) {
    std::vector<std::uint32_t> commands;
    const auto requests = m_peer.requests();
    for (std::size_t i = from; i < requests.size(); ++i) commands.push_back(commandOf(requests[i]));
    return commands;
  }
  // No value removes the registry entry, which the cases treat as a setting distinct from 0 and 1.
  // The deletion's result is ignored because the entry may not exist yet.
  static void setChangeDownloadUrl(std::optional<DWORD> value) {
    auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine, kAgentProductKey);
    // Ends only this helper when it fails, which is why the caller wraps it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(key);
    if (value) {
      ASSERT_TRUE(key->key.setDword(std::string_view("ChangeDownloadURL"), *value));
    } else {
      (void)key->key.deleteValue(std::string_view("ChangeDownloadURL"));
    }
  }

  // Members are destroyed in reverse order: the tree goes first, while the peer and the state that
  // its sender factory uses are still alive.
  entproduct::ServiceRunState m_state;
  ScriptedPeer m_peer;
  std::unique_ptr<ProdLibInfoServer> m_tree;
};

TEST_F(EntityCommandsTest, EachCommandReportsItsOutcomeByTarget) {
  const std::u16string requested = kTextRequested;
  const std::u16string notFound = kTextEntityNotFound;
  const std::u16string finish = kTextFinish;
  struct Case {
    int id;
    const char16_t* target;
    int result;  // 2058
    std::u16string text;
    int field2062;
    std::uint32_t category;
    int platform;  // 2056: 4 with the product's facts, else 0
  };
  // Scan and realtime commands look up their target, so an unknown GUID gives result 2 and the
  // not-found text. The beacon commands and 1009 to 1015 give 1 and the finish text for a GUID
  // that no entity bears. Item 2056 follows the kind of command, not its outcome: it is 4 for a
  // scan command even when the target is not found.
  const Case cases[] = {
      {1001, kOwnGuid, 1, requested, 10, kCategoryScanNow, 4},
      {1001, kNoSuchGuid, 2, notFound, 10, kCategoryScanNow, 4},
      {1003, kOwnGuid, 1, requested, 0, kCategoryStopScanNow, 4},
      {1003, kNoSuchGuid, 2, notFound, 0, kCategoryStopScanNow, 4},
      {1005, kOwnGuid, 1, requested, 0, kCategoryStartRealtime, 4},
      {1007, kOwnGuid, 1, requested, 0, kCategoryStopRealtime, 4},
      {1007, kNoSuchGuid, 2, notFound, 0, kCategoryStopRealtime, 4},
      // The beacon reports success whether or not an entity bears the GUID.
      {2111, kOwnGuid, 1, finish, 10, kCategoryOther, 0},
      {2111, kNoSuchGuid, 1, finish, 10, kCategoryOther, 0},
      {2113, kNoSuchGuid, 1, finish, 10, kCategoryOther, 0},
      {1009, kNoSuchGuid, 1, finish, 10, kCategoryOther, 0},
      {1011, kNoSuchGuid, 1, finish, 10, kCategoryOther, 0},
      {1013, kNoSuchGuid, 1, finish, 10, kCategoryOther, 0},
      {1015, kNoSuchGuid, 1, finish, 10, kCategoryOther, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    clearSent();
    // The return value is the same for a target found and one not found; the outcome is told by
    // the log alone.
    EXPECT_EQ(CmdHandlerEntry(c.id, command(c.target), 0), agent2::kCommandHandled);
    const auto logs = trackLogs(sent());
    ASSERT_EQ(logs.size(), 1u);
    const auto& log = logs[0];
    EXPECT_EQ(numberOf(log, 2058), c.result);
    // Item 2066 goes with the result: 110 for 1, 990 for 2.
    EXPECT_EQ(numberOf(log, 2066), c.result == 1 ? 110 : 990);
    EXPECT_EQ(textOf(log, 2064), c.text);
    EXPECT_EQ(numberOf(log, 2059), kClassOther);
    EXPECT_EQ(numberOf(log, 2062), c.field2062);
    EXPECT_EQ(numberOf(log, 2063), c.category);
    EXPECT_EQ(numberOf(log, 2056), c.platform);
    EXPECT_EQ(numberOf(log, 2065), c.id);
    // The log names the GUID the command asked for, even when the tree has no such entity.
    EXPECT_EQ(textOf(log, 1001), c.target);
    EXPECT_EQ(textOf(log, 2055), u"T-1");
    EXPECT_EQ(textOf(log, 1005), u"param");
    // Empty for these commands, whereas the deployments put "command tracking" here.
    EXPECT_EQ(textOf(log, 2061), u"");
  }
  // Nothing went to the information server: the product entity answers these itself.
  EXPECT_TRUE(m_peer.requests().empty());
  // A null message returns at once with nothing sent.
  clearSent();
  EXPECT_EQ(CmdHandlerEntry(1001, 0, 0), agent2::kCommandHandled);
  EXPECT_TRUE(sent().empty());
}

TEST_F(EntityCommandsTest, DeploymentsGoAheadOnlyAfterTheirOwnDuplication) {
  using protocol::CMD_PTWV_DO_UPDATE;
  using protocol::CMD_PTWV_DUPLICATE;
  using protocol::CMD_PTWV_GET_DUPLICATE_EXTRA_INFO;
  using protocol::CMD_PTWV_GET_SERVER;
  using protocol::CMD_PTWV_SET_SOURCE_INFO;
  // The opening requests of a deployment, in this order: the source as it stands, the extra
  // information, then the duplication itself.
  const std::vector<std::uint32_t> duplication = {
      CMD_PTWV_GET_SERVER, CMD_PTWV_GET_DUPLICATE_EXTRA_INFO, CMD_PTWV_DUPLICATE};
  // Takes the list by value, so appending a case's further requests does not change `duplication`.
  const auto with = [](std::vector<std::uint32_t> list, std::vector<std::uint32_t> more) {
    list.insert(list.end(), more.begin(), more.end());
    return list;
  };
  const std::string updated(56, '\0');
  struct Case {
    const char* what;
    int id;
    std::optional<DWORD> changeDownloadUrl;
    std::uint32_t duplicated;                   // the duplication's result
    std::optional<std::uint32_t> updateResult;  // the program update's, when it is asked for
    std::vector<std::uint32_t> requests;
    int result;
    std::u16string text;
    int commandClass;
    std::uint32_t patternMask, engineMask;
  };
  // Only the program deployment (1105) asks for an update afterwards; the pattern, engine and rule
  // rows end with the duplication or the put-back. Result 6 lets the update go ahead, while result
  // 5 stops the command after three requests. The failing row follows two successes, so an outcome
  // remembered from an earlier duplication would show up as a wrong success.
  const Case cases[] = {
      {"nothing to duplicate (6) counts as done", 1105, std::nullopt, 6, 0,
       with(duplication, {CMD_PTWV_DO_UPDATE}), 1, kTextRequested, kClassProgramDeployment, 0, 0},
      {"the download URL is put back", 1101, 0, 0, std::nullopt,
       with(duplication, {CMD_PTWV_SET_SOURCE_INFO}), 1, kTextRequested, kClassPatternDeployment,
       0x20000C04, 0},
      {"a failure after a success: the entity is not called", 1105, 1, 5, std::nullopt, duplication,
       2, kTextDuplicationFailed, kClassProgramDeployment, 0, 0},
      {"the entity's own failure", 1105, std::nullopt, 0, 5,
       with(duplication, {CMD_PTWV_DO_UPDATE}), 2, kTextNotRequested, kClassProgramDeployment, 0,
       0},
      {"an engine", 1103, std::nullopt, 0, std::nullopt, duplication, 1, kTextRequested,
       kClassEngineDeployment, 0, 0x211800B0},
      {"a rule", 1107, std::nullopt, 0, std::nullopt, duplication, 1, kTextRequested,
       kClassPatternDeployment, 0x20000C04, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(setChangeDownloadUrl(c.changeDownloadUrl));
    // Only a stored 0 leads to the put-back; a value of 1 or no value at all does not.
    const bool restores = c.changeDownloadUrl && *c.changeDownloadUrl == 0;
    scriptDuplication(c.duplicated, restores);
    if (c.updateResult)
      m_peer.reply(ScriptedPeer::package(CMD_PTWV_DO_UPDATE, *c.updateResult, 1, updated));
    // Requests from here on belong to this case: `before + 2` is its duplication and `before + 3`,
    // when there is one, its put-back or update.
    const std::size_t before = m_peer.requests().size();
    clearSent();
    EXPECT_EQ(CmdHandlerEntry(c.id, command(kOwnGuid), 0), agent2::kCommandHandled);
    EXPECT_EQ(requestCommands(before), c.requests);
    const auto requests = m_peer.requests();
    ASSERT_GE(requests.size(), before + 3);
    // The duplicate request: the package URL over the source's own, the kind's masks.
    const std::string& duplicate = requests[before + 2];
    // Fatal on a mismatch, since the fixed offsets below reach more than 3,000 bytes into the
    // body.
    ASSERT_EQ(duplicate.size(), 28u + entproduct::kDuplicationRequestSize);
    // The source answered with kOldUrl at the start of its block; the request must have the
    // command's URL there, ended by a zero.
    EXPECT_STREQ(duplicate.c_str() + 28, kPackageUrl);
    EXPECT_EQ(wordAt(duplicate, 3132), 470u);
    EXPECT_EQ(wordAt(duplicate, 3148), 0x12u);
    // A pattern or a rule sets only the first mask, an engine only the second, and a program
    // neither.
    EXPECT_EQ(wordAt(duplicate, 3152), c.patternMask);
    EXPECT_EQ(wordAt(duplicate, 3156), c.engineMask);
    if (restores) {
      // The information server's own URL goes back as its source.
      EXPECT_STREQ(requests[before + 3].c_str() + 28, kOldUrl);
    }
    const auto logs = trackLogs(sent());
    // One log for the whole deployment, however many requests it took.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(numberOf(logs[0], 2058), c.result);
    EXPECT_EQ(textOf(logs[0], 2064), c.text);
    EXPECT_EQ(numberOf(logs[0], 2059), c.commandClass);
    EXPECT_EQ(numberOf(logs[0], 2063), kCategoryDeploy);
    EXPECT_EQ(numberOf(logs[0], 2065), c.id);
    EXPECT_EQ(textOf(logs[0], 2061), u"command tracking");
  }

  // With the information server's service stopped the duplication fails at the channel's gate
  // (the clock stands still, so the service state is not asked again).
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  m_state.set(false);
  const std::size_t before = m_peer.requests().size();
  clearSent();
  EXPECT_EQ(CmdHandlerEntry(1105, command(kOwnGuid), 0), agent2::kCommandHandled);
  m_state.set(true);
  const auto logs = trackLogs(sent());
  ASSERT_EQ(logs.size(), 1u);
  // The refusal by the channel is reported with the same text as a duplication that the server
  // itself answered with 5.
  EXPECT_EQ(textOf(logs[0], 2064), kTextDuplicationFailed);
  // The count is unchanged, so not even the first question about the source went out.
  EXPECT_EQ(m_peer.requests().size(), before);
}

TEST_F(EntityCommandsTest, TheDelayIsWaitedOnTheProcessClock) {
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  const EnHandle message = command(kOwnGuid, 5);
  // Read before the handler's thread starts, so its first look at the clock cannot be missed.
  const auto looks = clock.looks();
  // The handler blocks until its delay has passed, so it runs on a second thread while this one
  // moves the clock.
  auto handled = std::async(std::launch::async, [&] { return CmdHandlerEntry(1001, message, 0); });
  // The clock may move only after the handler has looked at it. Advanced earlier, the delay would
  // be counted from the later time and would not end at 5000 ms.
  ASSERT_TRUE(clock.waitForLooks(looks + 1, std::chrono::seconds(30)));
  clock.advance(std::chrono::milliseconds(4999));
  // Waits until the handler has looked again at 4999 ms. Without this the empty log might only
  // mean that its thread had not run yet.
  ASSERT_TRUE(clock.waitForLooks(clock.looks() + 1, std::chrono::seconds(30)));
  EXPECT_TRUE(trackLogs(sent()).empty()) << "carried out before its delay";
  // 4999 + 1 = 5000 ms: the command is due exactly at the end of its 5 s, not after it.
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(handled.get(), agent2::kCommandHandled);
  const auto logs = trackLogs(sent());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(numberOf(logs[0], 2058), 1);
}

// The sync thread changes the tree under its guard: the command's lookup of its target waits for
// the guard and sees the tree as the change left it; a guard not had within 10 s reports the
// command as not requested, with nothing looked up.
TEST_F(EntityCommandsTest, TheTargetIsLookedUpUnderTheTreeGuard) {
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  // The guard is shared by the process, so the test creates it only when it is not valid yet and
  // closes it only in that case.
  entproduct::EntityTreeGuard& guard = entproduct::entityTreeGuard();
  const bool made = !guard.valid();
  if (made) {
    ASSERT_TRUE(guard.create());
  }
  m_tree->AddDomain("Sales", std::make_unique<entproduct::DomainServer>("Sales", "127.0.0.1", 0,
                                                                        prodLibTreeRules()));
  // The tree owns the domain since the call above, so it is looked up again to be given its GUID.
  m_tree->LookupDomainByName("Sales")->SetEntityGuid(platform::toUtf8(kDomainGuid).c_str());

  // The domain leaves the tree while the sync thread holds the guard.
  ASSERT_TRUE(guard.WaitToWrite(1));
  std::uint64_t looks = clock.looks();
  const EnHandle first = command(kDomainGuid);
  auto handled = std::async(std::launch::async, [&] { return CmdHandlerEntry(1001, first, 0); });
  // The result is kept and checked without leaving the test: returning here would keep the guard
  // held while the future's destructor waits for the handler's thread.
  const bool waited = clock.waitForLooks(looks + 1, std::chrono::seconds(10));
  EXPECT_TRUE(waited) << "the lookup did not wait for the guard";
  // The domain is taken out before the guard is released, so the waiting lookup can only see the
  // tree without it. Ownership passes to `removed`, which puts the domain back for the second
  // half.
  std::unique_ptr<entproduct::DomainServer> removed = m_tree->RemoveDomain("Sales");
  guard.Release();
  EXPECT_EQ(handled.get(), agent2::kCommandHandled);
  auto logs = trackLogs(sent());
  ASSERT_EQ(logs.size(), 1u);
  // The command was sent while the domain was still in the tree; reporting it as not found proves
  // that the lookup happened after the change.
  EXPECT_EQ(numberOf(logs[0], 2058), 2);
  EXPECT_EQ(textOf(logs[0], 2064), kTextEntityNotFound);

  // Back in the tree, but the guard is held past the lookup's 10 s.
  m_tree->AddDomain("Sales", std::move(removed));
  clearSent();
  ASSERT_TRUE(guard.WaitToWrite(1));
  looks = clock.looks();
  const EnHandle second = command(kDomainGuid);
  handled = std::async(std::launch::async, [&] { return CmdHandlerEntry(1001, second, 0); });
  ASSERT_TRUE(clock.waitForLooks(looks + 1, std::chrono::seconds(10)));
  // The clock stands still otherwise, so this single step of exactly 10 s is what ends the
  // handler's wait.
  clock.advance(std::chrono::seconds(10));
  // The guard is released only after the command has finished, so the command must have given up
  // by itself.
  EXPECT_EQ(handled.get(), agent2::kCommandHandled);
  guard.Release();
  logs = trackLogs(sent());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(numberOf(logs[0], 2058), 2);
  // The domain is in the tree again, so the not-found text would be wrong here; this text tells a
  // lookup that never took place from one that found nothing.
  EXPECT_EQ(textOf(logs[0], 2064), kTextNotRequested);
  EXPECT_TRUE(m_peer.requests().empty());
  if (made) guard.close();
}

}  // namespace
}  // namespace vg::prodlib
