// Test support: runs the error trace into a temporary log file and reads it back.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mgmt/sdk/err_trace.h"
#include "testing/host_root.h"

namespace vg::mgmt::testing {

class TraceCapture {
 public:
  TraceCapture() : m_path(m_root.path() / "error.log") {
    initErrTrace();
    EXPECT_EQ(openErrLog(m_path.c_str()), 0);
  }
  ~TraceCapture() {
    clearErrStack();
    closeErrLog();
  }

  std::vector<std::string> lines() const {
    std::ifstream in(m_path);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
  // The "<code>:<name>, <location>" tail of each logged line.
  std::vector<std::string> tails() const {
    std::vector<std::string> result;
    for (const std::string& line : lines()) {
      const auto at = line.find(") ");
      result.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return result;
  }
  const std::filesystem::path& path() const { return m_path; }

 private:
  vg::testing::TempHostRoot m_root;
  std::filesystem::path m_path;
};

}  // namespace vg::mgmt::testing
