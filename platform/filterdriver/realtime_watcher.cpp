// Real-time scanning over fanotify.
// Linux calls: fanotify_init, fanotify_mark, poll, read/write of the fanotify descriptor, eventfd,
// readlink of /proc/self/fd, getpid.
#include "platform/filterdriver/realtime_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/filterdriver/scanner.h"

namespace vg::platform::filterdriver {
namespace {

// Scans files as they are opened or after they are written, using fanotify events. One reader
// thread polls the descriptor, answers exempt processes itself and queues the other events; worker
// threads take them off the queue, look in the clean cache, scan, answer the kernel and push a
// report when a file is not clean. An event's descriptor travels with it and is closed by whoever
// finishes the event. Stopping ends the reader first and the workers after the queue is empty.
constexpr std::size_t kMaxQueuedEvents = 4096;
// For these events the kernel holds the opening process until an answer is written, so an answer
// is due before the event's descriptor is closed.
constexpr std::uint64_t kPermissionEvents = FAN_OPEN_PERM | FAN_OPEN_EXEC_PERM;

std::filesystem::path pathOfDescriptor(int fd) {
  char link[64];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(link, target.data(), target.size());
  // readlink cuts a long target without an error, so a result that fills the buffer counts as
  // unknown and gives an empty path.
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// The real user of a process, from /proc (0 when it has gone).
std::uint32_t userOfProcess(std::int32_t pid) {
  char name[64];
  snprintf(name, sizeof(name), "/proc/%d/status", pid);
  FILE* status = std::fopen(name, "re");
  if (!status) return 0;
  char line[256];
  unsigned int uid = 0;
  while (std::fgets(line, sizeof(line), status)) {
    // The line lists the real, effective, saved and file-system ids in that order; reading one
    // number takes the real one.
    if (std::sscanf(line, "Uid: %u", &uid) == 1) break;
  }
  std::fclose(status);
  return uid;
}

DWORD watchError(int error) {
  switch (error) {
    case EPERM:
      return err::kPrivilegeNotHeld;
    case EACCES:
      return err::kAccessDenied;
    case ENOENT:
    case ENOTDIR:
      return err::kPathNotFound;
    // These codes mean that the kernel or the file system lacks the feature, so the caller gets
    // one answer for all of them.
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
    case ENODEV:
    case EXDEV:
      return err::kNotSupported;
    default:
      return err::fromErrno(error);
  }
}

}  // namespace

RealtimeWatcher::RealtimeWatcher(const Scanner& scanner, ReportQueue& reports)
    : m_scanner(scanner), m_reports(reports) {}

RealtimeWatcher::~RealtimeWatcher() {
  stop();
}

Status RealtimeWatcher::start(const RealtimeSettings& settings) {
  if (m_running) return fail(err::kAlreadyExists);
  // At least one kind of scan must be on, otherwise the event mask built below would be empty.
  if (settings.folders.empty() || settings.workers == 0 ||
      (!settings.scanOnOpen && !settings.scanAfterWrite)) {
    return fail(err::kInvalidParameter);
  }
  if (!m_scanner.loaded()) return fail(err::kNotReady);
  m_settings = settings;
  for (auto& folder : m_settings.folders) {
    std::error_code ec;
    // Event paths come from /proc/self/fd with symbolic links resolved. A folder given through a
    // link would never match them in inFolders unless it were resolved as well.
    folder = std::filesystem::canonical(folder, ec);
    if (ec) return fail(err::kPathNotFound);
  }
  m_cache.clear();
  m_cache.setSettleMillis(settings.cacheSettleMillis);
  setTrustedProcesses(settings.trustedProcesses);

  // The content class is what permits permission events. The non-blocking flag keeps the reader
  // from hanging in read, where it could not notice a stop.
  const int fd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_UNLIMITED_QUEUE,
                               O_RDONLY | O_LARGEFILE | O_CLOEXEC);
  if (fd < 0) return fail(watchError(errno));
  std::uint64_t mask = 0;
  if (settings.scanOnOpen) mask |= kPermissionEvents;
  if (settings.scanAfterWrite) mask |= FAN_CLOSE_WRITE;
  // Either mark covers far more than the folder itself, so events for files elsewhere arrive too
  // and are sorted out by inFolders in handle.
  const unsigned int scope = settings.wholeFileSystem ? FAN_MARK_FILESYSTEM : FAN_MARK_MOUNT;
  for (const auto& folder : m_settings.folders) {
    if (fanotify_mark(fd, FAN_MARK_ADD | scope, mask, AT_FDCWD, folder.c_str()) != 0) {
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return fail(watchError(error));
    }
  }
  m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_wake < 0) {
    const int error = errno;
    ::close(fd);
    return fail(err::fromErrno(error));
  }
  // Both descriptors and the flags are in place before a thread starts, since the loops use them
  // at once.
  m_fanotify = fd;
  m_stopping = false;
  m_running = true;
  for (unsigned i = 0; i < settings.workers; ++i) m_workers.emplace_back([this] { workLoop(); });
  m_reader = std::thread([this] { readLoop(); });
  return {};
}

