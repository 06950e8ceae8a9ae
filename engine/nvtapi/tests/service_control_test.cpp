// Driver service control without the service manager: version texts, the debugger output, the
// instance markers.
#include <gtest/gtest.h>

#include "engine/nvtapi/nvtapi.h"
#include "platform/core/error.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace vg::engine::nvtapi {
namespace {

TEST(DriverVersionText, FourDottedNumbers) {
  struct Case {
    std::u16string text;
    DWORD error;
    DriverVersion version;
  };
  const std::vector<Case> cases = {
      {u"1.2.3.4", 0, {1, 2, 3, 4}},
      {u"10.0.19041.1", 0, {10, 0, 19041, 1}},
      {u"1.2.3.4.5", 0, {1, 2, 3, 4}},
      {u"1.2b.3.4x", 0, {1, 2, 3, 4}},
      {u"1.2.3", err::kInvalidData, {}},
      {u"1.2.3.", err::kInvalidData, {}},
      {u"1..2.3", err::kInvalidData, {}},
      {u"", err::kInvalidData, {}},
  };
  for (const auto& c : cases) {
    DriverVersion version;
    EXPECT_EQ(ParseDriverVersionText(c.text, &version), c.error) << platform::toUtf8(c.text);
    if (c.error == 0) {
      EXPECT_EQ(version.major, c.version.major);
      EXPECT_EQ(version.minor, c.version.minor);
      EXPECT_EQ(version.third, c.version.third);
      EXPECT_EQ(version.fourth, c.version.fourth);
    }
  }
}

TEST(VersionText, CopiesTheTextAndItsDigitsAsANumber) {
  VersionText record;
  ParseVersionText(u"1.2.3.4", true, &record);
  EXPECT_EQ(std::u16string(record.text), u"1.2.3.4");
  EXPECT_EQ(record.number, 1234u);
  ParseVersionText(u"5.6", false, &record);
  EXPECT_EQ(record.number, 0u);
  const std::u16string longText(40, u'7');
  ParseVersionText(longText.c_str(), true, &record);
  EXPECT_EQ(std::u16string(record.text), std::u16string(31, u'7'));
  EXPECT_EQ(record.number, 0xFFFFFFFFu);  // fifteen digits do not fit: the largest number
}

TEST(DebugPrint, FormatsTypedAndCutsAt4096Characters) {
  std::vector<std::u16string> seen;
  setDebugOutputObserver([&](std::u16string_view text) { seen.emplace_back(text); });
  setLastError(1234);
  EXPECT_EQ(DebugPrint(u"OpenService failed!  Error = %d \n", 1060), 35);
  EXPECT_EQ(lastError(), 1234u);
  // A caller's format that asks for more than it gives reads nothing it was not given.
  DebugPrint(u"%s %d %s\n", u"only one");
  const std::u16string huge(5000, u'x');
  EXPECT_EQ(DebugPrint(u"%s", huge), 4095);
  setDebugOutputObserver({});
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], u"OpenService failed!  Error = 1060 \n");
  EXPECT_NE(seen[1].find(u"only one"), std::u16string::npos);
  EXPECT_EQ(seen[2].size(), 4095u);
  EXPECT_TRUE(seen[2].ends_with(u"xxx...\n"));
}

TEST(InstanceMarkers, SixteenAtMostAndADeadOwnerHoldsNone) {
  testing::TempHostRoot root;
  EXPECT_TRUE(NoInstanceRunning(kDriverServiceName));
  std::vector<InstanceMarker> markers(kInstanceMarkers);
  for (auto& marker : markers) ASSERT_TRUE(CreateInstanceMailslot(kDriverServiceName, marker));
  EXPECT_TRUE(CreateInstanceMailslot(kDriverServiceName, markers[0]));  // already held
  InstanceMarker seventeenth;
  EXPECT_FALSE(CreateInstanceMailslot(kDriverServiceName, seventeenth));
  EXPECT_FALSE(seventeenth.valid());
  EXPECT_TRUE(NoInstanceRunning(u"othersvc"));
  for (auto& marker : markers) EXPECT_TRUE(CloseHandleRef(marker));
  EXPECT_TRUE(NoInstanceRunning(kDriverServiceName));

  // A marker of another process counts while it lives, and no longer once it was killed.
  testing::ChildProgram child("vg_nvtapi_marker_child", {});
  ASSERT_TRUE(child.waitFor([] { return !NoInstanceRunning(kDriverServiceName); }));
  // Killed: nothing of it closes the marker.
  EXPECT_TRUE(child.process().terminate(9));
  (void)child.process().wait(60000);
  EXPECT_TRUE(NoInstanceRunning(kDriverServiceName));
  InstanceMarker again;
  EXPECT_TRUE(CreateInstanceMailslot(kDriverServiceName, again));
}

}  // namespace
}  // namespace vg::engine::nvtapi
