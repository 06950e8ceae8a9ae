// Installing components with their previous version kept, and rolling them back.
#include "platform/nvupdate/component_store.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <system_error>

#include "platform/core/text.h"
#include "platform/os/ini.h"

namespace vg::nvupdate {
namespace {

// Installs a component's file while setting aside the one it replaces, and puts that one back on
// request. The state is spread over the target folder, a folder of kept files and an ini record
// with one section per class and type, such as "3.5". `install` looks up the file being replaced,
// moves it away, moves the new one in and writes the record; `rollback` reads the record, reverses
// the moves and drops the section. Pattern files carry a number in their extension, so old and new
// names usually differ and the old file has to be searched for by number.
std::string sectionOf(DWORD klass, DWORD type) {
  return std::to_string(klass) + "." + std::to_string(type);
}

// A missing file and a full disk keep their own codes; any other error is reported as denied
// access.
DWORD codeOf(const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory) return err::kFileNotFound;
  if (error == std::errc::no_space_on_device) return err::kDiskFull;
  return err::kAccessDenied;
}

// Moves a file, copying across file systems.
std::error_code moveFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (error == std::errc::cross_device_link) {
    error.clear();
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    // The source goes only once the copy is complete, so a failed copy does not lose the file.
    if (!error) std::filesystem::remove(from, error);
  }
  return error;
}

// The number a pattern extension carries: a digit or letter for the hundreds, then two digits.
std::optional<int> extensionNumber(std::string_view extension) {
  if (extension.size() != 3) return std::nullopt;
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return -1;
  };
  const int hundreds = value(extension[0]);
  if (hundreds < 0 || extension[1] < '0' || extension[1] > '9' || extension[2] < '0' ||
      extension[2] > '9')
    return std::nullopt;
  // A letter goes on where the digits stop: "999" gives 999, "A00" gives 10 * 100 = 1000 and "A07"
  // gives 1007, so the order holds past 999. Case makes no difference, and the highest value is
  // 3599.
  return hundreds * 100 + (extension[1] - '0') * 10 + (extension[2] - '0');
}

}  // namespace

std::string replacedFile(const std::filesystem::path& folder, DWORD klass,
                         const std::string& fileName) {
  std::error_code error;
  const auto dot = fileName.rfind('.');
  const bool pattern = klass == kClassPattern && dot != std::string::npos &&
                       extensionNumber(std::string_view(fileName).substr(dot + 1));
  // Without a numbered extension the replaced file can only be the one of the same name; an empty
  // answer means that nothing is replaced.
  if (!pattern) {
    return std::filesystem::is_regular_file(folder / fileName, error) ? fileName : std::string();
  }
  // The kind keeps its dot: "ptn.123" gives "ptn.", and a candidate must be that prefix, in any
  // case, plus exactly three characters.
  const std::string_view kind = std::string_view(fileName).substr(0, dot + 1);
  std::string newest;
  // Below every valid number, so that a file numbered "000" can still be the newest.
  int newestNumber = -1;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != kind.size() + 3 ||
        !platform::equalsNoCase(std::string_view(name).substr(0, kind.size()), kind))
      continue;
    const auto number = extensionNumber(std::string_view(name).substr(kind.size()));
    if (number && *number > newestNumber && entry.is_regular_file(error)) {
      newestNumber = *number;
      newest = name;
    }
  }
  return newest;
}

std::vector<std::string> patternFilesOfKind(const std::filesystem::path& folder,
                                            const std::string& fileName) {
  const auto dot = fileName.rfind('.');
  // No numbered extension gives an empty list, so a caller that prunes by this list removes
  // nothing.
  if (dot == std::string::npos || !extensionNumber(std::string_view(fileName).substr(dot + 1)))
    return {};
  const std::string_view kind = std::string_view(fileName).substr(0, dot + 1);
  std::vector<std::pair<int, std::string>> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != kind.size() + 3 ||
        !platform::equalsNoCase(std::string_view(name).substr(0, kind.size()), kind))
      continue;
    const auto number = extensionNumber(std::string_view(name).substr(kind.size()));
    if (number && entry.is_regular_file(error)) found.emplace_back(*number, name);
  }
  // Descending by number, so the newest comes first; equal numbers, possible when names differ in
  // case, are ordered by name.
  std::sort(found.begin(), found.end(), std::greater<>());
  std::vector<std::string> names;
  for (auto& [number, name] : found) names.push_back(std::move(name));
  return names;
}

