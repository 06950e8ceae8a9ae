// The host root this process's calls use, switched for a scope: for a test that lays out or
// controls a second host from its own process. Switch only while no other thread of the process
// reads the root.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vg::testing {

class RootSwitch {
 public:
  explicit RootSwitch(const std::filesystem::path& root) {
    const char* now = std::getenv("VIGILOR_ROOT");
    m_previous = now != nullptr ? now : "";
    ::setenv("VIGILOR_ROOT", root.c_str(), 1);
  }
  ~RootSwitch() { ::setenv("VIGILOR_ROOT", m_previous.c_str(), 1); }
  RootSwitch(const RootSwitch&) = delete;
  RootSwitch& operator=(const RootSwitch&) = delete;

 private:
  std::string m_previous;
};

}  // namespace vg::testing
