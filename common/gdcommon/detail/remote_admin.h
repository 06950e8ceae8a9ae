// The remote-administration helpers behind the DUDU_ exports: connecting, copying with
// progress, the replace-at-restart copy, sizes, platform checks and the service-start wait.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/gdcommon/gdcommon.h"
#include "platform/core/expected.h"
#include "platform/service/service_manager.h"

namespace vg::common::detail {

// Progress texts 9001 to 9006 in the caller's language (EvtText2), else the English built in;
// any other id gives an empty text. `insert` fills the text's one insert. At most 63 characters.
std::u16string progressText(DWORD id, WORD language, std::u16string_view insert = {});

// Connects a share with the current credentials first, then the account (see
// DUDU_NetAddConnection2); with a callback, text 9001 at 1 percent first. `made`: this call
// added a use that cancelShare must take away.
DWORD connectWithProgress(std::u16string_view server, std::u16string_view remoteName,
                          std::u16string_view user, std::u16string_view password, WORD language,
                          DUDU_ProgressCallback callback, void* context, bool& made);

// "\\server\X$" for a path: the server cut to 15 characters, X the path's drive letter ("C" for
// a path without one: drives are mount points here); and the path on that share.
std::u16string adminShareName(std::u16string_view server, std::u16string_view path);
std::u16string pathOnShare(std::u16string_view share, std::u16string_view path);

// Copies one file with overwrite, local or to a share: on 3 the target's folders are made and
// the copy tried again; on 5 (local) the target's read-only attribute is cleared and the copy
// tried again. A local target that another process holds open gives 32.
DWORD copyFileMakingPath(std::u16string_view source, std::u16string_view target);
// The replace-at-restart copy of a target in use (see DUDU_CopyAllFiles): 0 or 32.
DWORD copyAtRestart(std::u16string_view source, std::u16string_view target);

// The progress of a copy: percents in 64 bits, never a division by a zero total.
struct CopyProgress {
  DWORD totalBytes = 0;
  BYTE fromPercent = 0;
  BYTE toPercent = 0;
  BYTE currentPercent = 0;
  std::uint64_t bytesDone = 0;
  WORD language = 0;
  DUDU_ProgressCallback callback = nullptr;
  void* context = nullptr;

  void reportFile(std::u16string_view name) const;
  // After a file of `size` bytes: current = max(current, from + span × done ÷ total), ≤ to.
  void advance(std::uint64_t size);
};

// Sizes: the sum of the low 32 bits of the files' sizes (sub-folders when asked, names
// beginning with "." skipped).
DWORD folderSize(std::u16string_view folder, bool recurse, std::uint64_t& size);
// The copy by the list "VG5NSLst.ini" of the source folder (or the whole folder without one).
DWORD copyByList(std::u16string_view source, std::u16string_view target, CopyProgress& progress);
DWORD listSize(std::u16string_view source, std::uint64_t& size);
// The current virus pattern file: the filter driver's "CurrentPatternName" when that file
// exists, else the source folder's "qzx$pat.*" with the highest number; 2 when there is none.
Expected<std::u16string> currentPatternFile(std::u16string_view sourceFolder);

// The folder of a service's program: its binary path without arguments and quotes, cut at the
// last separator.
Expected<std::u16string> serviceFolder(const platform::Service& service);
// The installed-version check of a product folder on the target: `path` (and `share`) become
// `folder` when it differs; 0x20120301 when its common library's version is not this one's.
DWORD installedVersionCheck(std::u16string_view server, std::u16string& path,
                            const std::u16string& folder, std::u16string& share);

BOOL isWindowsXP();
BOOL isSourceAndTargetCompatible(const char* server);
// Creates the folder through the share and the file "VgCreate.dir" in it: 0, 0x80070005 for
// access denied, or the error.
DWORD checkRemoteDirectoryAccessRight(std::u16string_view folderOnShare);

// Waits for a started service (its status read through `query`, the sleeps on the platform
// clock): 0 running, 1070 still start-pending, its exit code when stopped (see the Part's rules;
// -1 for 0), or the query's error.
DWORD waitForServiceStart(const std::function<Expected<platform::ServiceStatus>()>& query);

}  // namespace vg::common::detail
