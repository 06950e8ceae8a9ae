// The management commands the agent program hands to the plug-in: each finds its target entity by
// the command document's DstID and runs the entity's operation; update commands first have the
// information server duplicate the update package, one duplication at a time.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/core/types.h"

namespace vg::entproduct {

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

// One duplication at a time: the first caller runs it, the others wait for its end and share its
// result. One gate and one "done" signal for the library's life.
class DuplicateGate {
 public:
  using Duplicate = std::function<bool()>;
  // True when the duplication (this caller's or the one it waited for) succeeded.
  bool Pass(const Duplicate& duplicate);

 private:
  std::mutex m_lock;
  std::condition_variable m_done;
  bool m_busy = false;
  bool m_lastResult = false;
};
DuplicateGate& duplicateGate();

// The duplication request: the information server's update source with the package URL in
// place of its own, the fixed words, the update language, the extra-information word with bit 1
// set and the component masks of the kind.
DuplicationRequest duplicationRequest(const BYTE (&source)[kSourceInfoSize],
                                      const std::string& packageUrl, UpdateKind kind,
                                      DWORD xwLanguage, DWORD extraInfoWord);
// Has the information server duplicate the package (reading its update source first, and putting
// its own URL back afterwards unless "ChangeDownloadURL" allows the change): true on success or
// when nothing needed duplicating (Result 6).
bool DownLoadNewUpdate(const std::string& packageUrl, UpdateKind kind);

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
