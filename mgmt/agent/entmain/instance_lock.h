// One agent per working folder: a lock named after a hash of the working-path text, held as an
// flock on a file of that name in an owner-only folder of the host root's run folder. The
// system releases it when the process ends, however it ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vg::agent {

// The hash of a working-path text: from 0, each byte taken as a signed 8-bit value is added,
// then the 32-bit value is rotated left by one bit. "" gives 0.
std::uint32_t workingPathHash(std::string_view path);
// "OV_%010u" of the hash.
std::string instanceLockName(std::uint32_t hash);
// The folder holding the lock files: <root>/run/entmain.
std::filesystem::path instanceLockFolder();

// A file in the working folder: "<folder><name>" when the folder ends with "/" or "\",
// "<folder>/<name>" otherwise, the bare name when the folder is empty.
std::string workingFile(const std::string& folder, const char* name);

inline constexpr int kInstanceLockHeld = -1;     // another instance holds the lock
inline constexpr int kInstanceLockRefused = -2;  // no lock can be taken here safely or at all

// Takes the lock for the working path: 0 when this is the only instance, kInstanceLockHeld when
// another holds it, kInstanceLockRefused when the lock folder is not a folder of this user
// closed to others' writes or the lock file cannot be made (`problem`, when given, then says
// which, for the user). Deletes a stale STOP_Entity.cmd on success.
int EN_lockStartProcessFile(const std::string& workingPath, std::string* problem = nullptr);
// Releases the lock and deletes EN_Status.run from the working folder.
void EN_unlockStartProcessFile(const std::string& workingPath);

}  // namespace vg::agent
