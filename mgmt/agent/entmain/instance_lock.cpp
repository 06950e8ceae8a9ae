// The single-instance lock of the agent program.
#include "mgmt/agent/entmain/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mgmt/agent/entmain/agent_log.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "platform/os/paths.h"

namespace vg::agent {
namespace {

// Keeps a second agent from starting on the same working path. EN_lockStartProcessFile derives a
// file name from the path text, checks the lock folder and takes an flock without waiting. The
// open descriptor kept here is the lock: it must stay open while the agent runs, and
// EN_unlockStartProcessFile closes it.
int g_lockDescriptor = -1;

// The working folder's write test: its results go to the start-up log only and decide nothing.
void probeStatusFile(const std::string& workingPath) {
  const std::string file = workingFile(workingPath, "EN_Status.run");
  // Read-only is enough for the test, since making the file already needs write permission on the
  // folder. The log texts name the Windows calls, not the ones used here.
  int descriptor = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor >= 0) {
    ::close(descriptor);
    startupLog("#Test1: CreateFile('%s') Success! ", file.c_str());
    if (::unlink(file.c_str()) != 0)
      startupLog("#Test1: DeleteFile('%s') Failed ! lasterr=%d", file.c_str(), errno);
  } else {
    startupLog("#Test1: CreateFile('%s') Failed ! lasterr=%d", file.c_str(), errno);
  }
  std::FILE* stream = std::fopen(file.c_str(), "a+");
  if (!stream) {
    startupLog("#Test2: _fsopen('%s','a+',_SH_DENYRW) Failed ! lasterr=%d", file.c_str(), errno);
    return;
  }
  std::fclose(stream);
  startupLog("#Test2: _fsopen('%s','a+',_SH_DENYRW) Success! ", file.c_str());
  if (::unlink(file.c_str()) != 0)
    startupLog("#Test2: DeleteFile('%s') Failed ! lasterr=%d", file.c_str(), errno);
}

// The lock folder exists, is a folder owned by this user and nobody else may write to it.
bool privateFolder(const std::filesystem::path& folder) {
  platform::ensureDirectory(folder.parent_path());
  ::mkdir(folder.c_str(), 0700);
  struct stat status {};
  // lstat does not follow a symbolic link, so a link in the folder's place fails the S_ISDIR test.
  // It also covers a failed mkdir, which is normal when the folder already exists.
  if (::lstat(folder.c_str(), &status) != 0) return false;
  // Mode 0755 passes, 0775 does not because of the group's write bit.
  return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

// Works on the text as given, so the same folder must be spelled the same way to meet the same
// lock. For "ab": 97 rotates to 194, plus 98 is 292, which rotates to 584, and the name becomes
// OV_0000000584.
std::uint32_t workingPathHash(std::string_view path) {
  std::uint32_t hash = 0;
  for (const char c : path) {
    hash += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    hash = (hash << 1) | (hash >> 31);
  }
  return hash;
}

std::string instanceLockName(std::uint32_t hash) {
  return formatText("OV_%010u", hash);
}

std::filesystem::path instanceLockFolder() {
  return platform::runDir() / "entmain";
}

std::string workingFile(const std::string& folder, const char* name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  return last == '/' || last == '\\' ? folder + name : folder + "/" + name;
}

int EN_lockStartProcessFile(const std::string& workingPath, std::string* problem) {
  probeStatusFile(workingPath);
  const std::uint32_t hash = workingPathHash(workingPath);
  // Logged as a signed number: 4294967295 shows as -1 here but as OV_4294967295 in the name.
  startupLog("ulHashNum=%d", static_cast<int>(hash));
  const std::string name = instanceLockName(hash);
  startupLog("g_strHashName='%s'", name.c_str());

  const std::filesystem::path folder = instanceLockFolder();
  // The one way out for refusals: the reason goes to both logs and to the caller's text.
  const auto refuse = [&](const std::string& why) {
    debugLog(kLogFatal, __LINE__, "EN_lockStartProcessFile", why, 0);
    startupLog("%s", why.c_str());
    if (problem) *problem = why;
    return kInstanceLockRefused;
  };
  if (!privateFolder(folder))
    return refuse("The lock folder " + folder.string() +
                  " is not a folder of this user closed to others' writes");
  // O_NOFOLLOW refuses a symbolic link under the lock's name. O_CLOEXEC keeps a program started by
  // exec from inheriting the descriptor and holding the lock after the agent ends.
  const int descriptor =
      ::open((folder / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0)
    return refuse("The lock file " + (folder / name).string() +
                  " cannot be made: " + std::strerror(errno));
  // LOCK_NB makes a second instance fail at once with EWOULDBLOCK instead of waiting for the first
  // to end.
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may change errno.
    const int error = errno;
    ::close(descriptor);
    if (error != EWOULDBLOCK)
      return refuse("The lock file " + (folder / name).string() +
                    " cannot be locked: " + std::strerror(error));
    debugLog(kLogFatal, __LINE__, "EN_lockStartProcessFile",
             "Cannot create First-Start lock, abort execution", -1);
    startupLog("Cannot create First-Start lock, abort execution");
    return kInstanceLockHeld;
  }
  g_lockDescriptor = descriptor;
  startupLog("Create the First-Start lock success!");
  // Done only with the lock in hand, so that a refused second start cannot remove a stop request
  // meant for the running agent.
  const std::string stop = workingFile(workingPath, "STOP_Entity.cmd");
  if (::access(stop.c_str(), F_OK) == 0) std::remove(stop.c_str());
  return 0;
}

void EN_unlockStartProcessFile(const std::string& workingPath) {
  // Closing the descriptor releases the flock; the lock file itself stays in its folder. The -1
  // makes a second call skip the close.
  if (g_lockDescriptor >= 0) ::close(g_lockDescriptor);
  g_lockDescriptor = -1;
  std::remove(workingFile(workingPath, "EN_Status.run").c_str());
  debugLog(kLogInfo, __LINE__, "EN_unlockStartProcessFile",
           "Called EN_unlockStartProcessFile to release lock file.", 0);
}

}  // namespace vg::agent
