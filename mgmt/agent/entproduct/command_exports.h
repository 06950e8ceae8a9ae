// The management commands the agent program hands to the plug-in: each finds its target entity by
// the command document's DstID and runs the entity's operation; update commands first have the
// information server duplicate the update package, one duplication at a time.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/types.h"

namespace vg::entproduct {

class CCommandSender;
class EntityTreeGuard;
class InfoServer;

enum class EntityCommand {
  ScanNow,
  StopScanNow,
  StartRealtime,
  StopRealtime,
  SetBlockConfPair,
  UpdateEngine,
  UpdatePattern,
  UpdateProduct,
  StartBeacon,
  StopBeacon,
};

// The duplication kinds of the update commands.
enum class UpdateKind { Engine = 1, Pattern = 2, Program = 3 };
// A set of kinds: one bit (1 << kind) each.
using UpdateKinds = unsigned;
constexpr UpdateKinds kindBit(UpdateKind kind) { return 1u << static_cast<unsigned>(kind); }

// The agent's key of the plug-in's settings (below HKEY_LOCAL_MACHINE).
inline constexpr const char* kAgentProductKey =
    "SOFTWARE\\NorvaleSoft\\NorvaleSoft Overseer Agent\\VGLR";

inline constexpr std::size_t kSourceInfoSize = 2344;
inline constexpr std::size_t kDuplicationRequestSize = 3160;
inline constexpr std::size_t kDownloadUrlMax = 1023;
using DuplicationRequest = std::array<BYTE, kDuplicationRequestSize>;

// The tracking ID as the entity operations take it: at most 1023 characters.
std::u16string wideTrackingId(const char* trackingId);

// The whole export for one entity-targeted command (the beacon commands take the command document
// itself, the others the tracking ID of a stored one): 0, or -1 when the tree's guard could not
// be had (and, for the block policy, when the stored document could not be read). A command
// whose document, target or entity is not found is dropped.
int runEntityCommand(InfoServer& tree, EntityTreeGuard& guard, EntityCommand command,
                     const char* trackingIdOrDocument, const char* packageUrl);

// One duplication at a time. A caller whose kind the running duplication covers waits for its
// end and shares its result; a caller of another kind waits for the next one, which the first of
// those waiting (or the next to arrive) runs for the kinds of all of them. Every duplication
// copies the program components, so each covers the program kind. One gate and one "done" signal
// for the library's life; thread-safe.
class DuplicateGate {
 public:
  // Duplicates the given kinds; true on success.
  using Duplicate = std::function<bool(UpdateKinds kinds)>;
  // True when the duplication that covered `kind` (this caller's or the one it waited for)
  // succeeded. `duplicate` runs only when this caller runs the duplication.
  bool Pass(UpdateKind kind, const Duplicate& duplicate);

 private:
  struct Run {
    UpdateKinds kinds = 0;
    bool done = false;
    bool result = false;
  };
  // A caller waiting for a duplication to cover its kind.
  struct Ticket {
    UpdateKinds kind = 0;
    std::shared_ptr<Run> run;  // set when a duplication that covers it starts
  };

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::shared_ptr<Run> m_running;     // guarded by m_lock
  std::vector<Ticket*> m_waiting;     // guarded by m_lock
};
DuplicateGate& duplicateGate();

// The duplication request: the information server's update source with the package URL in
// place of its own, the fixed words, the update language, the extra-information word with bit 1
// set and the component masks of the kinds (pattern, engine; the program components are always
// duplicated).
DuplicationRequest duplicationRequest(const BYTE (&source)[kSourceInfoSize],
                                      const std::string& packageUrl, UpdateKinds kinds,
                                      DWORD xwLanguage, DWORD extraInfoWord);
// Has the information server duplicate the package (reading its update source first, and putting
// its own URL back afterwards unless "ChangeDownloadURL" allows the change): true on success or
// when nothing needed duplicating (Result 6).
bool DownLoadNewUpdate(const std::string& packageUrl, UpdateKinds kinds);
// The same through a given request channel (the second-generation library's is gated on the
// information server's service state).
bool DownLoadNewUpdate(CCommandSender& sender, const std::string& packageUrl, UpdateKinds kinds);

// The data exports' answers without an entity.
// "GET_CONFIG_DATABLOB" and "ID_GetConfiguration" (any case): a heap copy of its text with the
// terminator (freed with EN_freeBuf) and its size; other IDs leave both untouched; without an ID
// the length is 0.
void getDataRequest(const char* dataId, std::uint32_t* length, void** data);
// "NEW_CONFIG_DATABLOB" into "outBlob.ini", "ID_SetConfiguration" into "outConfig.ini" in the
// current folder; nothing for other IDs, a length of 0 or no data.
void setDataRequest(const char* dataId, std::uint32_t length, const void* data);
// "Test_Command" writes its command ID to "GenericCommand.txt" in the current folder.
void handleGenericCommand(const char* document);
// Waits WaitingTime seconds (process clock), then reports the configuration command finished
// (an event-tracking log of the agent's entity).
void reportConfigurationFinished(int waitingSeconds, const char* trackingId, bool scanNow);

}  // namespace vg::entproduct
