// The hand-off between the RPC server library and the restore worker (VgRestoreFile): the file
// and events they share, the path rules both apply and the worker's copy.
//
// The library writes "RestoreFile.Log" in the folder of the running service program ([File] Old,
// New, Return = -1), sets the request event and waits for the end event; the worker, a service
// installed in the same folder, copies Old to New and writes Return.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/core/types.h"

namespace vg::rpc {

inline constexpr char kRestoreFileLogName[] = "RestoreFile.Log";
inline constexpr char kRestoreSection[] = "File";
inline constexpr char kRestoreRequestEvent[] = "Event_RestoreFile_VGLR_59576";
inline constexpr char kRestoreEndEvent[] = "Event_EndRestoreFile_VGLR_59576";
// How long the library waits for the worker's answer.
inline constexpr DWORD kRestoreAnswerMs = 60000;

// The hand-off file of the programs in `folder`.
std::filesystem::path restoreFileLog(const std::filesystem::path& folder);

// A target the worker may write: absolute, with no ".." part. 0, else 5.
DWORD checkRestoreTarget(std::u16string_view target);

// Copies `source` to `target` (made or replaced) without following a symbolic link at either
// end: the source must be a regular file, the target's last part not a link. The target gets the
// source's permission bits. 0, 5 for a link or a source that is not a regular file, else the
// system's code.
DWORD copyWithoutFollowing(std::u16string_view source, std::u16string_view target);

}  // namespace vg::rpc