void RealtimeWatcher::stop() {
  // The exchange lets one caller do the shutdown, so the destructor does nothing after an explicit
  // stop.
  if (!m_running.exchange(false)) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof(one));
  // The reader may be waiting for room in a full queue, and only the workers can make room. They
  // must therefore keep running until it has ended; after that nothing more is queued.
  if (m_reader.joinable()) m_reader.join();
  {
    std::lock_guard lock(m_queueMutex);
    // Set under the queue lock so that a worker between its check and its wait cannot miss the
    // notification.
    m_stopping = true;
  }
  m_queueReady.notify_all();
  for (auto& worker : m_workers) worker.join();
  m_workers.clear();
  // Closing the descriptor lets the kernel allow anything still unanswered.
  ::close(m_fanotify);
  ::close(m_wake);
  m_fanotify = -1;
  m_wake = -1;
}

bool RealtimeWatcher::running() const {
  return m_running;
}

void RealtimeWatcher::setTrustedProcesses(const std::vector<std::int32_t>& processIds) {
  std::lock_guard lock(m_trustMutex);
  m_trusted = std::set<std::int32_t>(processIds.begin(), processIds.end());
}

RealtimeCounters RealtimeWatcher::counters() const {
  // Each counter is read on its own, so the four values need not belong to the same instant while
  // workers run.
  return {m_scanned.load(), m_cacheHits.load(), m_denied.load(), m_exempt.load()};
}

void RealtimeWatcher::clearCache() {
  m_cache.clear();
}

bool RealtimeWatcher::isExempt(std::int32_t pid) const {
  // An open by this process would otherwise wait for an answer from its own threads, which could
  // block them all.
  if (pid == ::getpid()) return true;
  std::lock_guard lock(m_trustMutex);
  return m_trusted.count(pid) != 0;
}

bool RealtimeWatcher::inFolders(const std::filesystem::path& path) const {
  const std::string& text = path.native();
  return std::any_of(m_settings.folders.begin(), m_settings.folders.end(),
                     [&](const std::filesystem::path& folder) {
                       const std::string& root = folder.native();
                       // The general test would fail for the root folder: in "/tmp/x" the
                       // character after "/" is "t", not a slash.
                       if (root == "/") return true;
                       return text.size() >= root.size() &&
                              text.compare(0, root.size(), root) == 0 &&
                              (text.size() == root.size() || text[root.size()] == '/');
                     });
}

void RealtimeWatcher::answer(int fd, bool allow) {
  fanotify_response response{};
  // The kernel finds the waiting open by this descriptor number, so the answer must be written
  // before the descriptor is closed.
  response.fd = fd;
  response.response = allow ? FAN_ALLOW : FAN_DENY;
  [[maybe_unused]] const ssize_t written = ::write(m_fanotify, &response, sizeof(response));
}

