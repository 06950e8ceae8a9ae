// Completions and user notices.
#include "filer/completions.h"

#include "filer/addresses.h"
#include "filer/detail/filer_trace.h"
#include "filer/detail/neighbour_calls.h"
#include "filer/filer_list.h"
#include "filer/rpc_endpoints.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::filer {
namespace {

// Codes of the shim's answers.
constexpr DWORD kShimCleaned = 111100003;
constexpr DWORD kShimFound = 222200002;
constexpr DWORD kShimFailed = 111100001;
constexpr DWORD kShimCancelled = 111100004;
// The only non-zero code a direct filer gets: its other verdicts answer 0, so just the text tells
// a failed or skipped scan from a file without a virus.
constexpr DWORD kFoundCode = 1000;

std::u16string withVirus(std::u16string_view withName, std::u16string_view without,
                         std::u16string_view virus) {
  if (virus.empty()) return std::u16string(without);
  std::u16string text(withName);
  // withName must contain %s: without it find gives npos and replace throws std::out_of_range.
  // "Virus %s Found!" with the name ABC becomes "Virus ABC Found!".
  const auto at = text.find(u"%s");
  text.replace(at, 2, virus);
  return text;
}

}  // namespace

// nullopt means that nothing is sent. That is the case for a verdict outside the list and for a
// dropped request of the shim, while a direct filer still gets an answer for the latter. An empty
// virus name selects the text without a name.
std::optional<VerdictAnswer> verdictAnswer(DWORD verdict, bool shim, std::u16string_view virus) {
  switch (verdict) {
    case kVerdictNoVirus:
      return VerdictAnswer{u"No Virus.", 0};
    case kVerdictCleaned:
      return VerdictAnswer{
          withVirus(u"Virus %s Found and Cleaned!", u"Virus Found and Cleaned!", virus),
          shim ? kShimCleaned : 0};
    case kVerdictFound:
      return VerdictAnswer{withVirus(u"Virus %s Found!", u"Virus Found!", virus),
                           shim ? kShimFound : kFoundCode};
    case kVerdictFailed:
      // Direct filers take 0 for a failed scan as their protocol has it.
      if (!shim) filerTraceError("Scan failed: the filer is answered with code 0");
      return VerdictAnswer{u"Scan Failed!", shim ? kShimFailed : 0};
    case kVerdictCancelled:
      if (!shim) filerTraceError("Scan timed out: the filer is answered with code 0");
      return VerdictAnswer{u"Skipped Scan for Time Out!", shim ? kShimCancelled : 0};
    case kVerdictDropped:
      if (shim) return std::nullopt;
      filerTraceError("Request timed out: the filer is answered with code 0");
      return VerdictAnswer{u"Skipped Scan for Time Out!", 0};
    default:
      return std::nullopt;
  }
}

// Throws when the event cannot be made, because push and the sending thread use it without a
// check.
CompletionQueue::CompletionQueue() {
  if (auto made = platform::NamedEvent::create("", platform::ResetMode::Auto)) {
    m_event = std::move(*made);
  } else {
    throw std::system_error(static_cast<int>(made.code()), std::system_category(),
                            "completion event");
  }
}

void CompletionQueue::push(FilerScanResult result) {
  {
    // The result is stored before the event is set, so the woken thread finds it, and the lock is
    // released first, so that thread need not wait for it.
    std::lock_guard guard(m_lock);
    m_results.push_back(std::move(result));
  }
  (void)m_event.set();
}

bool CompletionQueue::pop(FilerScanResult& result) {
  std::lock_guard guard(m_lock);
  if (m_results.empty()) return false;
  result = std::move(m_results.front());
  m_results.pop_front();
  return true;
}

// Sees only waiting results. Once pop has taken one, its id is no longer found, even while the
// answer is still being sent.
bool CompletionQueue::find(DWORD requestId) {
  std::lock_guard guard(m_lock);
  for (const auto& result : m_results)
    if (result.requestId == requestId) return true;
  return false;
}

void CompletionQueue::clear() {
  std::lock_guard guard(m_lock);
  // The event may stay set; the sending thread then wakes, finds nothing to pop and waits again.
  m_results.clear();
}

// Only queues the answer; SendScanResultThread makes the remote call, so a slow filer does not
// hold up the caller.
void SendScanResultBackToFiler(std::u16string_view filerName, DWORD requestId,
                               std::u16string_view path, DWORD verdict,
                               const std::u16string* virus, const ClientInformation* client) {
  const bool shim = filerName == kShimName;
  auto answer = verdictAnswer(verdict, shim, virus ? std::u16string_view(*virus) : u"");
  if (!answer) return;
  filerTrace("SendScanResultBackToFiler [%s] - [%d][%d][%s][%s][%d]", filerName, requestId,
             verdict, virus ? std::u16string_view(*virus) : u"",
             client ? std::u16string_view(client->name) : u"", answer->code);
  FilerList& list = g_FilerList();
  // Held from the lookup to the push, so that the filer cannot leave the list in between.
  std::lock_guard guard(list.lock());
  const std::u16string name(filerName);
  CFiler* filer = list.GetFilerByName(name.c_str(), false);
  if (filer == nullptr) return;
  if (!filer->currentBinding()) {
    // A filer kept after a failed removal has no binding and no completion thread: nothing
    // waits for what cannot be sent.
    filerTraceError("EXCEPTION: Call VS_ScanCompletion(%s) [%d]", filer->m_szFilerName,
                    err::kRpcInvalidBinding);
    return;
  }
  FilerScanResult result;
  result.requestId = requestId;
  result.code = answer->code;
  result.text = std::u16string(platform::utf16Prefix(answer->text, kResultTextChars));
  result.path = std::u16string(platform::utf16Prefix(path, kStoredPathChars));
  filer->completions.push(std::move(result));
}

