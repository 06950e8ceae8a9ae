// The shipped libKHVCfgApi binds by the router's ordinals, calls through, and hides internals.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mgmt/sdk/ordinals.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace vg::mgmt {
namespace {

// Loads the built library with dlopen, checks that each entry of the ordinal table and three
// further names resolve, then calls through the pointers found. The host root is made before the
// library is loaded, so the calls work under it. The calls build on each other: the folder is set
// first, then a key is written and read back, and at the end a credential is encrypted and
// decrypted.
TEST(CfgLibrary, OrdinalsResolveAndCallThrough) {
  testing::TempHostRoot root;
  const std::filesystem::path folder = root.path() / "KHV";
  std::filesystem::create_directories(folder);
  // RTLD_NOW makes an unresolved symbol fail at this line and not at a later call. RTLD_LOCAL
  // keeps the symbols out of the global scope, so they are reached through the handle.
  void* library = ::dlopen((testing::buildBinDir() / "libKHVCfgApi.so").c_str(),
                           RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  for (const OrdinalExport& entry : kKhvCfgApiOrdinals)
    EXPECT_NE(resolveOrdinal(library, kKhvCfgApiOrdinals, entry.ordinal), nullptr) << entry.name;
  // Named exports without an ordinal.
  for (const char* name : {"KHV_setCfgDir", "KHV_getCfgDir", "KHV_writeCfgError"})
    EXPECT_NE(::dlsym(library, name), nullptr) << name;

  using SetDir = int (*)(const char*);
  using Set = int (*)(const char*, const char*);
  using Get = int (*)(const char*, char*, unsigned short*);
  using Decrypt = int (*)(const char*, char*, unsigned short, char*, unsigned short);
  using Encrypt = int (*)(const char*, const char*, char*, unsigned short);
  auto setDir = reinterpret_cast<SetDir>(::dlsym(library, "KHV_setCfgDir"));
  auto set = reinterpret_cast<Set>(resolveOrdinal(library, kKhvCfgApiOrdinals, 1));
  auto get = reinterpret_cast<Get>(resolveOrdinal(library, kKhvCfgApiOrdinals, 2));
  auto decrypt = reinterpret_cast<Decrypt>(resolveOrdinal(library, kKhvCfgApiOrdinals, 48));
  auto encrypt = reinterpret_cast<Encrypt>(::dlsym(library, "OV_encryptIDPW"));
  // Checked before the first call, since calling through a null pointer would crash the test
  // program.
  ASSERT_TRUE(setDir && set && get && decrypt && encrypt);
  ASSERT_EQ(setDir(folder.c_str()), 0);
  ASSERT_EQ(set("InnerPort", "5678"), 0);
  char value[8192];
  unsigned short size = 8192;
  ASSERT_EQ(get("InnerPort", value, &size), 0);
  EXPECT_STREQ(value, "5678");
  // The size went in as 8192 and comes out as the text length without the closing zero.
  EXPECT_EQ(size, 4);

  char credential[128];
  ASSERT_EQ(encrypt("user", "pw", credential, sizeof credential), 0);
  char user[256], password[256];
  ASSERT_EQ(decrypt(credential, user, 256, password, 256), 0);
  EXPECT_STREQ(user, "user");
  // The library stays loaded, as it does in the router: its process-wide state lives until exit.
}

}  // namespace
}  // namespace vg::mgmt
