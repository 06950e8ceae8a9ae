// A small engine library for the RPC tests ("libEngCore.so" in its own folder): in-memory
// settings, lists, manual scans, virus lists and tasks, and a record of the calls made. The tests
// load it by path before the server library needs the engine, and reach its state through
// EngineDouble_State.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/export.h"
#include "platform/core/types.h"
#include "platform/sync/named_objects.h"

namespace vg::rpc::testing_support {

struct EngineDoubleScan {
  bool timed = false;
  platform::NamedEvent event;  // manual reset
  DWORD state = 0;
  DWORD scanned = 0;
};

struct EngineDoubleState {
  std::mutex mutex;
  std::vector<std::string> calls;  // export names, in order
  std::vector<BYTE> realTime = std::vector<BYTE>(1708);
  std::vector<BYTE> manual = std::vector<BYTE>(1688);
  std::vector<BYTE> targetList;  // empty: none stored
  std::map<std::string, std::vector<std::u16string>> lists;  // by export stem
  std::map<std::uint64_t, std::shared_ptr<EngineDoubleScan>> scans;
  // Scans that ended: their events stay valid while the library is loaded.
  std::vector<std::shared_ptr<EngineDoubleScan>> endedScans;
  std::uint64_t nextScan = 0x7F0000001000;  // handles that do not fit 32 bits
  std::uint64_t pausedScan = 0;
  std::uint64_t openVirusLists = 0;
  std::set<std::uint64_t> openFindHandles;
  platform::NamedEvent taskEvent;  // manual reset
  std::vector<std::u16string> newTasks;
  bool scanNowItemListGiven = true;
  std::pair<std::u16string, std::u16string> pagerServers{u"PAGER-MAIN", u"PAGER-BACKUP"};
  // Administration: task names, filers, deny-write settings of outbreak policies, the bundle's
  // settings, the virus pattern number.
  std::vector<std::u16string> tasks;
  std::vector<std::u16string> filers;
  std::vector<std::pair<DWORD, std::u16string>> ldxDenyWrites;  // kind, text (lists as "a|b|")
  std::vector<BYTE> notifyConfig = std::vector<BYTE>(19436);
  std::vector<BYTE> outbreakAlert = std::vector<BYTE>(20472);
  DWORD notifyCategory = 0;
  std::map<DWORD, std::u16string> notifyMessages;
  DWORD denyAllExtensions = 0;
  std::u16string denyExtensions;
  std::vector<BYTE> disabledSignatures;  // 28 bytes each
  DWORD patternVersion = 1234500;
  DWORD lastScanTime = 0;
  // The export of this name fails once, with this last error.
  std::string failName;
  DWORD failWith = 0;

  std::size_t count(const std::string& name) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& call : calls) n += call == name ? 1 : 0;
    return n;
  }
};

}  // namespace vg::rpc::testing_support

VG_EXTERN_C_EXPORT vg::rpc::testing_support::EngineDoubleState* EngineDouble_State();
