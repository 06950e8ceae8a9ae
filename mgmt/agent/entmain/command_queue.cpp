// The command queue and its records.
#include "mgmt/agent/entmain/command_queue.h"

#include <cstdlib>
#include <cstring>

#include "mgmt/agent/entmain/agent_log.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/logger/ent_logger.h"

namespace vg::agent {

// Holds product commands in a mutex-guarded first-in, first-out queue and manages the heap memory
// each record owns. A handler fills a record with malloc copies, push copies the struct into the
// deque and zeroes the caller's one, and pop hands the oldest back, so the pointers have one owner
// at each step. The struct has no destructor: whoever ends up with a popped record must release
// it, or its texts and lists leak.
char* copyCommandText(const char* text) {
  if (!text) return nullptr;
  const std::size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

// Texts come from malloc and lists from new[], so each kind needs its own release call. std::free
// accepts null, which is why unused texts need no test; the lists are tested because their
// elements are read first.
void releaseCommandValues(cmdParms& record) {
  for (char* text :
       {record.TrackingID, record.PackageUrl, record.PatternNumber, record.BigPatternUrl,
        record.SmallPatternUrl, record.ProgramVersion, record.ServerName, record.strCommandXML})
    std::free(text);
  if (record.TotalEngineInfo) {
    for (int i = 0; i < record.TotalEngineCount; ++i)
      std::free(record.TotalEngineInfo[i].EngineVersion);
    delete[] record.TotalEngineInfo;
  }
  if (record.ConfInfoList) {
    for (int i = 0; i < record.TotalConfCount; ++i) {
      std::free(record.ConfInfoList[i].Name);
      std::free(record.ConfInfoList[i].Value);
    }
    delete[] record.ConfInfoList;
  }
  // Zeroing drops the freed pointers and the counts, so a second release of the same record finds
  // nothing to free.
  record = cmdParms{};
}

int cleanCmdParms(cmdParms& record) {
  constexpr const char* kFunction = "cleanCmdParms";
  debugLog(kLogDebug, __LINE__, kFunction, "[call-in]", 0);
  // ID 0 marks an empty record: nothing is erased or freed for it, only zeroed below. A record
  // that owns memory must therefore have its ID set before it gets here.
  if (record.CommandID == 0) {
    debugLog(kLogFatal, __LINE__, kFunction, "command ID = 0. Skip", 0);
  } else {
    if (record.TrackingID) {
      debugLog(kLogDebug, __LINE__, kFunction,
               formatText("Before EN_EraseCommandXML(TrackingID='%s')", record.TrackingID), 0);
      // TrackingID is the key of the stored document, so the erase has to come before the loop
      // that frees the text.
      EN_EraseCommandXML(record.TrackingID);
      debugLog(kLogDebug, __LINE__, kFunction,
               formatText("After EN_EraseCommandXML(TrackingID='%s')", record.TrackingID), 0);
    }
    for (char* text :
         {record.TrackingID, record.PackageUrl, record.PatternNumber, record.BigPatternUrl,
          record.SmallPatternUrl, record.ProgramVersion, record.ServerName, record.strCommandXML})
      std::free(text);
    if (record.TotalEngineInfo) {
      for (int i = 0; i < record.TotalEngineCount; ++i) {
        debugLog(
            kLogDebug, __LINE__, kFunction,
            formatText("cmdParms.TotalEngineInfo: iNdx = %d (%d)", i, record.TotalEngineCount));
        std::free(record.TotalEngineInfo[i].EngineVersion);
        record.TotalEngineInfo[i].EngineVersion = nullptr;
      }
      delete[] record.TotalEngineInfo;
    } else if (record.TotalEngineCount > 0) {
      debugLog(kLogFatal, __LINE__, kFunction, "cmdParms.TotalEngineInfo is NULL", 0);
    }
    if (!record.ConfInfoList) {
      debugLog(kLogFatal, __LINE__, kFunction, "cmdParms.ConfInfoList is NULL", 0);
    } else {
      for (int i = 0; i < record.TotalConfCount; ++i) {
        std::free(record.ConfInfoList[i].Name);
        std::free(record.ConfInfoList[i].Value);
      }
      delete[] record.ConfInfoList;
    }
  }
  debugLog(kLogDebug, __LINE__, kFunction, "[call-out]", 0);
  record = cmdParms{};
  return 0;
}

int CommandQueue::push(cmdParms& record) {
  constexpr const char* kFunction = "pushToQueue";
  debugLog(kLogDebug, __LINE__, kFunction, "[call-in]", 0);
  std::lock_guard lock(m_lock);
  debugLog(kLogInfo, __LINE__, kFunction,
           formatText("CommandID=%d, TrackingID='%s' ", static_cast<int>(record.CommandID),
                      record.TrackingID ? record.TrackingID : ""),
           0);
  // Tested before the insert and with a strict comparison: at capacity 2, sizes 0, 1 and 2 still
  // accept a record and size 3 refuses it.
  if (static_cast<int>(m_records.size()) > m_capacity) {
    debugLog(kLogDebug, __LINE__, kFunction, "Command queue is full!", 0);
    cleanCmdParms(record);
    return kQueueFull;
  }
  // A shallow copy, so for a moment two structs hold the same pointers; zeroing the caller's
  // record below makes the queue the sole owner.
  m_records.push_back(record);
  debugLog(kLogDebug, __LINE__, kFunction,
           formatText(" new queue : commandID = %d", static_cast<int>(record.CommandID)), 0);
  record = cmdParms{};
  debugLog(kLogDebug, __LINE__, kFunction, "[call-out]", 0);
  return 0;
}

int CommandQueue::pop(cmdParms& record) {
  constexpr const char* kFunction = "popFromQueue";
  debugLog(kLogDebug, __LINE__, kFunction, "[call-in]", 0);
  std::lock_guard lock(m_lock);
  if (m_records.empty()) return kQueueEmpty;
  debugLog(kLogDebug, __LINE__, kFunction, "Ready to pop command from queue", 0);
  // Overwrites the target without freeing it, so pass in an empty record. When the queue is empty
  // the target stays untouched.
  record = m_records.front();
  m_records.pop_front();
  debugLog(kLogDebug, __LINE__, kFunction, "[call-out]", 0);
  return 0;
}

void CommandQueue::setCapacity(int capacity) {
  std::lock_guard lock(m_lock);
  // Records already held stay when the capacity shrinks; only later pushes are measured against
  // the new value.
  m_capacity = capacity;
}

int CommandQueue::size() {
  std::lock_guard lock(m_lock);
  return static_cast<int>(m_records.size());
}

CommandQueue& commandQueue() {
  // Created on first use and not deleted, so a thread that still runs while the process exits
  // finds the queue intact.
  static auto* queue = new CommandQueue;
  return *queue;
}

int pushToQueue(cmdParms& record) {
  return commandQueue().push(record);
}

int popFromQueue(cmdParms& record) {
  return commandQueue().pop(record);
}

}  // namespace vg::agent
