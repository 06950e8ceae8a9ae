// Library loading: search by name, exports, load counts, module paths and the error codes.
#include "platform/os/module.h"

#include <dlfcn.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "testing/host_root.h"

namespace vg::platform {
namespace {

using AddFunction = int (*)(int, int);

std::filesystem::path realPath(const std::filesystem::path& path) {
  return std::filesystem::canonical(path);
}

TEST(ModuleTest, LoadsByNameResolvesExportsAndCountsLoads) {
  EXPECT_EQ(findLoadedModule("vg_test_module").code(), err::kModNotFound) << "not loaded yet";
  auto first = loadModule("vg_test_module");
  ASSERT_TRUE(first.ok()) << first.code();
  auto second = loadModule("vg_test_module.DLL");
  ASSERT_TRUE(second.ok()) << second.code();
  EXPECT_EQ(*first, *second);

  auto add = moduleSymbol(*first, "VgTestAdd");
  ASSERT_TRUE(add.ok());
  EXPECT_EQ(reinterpret_cast<AddFunction>(*add)(2, 3), 5);

  setLastError(0);
  EXPECT_EQ(moduleSymbol(*first, "VgTestHidden").code(), err::kProcNotFound);  // not exported
  EXPECT_EQ(lastError(), err::kProcNotFound);
  EXPECT_EQ(moduleSymbol(*first, "").code(), err::kProcNotFound);

  const auto expected = realPath(testing::buildBinDir() / "vg_test_module.so");
  EXPECT_EQ(*modulePath(*first), expected);
  auto owner = moduleOfAddress(*add);
  ASSERT_TRUE(owner.ok());
  EXPECT_EQ(owner->path, expected);
  EXPECT_NE(owner->base, 0u);

  // Found in the process: one more load, to be freed like the others.
  auto found = findLoadedModule("vg_test_module");
  ASSERT_TRUE(found.ok()) << found.code();
  EXPECT_EQ(*found, *first);
  ASSERT_TRUE(freeModule(*found).ok());

  // Two loads, two frees; the library stays usable until the last one.
  ASSERT_TRUE(freeModule(*first).ok());
  EXPECT_TRUE(moduleSymbol(*second, "VgTestAdd").ok());
  ASSERT_TRUE(freeModule(*second).ok());
  EXPECT_EQ(findLoadedModule("vg_test_module").code(), err::kModNotFound) << "unloaded";
  setLastError(0);
  EXPECT_EQ(freeModule(*first).code(), err::kInvalidHandle);
  EXPECT_EQ(lastError(), err::kInvalidHandle);
  EXPECT_EQ(moduleSymbol(*first, "VgTestAdd").code(), err::kInvalidHandle);
  EXPECT_EQ(modulePath(*first).code(), err::kInvalidHandle);
}

TEST(ModuleTest, ReportsMissingAndBadLibraries) {
  testing::TempHostRoot root;
  const auto notALibrary = root.path() / "bogus.so";
  std::ofstream(notALibrary) << "not a library";
  struct Case {
    std::string name;
    DWORD code;
  };
  const Case cases[] = {
      {"NoSuchLibrary", err::kModNotFound},
      {"NoSuchLibrary.dll", err::kModNotFound},
      {(root.path() / "missing.so").string(), err::kModNotFound},
      {notALibrary.string(), err::kBadExeFormat},
      {"", err::kInvalidParameter},
  };
  for (const auto& c : cases) {
    setLastError(0);
    EXPECT_EQ(loadModule(c.name).code(), c.code) << c.name;
    EXPECT_EQ(lastError(), c.code) << c.name;
  }
  EXPECT_EQ(freeModule(nullptr).code(), err::kInvalidHandle);
}

TEST(ModuleTest, FindsTheProgramItself) {
  const auto program = realPath("/proc/self/exe");
  EXPECT_EQ(*modulePath(nullptr), program);
  auto owner = moduleOfAddress(reinterpret_cast<const void*>(&realPath));
  ASSERT_TRUE(owner.ok());
  EXPECT_EQ(owner->path, program);
  EXPECT_EQ(moduleOfAddress(nullptr).code(), err::kInvalidAddress);
  EXPECT_EQ(moduleSearchFolders().front(), program.parent_path());
}

}  // namespace
}  // namespace vg::platform

namespace vg::platform {
namespace {

// Libraries exporting one name (as GdCommon and NodeLink both export DUDU_GetComputerIP) live
// side by side: a library's own calls reach its own function even when another library with the
// same export was loaded first into the global scope.
TEST(ModuleTest, ALibrarysOwnCallsStayInsideIt) {
  void* first = ::dlopen((testing::buildBinDir() / "vg_test_twin_a.so").c_str(),
                         RTLD_NOW | RTLD_GLOBAL);
  void* second = ::dlopen((testing::buildBinDir() / "vg_test_twin_b.so").c_str(),
                          RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  using Call = int (*)();
  const auto callerOfSecond = reinterpret_cast<Call>(::dlsym(second, "VgTestTwinCaller"));
  const auto callerOfFirst = reinterpret_cast<Call>(::dlsym(first, "VgTestTwinCaller"));
  ASSERT_NE(callerOfSecond, nullptr);
  EXPECT_EQ(callerOfFirst(), 1);
  EXPECT_EQ(callerOfSecond(), 2);
  ::dlclose(second);
  ::dlclose(first);
}

}  // namespace
}  // namespace vg::platform
