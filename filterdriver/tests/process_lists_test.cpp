// The communication driver's process methods over a made-up /proc tree, and over the real one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "filterdriver/comm/process_lists.h"
#include "testing/host_root.h"

namespace vg::filterdriver::comm {
namespace {

namespace fs = std::filesystem;

std::vector<DWORD> ids(const MethodList& list) {
  std::vector<DWORD> out;
  for (const auto& process : list.processes) out.push_back(process.processId);
  std::sort(out.begin(), out.end());
  return out;
}

class FakeProc : public ::testing::Test {
 protected:
  void addProcess(DWORD id, DWORD parent, const std::string& name, const std::string& image) {
    const fs::path folder = m_proc / std::to_string(id);
    fs::create_directories(folder);
    // A name with spaces and parentheses must not shift the fields after it.
    std::ofstream(folder / "stat") << id << " (" << name << ") S " << parent << " " << id
                                   << " 77 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 3 0 100 0 0\n";
    if (!image.empty()) fs::create_symlink(image, folder / "exe");
  }

  testing::TempHostRoot m_root;
  fs::path m_proc = m_root.path() / "proc";
};

TEST_F(FakeProc, ListsFollowTheirOwnMethod) {
  addProcess(1, 0, "init", "/sbin/init");
  addProcess(2, 0, "kthreadd", "");
  addProcess(40, 1, "a (b) c", "/usr/bin/a b");
  addProcess(41, 40, "child", "/usr/bin/child");
  // Its parent is in no list: the tree from the roots never reaches it.
  addProcess(50, 999, "orphan", "/usr/bin/orphan");
  fs::create_directories(m_proc / "self");
  fs::create_directories(m_proc / "sys");

  const MethodList directory = processesFromProcDirectory(m_proc);
  EXPECT_EQ(ids(directory), (std::vector<DWORD>{1, 2, 40, 41, 50}));
  const MethodList tree = processesFromChildLinks(m_proc);
  EXPECT_EQ(ids(tree), (std::vector<DWORD>{1, 2, 40, 41}));

  FoundProcess process;
  ASSERT_TRUE(readProcess(m_proc, 40, process));
  EXPECT_EQ(process.parentId, 1u);
  EXPECT_EQ(process.sessionId, 77u);
  EXPECT_EQ(process.threads, 3u);
  EXPECT_EQ(process.imagePath, "/usr/bin/a b");
  ASSERT_TRUE(readProcess(m_proc, 2, process));
  EXPECT_EQ(process.imagePath, "");
  EXPECT_FALSE(readProcess(m_proc, 3, process));

  // A path too long for the item is left out, never cut into another file's name.
  process.imagePath = "/" + std::string(400, 'x');
  EXPECT_EQ(processItem(process).imagePath[0], 0);
  process.imagePath = "/usr/bin/a";
  const ProcessItem item = processItem(process);
  EXPECT_EQ(std::u16string(item.imagePath), u"/usr/bin/a");
  EXPECT_EQ(item.processId, 2u);
}

TEST(ProcessMethods, EveryMethodFindsThisProcess) {
  const DWORD self = static_cast<DWORD>(::getpid());
  const std::string image = fs::read_symlink("/proc/self/exe").string();
  for (DWORD method = 0; method < kProcessMethods; ++method) {
    const MethodList list = gatherProcesses(method);
    EXPECT_EQ(list.method, method);
    const auto found = std::find_if(list.processes.begin(), list.processes.end(),
                                    [&](const FoundProcess& p) { return p.processId == self; });
    ASSERT_NE(found, list.processes.end()) << method;
    EXPECT_EQ(found->imagePath, image);
    EXPECT_EQ(found->parentId, static_cast<DWORD>(::getppid()));
  }
}

}  // namespace
}  // namespace vg::filterdriver::comm
