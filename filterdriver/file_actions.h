// Actions the driver takes on an infected file: clean, rename, move, delete or pass, and the
// second action after a clean that failed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::filterdriver {

// The driver's action codes.
enum class DriverAction : DWORD { Pass = 0, Rename = 1, Move = 2, Clean = 3, Delete = 4 };

inline constexpr char kDefaultRenameExtension[] = ".VIR";
// Renamed names, and the names of moved files whose own name the move folder already holds,
// count up to this suffix ("_ffe") before the action fails.
inline constexpr DWORD kMaxRenameCounter = 4094;

struct ActionSettings {
  DriverAction action = DriverAction::Pass;
  // Taken when the clean fails (the engine cannot repair files, so every clean does).
  DriverAction secondAction = DriverAction::Pass;
  std::filesystem::path moveFolder;
  std::string renameExtension = kDefaultRenameExtension;
};

struct ActionResult {
  DriverAction action = DriverAction::Pass;
  bool actionOk = false;
  DriverAction secondAction = DriverAction::Pass;
  bool secondActionOk = false;
  // Where the file is afterwards: a new name or folder, the same path, or empty when deleted.
  std::filesystem::path newPath;
  // The reason of the last failure (0 when the actions succeeded).
  DWORD error = 0;
};

// A rename extension is "." and three more characters (".VIR"); kInvalidParameter otherwise.
Status checkRenameExtension(std::string_view extension);

// Takes one action. Returns the file's path afterwards (empty after a delete). Errors:
// kNotSupported for Clean (infected files cannot be repaired), kFileExists when a move would
// replace a file of the same name, kFileNotFound when every rename counter is taken, kPathNotFound
// for a move without a move folder, kInvalidParameter for a bad rename extension, errno codes.
Expected<std::filesystem::path> takeAction(const std::filesystem::path& file, DriverAction action,
                                           const ActionSettings& settings);

// The action of the settings, then the second action when it was a clean that failed.
ActionResult actOnInfectedFile(const std::filesystem::path& file, const ActionSettings& settings);

}  // namespace vg::filterdriver