void RealtimeWatcher::readLoop() {
  // Aligned because the bytes are read in place as event records; one read can return many of
  // them.
  alignas(fanotify_event_metadata) char buffer[64 * 1024];
  while (true) {
    pollfd fds[2] = {{m_fanotify, POLLIN, 0}, {m_wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Looked at before the events, so a stop is not delayed by a steady stream of them.
    if (fds[1].revents) break;
    const ssize_t length = ::read(m_fanotify, buffer, sizeof(buffer));
    if (length <= 0) continue;
    auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
    ssize_t left = length;
    for (; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      // A record without a descriptor, such as a queue overflow notice, has nothing to answer or
      // close.
      if (event->vers != FANOTIFY_METADATA_VERSION || event->fd < 0) continue;
      const bool permission = (event->mask & kPermissionEvents) != 0;
      if (isExempt(event->pid)) {
        // Answered here and now: the watcher's own and trusted processes never wait on a scan.
        ++m_exempt;
        if (permission) answer(event->fd, true);
        ::close(event->fd);
        continue;
      }
      std::unique_lock lock(m_queueMutex);
      // A full queue holds the reader back, which bounds the number of descriptors waiting here.
      m_queueRoom.wait(lock, [this] { return m_queue.size() < kMaxQueuedEvents; });
      // From here on the worker that takes the event owns its descriptor.
      m_queue.push_back({event->fd, event->mask, event->pid});
      lock.unlock();
      m_queueReady.notify_one();
    }
  }
}

void RealtimeWatcher::workLoop() {
  while (true) {
    std::unique_lock lock(m_queueMutex);
    m_queueReady.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
    // The wait ends with an empty queue just when stopping, so workers leave only after every
    // queued event has been dealt with.
    if (m_queue.empty()) return;
    const Event event = m_queue.front();
    m_queue.pop_front();
    const bool stopping = m_stopping;
    lock.unlock();
    m_queueRoom.notify_one();
    // Events left over at a stop are let through unscanned, so shutdown does not wait for up to
    // 4096 scans.
    if (stopping) {
      if (event.mask & kPermissionEvents) answer(event.fd, true);
      ::close(event.fd);
      continue;
    }
    handle(event);
  }
}

void RealtimeWatcher::handle(const Event& event) {
  const bool permission = (event.mask & kPermissionEvents) != 0;
  const int fd = event.fd;
  // Each path through this method calls it exactly once. The descriptor is invalid afterwards, so
  // later steps work from the path and the process id.
  auto finish = [&](bool allow) {
    if (permission) answer(fd, allow);
    ::close(fd);
  };
  const auto identity = identityOfDescriptor(fd);
  if (!identity) return finish(true);  // folders, devices, pipes: nothing to scan
  // Held until the method ends, so the cache lookup, the scan, the stored verdict and the report
  // all refer to the same generation.
  auto pinned = m_scanner.engineFor(m_settings.request.limits);
  if (!pinned) return finish(true);
  // Clean content is clean under any name: the cache is asked before the path is looked up.
  if (m_cache.isKnownClean(*identity, pinned->generation)) {
    ++m_cacheHits;
    return finish(true);
  }
  const std::filesystem::path path = pathOfDescriptor(fd);
  // Files outside the chosen folders get this far because the marks cover whole mounts. They pass
  // without a scan, as does a file whose path cannot be read.
  if (path.empty() || !inFolders(path)) return finish(true);

  // Scans through the event's own descriptor, so the content belongs to the file being opened even
  // if its path changes meanwhile.
  ScanVerdict verdict = pinned->engine->scanDescriptor(fd, m_settings.request);
  ++m_scanned;
  if (verdict.outcome == ScanOutcome::Clean) {
    // Clean results alone are remembered; infected or incompletely scanned files are examined
    // again at the next event.
    m_cache.rememberClean(*identity, pinned->generation);
    return finish(true);
  }
  ScanReport report;
  report.file = path;
  // A close after writing is reported once it has happened, so there is no open to refuse and
  // denied stays false for it.
  report.trigger = permission ? ScanTrigger::Open : ScanTrigger::CloseWrite;
  report.processId = event.pid;
  // Read before the answer: an opener that is still held normally has its /proc entry, while a
  // writer may be gone and then gives 0.
  report.userId = userOfProcess(event.pid);
  report.generation = pinned->generation;
  if (verdict.infected()) {
    // The opener learns its answer first; the action and the report come after.
    report.denied = permission;
    if (permission) ++m_denied;
    finish(false);
    report.action = actOnInfectedFile(path, m_settings.actions);
  } else {
    finish(true);  // a file that could not be scanned whole is let through and reported
  }
  // Moved last, because the outcome is still needed above to choose the branch.
  report.verdict = std::move(verdict);
  m_reports.push(std::move(report));
}

}  // namespace vg::platform::filterdriver
