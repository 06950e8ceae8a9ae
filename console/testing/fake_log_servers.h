// Event logs of the scan servers behind the fake information server: it answers the log viewer's
// searches (newest first, 30 a batch), details (of events and infections), deletions, purges and statistics as a scan
// server's log keeper would, and can be given a fault per command.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "console/testing/fake_info_server.h"
#include "protocol/log_console_records.h"

namespace vg::console::testing {

struct FakeLogEvent {
  LogEventRecordEx detail{};           // the entry with its level text and message
  protocol::LogCategoryMask category = 0;  // the category bits it matches
};

struct FakeInfection {
  LogInfectionRecord record{};
  protocol::ScanKindMask kind = 0;
  // What its detail adds: the scan's result, the file's second path (where it was moved or its
  // backup copy), whether it can be cleaned and the virus-type flags.
  WORD actionResult = 0;
  std::string secondPath;
  WORD cleanFlags = 0;
  WORD virusType = 0x08;
};

struct FakeLogServer {
  std::vector<FakeLogEvent> events;  // in the order written
  std::vector<FakeInfection> infections;  // in the order written
  LogStatistics statistics{};
  std::map<DWORD, DWORD> faults;  // command code → result
  std::map<DWORD, DWORD> deleteFaults;  // sequence number of a record → result of its deletion
  DWORD realtimeSince = 0;  // when real-time scanning was enabled (0: it is not)
  int detailRequests = 0;
};

class FakeLogServers {
 public:
  // Installs the log command handlers on `server` (which must outlive this object's use).
  explicit FakeLogServers(FakeInfoServer& server);

  // Writes an event; its sequence number follows the server's last. The computer name is the
  // server's unless given.
  void addEvent(const std::string& server, DWORD time, WORD eventCode,
                protocol::LogCategoryMask category, WORD level, const std::string& user,
                const std::string& categoryText, const std::string& message,
                const std::string& computerName = {});
  // Writes an infection found by a scan of `kind`.
  void addInfection(const std::string& server, DWORD time, WORD eventCode,
                    protocol::ScanKindMask kind, WORD level, const std::string& user,
                    const std::string& virus, const std::string& path);
  // The detail of the infection with this sequence number (false when there is none).
  bool setInfectionOutcome(const std::string& server, DWORD sequence, WORD actionResult,
                           const std::string& secondPath, WORD cleanFlags = 0);
  void setStatistics(const std::string& server, const LogStatistics& statistics);
  void setFault(const std::string& server, DWORD code, DWORD result);
  // The deletion of the record with this sequence number fails with `result`.
  void setDeleteFault(const std::string& server, DWORD sequence, DWORD result);
  void setRealtimeSince(const std::string& server, DWORD since);
  // The result of an infection batch that reached the last record (38 unless set; 0 makes the
  // search end with a successful empty batch).
  void setInfectionBatchEnd(DWORD result) { m_infectionBatchEnd = result; }
  FakeLogServer snapshot(const std::string& server) const;
  // Searches opened and not yet stopped.
  int openSearches() const;
  // Every answer leaves `ms` milliseconds late (a slow peer).
  void setDelay(unsigned ms) { m_delayMs = ms; }
  // The last request block of a code (after the server record), for checks of what was sent.
  std::vector<std::byte> lastRequest(DWORD code) const;

 private:
  struct Search {
    std::string server;
    std::vector<std::size_t> order;  // indexes into events, newest first
    std::size_t next = 0;
  };
  FakeReply onFindLast(const FakeRequest& request);
  FakeReply onFindPrev(const FakeRequest& request);
  FakeReply onStop(const FakeRequest& request);
  FakeReply onDetail(const FakeRequest& request);
  FakeReply onInfectionDetail(const FakeRequest& request);
  FakeReply onDelete(const FakeRequest& request);
  FakeReply onPurge(const FakeRequest& request);
  FakeReply onStatistics(const FakeRequest& request);
  FakeReply onInfections(const FakeRequest& request);
  FakeReply onRealtimeStatus(const FakeRequest& request);
  struct InfectionSearch {
    std::string server;
    protocol::ScanKindMask kind = 0;
    DWORD start = 0;
    std::uint64_t lastKey = 0;  // the last record handed out
  };
  // The next record of a search after its last key (records written meanwhile included).
  const FakeInfection* nextInfection(InfectionSearch& search);
  std::map<DWORD, InfectionSearch> m_infectionSearches;
  FakeLogServer* target(const FakeRequest& request, std::string* name = nullptr);
  // A scripted fault of the request's server, if any.
  std::optional<DWORD> faultOf(const FakeRequest& request);

  FakeInfoServer& m_server;
  mutable std::mutex m_mutex;
  std::map<std::string, FakeLogServer> m_servers;  // by lower-cased name
  std::map<DWORD, Search> m_searches;
  DWORD m_nextHandle = 0x500;
  std::map<DWORD, std::vector<std::byte>> m_lastRequests;
  std::atomic<unsigned> m_delayMs{0};
  std::atomic<DWORD> m_infectionBatchEnd{protocol::kLogSearchEndFile};
};

}  // namespace vg::console::testing
