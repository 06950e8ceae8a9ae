// Before anything reaches a server: the chosen items looked up through the update library in the
// information server's shared update folder, checked against the set's manifest, and unpacked
// into their work folders; the unpacked files sorted into the 32-bit and 64-bit lists.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/expected.h"
#include "tools/deployer/deploy_items.h"
#include "tools/deployer/deploy_log.h"

namespace vg::deployer {

// What a run copies: the unpacked files (full local paths; a file of an archive's sub-folder
// keeps its place below the work folder), and every failure met on the way.
struct DeployFile {
  std::filesystem::path source;
  std::string name;  // its path below the work folder, "/"-separated: where it goes on a target
};
struct PreparedFiles {
  std::vector<DeployFile> list32;
  std::vector<DeployFile> list64;
  DWORD cleanupTemplateVersion = 0;
  // "<text> {<step>}" for each lookup, check or unpacking failure of a chosen item.
  std::vector<std::string> errors;
};

// The product's program folder (HomeDirectory of the home key, GetVigilorDirectory).
Expected<std::filesystem::path> vigilorDirectory(const DeployLog& log);

class ItemPreparation {
 public:
  explicit ItemPreparation(const DeployLog& log) : m_log(log) {}

  // GetDeployItemInfo: fills the ten items through the update library ("NvUpdate", loaded by
  // name) and reads the set's manifest for the checks. Failures are logged and recorded.
  void getDeployItemInfo(PreparedFiles& files);
  // ExtractDeployFile: checks one item's archive against the manifest, empties its work folder
  // and unpacks the archive there, then adds the files to the lists. False on any failure.
  bool extractDeployFile(DWORD type, bool into32, bool into64, PreparedFiles& files);
  // The whole preparation of a run for the item mask.
  PreparedFiles prepare(DWORD mask);

  const DeployItems& items() const { return m_items; }

 private:
  void record(PreparedFiles& files, const std::string& text, const char* step);
  bool verify(const nvupdate::NvuUpdateItem& item, const std::filesystem::path& archive,
              PreparedFiles& files);

  const DeployLog& m_log;
  DeployItems m_items{};
  std::filesystem::path m_sharedFolder;
  // The manifest's text when it was read and (with a key configured) its signature verified.
  bool m_manifestTrusted = false;
  std::string m_manifestText;
  std::string m_manifestProblem;
};

}  // namespace vg::deployer
