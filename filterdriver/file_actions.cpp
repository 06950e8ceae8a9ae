// Actions on infected files.
// Linux calls: renameat2 (no replacing), unlink, copy and fsync for moves across file systems.
#include "filterdriver/file_actions.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>

#include "platform/os/paths.h"

namespace vg::filterdriver {
namespace {

// Renames without ever replacing a file. Returns 0 or the errno value.
int renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

Expected<std::filesystem::path> renameFile(const std::filesystem::path& file,
                                           const std::string& extension) {
  if (Status checked = checkRenameExtension(extension); !checked) return fail(checked.code());
  // The extension replaces the file's own; "a.exe" becomes "a.VIR", then "a_000.VIR", "a_001.VIR" …
  std::string base = file.string();
  const std::string name = file.filename().string();
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
    base.resize(base.size() - (name.size() - dot));
  }
  int error = renameNoReplace(file, base + extension);
  if (error == 0) return std::filesystem::path(base + extension);
  for (DWORD counter = 0; error == EEXIST && counter <= kMaxRenameCounter; ++counter) {
    const std::string candidate = fmt::format("{}_{:03x}{}", base, counter, extension);
    error = renameNoReplace(file, candidate);
    if (error == 0) return std::filesystem::path(candidate);
  }
  return fail(error == EEXIST ? err::kFileNotFound : err::fromErrno(error));
}

// Copies a file into place for a move across file systems; the target must not exist.
int copyAcross(const std::filesystem::path& from, const std::filesystem::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return errno;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return error;
  }
  char buffer[64 * 1024];
  int error = 0;
  while (true) {
    const ssize_t n = ::read(in, buffer, sizeof(buffer));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    for (ssize_t done = 0; done < n && error == 0;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno != EINTR) error = errno;
      if (w > 0) done += w;
    }
    if (error) break;
  }
  if (error == 0 && ::fsync(out) != 0) error = errno;
  ::close(in);
  if (::close(out) != 0 && error == 0) error = errno;
  if (error) ::unlink(to.c_str());
  return error;
}

// Moves a file to `target` without replacing one there: a rename, or across file systems a copy
// and the original's removal. Returns 0 or the errno value.
int moveTo(const std::filesystem::path& file, const std::filesystem::path& target) {
  int error = renameNoReplace(file, target);
  if (error == EXDEV) {
    error = copyAcross(file, target);
    if (error == 0 && ::unlink(file.c_str()) != 0) {
      error = errno;
      ::unlink(target.c_str());
    }
  }
  return error;
}

Expected<std::filesystem::path> moveFile(const std::filesystem::path& file,
                                         const std::filesystem::path& folder) {
  if (folder.empty()) return fail(err::kPathNotFound);
  std::error_code ec;
  if (std::filesystem::equivalent(file.parent_path(), folder, ec)) return file;  // already there
  if (!platform::ensureDirectory(folder)) return fail(err::kPathNotFound);
  // A file of that name already moved keeps its place: "a.exe" comes in as "a_000.exe", then
  // "a_001.exe" …
  const std::string name = file.filename().string();
  std::string stem = name;
  std::string extension;
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  std::filesystem::path target = folder / name;
  int error = moveTo(file, target);
  for (DWORD counter = 0; error == EEXIST && counter <= kMaxRenameCounter; ++counter) {
    target = folder / fmt::format("{}_{:03x}{}", stem, counter, extension);
    error = moveTo(file, target);
  }
  if (error == EEXIST) return fail(err::kFileExists);
  if (error) return fail(err::fromErrno(error));
  return target;
}

}  // namespace

Status checkRenameExtension(std::string_view extension) {
  if (extension.size() != 4 || extension[0] != '.') return fail(err::kInvalidParameter);
  for (const char c : extension.substr(1)) {
    if (c == '/' || c == '.' || c == '\0') return fail(err::kInvalidParameter);
  }
  return {};
}

Expected<std::filesystem::path> takeAction(const std::filesystem::path& file, DriverAction action,
                                           const ActionSettings& settings) {
  switch (action) {
    case DriverAction::Pass:
      return file;
    case DriverAction::Clean:
      return fail(err::kNotSupported);
    case DriverAction::Rename:
      return renameFile(file, settings.renameExtension);
    case DriverAction::Move:
      return moveFile(file, settings.moveFolder);
    case DriverAction::Delete:
      if (::unlink(file.c_str()) != 0) return fail(err::fromErrno(errno));
      return std::filesystem::path();
  }
  return fail(err::kInvalidParameter);
}

ActionResult actOnInfectedFile(const std::filesystem::path& file, const ActionSettings& settings) {
  ActionResult result;
  result.action = settings.action;
  result.newPath = file;
  auto first = takeAction(file, settings.action, settings);
  if (first) {
    result.actionOk = true;
    result.newPath = *first;
    return result;
  }
  result.error = first.code();
  if (settings.action != DriverAction::Clean) return result;
  result.secondAction = settings.secondAction;
  if (settings.secondAction == DriverAction::Clean)
    return result;  // a second clean fares no better
  auto second = takeAction(file, settings.secondAction, settings);
  if (second) {
    result.secondActionOk = true;
    result.newPath = *second;
    result.error = 0;
  } else {
    result.error = second.code();
  }
  return result;
}

}  // namespace vg::filterdriver
