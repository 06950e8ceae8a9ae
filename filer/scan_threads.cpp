// The scan threads, the time-out thread and the served request handlers' part of the scans.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "filer/addresses.h"
#include "filer/bridge.h"
#include "filer/detail/filer_trace.h"
#include "filer/detail/neighbour_calls.h"
#include "filer/filer_list.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/identity/identity.h"

namespace vg::filer {
namespace {

// Takes the filers' requests, scans the files they name and sees to answers, time-outs and
// notices. queueRequest puts a request in the cluster or the seven-mode queue; a ScanThread of
// that kind takes it into its ScanningFile, and scanRequest maps the path to a local file, runs
// the engine and sends the verdict. CheckScanTimeOutThread works beside them, dropping requests
// that waited too long and stopping scans that run too long. The active flag decides who settles a
// request: StopScan and finish() both clear it under the file's lock, and the one that finds it
// set goes on.
constexpr DWORD kEventTimeOut = 0x800400DA;
constexpr DWORD kEventIdentityChange = 0xC00700E3;
constexpr DWORD kRequestWaitMs = 15000;
constexpr DWORD kScanDoneGraceMs = 5000;
constexpr DWORD kTimeOutPassMs = 6000;
constexpr int kIdentityAttempts = 3;
constexpr std::size_t kClusterPrefixChars = 6;  // the stored path begins at the seventh

// Logs the thread on as the shim's account and impersonates it.
Status impersonateShim() {
  std::string user, domain, password;
  {
    FilerList& list = g_FilerList();
    // The account is copied under the list lock so that the logon, which can take its time, runs
    // without it.
    std::lock_guard guard(list.lock());
    CFiler* shim = list.GetFilerByName(kShimName, true);
    if (shim == nullptr) return fail(err::kNoSuchUser);
    user = platform::toUtf8(shim->user);
    domain = platform::toUtf8(shim->domain);
    password = platform::toUtf8(shim->password);
  }
  auto token = platform::logonUser(user, domain, password, platform::LogonType::Interactive);
  if (!token) {
    filerTraceError("LogonUser fail, error code is %d", token.code());
    return fail(token.code());
  }
  Status done = platform::impersonate(*token);
  if (!done) filerTraceError("ImpersonateLoggedOnUser fail, error code is %d", done.code());
  return done;
}

// Refuses parts that would change the path's meaning once backslashes become slashes: a single or
// double dot, a slash inside a part, and a NUL, which would end the C string early. So a\..\b is
// refused, while empty parts pass.
bool pathPartsAreSafe(std::u16string_view rest) {
  std::size_t start = 0;
  while (start <= rest.size()) {
    const auto end = rest.find(u'\\', start);
    const auto part = rest.substr(start, end == std::u16string_view::npos ? end : end - start);
    if (part == u"." || part == u"..") return false;
    if (part.find(u'/') != std::u16string_view::npos) return false;
    if (part.find(u'\0') != std::u16string_view::npos) return false;
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<std::u16string> storedRequestPath(DWORD scanType, std::u16string_view path) {
  std::u16string stored;
  if (scanType == kScanTypeSevenMode) {
    // In \\filer\vol\a.txt the search from position 2 finds the backslash after the filer's name,
    // which leaves vol\a.txt. A path without such a backslash is kept whole.
    const auto slash = path.size() > 2 ? path.find(u'\\', 2) : std::u16string_view::npos;
    stored = std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
  } else if (scanType == kScanTypeClusterMode) {
    // The shim's paths carry a prefix of six characters before the UNC text.
    if (path.size() <= kClusterPrefixChars + 1) return std::nullopt;
    stored = std::u16string(path.substr(kClusterPrefixChars));
    // The seventh character is overwritten to form the first of the two UNC backslashes:
    // abcdef?\svm\a becomes \\svm\a. The length check above guarantees that this character exists.
    stored[0] = u'\\';
  } else {
    stored = std::u16string(path);
  }
  // A longer path cut short would name another file.
  if (stored.size() > kStoredPathChars) return std::nullopt;
  return stored;
}

// Splits at the first equals sign, so the local folder may contain one but the UNC text may not.
// \\f\vol\=/mnt/vol/ gives \\f\vol and /mnt/vol. Entries that are not a UNC root with an absolute
// folder are skipped without a message.
std::vector<UncRoot> parseUncRoots(const std::vector<std::u16string>& entries) {
  std::vector<UncRoot> roots;
  for (const auto& entry : entries) {
    const auto equals = entry.find(u'=');
    if (equals == std::u16string::npos) continue;
    std::u16string unc = entry.substr(0, equals);
    while (unc.size() > 2 && unc.back() == u'\\') unc.pop_back();
    std::string local = platform::toUtf8(std::u16string_view(entry).substr(equals + 1));
    while (local.size() > 1 && local.back() == '/') local.pop_back();
    if (unc.size() < 3 || !unc.starts_with(u"\\\\") || local.empty() || local[0] != '/') continue;
    roots.push_back({std::move(unc), std::move(local)});
  }
  return roots;
}

// The first matching root decides, even when the rest of the path is then refused, so a nested
// root must be listed before its parent.
std::optional<std::string> mapUncPath(const std::vector<UncRoot>& roots, std::u16string_view unc) {
  for (const auto& root : roots) {
    // Requires a backslash right after the root and something behind it: root \\f\vol takes
    // \\F\VOL\a.txt but not \\f\vol2\a.txt.
    if (unc.size() <= root.unc.size() + 1 || unc[root.unc.size()] != u'\\') continue;
    if (!platform::equalsNoCase(unc.substr(0, root.unc.size()), root.unc)) continue;
    const std::u16string_view rest = unc.substr(root.unc.size() + 1);
    if (!pathPartsAreSafe(rest)) return std::nullopt;
    std::u16string relative(rest);
    for (auto& c : relative)
      if (c == u'\\') c = u'/';
    return root.local + "/" + platform::toUtf8(relative);
  }
  return std::nullopt;
}

void Bridge::queueRequest(const std::u16string& filerName, DWORD scanType, DWORD requestId,
                          std::u16string_view path) {
  auto stored = storedRequestPath(scanType, path);
  // Such a request never reaches a queue, so no scan thread would answer it; the filer gets the
  // failed verdict at once.
  if (!stored) {
    filerTraceError("VS_ScanRequest(%d) from filer [%s]: the path cannot be scanned", requestId,
                    filerName);
    SendScanResultBackToFiler(filerName, requestId, platform::utf16Prefix(path, kStoredPathChars),
                              kVerdictFailed, nullptr, nullptr);
    return;
  }
  FilerScanRequest request{filerName, nowSeconds(), requestId, std::move(*stored)};
  (scanType == kScanTypeClusterMode ? m_clusterModeQueue : m_sevenModeQueue)
      .push(std::move(request));
}

DWORD Bridge::requestStatus(const std::u16string& filerName, DWORD requestId) {
  DWORD status = 0;
  for (auto& file : m_scanning) {
    if (!file->holds(requestId)) continue;
    if (file->isActive()) {
      // The elapsed time counts from submission, so waiting in the queue uses up the same time-out
      // as scanning. A scan past it is stopped without a completion, and status stays 0 for the
      // searches below.
      const std::uint64_t elapsedMs = static_cast<std::uint64_t>(file->elapsed()) * 1000;
      if (elapsedMs < m_scanTimeoutMs) {
        filerTrace("File is scanning");
        status = 1;
      } else {
        StopScan(*file, false, true);
        filerTrace("File scan cancelled");
      }
      break;
    }
    status = 1;
  }
  if (status == 0 && (m_sevenModeQueue.find(requestId) || m_clusterModeQueue.find(requestId)))
    status = 1;
  if (status == 0) {
    FilerList& list = g_FilerList();
    std::lock_guard guard(list.lock());
    CFiler* filer = list.GetFilerByName(filerName.c_str(), false);
    if (filer != nullptr && filer->completions.find(requestId)) status = 1;
  }
  return status;
}

void Bridge::writeTimeOutEvent(std::u16string_view path, std::u16string_view filer) {
  if (m_timeoutLog.load() == 0) return;
  const std::u16string file(platform::utf16Prefix(path, kScanPathChars));
  const std::u16string name(filer);
  addEventRecord(kEventTimeOut, file.c_str(), name.c_str(), nullptr, kTrue);
}

void Bridge::StopScan(ScanningFile& file, bool sendCompletion, bool writeEvent) {
  // The lock is held to the end, so the context cannot move on to another request while the engine
  // is told to stop, and a later finish() returns false. The mutex is not recursive: the file's
  // own locking methods must not be called from here.
  std::lock_guard guard(file.lock);
  if (!file.active) return;
  filerTrace("$ScanThread[%d], ENG_StopScanAFile(%d, %s)", file.threadIndex, file.requestId,
             file.path);
  if (const auto stop = neighbourCalls().stopScan) (void)stop(file.scanContext);
  if (sendCompletion)
    SendScanResultBackToFiler(file.filerName, file.requestId, file.path, kVerdictCancelled,
                              nullptr, nullptr);
  if (writeEvent) writeTimeOutEvent(file.path, file.filerName);
  file.active = false;
}

void Bridge::filerRegistered(bool shim) {
  if (shim) {
    // Counted before the event is set, so a thread woken by it sees the new count.
    ++m_shimRegistrations;
    (void)m_shimRegistered.set();
  } else {
    (void)m_sevenModeRegistered.set();
  }
}

void Bridge::ScanThread(DWORD index, const platform::StopEvent& quit) {
  if (quit.isSet()) return;
  // Seven-mode threads come first: with m_counts.sevenMode at 4, indexes 0 to 3 serve that queue
  // and 4 onwards the cluster queue.
  const bool cluster = index >= static_cast<DWORD>(m_counts.sevenMode);
  ScanningFile& file = *m_scanning[index];
  const NeighbourCalls calls = neighbourCalls();
  if (calls.initializeContext == nullptr || calls.scanFile == nullptr) {
    filerTraceError("$ScanThread[%d]: the engine library is not loaded", index);
    return;
  }
  const engine::DriverContext context = calls.initializeContext(&ScanCallBackFunc, &file);
  {
    // Both must be set before the first scan: the report handler picks the m_scanDone event by
    // threadIndex, and scans are started and stopped through scanContext.
    std::lock_guard guard(file.lock);
    file.threadIndex = index;
    file.scanContext = context;
  }
  m_scanConfig.SetNewConfig(index, context);
  const auto release = [&] {
    if (calls.releaseContext) (void)calls.releaseContext(context);
  };

  filerTrace(cluster ? "$ScanThread[%d] is waiting for shim register"
                     : "$ScanThread[%d] is waiting for 7mode filer register",
             index);
  const platform::NamedEvent& registered = cluster ? m_shimRegistered : m_sevenModeRegistered;
  // The registration is the second object in the list; with another result the thread ends and has
  // to release its engine context first.
  if (platform::waitAny({&quit.waitable(), &registered}, kInfinite) != platform::kWaitObject0 + 1) {
    release();
    return;
  }
  LONG generation = 0;
  bool impersonating = false;
  if (cluster) {
    impersonating = static_cast<bool>(impersonateShim());
    // After a failed logon, 0 differs from the registration count, so followShim tries again
    // before the first file. A count already above 1 likewise brings a fresh logon.
    generation = impersonating ? 1 : 0;
    if (!impersonating)
      filerTraceError("$ScanThread[%d] is for CMode, but the impersonate failed ...", index);
  }
  ScanQueue& queue = cluster ? m_clusterModeQueue : m_sevenModeQueue;
  const platform::NamedEvent& requested = cluster ? m_clusterRequestEvent : m_scanRequestEvent;

  // The shim registered again, maybe with another account: its logon is taken afresh before
  // the next file is read. False when it cannot be: the thread ends.
  const auto followShim = [&]() -> bool {
    if (!cluster || generation == m_shimRegistrations.load()) return true;
    // The old identity is dropped first, so the new logon does not run as the previous account.
    platform::revertToSelf();
    Status done = fail(err::kLogonFailure);
    for (int attempt = 0; attempt < kIdentityAttempts && !done; ++attempt) {
      done = impersonateShim();
      if (!done) platform::clock().sleepFor(std::chrono::seconds(1));
    }
    if (!done) {
      const std::u16string code = platform::toUtf16(std::to_string(done.code()));
      addEventRecord(kEventIdentityChange, code.c_str(), nullptr, nullptr, kTrue);
      filerTraceError(
          "Impersonate failed when change the register account info up to max retry times, "
          "last errot is [%d], thread return",
          done.code());
      return false;
    }
    impersonating = true;
    generation = m_shimRegistrations.load();
    return true;
  };

  while (true) {
    // The wait ends after 15 seconds even without a signal, and the queue is looked at all the
    // same, so a request does not depend on this thread catching its signal.
    const DWORD woken = platform::waitAny({&quit.waitable(), &requested}, kRequestWaitMs);
    if (woken == platform::kWaitObject0 || m_shutdown.load() != 0) break;
    if (!followShim()) {
      release();
      return;
    }
    if (queue.isEmpty()) continue;

    while (!queue.isEmpty() && !quit.isSet()) {
      // Waits for the previous scan to be done, up to the scan time-out plus 5 seconds. Running
      // out is just traced, and the thread goes on.
      const DWORD done = platform::waitOne(m_scanDone[index], m_scanTimeoutMs + kScanDoneGraceMs);
      if (done != platform::kWaitObject0) filerTrace("$ScanThread[%d] scan done wait [%d]", index, done);
      if (m_scanConfig.changed(index)) m_scanConfig.SetNewConfig(index, context);
      if (!followShim()) {
        release();
        return;
      }
      FilerScanRequest request;
      bool taken = false;
      // Threads of one kind share a queue, so the head may be gone between peek and popIf; the
      // context is then made inactive and the new head tried. Marking before popping keeps the
      // request findable in the queue or in the context.
      while (queue.peek(request)) {
        file.markActive(request);
        if (queue.popIf(request.requestId)) {
          taken = true;
          break;
        }
        file.markInactive();
        filerTrace("$ScanThread[%d] goto again [%d][%s]", index, request.requestId, request.path);
      }
      // The queue was emptied meanwhile. No scan follows that would signal the event, so it is set
      // here for the wait of the next pass.
      if (!taken) {
        (void)m_scanDone[index].set();
        break;
      }
      scanRequest(index, request, impersonating);
    }
  }
  if (cluster) platform::revertToSelf();
  release();
}

void Bridge::scanRequest(DWORD index, const FilerScanRequest& request, bool impersonating) {
  ScanningFile& file = *m_scanning[index];
  const NeighbourCalls calls = neighbourCalls();
  const auto started = platform::clock().monotonic();
  const bool cluster = index >= static_cast<DWORD>(m_counts.sevenMode);
  // Cluster paths are UNC already; seven-mode paths lost the filer's name in storedRequestPath and
  // get it back here.
  const std::u16string unc =
      cluster ? request.path : u"\\\\" + request.filerName + u"\\" + request.path;
  const auto local = mapUncPath(m_uncRoots, unc);
  // Stays -1, which becomes the failed verdict, when no root matches or the file cannot be opened.
  int rc = -1;
  if (!local) {
    filerTraceError("$ScanThread[%d] no local folder holds [%s]", index, unc);
  } else if (impersonating) {
    // The file is read as the shim's account: one it may not read is not scanned.
    const int fd = ::open(local->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      filerTraceError("Open file [%s] failed [%d]", unc, errno);
    } else {
      ::close(fd);
      rc = calls.scanFile ? calls.scanFile(file.scanContext, platform::toUtf16(*local).c_str(), 0)
                          : -1;
    }
  } else {
    rc = calls.scanFile ? calls.scanFile(file.scanContext, platform::toUtf16(*local).c_str(), 0)
                        : -1;
  }
  if (rc < 0) filerTraceError("$ScanThread[%d] ENG_ScanAFileEx(%s) [%d]", index, unc, rc);
  // The engine returns once the file's reports were handled: the handler is done with the
  // context.
  (void)m_scanDone[index].set();

  bool answered = false;
  DWORD cleaned = 0, ejo = 0;
  {
    std::lock_guard guard(file.lock);
    answered = file.answered;
    cleaned = file.cleaned;
    ejo = file.ejo;
  }
  // False when StopScan came first: the request is settled, and a second answer must not go out.
  if (file.finish()) {
    DWORD verdict = kVerdictFailed;
    // Tested before rc, because a scan the handler stopped has a detection whatever the engine
    // returned.
    if (ejo != 0) verdict = kVerdictFound;
    else if (rc == 0) verdict = kVerdictNoVirus;
    else if (rc > 0) verdict = cleaned != 0 ? kVerdictCleaned : kVerdictFound;
    // The handler answers detections of the file itself; a file whose detections were all
    // inside it is answered here.
    if (!(answered && rc >= 0 && (verdict == kVerdictCleaned || verdict == kVerdictFound)))
      SendScanResultBackToFiler(request.filerName, request.requestId, request.path, verdict,
                                verdict == kVerdictFound && !file.virusName.empty()
                                    ? &file.virusName
                                    : nullptr,
                                nullptr);
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      platform::clock().monotonic() - started);
  filerTrace(cluster ? "scan time of CMode request [%u] is [%u]"
                     : "scan time of 7Mode request [%u] is [%u]",
             request.requestId, static_cast<unsigned>(took.count()));
}

void Bridge::CheckScanTimeOutThread(const platform::StopEvent& quit) {
  const DWORD timeout = m_scanTimeoutMs.load();
  // Passes are at most 6 seconds apart and closer for a short time-out: 60000 ms gives 6000, 4000
  // gives 4000, and 0 gives 1, so the loop still pauses.
  const DWORD interval = timeout < kTimeOutPassMs ? (timeout == 0 ? 1 : timeout) : kTimeOutPassMs;
  while (!quit.waitFor(interval)) {
    // Caught inside the loop, so an exception costs the rest of one pass and not the thread.
    try {
      for (ScanQueue* queue : {&m_sevenModeQueue, &m_clusterModeQueue}) {
        queue->removeTimedOut(timeout, [&](const FilerScanRequest& request) {
          filerTrace("File [%d][%s] been skipped", request.requestId, request.path);
          writeTimeOutEvent(request.path, request.filerName);
          SendScanResultBackToFiler(request.filerName, request.requestId, request.path,
                                    kVerdictDropped, nullptr, nullptr);
        });
      }
      for (auto& file : m_scanning) {
        // A scan may end right after this test; StopScan checks the flag again under the lock and
        // then does nothing.
        if (file->isActive() &&
            static_cast<std::uint64_t>(file->elapsed()) * 1000 >= timeout)
          StopScan(*file, true, true);
      }
    } catch (const std::exception& error) {
      filerTraceError("CheckScanTimeOutThread,ErrorCode=%s", error.what());
    }
  }
}

void Bridge::SendNotificationThread(const platform::StopEvent& quit) {
  while (!quit.isSet()) {
    const DWORD woken = platform::waitAny({&quit.waitable(), &m_noticeEvent}, kInfinite);
    // A result other than the notice event ends the loop, so notices still queued at that point
    // are not delivered by this thread.
    if (woken != platform::kWaitObject0 + 1) break;
    deliverNotices(m_notices);
  }
  filerTrace("$SendNotificationThread is terminating ...");
}

}  // namespace vg::filer
