// The tree a scan now of the whole system goes over, in the test and in its benchmark: 100 folders
// of 100 small files (1 to 4 KiB of text, the same every time), two of them the test virus.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "filterdriver/testing/test_files.h"

namespace vg::testing {

inline constexpr int kScanTreeFolders = 100;
inline constexpr int kScanTreeFilesPerFolder = 100;
inline constexpr int kScanTreeFiles = kScanTreeFolders * kScanTreeFilesPerFolder;

struct ScanTree {
  std::filesystem::path top;
  std::vector<std::filesystem::path> infected;  // the two files holding the test virus
  std::uint64_t bytes = 0;
};

// Writes the test virus into the tree's two infected files again (a scan may have moved them).
inline void reinfect(const ScanTree& tree) {
  for (const auto& file : tree.infected) filterdriver::test::writeFile(file, filterdriver::test::eicarText());
}

// Makes the tree below `top` (which must not exist yet).
inline ScanTree makeScanTree(const std::filesystem::path& top) {
  ScanTree tree;
  tree.top = top;
  std::mt19937 random(105);
  std::string content;
  for (int folder = 0; folder < kScanTreeFolders; ++folder) {
    char name[16];
    std::snprintf(name, sizeof name, "d%03d", folder);
    const auto dir = top / name;
    std::filesystem::create_directories(dir);
    for (int file = 0; file < kScanTreeFilesPerFolder; ++file) {
      std::snprintf(name, sizeof name, "f%03d", file);
      // Two of the files, far apart in the walk, are the test virus.
      if ((folder == 17 && file == 42) || (folder == 83 && file == 7)) {
        tree.infected.push_back(dir / (std::string(name) + ".com"));
        continue;
      }
      content.assign(1024 + random() % 3072, ' ');
      for (auto& c : content) c = static_cast<char>('a' + random() % 26);
      std::ofstream(dir / (std::string(name) + ".txt"), std::ios::binary) << content;
      tree.bytes += content.size();
    }
  }
  reinfect(tree);
  tree.bytes += 2 * filterdriver::test::eicarText().size();
  return tree;
}

}  // namespace vg::testing
