// The program entries: the Add/Remove Programs entries, the handshake key and the console's menu
// group (its desktop files under the host root's applications folder).
#include <filesystem>
#include <string>

#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "uninst/debug_output.h"
#include "uninst/folder_removal.h"
#include "uninst/product_steps.h"
#include "uninst/registry_cleanup.h"
#include "uninst/removal_sequence.h"
#include "uninst/resource_ids.h"
#include "uninst/uninstall_mode.h"
#include "uninst/uninstall_state.h"

namespace vg::uninst {
namespace {

namespace fs = std::filesystem;

constexpr char kOptionSection[] = "ADMIN_UNINST";
constexpr char kShellFoldersKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// The folder the menu groups lie in: the shell folder value when one is stored, else the host
// root's applications folder (the menu of every user and of this one alike).
fs::path programsFolder(bool common) {
  auto key = platform::RegistryKey::open(
      common ? platform::RootKey::LocalMachine : platform::RootKey::CurrentUser,
      std::string_view(kShellFoldersKey));
  if (key) {
    if (auto folder = key->stringValue(std::string_view(common ? "Common Programs" : "Programs"));
        folder && !folder->empty())
      return fs::path(platform::nativePath(*folder));
  }
  return platform::hostRoot() / "share" / "applications";
}

// A group name is one folder name: nothing that leads out of the programs folder.
bool isGroupName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos && name.size() <= 259;
}

}  // namespace

BOOL ProductRemovalSteps::RemoveProgramFolder(RemovalSequence& dialog) {
  auto& state = dialog.state();
  debugOutput("In RemoveProgramFolder...\n");
  if (!state.silent) dialog.SetPos(30);
  dialog.ShowStatus(kStrRemovingEntries, 1500);

  const std::pair<DWORD, const char*> entries[] = {{kModeInformationServer, "Vigilor IS"},
                                                   {kModeScanServer, "Vigilor for NT"},
                                                   {kModeConsole, "Vigilor Management Console"}};
  for (const auto& [bit, name] : entries)
    if ((state.mode & bit) != 0)
      (void)RemoveRegistryTree(std::string(kProgramEntriesKey) + "\\" + name);

  // From now on the launcher ends.
  if (!platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                     std::string(kHomeKey) + "\\Uninstall"))
    debugError("RemoveProgramFolder: the handshake key could not be made\n");
  if ((state.mode & kModeConsole) == 0) return kTrue;

  const std::string group =
      platform::ini::readString(state.optionFilePath, kOptionSection, "ProgramFolderName", "");
  if (group.empty()) return fail(dialog, "no ProgramFolderName in " + state.optionFilePath);
  if (!isGroupName(group)) return fail(dialog, "the menu group name is not a folder name: " + group);
  const bool common =
      platform::ini::readInt(state.optionFilePath, kOptionSection, "CommonProgramFolder", 0) != 0;
  state.commonProgramFolder = programsFolder(common).string();
  if (!state.silent) dialog.AdvancePos(3);

  // The group: a folder of desktop files, or one desktop file of that name.
  const fs::path folder = fs::path(state.commonProgramFolder) / group;
  std::size_t left = deleteFolderTree(folder);
  std::error_code error;
  const fs::path entry = fs::path(state.commonProgramFolder) / (group + ".desktop");
  if (fs::exists(fs::symlink_status(entry, error)) && !fs::remove(entry, error)) ++left;
  if (!state.silent) dialog.SetPos(35);
  if (left > 0) return fail(dialog, "the menu group " + folder.string() + " was not removed");
  return kTrue;
}

}  // namespace vg::uninst
