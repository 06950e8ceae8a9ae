// The move run: the files of each chosen source server's quarantine folder copied in 4 KB
// blocks through the information server into the target server's quarantine folder, each
// source file deleted once its copy is complete. Plain C++ over the console core's command
// layer; what the user sees and answers goes through MoveRunObserver.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nodelink/records.h"
#include "platform/core/types.h"

namespace vg::quarantine {

// The receive time-out the shared connection gets at the start of a run (kept afterwards).
inline constexpr int kRunTimeOutMs = 3600000;

// The answers of the overwrite question (the button ids of its dialog); any other skips.
inline constexpr int kAnswerOverwrite = 1015;
inline constexpr int kAnswerOverwriteAll = 1012;
inline constexpr int kAnswerSkip = 1013;
inline constexpr int kAnswerSkipAll = 1014;

// Results of a target create that mean "the file exists".
inline constexpr DWORD kAlreadyExists = 183;
inline constexpr DWORD kFileExists = 80;

// A server record of a name (cut to 51 bytes) and a type.
nodelink::structServerName makeServerRecord(const std::string& name, BYTE type);

// The server's quarantine folder (`wszMoveActionFullPath` of its global scan settings): 0, or
// -1 on any failure (`folder` then empty).
int GetQuarantineFolder(const nodelink::structServerName& server, std::u16string& folder);

// Whether a name from a folder listing may be put behind a folder: not empty, not "." or "..",
// no path separator ('/' or '\\'), no ':' and no control character.
bool isPlainFileName(std::u16string_view name);

// A folder and a name joined with one '/'.
std::string joinServerPath(const std::string& folder, const std::string& name);

struct MoveSource {
  std::string name;
  BYTE type = nodelink::kServerTypeWindows;
};

// What the run tells and asks. Called on the run's thread.
class MoveRunObserver {
 public:
  virtual ~MoveRunObserver() = default;
  // The source server being worked on ("" empties the field).
  virtual void sourceChanged(const std::string& name) = 0;
  // The status line (message 125 for each file).
  virtual void statusChanged(const std::string& text) = 0;
  // The target file exists: one of the kAnswer values (anything else skips). Blocks until the
  // user answered.
  virtual int askOverwrite(const std::string& targetPath) = 0;
};

struct MoveSummary {
  int moved = 0;       // copied completely and the source deleted
  int failed = 0;      // not copied (the source kept, no partial target left)
  int sourceKept = 0;  // copied completely, but the source could not be deleted
};

enum class MoveRunEnd {
  Completed,               // the summary counts every file met
  TargetFolderUnreadable,  // nothing done, no summary
  TargetFolderEmpty,       // nothing done: the target has no quarantine folder to put files in
};

struct MoveRunResult {
  MoveRunEnd end = MoveRunEnd::Completed;
  MoveSummary summary;
};

// One run. `target` is the target server; `sources` the checked source servers in order (one
// named as the target, in any case, is passed over). Sets the shared connection's receive
// time-out to kRunTimeOutMs first.
MoveRunResult MoveQuarantinedFiles(const nodelink::structServerName& target,
                                   const std::vector<MoveSource>& sources,
                                   MoveRunObserver& observer);

// The summary as message 57345 shows it (with a line for sources kept when there are any).
std::string summaryText(const MoveSummary& summary);

}  // namespace vg::quarantine
