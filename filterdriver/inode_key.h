// A file's identity on this host (device and inode number), as a hash key.
#pragma once

#include <cstdint>
#include <functional>

namespace vg::filterdriver {

struct InodeKey {
  std::uint64_t device;
  std::uint64_t inode;
  bool operator==(const InodeKey&) const = default;
};

struct InodeKeyHash {
  std::size_t operator()(const InodeKey& key) const {
    return std::hash<std::uint64_t>()(key.inode * 31 + key.device);
  }
};

}  // namespace vg::filterdriver
