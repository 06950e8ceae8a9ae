// The installed components of a target folder and the versions kept for their rollback.
//
// Installing moves the component's previous file (a pattern: the newest file of its kind, e.g.
// "qzx$pat.*"; anything else: the file of the same name) into "<target>/NvuRollback/" and records
// it in "<target>/NvuRollback/rollback.ini", one section "<class>.<identifier>" per component
// (InstalledFile, PreviousFile, PreviousVersion, PreviousBuild, PreviousThird). One kept version
// per component: a later install replaces the record and drops the file it named.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/expected.h"
#include "platform/nvupdate/nv_update.h"

namespace vg::nvupdate {

struct RollbackRecord {
  std::string installedFile;
  std::string previousFile;  // empty when nothing was there before
  NvuVersion previous{};
};

class ComponentStore {
 public:
  explicit ComponentStore(std::filesystem::path target) : m_target(std::move(target)) {}

  // Moves `fetched` in as `fileName`, keeping what it replaces; the version the folder had is
  // `installed`. The error of the first file operation that failed (the folder is as before).
  Status install(DWORD klass, DWORD type, const std::filesystem::path& fetched,
                 const std::string& fileName, const NvuVersion& installed);
  // What a rollback of the component would bring back.
  std::optional<RollbackRecord> rollbackRecord(DWORD klass, DWORD type) const;
  // Removes the installed file and brings the kept one back; kFileNotFound (2) without a record.
  Expected<NvuVersion> rollback(DWORD klass, DWORD type);

 private:
  std::filesystem::path keptFolder() const { return m_target / "NvuRollback"; }
  std::filesystem::path recordFile() const { return keptFolder() / "rollback.ini"; }
  std::filesystem::path m_target;
};

// The file a new component of this name replaces in `folder`: for pattern names
// ("<kind>.<three characters>") the newest file of the kind by its extension number, else the
// file of the same name; empty when there is none.
std::string replacedFile(const std::filesystem::path& folder, DWORD klass,
                         const std::string& fileName);

// The pattern files of the kind of `fileName` ("<kind>.<three characters>") in `folder`, newest
// (highest extension number) first; empty for a name that is not a pattern's.
std::vector<std::string> patternFilesOfKind(const std::filesystem::path& folder,
                                            const std::string& fileName);

}  // namespace vg::nvupdate
