// The fields of the entity base's event-tracking logs.
#include "mgmt/agent/entproduct/ov_entity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/core/text.h"

namespace vg::entproduct {
namespace {

// Supplies a name longer than the log's field, to show how the base class uses an overridden
// GetEntityName. The capacity counts the terminator and must be at least 1: with 16, 15 characters
// are copied and the 16th is 0.
class NamedEntity : public OVEntity {
 public:
  void GetEntityName(char16_t* name, int capacity) override {
    const std::u16string text = u"A-VERY-LONG-SERVER-NAME";
    const auto count = std::min<std::size_t>(text.size(), static_cast<std::size_t>(capacity - 1));
    std::copy_n(text.begin(), count, name);
    name[count] = 0;
  }
};

// The component depends on command and event code together: the engine deployment gives 1 with
// 0x4000001 but 10 with 0x4000003. A description passed in is kept as it is; an empty one is
// replaced by the requested text on success and the not-requested text on failure, and stays empty
// for another status such as CTS_Pending.
TEST(OVEntityTest, ComponentAndDescriptionFollowTheCommandAndStatus) {
  const std::u16string requested = platform::toUtf16(kDescriptionRequested);
  const std::u16string notRequested = platform::toUtf16(kDescriptionNotRequested);
  struct Case {
    const char16_t* command;
    const char16_t* status;
    int eventCode;
    const char16_t* description;
    int component;
    std::u16string expected;
  } cases[] = {
      {u"EN_CMD_START_BLOCKING_NOW_REQUEST", kCommandSuccess, 0x4000010, u"", 10, requested},
      {u"MU_CMD_DEPLOY_PROGRAM_REQUEST", kCommandFailure, 0x4000001, u"", 10, notRequested},
      {u"MU_CMD_DEPLOY_AV_PATTERN_REQUEST", kCommandSuccess, 0x4000001, u"", 3, requested},
      {u"MU_CMD_DEPLOY_AV_ENGINE_REQUEST", kCommandFailure, 0x4000001, u"", 1, notRequested},
      {u"EN_CMD_STOP_REALTIME_SCAN_REQUEST", kCommandSuccess, 0x400000F, u"", 0, requested},
      {u"MU_CMD_DEPLOY_AV_ENGINE_REQUEST", kCommandSuccess, 0x4000003, u"", 10, requested},
      {u"EN_CMD_START_SCAN_NOW_REQUEST", kCommandFailure, 0x4000003, u"disk full", 10,
       u"disk full"},
      {u"EN_CMD_START_SCAN_NOW_REQUEST", u"CTS_Pending", 0x4000003, u"", 10, u""},
  };
  // One entity serves all cases, so a field carried over from an earlier call would show up as a
  // mismatch.
  NamedEntity entity;
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.command));
    const TrackingLogFields fields =
        entity.TrackingLog(u"T-1", c.command, c.status, c.eventCode, c.description, u"R", 7);
    EXPECT_EQ(fields.component, c.component);
    EXPECT_EQ(fields.description, c.expected);
    EXPECT_EQ(fields.trackingId, u"T-1");
    EXPECT_EQ(fields.reason, u"R");
    EXPECT_EQ(fields.reasonSource, 7);
    EXPECT_EQ(fields.platformCode, 4);
    EXPECT_EQ(fields.languageCode, 0x656E0348);
    EXPECT_EQ(fields.severity, 1);
    EXPECT_EQ(fields.computerName, u"A-VERY-LONG-SER");  // 16 characters with the terminator
    EXPECT_EQ(fields.productVersion, u"5.80     ");
    // Only the length is checked, which keeps the test independent of the clock.
    EXPECT_EQ(fields.generationTime.size(), 19u);
  }
}

TEST(OVEntityTest, KeepsTheGuidGivenOrEmpty) {
  OVEntity entity;
  EXPECT_EQ(entity.EntityGuid(), "");
  entity.SetEntityGuid("1A0B0C0D0E0F-11223344-5566-7788-0002");
  EXPECT_EQ(entity.EntityGuid(), "1A0B0C0D0E0F-11223344-5566-7788-0002");
  // A null GUID clears the stored one; it does not leave the old value in place.
  entity.SetEntityGuid(nullptr);
  EXPECT_EQ(entity.EntityGuid(), "");
  // Filled beforehand, so the terminator found at the front shows that the base class writes an
  // empty name.
  char16_t name[4] = u"abc";
  entity.GetEntityName(name, 4);
  EXPECT_EQ(name[0], 0);
}

// The registration writes the identity while the command, log and status threads read it: each
// read is a whole value (texts longer than a string's inline buffer, so that a read racing a
// write would touch freed memory under the sanitizers).
TEST(OVEntityTest, TheIdentityIsReadWholeWhileAnotherThreadRewritesIt) {
  const std::string guids[] = {"1A0B0C0D0E0F-11223344-5566-7788-0002",
                               "2B0B0C0D0E0F-11223344-5566-7788-0003"};
  const std::string certificates[] = {std::string(300, 'a'), std::string(200, 'b')};
  OVEntity entity;
  // Set before the writer starts, because a first read of an empty identity would be counted as
  // torn.
  entity.SetIdentity(guids[0], certificates[0]);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The last pass has i = 19999, which is odd, so the values left behind are those at index 1,
    // as checked after the join.
    for (int i = 0; i < 20000; ++i) entity.SetIdentity(guids[i % 2], certificates[i % 2]);
    done = true;
  });
  int torn = 0;
  while (!done) {
    // The two values are fetched by separate calls and a write may fall between them. Each is
    // therefore checked on its own, and a GUID from one pair beside a certificate from the other
    // is no error.
    const std::string guid = entity.EntityGuid();
    const std::string certificate = entity.EntityCertificate();
    if (guid != guids[0] && guid != guids[1]) ++torn;
    if (certificate != certificates[0] && certificate != certificates[1]) ++torn;
  }
  // The final values are read only after the join. The counter needs no atomic, as this thread
  // alone touches it.
  writer.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(entity.EntityGuid(), guids[1]);
  EXPECT_EQ(entity.EntityCertificate(), certificates[1]);
}

}  // namespace
}  // namespace vg::entproduct
