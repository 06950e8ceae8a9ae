// Verdicts back to the filers: one completion queue and sending thread per filer, the texts and
// codes of every verdict; and the notices to the users of infected files.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "filer/scan_queue.h"
#include "platform/core/types.h"
#include "platform/os/thread.h"
#include "platform/sync/named_objects.h"

namespace vg::filer {

class CFiler;

// How a scan ended.
enum Verdict : DWORD {
  kVerdictNoVirus = 0,
  kVerdictCleaned = 1,
  kVerdictFound = 2,
  kVerdictFailed = 3,
  kVerdictCancelled = 4,  // the scan ran past the time-out
  kVerdictDropped = 5,    // the request waited past the time-out
};

inline constexpr std::size_t kResultTextChars = 259;

// One completion. It names its filer by the filer object; the sending thread calls the filer's
// binding of the moment.
struct FilerScanResult {
  DWORD requestId = 0;
  DWORD code = 0;
  std::u16string text;
  std::u16string path;
};

// The text and code a filer gets for a verdict; nullopt when nothing is sent.
struct VerdictAnswer {
  std::u16string text;
  DWORD code = 0;
};
std::optional<VerdictAnswer> verdictAnswer(DWORD verdict, bool shim, std::u16string_view virus);

class CompletionQueue {
 public:
  CompletionQueue();
  void push(FilerScanResult result);
  bool pop(FilerScanResult& result);
  bool find(DWORD requestId);
  void clear();
  const platform::NamedEvent& event() const { return m_event; }

 private:
  std::mutex m_lock;
  std::deque<FilerScanResult> m_results;
  platform::NamedEvent m_event;
};

// Queues the completion of `verdict` for the filer so named; nothing for an unknown filer or a
// verdict that sends nothing. `virus` and `client` may be null.
void SendScanResultBackToFiler(std::u16string_view filerName, DWORD requestId,
                               std::u16string_view path, DWORD verdict,
                               const std::u16string* virus, const ClientInformation* client);

// The body of a filer's completion thread: sends its completions one after another until the
// filer's quit event is set.
void SendScanResultThread(CFiler& filer, const platform::StopEvent& quit);

// ---- User notices

inline constexpr std::size_t kMaxWaitingNotices = 20;

struct UserNotice {
  std::u16string message;
  std::u16string computerName;
  std::u16string address;
};

class NoticeQueue {
 public:
  void setEvent(platform::NamedEvent* event) { m_event = event; }
  // False (nothing queued) when kMaxWaitingNotices wait already.
  bool push(UserNotice notice);
  bool pop(UserNotice& notice);
  std::size_t size();
  void clear();

 private:
  std::mutex m_lock;
  std::deque<UserNotice> m_notices;
  platform::NamedEvent* m_event = nullptr;
};

// Queues the notice of an infected file for the user the client information names.
void NotifyInfectedFileUser(NoticeQueue& queue, std::u16string_view filerName,
                            DWORD requestId, std::u16string_view path,
                            std::u16string_view virus, const ClientInformation* client);
// Delivers the waiting notices by network message: to the computer name, else the address.
void deliverNotices(NoticeQueue& queue);

}  // namespace vg::filer