Status ComponentStore::install(DWORD klass, DWORD type, const std::filesystem::path& fetched,
                               const std::string& fileName, const NvuVersion& installed) {
  std::error_code error;
  // Made first, because the replaced file is moved into it below.
  std::filesystem::create_directories(keptFolder(), error);
  if (error) return fail(codeOf(error));
  const std::string section = sectionOf(klass, type);
  // One kept version: the one an earlier install kept goes.
  if (auto earlier = rollbackRecord(klass, type); earlier && !earlier->previousFile.empty())
    std::filesystem::remove(keptFolder() / earlier->previousFile, error);

  // Looked up before the new file moves in; afterwards the search could find the new file itself.
  const std::string previous = replacedFile(m_target, klass, fileName);
  if (!previous.empty()) {
    if (auto moved = moveFile(m_target / previous, keptFolder() / previous))
      return fail(codeOf(moved));
  }
  if (auto moved = moveFile(fetched, m_target / fileName)) {
    // The old file goes back, so that a failed install does not leave the target without the
    // component. The error reported is that of the failed move, not of this one.
    if (!previous.empty()) (void)moveFile(keptFolder() / previous, m_target / previous);
    return fail(codeOf(moved));
  }
  const auto file = recordFile();
  // With neither key nor value the whole section is cleared, so no entry of an earlier install
  // survives beside the new ones.
  Status written = platform::ini::writeString(file, section, std::nullopt, std::nullopt);
  for (const auto& [key, value] : {std::pair<const char*, std::string>{"InstalledFile", fileName},
                                   {"PreviousFile", previous},
                                   {"PreviousVersion", std::to_string(installed.version)},
                                   {"PreviousBuild", std::to_string(installed.build)},
                                   {"PreviousThird", std::to_string(installed.third)}}) {
    // After the first failed write the remaining ones are skipped, and that failure is what the
    // caller gets.
    if (written) written = platform::ini::writeString(file, section, std::string_view(key), value);
  }
  return written;
}

std::optional<RollbackRecord> ComponentStore::rollbackRecord(DWORD klass, DWORD type) const {
  const auto file = recordFile();
  const std::string section = sectionOf(klass, type);
  RollbackRecord record;
  record.installedFile = platform::ini::readString(file, section, "InstalledFile", "");
  // The installed name is what marks a record as present. An empty previous name is valid and
  // means that the install replaced nothing.
  if (record.installedFile.empty()) return std::nullopt;
  record.previousFile = platform::ini::readString(file, section, "PreviousFile", "");
  record.previous.version =
      static_cast<DWORD>(platform::ini::readInt(file, section, "PreviousVersion", 0));
  record.previous.build =
      static_cast<DWORD>(platform::ini::readInt(file, section, "PreviousBuild", 0));
  record.previous.third =
      static_cast<DWORD>(platform::ini::readInt(file, section, "PreviousThird", 0));
  return record;
}

Expected<NvuVersion> ComponentStore::rollback(DWORD klass, DWORD type) {
  const auto record = rollbackRecord(klass, type);
  if (!record) return fail(err::kFileNotFound);
  std::error_code error;
  // Names come from our own record; still, nothing outside the two folders is touched.
  const auto plain = [](const std::string& name) {
    // An empty name passes, as a record without a previous file has one.
    return name.find('/') == std::string::npos && name != ".." && name != ".";
  };
  if (!plain(record->installedFile) || !plain(record->previousFile)) return fail(err::kInvalidData);
  // With nothing kept, rolling back simply means removing the installed file below.
  if (!record->previousFile.empty()) {
    if (auto moved = moveFile(keptFolder() / record->previousFile, m_target / record->previousFile))
      return fail(codeOf(moved));
  }
  // When both names are equal, the move above has already replaced the installed file, and
  // removing that name would delete the restored one. With "ptn.101" restored over "ptn.102" the
  // names differ, and the newer file has to go.
  if (record->previousFile != record->installedFile)
    std::filesystem::remove(m_target / record->installedFile, error);
  // The record goes last, so an earlier failed move leaves it in place for another try. Once it is
  // gone, a second rollback answers kFileNotFound.
  if (Status removed = platform::ini::writeString(recordFile(), sectionOf(klass, type),
                                                  std::nullopt, std::nullopt);
      !removed)
    return fail(removed.code());
  return record->previous;
}

}  // namespace vg::nvupdate