void SendScanResultThread(CFiler& filer, const platform::StopEvent& quit) {
  while (!quit.isSet()) {
    // quit is index 0 and the completion event index 1, so any other result, a failed wait
    // included, ends the thread.
    const DWORD woken =
        platform::waitAny({&quit.waitable(), &filer.completions.event()}, kInfinite);
    if (woken != platform::kWaitObject0 + 1) {
      filerTrace("SendScanResultThread quit. Event return[%d]", woken);
      return;
    }
    FilerScanResult result;
    // The auto-reset event folds several pushes into one wake-up, so the queue is emptied each
    // time. quit is tested before each pop, so a stop leaves the rest unsent.
    while (!quit.isSet() && filer.completions.pop(result)) {
      // The binding of the moment, held while in use: a logon change or a removal may free the
      // filer's binding meanwhile.
      auto binding = filer.currentBinding();
      if (!binding) {
        filerTraceError("EXCEPTION: Call VS_ScanCompletion(%s) [%d]", filer.m_szFilerName,
                        err::kRpcInvalidBinding);
        continue;
      }
      // The result left the queue before the call, so a failed send is only traced, not repeated.
      const LONG sent = VS_ScanCompletion(*binding, filer.m_szFilerName, result.requestId,
                                          result.code, result.path, result.text);
      filerTrace("VS_ScanCompletion(%d) [%d]", result.requestId, sent);
    }
  }
}

bool NoticeQueue::push(UserNotice notice) {
  {
    std::lock_guard guard(m_lock);
    // A full queue refuses the new notice and keeps the older ones.
    if (m_notices.size() >= kMaxWaitingNotices) return false;
    m_notices.push_back(std::move(notice));
  }
  // Without an event the notice still waits in the queue for the next deliverNotices call.
  if (m_event) (void)m_event->set();
  return true;
}

bool NoticeQueue::pop(UserNotice& notice) {
  std::lock_guard guard(m_lock);
  if (m_notices.empty()) return false;
  notice = std::move(m_notices.front());
  m_notices.pop_front();
  return true;
}

std::size_t NoticeQueue::size() {
  std::lock_guard guard(m_lock);
  return m_notices.size();
}

void NoticeQueue::clear() {
  std::lock_guard guard(m_lock);
  m_notices.clear();
}

void NotifyInfectedFileUser(NoticeQueue& queue, std::u16string_view filerName, DWORD requestId,
                            std::u16string_view path, std::u16string_view virus,
                            const ClientInformation* client) {
  filerTrace("Notify user [%s] (%s) of virus infection [%d]",
             client ? std::u16string_view(client->name) : u"",
             client ? std::u16string_view(client->address) : u"", requestId);
  // For \\FILER1\docs\a.doc the name is a.doc. A path without a backslash gives an empty name, and
  // the message then reads "The file []".
  const auto slash = path.rfind(u'\\');
  const std::u16string_view file =
      slash == std::u16string_view::npos ? std::u16string_view() : path.substr(slash + 1);
  std::u16string message = u"The file [" + std::u16string(file) + u"] on filer [" +
                           std::u16string(filerName) + u"] is infected with virus";
  message += virus.empty() ? u"." : u" [" + std::u16string(virus) + u"].";
  if (client == nullptr) {
    filerTraceError("Notify user of virus infection failed [%d]", -1);
    return;
  }
  UserNotice notice{std::u16string(platform::utf16Prefix(message, 1023)),
                    std::u16string(platform::utf16Prefix(client->name, 127)),
                    std::u16string(platform::utf16Prefix(client->address, 31))};
  // push gets a copy, so the names are still there for the trace when the queue is full.
  if (!queue.push(notice)) {
    filerTraceError("Exceed max notification queue [%d], skip (%s)(%s)",
                    static_cast<int>(kMaxWaitingNotices), notice.computerName, notice.address);
  }
}

void deliverNotices(NoticeQueue& queue) {
  const auto send = neighbourCalls().netMessage;
  UserNotice notice;
  while (queue.pop(notice)) {
    // Notices are taken off even when there is no send function, so they do not pile up to the
    // limit.
    if (send == nullptr) {
      filerTraceError("NetMessageBufferSend(%s)(%s) failed", notice.computerName, notice.address);
      continue;
    }
    // Starts as a failure, so a notice with neither name nor address does not reach the success
    // trace.
    DWORD result = 1;
    if (!notice.computerName.empty()) {
      result = send(notice.computerName.c_str(), notice.message.c_str());
      // The address is only a second try, after the computer name failed; its result replaces the
      // first, so either one counts as success.
      if (result != 0 && !notice.address.empty()) {
        filerTraceError("NetMessageBufferSend(%s) = [%d]", notice.computerName, result);
        result = send(notice.address.c_str(), notice.message.c_str());
        if (result != 0) filerTraceError("NetMessageBufferSend(%s) = [%d]", notice.address, result);
      }
    } else if (!notice.address.empty()) {
      result = send(notice.address.c_str(), notice.message.c_str());
      if (result != 0) filerTraceError("NetMessageBufferSend(%s) = [%d]", notice.address, result);
    } else {
      filerTraceError("NetMessageBufferSend(%s)(%s) failed", notice.computerName, notice.address);
    }
    if (result == 0)
      filerTrace("NetMessageBufferSend(%s)(%s) successfully", notice.computerName, notice.address);
  }
}

}  // namespace vg::filer
