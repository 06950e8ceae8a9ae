// Memory a scan thread frees goes back to the system, also after the engine freed a large block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "filterdriver/scan_memory.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VG_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VG_OWN_ALLOCATOR 1
#endif
#endif

namespace vg::filterdriver {
namespace {

// Through volatile pointers: the compiler may not drop an allocation it sees freed unused.
void* (*volatile allocate)(std::size_t) = std::malloc;
void (*volatile release)(void*) = std::free;

// Resident anonymous memory of this process, in KiB.
long residentAnonymousKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

TEST(ScanMemoryTest, FreedBlocksGoBackAfterALargeOne) {
#ifdef VG_OWN_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator stands in for the C library's here";
#endif
  returnFreedScanMemory();
  constexpr std::size_t kMiB = 1024 * 1024;
  long before = 0;
  long after = 0;
  // On a thread of its own, as a scan runs on a connection's thread (an arena of its own).
  std::thread([&] {
    // What an image's fuzzy hash takes: left alone, the allocator would keep up to twice this
    // resident from now on.
    void* large = allocate(24 * kMiB);
    ASSERT_NE(large, nullptr);
    std::memset(large, 1, 24 * kMiB);
    release(large);
    before = residentAnonymousKiB();
    // The buffers of the scans that follow: 32 MiB in blocks of 2 MiB, in use at once.
    std::vector<void*> blocks;
    for (int i = 0; i < 16; ++i) {
      void* block = allocate(2 * kMiB);
      ASSERT_NE(block, nullptr);
      std::memset(block, 2, 2 * kMiB);
      blocks.push_back(block);
    }
    EXPECT_GE(residentAnonymousKiB() - before, 30 * 1024);
    for (void* block : blocks) release(block);
    after = residentAnonymousKiB();
  }).join();
  ASSERT_GT(before, 0);
  EXPECT_LT(after - before, 4 * 1024) << "KiB still resident after the blocks were freed";
}

}  // namespace
}  // namespace vg::filterdriver
