// Parts of the scan service that run without the service: the single filer's settings and the
// program's actions on a host where the service is not installed.
#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "testing/host_root.h"
#include "vglrsvc/app/vglr_svc_app.h"
#include "vglrsvc/service/filer_settings.h"

namespace vg::vglrsvc {
namespace {

platform::RegistryKey engineKey() {
  return platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                       u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\Engine")
      .value()
      .key;
}

TEST(SingleFilerSettings, NamedFilerMovesWithItsDataAndTheWordFilerStays) {
  testing::TempHostRoot root;
  const auto engine = engineKey();
  ASSERT_TRUE(engine.setString(u"Filer", u"Filer"));
  ASSERT_TRUE(engine.setDword(u"Data1", 7));
  ASSERT_TRUE(moveSingleFilerSettings(engine));
  EXPECT_TRUE(engine.value(u"Filer")) << "the word \"Filer\" is left alone";
  EXPECT_FALSE(engine.openSubkey(u"Filers"));

  ASSERT_TRUE(engine.setString(u"Filer", u"nas01"));
  const BYTE blob[] = {1, 2, 3};
  ASSERT_TRUE(engine.setBinary(u"Data2", blob));
  ASSERT_TRUE(moveSingleFilerSettings(engine));
  EXPECT_FALSE(engine.value(u"Filer"));
  EXPECT_FALSE(engine.value(u"Data1"));
  EXPECT_FALSE(engine.value(u"Data2"));
  auto filer = engine.openSubkey(u"Filers\\nas01");
  ASSERT_TRUE(filer);
  EXPECT_EQ(filer->dwordValue(u"Data1").value(), 7u);
  auto data2 = filer->value(u"Data2");
  ASSERT_TRUE(data2);
  EXPECT_EQ(data2->type, platform::kRegBinary);
  EXPECT_EQ(data2->data, std::vector<BYTE>(std::begin(blob), std::end(blob)));
  EXPECT_FALSE(filer->value(u"Data3")) << "a value that was not there is not made";
}

TEST(ScanServiceProgram, WithoutTheServiceStopFailsAndRemovalHasNothingToDo) {
  testing::TempHostRoot root;
  {
    VglrSvcApp app;
    EXPECT_EQ(app.stopService().code(), err::kServiceDoesNotExist);
    EXPECT_TRUE(app.uninstall());
    EXPECT_EQ(app.statusText(),
              "Current state: Not exist\nWin32 exit code: 0x000424 (1060)\n"
              "Service exit code: 00000000 (0)\nCheck point: 00000000 (0)\n"
              "Wait hint: 00000000 (0)\n");
    EXPECT_EQ(app.run({AppAction::Nothing, 0}), 0);
    EXPECT_EQ(app.run({AppAction::Stop, 0}), static_cast<int>(err::kServiceDoesNotExist));
  }
  EXPECT_TRUE(platform::shutdownServiceSupervisor());
}

}  // namespace
}  // namespace vg::vglrsvc
