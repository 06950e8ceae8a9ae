// The files of the list, the registry clean-up after them, and the folders: the removed part's
// own, or everything of the product when nothing else of it remains.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/os/pending_renames.h"
#include "platform/registry/registry.h"
#include "uninst/debug_output.h"
#include "uninst/folder_removal.h"
#include "uninst/list_file.h"
#include "uninst/product_steps.h"
#include "uninst/registry_cleanup.h"
#include "uninst/removal_sequence.h"
#include "uninst/resource_ids.h"
#include "uninst/uninstall_mode.h"
#include "uninst/uninstall_state.h"

namespace vg::uninst {
namespace {

namespace fs = std::filesystem;

// Deletes the installed files, then the registry keys and folders of the parts being removed.
// RemoveFilesFromList leads: it deletes the listed files, calls RemoveRegistryEntries and then
// asks IsProductGone, which looks at the keys just cleaned, so that order must stay. If nothing of
// the product remains, RemoveFiles clears all its folders; otherwise only the removed part's
// folders go. A folder tree is deleted only after mayDelete has accepted it.
constexpr int kListTries = 3;
constexpr DWORD kListPauseMs = 3000;
constexpr int kFilesBase = 60;
constexpr int kFilesRange = 30;
constexpr char kLogFolder[] = "VGLRLOG";

bool homeSubkeyOpens(const char* name) {
  return platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                     std::string(kHomeKey) + "\\" + name)
      .ok();
}

// An empty folder holds nothing; without that test the name would be looked up in the current
// directory.
bool holdsFile(const std::string& folder, const char* name) {
  std::error_code error;
  return !folder.empty() && fs::exists(fs::path(folder) / name, error);
}

// Deletes one listed file: tried three times with pauses of 3, 6 and 9 s of clock time, then
// left for the host's next start. A file that is not there is gone already.
void deleteListedFile(const fs::path& file) {
  std::error_code error;
  for (int attempt = 1; attempt <= kListTries; ++attempt) {
    // A missing file sets no error, so it ends the loop at the first try. A pause follows the
    // third failure too, so a file that cannot be deleted takes 18 s before it is left for the
    // restart.
    fs::remove(file, error);
    if (!error) return;
    platform::clock().sleepFor(platform::Millis(kListPauseMs * static_cast<DWORD>(attempt)));
  }
  debugError("RemoveFilesFromList: %s not deleted (%s), left for the next start\n", file.string(),
             error.message());
  (void)platform::deleteAtRestart(file.string());
}

// True when `file` lies in `folder` itself or below it without passing a link.
bool liesInside(const fs::path& file, const fs::path& folder) {
  std::error_code error;
  // Only the parent is resolved, so a listed entry that is itself a link is judged by where the
  // link lies, and fs::remove then deletes the link and not its target. A path that cannot be
  // resolved counts as outside and is left alone.
  const fs::path parent = fs::weakly_canonical(file.parent_path(), error);
  if (error) return false;
  const fs::path base = fs::canonical(folder, error);
  if (error) return false;
  auto item = parent.begin();
  // Compared part by part and not as text, so "/opt/vg2/a" does not pass as lying inside
  // "/opt/vg". A parent shorter than the base fails as well.
  for (auto part = base.begin(); part != base.end(); ++part, ++item)
    if (item == parent.end() || *item != *part) return false;
  return true;
}

ProductFolders productFolders(const UninstallState& state) {
  return ProductFolders({state.m_ServerPath, state.m_AdminPath});
}

void setDebugLogOff() {
  if (auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                             std::string_view(kDebugLogSettingsKey)))
    (void)key->setDword(std::string_view("MethodMask"), 0);
}

}  // namespace

BOOL ProductRemovalSteps::RemoveFilesFromList(RemovalSequence& dialog) {
  auto& state = dialog.state();
  if (!state.silent) dialog.SetPos(35);
  dialog.ShowStatus(kStrRemovingFiles, 500);

  std::ifstream in(state.listFilePath, std::ios::binary);
  if (!in) {
    debugError("RemoveFilesFromList(Open log file %s fail\n", state.listFilePath);
    return fail(dialog, "the list file " + state.listFilePath + " cannot be read");
  }
  // Read whole and closed before anything is deleted, so the loop does not depend on the list file
  // staying in place.
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  in.close();
  const auto folders = productFolders(state);
  // Checked before the first deletion, because every listed path is joined to this folder.
  if (!folders.mayDelete(state.installFolder))
    return fail(dialog, "the install folder " + state.installFolder + " is not the product's");
  const auto list = parseListFile(bytes);
  for (const auto& line : list.refused)
    debugError("RemoveFilesFromList: list line \"%s\" refused (not a path inside the folder)\n",
               line);
  for (const auto& path : list.paths) {
    const fs::path file = fs::path(state.installFolder) / path;
    if (liesInside(file, state.installFolder)) {
      deleteListedFile(file);
    } else {
      debugError("RemoveFilesFromList: %s lies behind a link, left alone\n", file.string());
    }
    // The bar stops moving at 80 however long the list is, and is set to 80 after the loop in case
    // the list was short.
    if (!state.silent && state.progress < 80) dialog.AdvancePos(5);
  }
  if (!state.silent) dialog.SetPos(80);

  (void)RemoveRegistryEntries(dialog);

  if (IsProductGone(dialog)) return RemoveFiles(dialog);
  // From here on another part of the product is still installed, so only what belongs to the
  // removed part may go.
  if ((state.mode & kModeScanServer) != 0 && !state.m_ServerPath.empty()) {
    // The scan server's log folder, whatever the case of its name.
    const fs::path log = entryNoCase(state.m_ServerPath, kLogFolder);
    if (folders.mayDelete(log)) (void)deleteFolderTree(log);
  }
  // With one folder for both parts, the remaining part still needs it, so its tree stays.
  if (!platform::equalsNoCase(state.m_ServerPath, state.m_AdminPath)) {
    debugOutput("[CQxuninstDlg::RemoveFilesFromList]_tcsicmp (m_ServerPath, m_AdminPath))!=0\n");
    std::string folder;
    // Removing the console takes the console's folder. Otherwise the server folder goes only when
    // none of the three names is left in it; if one is, `folder` stays empty and nothing is
    // deleted.
    if ((state.mode & kModeConsole) != 0) {
      folder = state.m_AdminPath;
    } else if (!holdsFile(state.m_ServerPath, "Admin") &&
               !holdsFile(state.m_ServerPath, "InfoHub") &&
               !holdsFile(state.m_ServerPath, "VglrSvc")) {
      folder = state.m_ServerPath;
    }
    if (!folder.empty() && folders.mayDelete(folder)) {
      // A positive result means that something could not be deleted, which fails the step before
      // the maker folder is tried.
      if (deleteFolderTree(folder) > 0) return fail(dialog, "files of " + folder + " were left");
      removeMakerFolder(folder);
    }
  }
  if (!state.silent) dialog.SetPos(100);
  return kTrue;
}

