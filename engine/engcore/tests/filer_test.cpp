// The filer records and the calls forwarded to the filer module (a test stand-in loaded by path).
#include <fstream>
#include <sstream>

#include "engine/engcore/eng_filer.h"
#include "engine/engcore/tests/engine_fixture.h"
#include "platform/core/trace.h"
#include "platform/os/module.h"

namespace vg::engine::testing {
namespace {

// Drives the filer calls in two states, with the filer module absent and with a test module loaded
// by the fixture. The test module keeps the last call as text, which lastCall() reads back, so a
// test can compare what was passed on with what it handed in. Filer records and the notification
// setting are checked in the store under the Filers key as well. Loading has to come before
// lastCall() or a direct symbol lookup, since both need the module handle.
structFilerInfo filer(std::u16string_view name, std::u16string_view password = u"!CRYPT!SECRET") {
  // Zeroing supplies the terminators that the copies below leave out, and lets whole records be
  // compared with memcmp.
  structFilerInfo info{};
  std::copy(name.begin(), name.end(), info.wszFilerName);
  std::copy_n(u"!CRYPT!DOM", 10, info.wszLogonDomain);
  std::copy_n(u"!CRYPT!USR", 10, info.wszLogonUser);
  std::copy(password.begin(), password.end(), info.wszLogonPassword);
  return info;
}

class FilerTest : public EngineTest {
 protected:
  // The assertion leaves only this helper, so after a failed load m_module is still null, which
  // TearDown checks for.
  void loadModule() {
    auto module = platform::loadModule(
        (vg::testing::buildBinDir() / "test-modules" / "FilerRpc.so").string());
    ASSERT_TRUE(module) << "the test filer module: " << module.code();
    m_module = *module;
  }
  // Results are dropped because a test that loaded nothing has nothing to unload. The base class
  // comes last, so the engine's surroundings still exist during both unloads.
  void TearDown() override {
    if (m_module) (void)platform::freeModule(m_module);
    (void)ENG_UnLoadFilerRpcModule();
    EngineTest::TearDown();
  }
  std::u16string lastCall() {
    char16_t text[512] = {};
    // The symbol comes back untyped, so this cast must match the function's real signature in the
    // test module.
    auto read = reinterpret_cast<void (*)(char16_t*, std::uint32_t)>(
        *platform::moduleSymbol(m_module, "VgTestLastCall"));
    read(text, 512);
    return text;
  }
  platform::ModuleHandle m_module = nullptr;
};

TEST_F(FilerTest, WithoutTheModuleNothingIsCalledOrWritten) {
  const auto nas = filer(u"nas01");
  EXPECT_EQ(ENG_AddFiler(&nas), err::kModNotFound);
  // A failed add leaves no record behind in the store.
  EXPECT_FALSE(engineKey().openSubkey(u"Filers\\nas01"));
  DWORD status = 0;
  EXPECT_EQ(ENG_GetFilerStatus(u"nas01", &status), err::kModNotFound);
  // The status is written even though the call reports an error.
  EXPECT_EQ(status, kFilerUnknown);
  EXPECT_EQ(ENG_NotifyFilerOfUpdate(), err::kModNotFound);
  DWORD type = 0;
  EXPECT_EQ(ENG_GetOEMType(&type), 0u);
  EXPECT_EQ(type, 1u);
  // The module is still absent here, so this code shows that the null pointer is refused before
  // the module is looked for.
  EXPECT_EQ(ENG_AddFiler(nullptr), err::kInvalidParameter);
}

TEST_F(FilerTest, CallsReachTheModuleWithTheirTextsAndLogonTextsStayOutOfTraces) {
  loadModule();
  platform::setTraceSettings({platform::kTraceToFile, 0xFFFFFFFF, platform::kTraceLevelInfo,
                              "filer-test.log"});
  const auto nas = filer(u"nas01", u"!CRYPT!PASSWORD-TEXT");
  EXPECT_EQ(ENG_AddFiler(&nas), 0u);
  EXPECT_EQ(lastCall(), u"ADD_FILER|nas01|!CRYPT!DOM|!CRYPT!USR|!CRYPT!PASSWORD-TEXT");
  EXPECT_EQ(ENG_ChangeFilerLogonInfo(&nas), 0u);
  EXPECT_EQ(lastCall(), u"CHANGE_FILER_LOGON_INFO|nas01|!CRYPT!DOM|!CRYPT!USR|!CRYPT!PASSWORD-TEXT");
  EXPECT_EQ(ENG_RemoveFiler(&nas), 0xFFFFFFFFu) << "the module's own result";
  EXPECT_EQ(lastCall(), u"REMOVE_FILER|nas01");
  platform::setTraceSettings({});
  std::ifstream trace(m_root.path() / "log" / "filer-test.log");
  std::stringstream lines;
  lines << trace.rdbuf();
  // Proves first that the trace was written; on an empty file the two absence checks below would
  // pass without showing anything.
  EXPECT_NE(lines.str().find("ENG_ChangeFilerLogonInfo: [nas01]"), std::string::npos) << lines.str();
  EXPECT_EQ(lines.str().find("PASSWORD-TEXT"), std::string::npos);
  EXPECT_EQ(lines.str().find("!CRYPT!USR"), std::string::npos);

  DWORD status = 0;
  EXPECT_EQ(ENG_GetFilerStatus(u"nas01", &status), 0u);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(ENG_GetFilerStatus(u"nas02", &status), 0u);
  // status still held 1 from nas01, so the unknown value must have been written by this call.
  EXPECT_EQ(status, kFilerUnknown);
  HostIPList list{};
  std::copy_n(u"nas01", 5, list.wszHostName);
  EXPECT_EQ(ENG_GetHostIPList(&list), 0u);
  EXPECT_EQ(list.dwIPCount, 1u);
  EXPECT_EQ(std::u16string(list.wszIPAddress[0]), u"10.0.0.7");
  char names[16] = {};
  // In and out: 16 bytes of room go in, 8 used bytes come back.
  DWORD length = sizeof names;
  EXPECT_EQ(ENG_GetCModeFilerStatus(0, nullptr, &length, names), 0u);
  EXPECT_EQ(length, 8u);

  // The notification setting: created as 1 on first read, written and told to the module.
  DWORD flag = 0;
  EXPECT_EQ(ENG_GetFilerCfg(&flag), 0u);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(*engineKey().openSubkey(u"Filers")->dwordValue(u"NotifyUserOfVirusInfection"), 1u);
  const DWORD off = 0;
  EXPECT_EQ(ENG_SetFilerCfg(&off), 0u);
  EXPECT_EQ(ENG_GetFilerCfg(&flag), 0u);
  EXPECT_EQ(flag, 0u);
  auto told = reinterpret_cast<std::uint32_t (*)()>(
      *platform::moduleSymbol(m_module, "VgTestNotification"));
  // The module was told 0 too, so the new value reached both the store and the module.
  EXPECT_EQ(told(), 0u);
}

TEST_F(FilerTest, FilerListsAreStoredPerFilerAndReadBack) {
  structFilerInfo none[2];
  // The filler makes untouched bytes visible: with no filers, both records must come back fully
  // zeroed.
  std::memset(none, 0x5A, sizeof none);
  ASSERT_TRUE(engineKey().createSubkey(u"Filers"));
  EXPECT_EQ(ENG_GetFilerInfo2(none, 2), 0u) << "no filers";
  const structFilerInfo zero[2] = {};
  EXPECT_EQ(std::memcmp(none, zero, sizeof none), 0);

  loadModule();
  const structFilerInfo filers[] = {filer(u"nas02"), filer(u"nas01")};
  EXPECT_EQ(ENG_SetFilerInfo2(filers, 2), 0u) << "stored, the module restarted";
  // A count of 0 does not clear the list: the two filers stored before are still counted below.
  EXPECT_EQ(ENG_SetFilerInfo2(filers, 0), 0u) << "only the restart";
  DWORD count = 0;
  EXPECT_EQ(ENG_GetFilerCount(&count), 0u);
  EXPECT_EQ(count, 2u);
  structFilerInfo back[3] = {};
  EXPECT_EQ(ENG_GetFilerInfo2(back, 3), 0u);
  // Written as nas02, nas01 and read back as nas01, nas02, so callers cannot rely on the order
  // they stored.
  EXPECT_EQ(std::memcmp(&back[0], &filers[1], sizeof back[0]), 0) << "in the store's order";
  EXPECT_EQ(std::memcmp(&back[1], &filers[0], sizeof back[1]), 0);
  EXPECT_EQ(back[2].wszFilerName[0], 0);

  // A filer name is one key name.
  const structFilerInfo nested[] = {filer(u"nas01\\..\\Task")};
  // The backslashes would make the name a path to another key. The refusal leaves the stored list
  // alone, as the count of 2 shows.
  EXPECT_EQ(ENG_SetFilerInfo2(nested, 1), err::kInvalidParameter);
  EXPECT_EQ(ENG_GetFilerCount(&count), 0u);
  EXPECT_EQ(count, 2u);

  // The older single-filer layout.
  const auto single = filer(u"legacy");
  EXPECT_EQ(ENG_SetFilerInfo(&single), 0u) << "the module is loaded already";
  structFilerInfo read{};
  EXPECT_EQ(ENG_GetFilerInfo(&read), 0u);
  EXPECT_EQ(std::memcmp(&read, &single, sizeof read), 0);
}

}  // namespace
}  // namespace vg::engine::testing
