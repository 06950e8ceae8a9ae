// The single-instance lock: the hash of the working path, the lock file and its folder.
#include "mgmt/agent/entmain/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/host_root.h"

namespace vg::agent {
namespace {

TEST(InstanceLock, HashVectors) {
  struct Case {
    std::string path;
    std::uint32_t hash;
  };
  const Case cases[] = {
      {"C:\\A", 2034},
      {"c:\\a", 2610},
      {"C:\\Agent", 35672},
      {"C:\\Program Files\\Agent", 598955480},
      {"", 0},
      {std::string("C:\\") + static_cast<char>(0xC4), 1784},  // the byte counts as -60
  };
  for (const Case& c : cases) EXPECT_EQ(workingPathHash(c.path), c.hash) << c.path;
  EXPECT_EQ(instanceLockName(2034), "OV_0000002034");
  EXPECT_EQ(instanceLockName(4294967295u), "OV_4294967295");
}

TEST(InstanceLock, WorkingFileNames) {
  EXPECT_EQ(workingFile("", "Entity.cfg"), "Entity.cfg");
  EXPECT_EQ(workingFile("/srv/agent", "Entity.cfg"), "/srv/agent/Entity.cfg");
  EXPECT_EQ(workingFile("/srv/agent/", "Entity.cfg"), "/srv/agent/Entity.cfg");
  EXPECT_EQ(workingFile("C:\\agent\\", "Entity.cfg"), "C:\\agent\\Entity.cfg");
}

TEST(InstanceLock, OneHolderPerWorkingFolderInAPrivateFolder) {
  testing::TempHostRoot root;
  const std::string work = (root.path() / "work").string();
  std::filesystem::create_directories(work);
  std::ofstream(work + "/STOP_Entity.cmd") << "stop";

  ASSERT_EQ(EN_lockStartProcessFile(work), 0);
  EXPECT_FALSE(std::filesystem::exists(work + "/STOP_Entity.cmd"));  // a stale stop is void
  EXPECT_FALSE(std::filesystem::exists(work + "/EN_Status.run"));    // the probe cleans up
  const auto folder = instanceLockFolder();
  EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
  EXPECT_TRUE(
      std::filesystem::exists(folder / instanceLockName(workingPathHash(work))));
  // A second open of the same lock file, as another process would make, finds it held.
  EXPECT_EQ(EN_lockStartProcessFile(work), kInstanceLockHeld);
  EN_unlockStartProcessFile(work);
  ASSERT_EQ(EN_lockStartProcessFile(work), 0);
  EN_unlockStartProcessFile(work);

  // A lock folder that others may write to is refused, and so is one that is no folder: neither
  // means that another instance runs.
  std::filesystem::permissions(folder, std::filesystem::perms::all);
  std::string problem;
  EXPECT_EQ(EN_lockStartProcessFile(work, &problem), kInstanceLockRefused);
  EXPECT_NE(problem.find(folder.string()), std::string::npos) << problem;
  std::filesystem::remove_all(folder);
  std::ofstream(folder) << "not a folder";
  EXPECT_EQ(EN_lockStartProcessFile(work), kInstanceLockRefused);
}

}  // namespace
}  // namespace vg::agent
