// What the removal steps share: the mode, the folders and files, the computer's name and the
// progress counters (the progress dialog's members).
#pragma once

#include <string>

#include "platform/core/types.h"

namespace vg::uninst {

// The registry home of the product (HKEY_LOCAL_MACHINE).
inline constexpr char kHomeKey[] = "SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion";
inline constexpr char kAgentProductKey[] = "SOFTWARE\\NorvaleSoft\\NorvaleSoft Overseer Agent\\VGLR";
inline constexpr char kOptionFileName[] = "VGUNINST.INI";

struct UninstallState {
  DWORD mode = 0;
  bool silent = false;
  std::string installFolder;  // at most 259 characters
  std::string m_ServerPath;   // HomeDirectory, empty when missing
  std::string m_AdminPath;    // ConsoleDirectory, empty when missing
  std::string computerName;   // at most 39 characters, set by the preparation
  std::string listFilePath;
  std::string optionFilePath;
  int success = 0;
  DWORD fileCounter = 0;
  DWORD fileTotal = 0;
  bool kept = false;
  std::string commonProgramFolder;
  int progress = 0;  // 0 to 100: the position the progress bar shows
};

// The state as the dialog makes it: the install folder cut to 259 characters and both folder
// values read from the product's home key.
UninstallState makeUninstallState(DWORD mode, bool silent, const std::string& installFolder);

}  // namespace vg::uninst
