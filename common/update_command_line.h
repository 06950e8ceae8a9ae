// The updater's command line: the records the common library turns into GdUpdate's argument
// vector, and the files that the updater and the hot-fix installer need in their work folders.
//
// The updater is started with an argument vector, never through a shell:
//   argv[1]  "Update|<pattern>|<engine>.<build>|<product>|<options>|<home>|<source>|<caller>|
//             <cleanup32>|<cleanup64>|<cleanupService>|<cleanupTemplate>|<spyware>"
//            or "Rollback|<home>|<source>|<caller>"
//   argv[2]  "-N:<text>"   argv[3]  "-T:<text>"   (update only; both or neither)
// Numbers are unsigned decimals; <options> is a 16-bit word; <source> is the address of the
// information server to fetch from ("127.0.0.1" when none is given); <caller> is handed back in
// the updater's result reports. No text field may hold "|".
//
// Length limits are counted, in UTF-16 units, on the classic one-line form of the tail: the
// program name part `\GdUpdate"` (10), a blank, argv[1], and for the texts ` "-N:<text>"
// "-T:<text>"`. The texts are passed only when that whole tail stays within 2034 units; the tail
// is cut at 2047 units (inside argv[1]); and a run is refused when the work folder and the tail
// together pass 2045 units.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::common {

// The product version word of update field 3.
inline constexpr DWORD kUpdateProductVersion = 327760;  // 0x50050
// The address of the information server when the caller names none.
inline constexpr std::u16string_view kDefaultUpdateSource = u"127.0.0.1";

inline constexpr std::size_t kUpdateTextsTailLimit = 2034;  // tail with -N:/-T: texts
inline constexpr std::size_t kUpdateTailLimit = 2047;       // the tail is cut here
inline constexpr std::size_t kUpdateCommandLineLimit = 2045;  // work folder + tail

// The work folders below the home folder, and the programs started from them.
inline constexpr std::string_view kUpdateWorkFolderName = "PT_Wv-Rb.tmp";
inline constexpr std::string_view kHotFixFolderName = "HotFix.tmp";
inline constexpr std::string_view kUpdaterProgram = "GdUpdate";
inline constexpr std::string_view kHotFixProgram = "GdHotFix";
// The manual-reset event the scan service sets when it stops; the updater watches it too.
inline constexpr std::string_view kUpdaterStopEventName =
    "EVENT_RUN_NVU_30C1B7A0-037E-11D3-9F3C-0080C83A5C2C";

struct UpdateRequest {
  DWORD patternVersion = 0;
  DWORD engineVersion = 0;  // the scan engine's version number
  DWORD engineBuild = 0;    // the low 32 bits of the engine driver file's file version
  DWORD productVersion = kUpdateProductVersion;
  WORD options = 0;
  std::u16string homeFolder;
  std::u16string sourceAddress;  // empty: kDefaultUpdateSource
  DWORD callerValue = 0;
  DWORD cleanup32Version = 0;
  DWORD cleanup64Version = 0;
  DWORD cleanupServiceVersion = 0;
  DWORD cleanupTemplateVersion = 0;
  DWORD spywareVersion = 0;
  std::u16string textN;  // passed only when both texts are non-empty
  std::u16string textT;
};

struct RollbackRequest {
  std::u16string homeFolder;
  std::u16string sourceAddress;  // empty: kDefaultUpdateSource
  DWORD callerValue = 0;
};

// The updater's arguments (argv[1..], UTF-8) and the length of the classic tail they stand for.
struct UpdateCommandLine {
  std::vector<std::string> arguments;
  std::size_t tailLength = 0;
};

// Builds the arguments. err::kInvalidParameter (87) when a text field holds "|".
Expected<UpdateCommandLine> buildUpdateCommandLine(const UpdateRequest& request);
Expected<UpdateCommandLine> buildRollbackCommandLine(const RollbackRequest& request);

// A file of a work folder's copy set, by the name the program or library is known by.
enum class WorkFileKind {
  Program,  // the file is the name
  Library,  // "lib<name>.so"
  Data,     // the file is the name
};
struct WorkFolderFile {
  std::string_view name;
  WorkFileKind kind;
};

// The file name of a copy-set entry in a folder.
std::string workFolderFileName(const WorkFolderFile& file);

// The libraries and data both work folders need, in the order they are copied: the RPC cipher
// and agent link, the log keeper and log store, the message texts, the trace and settings-store
// libraries, the service manager (with the storage checker probe), the share layer and the
// common library.
inline constexpr std::array<WorkFolderFile, 11> kSharedWorkFiles{{
    {"RpcCipher", WorkFileKind::Library},
    {"AgentRpcLink", WorkFileKind::Library},
    {"LogKeeper", WorkFileKind::Library},
    {"LogStore", WorkFileKind::Library},
    {"EvtText2.mc", WorkFileKind::Data},
    {"vg_platform", WorkFileKind::Library},
    {"vg_registry", WorkFileKind::Library},
    {"vg_service_manager", WorkFileKind::Library},
    {"vg_smb", WorkFileKind::Library},
    {"vg_remote", WorkFileKind::Library},
    {"GdCommon", WorkFileKind::Library},
}};

namespace detail {
template <std::size_t Before, std::size_t After>
constexpr auto copySet(const std::array<WorkFolderFile, Before>& before,
                       const std::array<WorkFolderFile, After>& after) {
  std::array<WorkFolderFile, Before + kSharedWorkFiles.size() + After> set{};
  std::size_t at = 0;
  for (const auto& file : before) set[at++] = file;
  for (const auto& file : kSharedWorkFiles) set[at++] = file;
  for (const auto& file : after) set[at++] = file;
  return set;
}
}  // namespace detail

// The updater's copy set: the update library and the updater, the update library's web and
// share sources (loaded from beside it), the shared files, the updater's companion.
inline constexpr auto kUpdateCopySet = detail::copySet<3, 1>(
    {{{"NvUpdate", WorkFileKind::Library},
      {"GdUpdate", WorkFileKind::Program},
      {"NvUpdateNet", WorkFileKind::Library}}},
    {{{"GdUpdate_32", WorkFileKind::Program}}});
// The hot-fix installer's copy set: the installer, then the shared files.
inline constexpr auto kHotFixCopySet =
    detail::copySet<1, 0>({{{"GdHotFix", WorkFileKind::Program}}}, {});

}  // namespace vg::common
