// The agent program's work folder as a test prepares it: its Entity.cfg with the management
// server's login enciphered as the setup stores it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/crypt_text.h"

namespace vg::integration {

inline void writeEntityConfig(const std::filesystem::path& work, const std::string& login,
                              int logLevel) {
  char cipher[256] = {};
  ASSERT_GT(common::EncryptSaltedString(login.c_str(), cipher, sizeof cipher), 0);
  std::filesystem::create_directories(work);
  std::ofstream(work / "Entity.cfg") << "DM_Activate=" << cipher << "\nLOG_level=" << logLevel
                                     << "\n";
}

}  // namespace vg::integration