BOOL ProductRemovalSteps::RemoveRegistryEntries(RemovalSequence& dialog) {
  auto& state = dialog.state();
  if ((state.mode & kModeScanServer) != 0) {
    // A failed deregistration does not stop the removal: it is traced, kept in m_status and shown
    // unless silent, and the keys below are deleted all the same.
    if (const int result = RemoveNSFromIS(dialog); result != 0) {
      debugError("RemoveRegistryEntries: the scan server was not removed from its information "
                 "server (%d)\n", result);
      m_status = "the scan server was not removed from its information server (" +
                 std::to_string(result) + ")";
      if (!state.silent) (void)dialog.showMessage(kStrNotRemovedFromServer, BoxIcon::Warning);
    }
    (void)RemoveRegistryTree(std::string(kHomeKey) + "\\Engine");
    (void)RemoveRegistryTree(kEventSourceKey);
  }
  if ((state.mode & kModeInformationServer) != 0)
    (void)RemoveRegistryTree(std::string(kHomeKey) + "\\Agent");
  return kTrue;
}

bool ProductRemovalSteps::IsProductGone(RemovalSequence& dialog) {
  const auto& state = dialog.state();
  if ((state.mode & kModeAll) == kModeAll) return true;
  // The two server parts are recognised by their registry keys, the console by the "Admin" entry
  // in its folder.
  return !homeSubkeyOpens("Engine") && !homeSubkeyOpens("Agent") &&
         !holdsFile(state.m_AdminPath, "Admin");
}

BOOL ProductRemovalSteps::RemoveFiles(RemovalSequence& dialog) {
  auto& state = dialog.state();
  debugOutput("In RemoveFiles...\n");
  if (!state.silent) dialog.SetPos(kFilesBase);
  // Equal paths are listed once; otherwise the same files would be counted twice and the progress
  // would be wrong.
  const bool sameFolder = platform::equalsNoCase(state.m_ServerPath, state.m_AdminPath);
  std::vector<std::string> folders;
  if (!state.m_ServerPath.empty()) folders.push_back(state.m_ServerPath);
  if (!state.m_AdminPath.empty() && !sameFolder) folders.push_back(state.m_AdminPath);
  const auto product = productFolders(state);
  state.fileCounter = 0;
  state.fileTotal = 0;
  std::vector<std::pair<std::string, DWORD>> counted;
  // All folders are counted before the first deletion, because the total is the divisor of the
  // progress below.
  for (const auto& folder : folders) {
    const DWORD files = countFolderFiles(folder, true, nullptr);
    counted.emplace_back(folder, files);
    state.fileTotal += files;
  }
  setDebugLogOff();

  std::string left;
  for (const auto& [folder, files] : counted) {
    if (files == 0) continue;
    if (!product.mayDelete(folder)) {
      // A refused folder is noted for the final message and does not keep the others from being
      // removed.
      left += " " + folder + " (not a folder of the product)";
      continue;
    }
    const auto onFile = [&](const std::string& path) {
      debugOutput("In DeleteFile Callback...\n");
      ++state.fileCounter;
      // Avoids a division by zero. Multiplying first keeps the integer division useful: file 50 of
      // 200 gives 60 + 1500 / 200 = 67, and the last file gives 90.
      if (state.fileTotal > 0)
        dialog.SetPos(kFilesBase + static_cast<int>(state.fileCounter * kFilesRange / state.fileTotal));
      dialog.ShowStatusText(path, 50);
    };
    if (deleteFolderTree(folder, onFile) > 0) left += " " + folder;
    removeMakerFolder(folder);
  }

  (void)RemoveRegistryTree(kVigilorKey);
  (void)RemoveRegistryTree(kDebugLogKey);
  // Goes only when no subkey is left under it, so keys of other products there are kept.
  if (HasNoSubkeys(kMakerKey)) (void)RemoveRegistryTree(kMakerKey);
  if (!state.silent) dialog.SetPos(90);
  // Reported last, so that files left behind do not prevent the registry clean-up above.
  if (!left.empty()) return fail(dialog, "files were left in" + left);
  return kTrue;
}

}  // namespace vg::uninst
