// The cleanup template's and the cleanup tool's versions come from the signed tool in the home
// folder through the cleanup-tool control library; an unsigned tool gives 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "engine/engcore/detail/component_versions.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "testing/code_signing.h"
#include "testing/host_root.h"

namespace vg::engine {
namespace {

namespace fs = std::filesystem;

TEST(CleanupToolVersions, ReadThroughTheControlLibrary) {
  vg::testing::TempHostRoot root;
  const fs::path home = root.path() / "home";
  fs::create_directories(home);
  auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                           u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion");
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->key.setString(u"HomeDirectory", platform::toUtf16(home.string())));
  vg::testing::TestPublisher publisher(root.path() / "keys", "Norvale Soft");
  publisher.install(root.path());

  fs::copy_file(vg::testing::buildBinDir() / "rsx", home / "rsx");
  std::ofstream(home / "rsx.ver") << "[Version]\nFileVersion=3.6.0.0\nProductVersion=1.2.3.4\n";
  {
    // A pattern whose first chunk is the tagged one: tag, no items, version 1234.
    std::ofstream pattern(home / "rsx.ptn", std::ios::binary);
    const std::uint8_t bytes[] = {0x1A, 0xE2, 0xBD, 0x1A, 0, 0, 0, 0, 0, 0,
                                  0xD2, 0x04, 1, 0, 0, 0, 0, 0};
    pattern.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  EXPECT_EQ(getRptVersion(), 0u);  // not signed yet
  publisher.signAppended(home / "rsx");
  EXPECT_EQ(getRptVersion(), 1234u);
  // "1.2.<3 << 16 | 4>": the third number keeps its low 16 bits.
  EXPECT_EQ(getRpe32Version(), 0x01020004u);
}

}  // namespace
}  // namespace vg::engine
