// GdUpdate_32: the update companion. It loads the update library of its own folder and runs an
// update, a rollback or the rollback-information question over the block the updater (or the RPC
// service) shares with it, handing the library's callbacks back through that block.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/core/types.h"
#include "platform/sync/named_objects.h"
#include "updater/update_shm.h"

namespace vg::updater::companion {

// Runs the mode ("Update", "Rollback" or "RollbackInfo", exactly); `folder` is where the update
// library is. Without the asker's "NV_VGLR_SHM_32BIT_EVENT", an unknown mode word or a block that
// does not open it ends at once; otherwise it sets that event when done, whatever the outcome.
// The exit code is always 0.
int InitInstance(std::string_view mode, const std::filesystem::path& folder);

// The callback the library gets: posts the call into the block, waits for the updater to serve it
// and returns the updater's answer (for a file request also its done word).
BOOL NvuCallback_32(DWORD code, void* parameter);
// The same over a given block and events: writes the call (a file request's texts and words for
// code 12), sets the DO event, waits for FINISH and takes the answer back.
BOOL postCallback(UpdateShm& shm, platform::NamedEvent& doCallback, platform::NamedEvent& finish,
                  DWORD code, void* parameter);

// The installed "FileVersion" text of a file in `folder` (its version sidecar): "QorbeNT.sys"
// unchanged; others as "a.b.dddd" from "a.b.c.d". Empty when the file has none.
std::string CompanionFileVersion(const std::filesystem::path& folder, std::string_view name);

}  // namespace vg::updater::companion
