// The entity command handlers: read the command's items, wait its delay, have the information
// server duplicate a deployment's components, run the target entity's operation and report the
// outcome in a tracking-ID log.
#include "mgmt/agent2/prodlib/entity_commands.h"

#include <chrono>
#include <ctime>

#include "mgmt/agent/entproduct/command_exports.h"
#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent/entproduct/tree_guard.h"
#include "mgmt/agent2/log/ovagent_log.h"
#include "mgmt/agent2/prodlib/command_processor.h"
#include "mgmt/agent2/prodlib/item_readers.h"
#include "mgmt/agent2/prodlib/prodlib_frame.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"

namespace vg::prodlib {
namespace {

using entproduct::OVEntity;

// The entity commands all run through runEntityCommand, steered by a constant Row; the handlers at
// the end only pair a row with a command ID. The frame pops the items, waits the delay, has a
// deployment's components duplicated, then finds the entity by its GUID and calls its operation.
// Each path past the null check fills one TrackRecord and ends in SendTrackIDLog. Two locks are
// shared with other threads, the duplication lock and the entity tree's guard; each is given back
// before the entity's operation starts, and they are not held together.
constexpr std::size_t kEntityGuidChars = 36;
// The limit includes a terminator, so at most 1023 bytes of the URL are kept.
constexpr std::size_t kPackageUrlBytes = 1024;
constexpr int kLookupGuardSeconds = 10;

enum class Action {
  // No entity is looked up or called; the command is just logged as finished.
  None,
  ScanNow,
  StopScanNow,
  StartRealtime,
  StopRealtime,
  StartBeacon,
  StopBeacon,
  DeployEngine,
  DeployPattern,
  DeployProgram,
};

// One row of the handlers' table.
struct Row {
  // Used in traces only.
  const char* operation;
  Action action;
  std::int16_t commandClass;
  bool realtimeOrStop;  // item 2062 is 0
  std::uint32_t category;
  bool productFacts;  // items 2014, 2056 and 2057 carry the product's values
  bool productGroup;  // the items inside the product's group are read too
};

// 0 means that the action is no deployment. runEntityCommand relies on this both to skip the
// duplication and to fill the record's deploy flag, so a real kind must not be 0.
int duplicationKind(Action action) {
  switch (action) {
    case Action::DeployEngine:
      return kDuplicateEngine;
    case Action::DeployPattern:
      return kDuplicatePattern;
    case Action::DeployProgram:
      return kDuplicateProgram;
    default:
      return 0;
  }
}

// The log of these actions says finished even when no entity was found or the guard was not had.
// The beacon operations are still called when there is an entity, but their answer does not change
// the log.
bool alwaysSucceeds(Action action) {
  return action == Action::None || action == Action::StartBeacon || action == Action::StopBeacon;
}

// The entity's operation: true when it reports success (the deployments answer 0, the others
// non-zero).
bool callEntity(OVEntity& entity, Action action, const char16_t* parameter) {
  // The comparison differs by group: a 0 from DoScanNowCmd means failure, while a 0 from
  // DoUpdateEngineCmd means success. A new action has to be put on the right side.
  switch (action) {
    case Action::ScanNow:
      return entity.DoScanNowCmd(parameter) != 0;
    case Action::StopScanNow:
      return entity.DoStopScanNowCmd(parameter) != 0;
    case Action::StartRealtime:
      return entity.DoStartRealtimeScanCmd(parameter) != 0;
    case Action::StopRealtime:
      return entity.DoStopRealtimeScanCmd(parameter) != 0;
    case Action::StartBeacon:
      return entity.DoStartBeaconCmd(parameter) != 0;
    case Action::StopBeacon:
      return entity.DoStopBeaconCmd(parameter) != 0;
    case Action::DeployEngine:
      return entity.DoUpdateEngineCmd(parameter) == 0;
    case Action::DeployPattern:
      return entity.DoUpdatePatternCmd(parameter) == 0;
    case Action::DeployProgram:
      return entity.DoUpdateProductCmd(parameter) == 0;
    case Action::None:
      return true;
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return false;
}

// The entity bearing `guid`, looked up under the reader side of the entity tree's guard, which
// the sync thread takes to change the tree. The command acts on the entity after the guard is
// given back (a scan server's request may wait a minute on the information server): entities
// are never freed while the process runs, and the entity's own data are under its own lock.
// `guarded` is false when the guard was not had within 10 s (or the library is stopping); no
// entity is looked up then. Without a guard the library is not attached and no other thread
// changes the tree: the lookup runs as it is.
OVEntity* lookUpTarget(entproduct::InfoServer& tree, const std::string& guid, bool& guarded) {
  entproduct::EntityTreeGuard& guard = entproduct::entityTreeGuard();
  guarded = true;
  if (!guard.valid()) return tree.LookupEntityGuid(guid.c_str());
  if (!guard.WaitToRead(kLookupGuardSeconds)) {
    guarded = false;
    return nullptr;
  }
  // The lookup is the only work done under the guard, and no return may be put between it and
  // Release.
  OVEntity* entity = tree.LookupEntityGuid(guid.c_str());
  guard.Release();
  return entity;
}

// The duplication step of a deployment, one at a time on the duplication lock.
bool duplicateComponents(const ItemMap& items, int kind) {
  // When the wait fails the lock is not held, so this exit must not release it.
  if (!waitDuplicationLock()) {
    TraceMsgA("[Error] waiting for the duplication lock failed, the duplication counts as failed");
    return false;
  }
  std::string url = platform::toUtf8(wideItem(items, 1003));
  // The URL is cut after the conversion, so the limit counts UTF-8 bytes: 1500 bytes become 1023.
  if (url.size() > kPackageUrlBytes - 1) url.resize(kPackageUrlBytes - 1);
  const bool duplicated = DownLoadNewUpdate(url.c_str(), kind);
  releaseDuplicationLock();
  return duplicated;
}

// The common frame of the entity commands. Always 0: the outcome travels in the tracking-ID log.
int runEntityCommand(const Row& row, EnHandle message, int commandId) {
  TraceMsgA("CommandProcessorEx::%s, begin of function", row.operation);
  // A null message ends the command before the log, as there is no entity GUID or tracking ID to
  // report.
  if (message == 0) return agent2::kCommandHandled;
  static const std::uint32_t kWanted[] = {1001, 12, 1002, 1003, 1005, 0};
  ItemMap items;
  // The choice changes only where the items are read from; the wanted IDs are the same, and the
  // code below does not care which reader filled the map.
  if (row.productGroup) {
    (void)PopGroupData(productValues().productId, kWanted, message, items);
  } else {
    (void)Pro_PopAllData(kWanted, items, message);
  }

  const std::int64_t delay = numberItem(items, 1002);
  // The wait blocks the calling thread, and it comes before the duplication, so a delay of 30 puts
  // off the whole command by 30 seconds. A delay of 0 or less is no wait.
  if (delay > 0) platform::clock().sleepFor(std::chrono::seconds(delay));
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::clock().now());
  std::tm local{};
  ::localtime_r(&now, &local);
  TraceMsgA("CommandProcessorEx::%s, command [%d] received at %02d:%02d:%02d", row.operation,
            commandId, local.tm_hour, local.tm_min, local.tm_sec);

  // Everything known beforehand is filled in here, so that each branch below has only success and
  // outcome left to set.
  TrackRecord record;
  record.entityGuid = wideItem(items, 1001);
  record.trackingId = wideItem(items, 12);
  record.parameter = wideItem(items, 1005);
  record.commandId = commandId;
  record.commandClass = row.commandClass;
  record.deploy = duplicationKind(row.action) != 0;
  record.realtimeOrStop = row.realtimeOrStop;
  record.withProductFacts = row.productFacts;
  record.category = row.category;

  const int kind = duplicationKind(row.action);
  // For a deployment the duplication runs inside this condition. If it fails, the entity is not
  // called; if it succeeds, control moves on to the last branch, which calls the entity. With kind
  // 0 the && skips the duplication.
  if (kind != 0 && !duplicateComponents(items, kind)) {
    record.success = false;
    record.outcome = kTextDuplicationFailed;
  } else if (row.action == Action::None) {
    record.success = true;
    record.outcome = kTextFinish;
  } else {
    std::string guid = platform::toUtf8(record.entityGuid);
    // Text beyond the 36 characters of a plain GUID is cut off before the comparison.
    if (guid.size() > kEntityGuidChars) guid.resize(kEntityGuidChars);
    entproduct::InfoServer* tree = entityCommandPeers().tree();
    // This must start as true: without a tree no lookup runs, and the case then counts as an
    // entity not found rather than as a guard not had.
    bool guarded = true;
    OVEntity* entity = tree != nullptr ? lookUpTarget(*tree, guid, guarded) : nullptr;
    if (!guarded)
      TraceMsgA("[Error] CommandProcessorEx::%s, the entity tree's guard was not had",
                row.operation);
    else if (entity == nullptr)
      TraceMsgA("[Error] CommandProcessorEx::%s, no entity bears the GUID [%s]", row.operation,
                guid.c_str());
    // Without an entity the && stops and done is false. The parameter's pointer stays valid during
    // the call because the record lives in this frame.
    const bool done =
        entity != nullptr && callEntity(*entity, row.action, record.parameter.c_str());
    // The guard is tested first because a failed wait also leaves the entity null. A scan whose
    // guard was not had is thus logged as not requested, not as entity not found, while a beacon
    // command falls through to finished.
    if (!guarded && !alwaysSucceeds(row.action)) {
      record.success = false;
      record.outcome = kTextNotRequested;
    } else if (alwaysSucceeds(row.action)) {
      record.success = true;
      record.outcome = kTextFinish;
    } else {
      record.success = done;
      // With done false the entity pointer tells the two failures apart: an entity that declined
      // gives not requested, no entity gives not found.
      record.outcome = done                ? kTextRequested
                       : entity != nullptr ? kTextNotRequested
                                           : kTextEntityNotFound;
    }
  }
  (void)SendTrackIDLog(record);
  return agent2::kCommandHandled;
}

// The values follow Row's field order: name, action, command class, realtimeOrStop, category,
// productFacts, productGroup. The last two are both bool, so the compiler would not notice a swap.
constexpr Row kDeployEngine{"OnDeployAVEngine",
                            Action::DeployEngine,
                            kClassEngineDeployment,
                            false,
                            kCategoryDeploy,
                            true,
                            false};
constexpr Row kDeployPattern{"OnDeployAVPatternAndSpamRule",
                             Action::DeployPattern,
                             kClassPatternDeployment,
                             false,
                             kCategoryDeploy,
                             true,
                             false};
constexpr Row kDeployProgram{"OnDeployProgram",
                             Action::DeployProgram,
                             kClassProgramDeployment,
                             false,
                             kCategoryDeploy,
                             true,
                             false};
constexpr Row kStartScanNow{
    "OnStartScanNow", Action::ScanNow, kClassOther, false, kCategoryScanNow, true, false};
// realtimeOrStop is true here although this is no realtime command, so item 2062 is 0, where
// starting a scan sends 10.
constexpr Row kStopScanNow{
    "OnStopScanNow", Action::StopScanNow, kClassOther, true, kCategoryStopScanNow, true, false};
constexpr Row kStartRealtime{"OnStartRealtimeScan",
                             Action::StartRealtime,
                             kClassOther,
                             true,
                             kCategoryStartRealtime,
                             true,
                             false};
constexpr Row kStopRealtime{"OnStopRealtimeScan",
                            Action::StopRealtime,
                            kClassOther,
                            true,
                            kCategoryStopRealtime,
                            true,
                            false};
// The beacon rows carry no product facts, unlike the scan and deployment rows.
constexpr Row kStartBeacon{
    "OnStartBeacon", Action::StartBeacon, kClassOther, false, kCategoryOther, false, false};
constexpr Row kStopBeacon{
    "OnStopBeacon", Action::StopBeacon, kClassOther, false, kCategoryOther, false, false};
// The only row that reads its items from inside the product's group.
constexpr Row kStartBlocking{"OnStartBlockingNow", Action::None, kClassOther, false,
                             kCategoryOther,       false,        true};
constexpr Row kRealtimeConfig{
    "OnRealtimeScanConfiguration", Action::None, kClassOther, false, kCategoryOther, false, false};
constexpr Row kScanNowConfig{"OnScanNowConfiguration", Action::None, kClassOther, false,
                             kCategoryOther,           false,        false};
constexpr Row kScanOptionConfig{"OnScanOptionConfig", Action::None, kClassOther, false,
                                kCategoryOther,       false,        false};

}  // namespace

// The one instance is built on first use and returned by reference, so a change made through it is
// seen by later commands.
EntityCommandPeers& entityCommandPeers() {
  static EntityCommandPeers peers;
  return peers;
}

bool DownLoadNewUpdate(const char* packageUrl, int kind) {
  if (packageUrl == nullptr) {
    TraceMsgA("DownLoadNewUpdate(),[Error] no package URL");
    return false;
  }
  // A kind that is neither engine nor pattern is taken as program, so a caller's unknown value is
  // not refused.
  const entproduct::UpdateKind updateKind =
      kind == kDuplicateEngine    ? entproduct::UpdateKind::Engine
      : kind == kDuplicatePattern ? entproduct::UpdateKind::Pattern
                                  : entproduct::UpdateKind::Program;
  // The channel is made for this one request and is destroyed on return.
  const std::unique_ptr<entproduct::CCommandSender> sender = entityCommandPeers().senders();
  if (!sender) {
    TraceMsgA("DownLoadNewUpdate(),[Error] no request channel");
    return false;
  }
  return entproduct::DownLoadNewUpdate(*sender, packageUrl, entproduct::kindBit(updateKind));
}

// The ID given by each handler is the one that goes into the log, so it must match its case in
// CmdDispatcher.
int CommandProcessorEx::OnDeployAVEngine(EnHandle message) {
  return runEntityCommand(kDeployEngine, message, 1103);
}
int CommandProcessorEx::OnDeployAVPatternAndSpamRule(EnHandle message, int commandId) {
  // The ID comes from the dispatcher here, as 1101 and 1107 both arrive at this handler.
  return runEntityCommand(kDeployPattern, message, commandId);
}
int CommandProcessorEx::OnDeployProgram(EnHandle message) {
  return runEntityCommand(kDeployProgram, message, 1105);
}
int CommandProcessorEx::OnStartScanNow(EnHandle message) {
  return runEntityCommand(kStartScanNow, message, 1001);
}
int CommandProcessorEx::OnStopScanNow(EnHandle message) {
  return runEntityCommand(kStopScanNow, message, 1003);
}
int CommandProcessorEx::OnStartRealtimeScan(EnHandle message) {
  return runEntityCommand(kStartRealtime, message, 1005);
}
int CommandProcessorEx::OnStopRealtimeScan(EnHandle message) {
  return runEntityCommand(kStopRealtime, message, 1007);
}
int CommandProcessorEx::OnStartBeacon(EnHandle message) {
  return runEntityCommand(kStartBeacon, message, 2111);
}
int CommandProcessorEx::OnStopBeacon(EnHandle message) {
  return runEntityCommand(kStopBeacon, message, 2113);
}
// This and the three configuration handlers below use rows with no action, yet they still wait the
// delay and send the log.
int CommandProcessorEx::OnStartBlockingNow(EnHandle message) {
  return runEntityCommand(kStartBlocking, message, 1009);
}
int CommandProcessorEx::OnRealtimeScanConfiguration(EnHandle message) {
  return runEntityCommand(kRealtimeConfig, message, 1013);
}
int CommandProcessorEx::OnScanNowConfiguration(EnHandle message) {
  return runEntityCommand(kScanNowConfig, message, 1011);
}
int CommandProcessorEx::OnScanOptionConfig(EnHandle message) {
  return runEntityCommand(kScanOptionConfig, message, 1015);
}

}  // namespace vg::prodlib
