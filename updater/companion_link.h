// The updater's side of the companion: the shared block, the runs through the companion program
// and the wait for it.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "platform/core/expected.h"
#include "platform/nvupdate/nv_update.h"
#include "platform/os/process.h"
#include "platform/sync/file_mapping.h"
#include "platform/sync/named_objects.h"
#include "updater/update_shm.h"

namespace vg::updater {

// The block, created or opened, mapped whole.
Expected<platform::FileMapping> CreateSHM();
inline UpdateShm& shmOf(platform::FileMapping& mapping) {
  return *reinterpret_cast<UpdateShm*>(mapping.data());
}

// Waits for any of `events` or for the companion's end: the index of the event that was set, or
// kCompanionEnded when the process ended first (an event it set just before is still taken).
inline constexpr DWORD kCompanionEnded = 0xFFFF;
DWORD waitForCompanion(platform::Process& companion,
                       std::span<const platform::SyncHandle* const> events);

// Serves the callback the companion posted: a file request (code 12) is rebuilt from the block's
// texts (cut at the end of their fields) and words; any other code gets the parameter word. The
// callback's result and the request's done word go back into the block. With code 12 and
// parameter 0 nothing is called (result 1).
using CompanionCallback = std::function<BOOL(DWORD code, void* parameter)>;
BOOL ReadCommandFromSHM(UpdateShm& shm, const CompanionCallback& callback);

// The companion program beside the updater: "<home>/PT_Wv-Rb.tmp/GdUpdate_32", the home folder
// from the home key's "HomeDirectory". Empty when it is not set.
std::filesystem::path companionPath();

// The companion's run over the block's items: starts it in `mode`, serves its callbacks until it
// reports its end. The companion's status (its library's status; 59 counts as 0), 53 when it
// ended without reporting, or the error that kept it from starting.
DWORD runCompanion(const std::filesystem::path& program, const char* mode,
                   platform::FileMapping& block, const CompanionCallback& callback);

// An update through the companion: the items go into the block, their version and result
// triples come back into `items` (the count the companion left).
DWORD NvUpdateNew_32bit(std::span<nvupdate::NvuUpdateItem> items, const char16_t* consoleAddress,
                        const CompanionCallback& callback, std::size_t& resultCount);
// A rollback through the companion: the candidates go into the block; each rolled-back item's
// results come back into the item of its slot.
DWORD NvUpdateNew_32bitRollback(std::span<nvupdate::NvuUpdateItem> items,
                                const char16_t* consoleAddress);

// What a rollback would restore, asked of the companion as the RPC service does.
struct RollbackInfo {
  DWORD pattern = 0;
  DWORD engine = 0;
  DWORD product = 0;
  DWORD engineBuild = 0;
  DWORD status = 0;  // 0 when something can be rolled back; 53 when the companion could not ask
};
RollbackInfo askRollbackInfo(const std::filesystem::path& program, const std::string& homeFolder,
                             DWORD historyFlags);

}  // namespace vg::updater
