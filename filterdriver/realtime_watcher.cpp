// Real-time scanning over fanotify.
// Linux calls: fanotify_init, fanotify_mark, poll, read/write of the fanotify descriptor, eventfd,
// readlink of /proc/self/fd, getpid, stat.
#include "filterdriver/realtime_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <list>
#include <unordered_map>

#include "filterdriver/inode_key.h"
#include "filterdriver/scanner.h"

namespace vg::filterdriver {
namespace {

// Scans files in the watched folders as they are opened or after a writer closes them. One reader
// thread takes kernel events, answers exempt processes itself and queues the rest; worker threads
// scan, answer and close each descriptor. Clean results go to a verdict cache and to kernel ignore
// marks, which spare later opens the wait; other scan results become reports. Starting prepares
// the descriptors and marks before any thread runs, and stopping ends the reader before the
// workers. The policy mutex guards policy and marks, and is taken before the marks' own mutex.
constexpr std::size_t kMaxQueuedEvents = 4096;
// Events of these kinds block the opening process until an answer is written; close-after-write
// events need none.
constexpr std::uint64_t kPermissionEvents = FAN_OPEN_PERM | FAN_OPEN_EXEC_PERM;

std::filesystem::path pathOfDescriptor(int fd) {
  char link[64];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(link, target.data(), target.size());
  // readlink adds no terminator and cuts long targets silently, so a completely filled buffer
  // counts as a failure and gives an empty path.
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
    // The blank in the format also matches the tab after "Uid:", and the first number on that line
    // is the real user id.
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

// Kernel ignore marks on clean files, least recently marked out first. An inode mark pins its
// inode, so their number is bounded; a mark whose path no longer names its file cannot be removed
// alone and is counted, and too many of those flush every inode mark of the group.
class IgnoreMarks {
 public:
  IgnoreMarks(int fanotify, std::size_t limit) : m_fanotify(fanotify), m_limit(limit) {}

  // Marks the file open at `fd` unless `generation` is no longer the current one.
  void add(int fd, const FileIdentity& file, const std::filesystem::path& path,
           std::uint64_t generation, std::uint64_t currentGeneration) {
    std::lock_guard lock(m_mutex);
    // A verdict from an older engine generation must not become a mark, since the kernel would
    // then let the file through without asking the new engine.
    if (m_limit == 0 || generation != currentGeneration) return;
    const Key key{file.device, file.inode};
    if (auto it = m_entries.find(key); it != m_entries.end()) {
      // Splicing moves the node without invalidating the iterator kept in the map, so a file
      // marked again only becomes the newest entry.
      m_order.splice(m_order.begin(), m_order, it->second);
      return;
    }
    // The ignore mask covers only the open events, so a close after writing is still reported.
    // Without the flag that survives modification, the kernel clears the mask when the file is
    // written.
    if (fanotify_mark(m_fanotify, FAN_MARK_ADD | FAN_MARK_IGNORED_MASK, kPermissionEvents, fd,
                      nullptr) != 0) {
      return;
    }
    // A write between the scan and the mark would have found no mark to clear: check again.
    const auto now = identityOfDescriptor(fd);
    if (!now || !(*now == file)) {
      fanotify_mark(m_fanotify, FAN_MARK_REMOVE | FAN_MARK_IGNORED_MASK, kPermissionEvents, fd,
                    nullptr);
      return;
    }
    // List and map always change together: each map value points at its list node. Going one over
    // the limit evicts from the back, which may end in a flush that drops this new entry as well.
    m_order.push_front({key, path});
    m_entries.emplace(key, m_order.begin());
    while (m_entries.size() > m_limit) evictOldest();
  }

  void flush() {
    std::lock_guard lock(m_mutex);
    // Without a mount or file system flag this flush removes inode marks only, so the marks that
    // watch the folders stay in force.
    fanotify_mark(m_fanotify, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
    m_order.clear();
    m_entries.clear();
    m_orphans = 0;
  }

  std::size_t size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
  }

 private:
  using Key = InodeKey;
  using KeyHash = InodeKeyHash;
  struct Entry {
    Key key;
    std::filesystem::path path;
  };

  void evictOldest() {
    // Copied, not referenced, because pop_back destroys the node while its key and path are still
    // needed.
    const Entry entry = m_order.back();
    m_order.pop_back();
    m_entries.erase(entry.key);
    struct stat st {};
    // The mark can only be removed through a path, so the path must still lead to the same device
    // and inode. lstat and the no-follow flag keep a symbolic link now at that name from being
    // taken for the file.
    if (::lstat(entry.path.c_str(), &st) == 0 &&
        static_cast<std::uint64_t>(st.st_dev) == entry.key.device &&
        static_cast<std::uint64_t>(st.st_ino) == entry.key.inode &&
        fanotify_mark(m_fanotify, FAN_MARK_REMOVE | FAN_MARK_IGNORED_MASK | FAN_MARK_DONT_FOLLOW,
                      kPermissionEvents, AT_FDCWD, entry.path.c_str()) == 0) {
      return;
    }
    // Renamed (or gone: the kernel drops the marks of deleted files itself).
    if (++m_orphans > m_limit / 2 + 1) {
      fanotify_mark(m_fanotify, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
      m_order.clear();
      m_entries.clear();
      m_orphans = 0;
    }
  }

  int m_fanotify;
  std::size_t m_limit;
  mutable std::mutex m_mutex;
  std::list<Entry> m_order;  // most recently marked first
  std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> m_entries;
  std::size_t m_orphans = 0;
};

RealtimeWatcher::RealtimeWatcher(const Scanner& scanner, ReportQueue& reports)
    : m_scanner(scanner), m_reports(reports) {}

RealtimeWatcher::~RealtimeWatcher() {
  // The threads must be joined before the members go, as destroying a joinable std::thread ends
  // the program.
  stop();
}

Status RealtimeWatcher::start(const RealtimeSettings& settings) {
  if (m_running) return fail(err::kAlreadyExists);
  if (settings.folders.empty() || settings.workers == 0 ||
      (!settings.scanOnOpen && !settings.scanAfterWrite)) {
    return fail(err::kInvalidParameter);
  }
  if (!m_scanner.loaded()) return fail(err::kNotReady);
  m_settings = settings;
  for (auto& folder : m_settings.folders) {
    std::error_code ec;
    // Resolved to absolute paths without symbolic links, because inFolders compares them as text
    // with the paths the kernel gives for open descriptors.
    folder = std::filesystem::canonical(folder, ec);
    if (ec) return fail(err::kPathNotFound);
  }
  m_cache.clear();
  m_cache.setSettleMillis(settings.cacheSettleMillis);
  {
    auto policy = std::make_shared<RealtimePolicy>();
    policy->request = settings.request;
    policy->actions = settings.actions;
    policy->selects = settings.selects;
    std::lock_guard lock(m_policyMutex);
    m_policy = std::move(policy);
  }
  setTrustedProcesses(settings.trustedProcesses);

  // The content class is needed for permission events. Non-blocking reads keep the reader from
  // hanging outside poll, where the wake descriptor could not reach it.
  const int fd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_UNLIMITED_QUEUE,
                               O_RDONLY | O_LARGEFILE | O_CLOEXEC);
  if (fd < 0) return fail(watchError(errno));
  std::uint64_t mask = 0;
  if (settings.scanOnOpen) mask |= kPermissionEvents;
  if (settings.scanAfterWrite) mask |= FAN_CLOSE_WRITE;
  const unsigned int scope = settings.wholeFileSystem ? FAN_MARK_FILESYSTEM : FAN_MARK_MOUNT;
  for (const auto& folder : m_settings.folders) {
    // From the first mark on, opens may already be waiting for an answer. If a later step fails,
    // closing the descriptor drops the marks and releases those opens.
    if (fanotify_mark(fd, FAN_MARK_ADD | scope, mask, AT_FDCWD, folder.c_str()) != 0) {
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
  // Descriptor, marks and stop flag are set before any thread starts, since the threads read the
  // descriptor without a lock.
  m_fanotify = fd;
  m_marks = std::make_unique<IgnoreMarks>(fd, settings.ignoreMarkLimit);
  m_stopping = false;
  m_running = true;
  for (unsigned i = 0; i < settings.workers; ++i) m_workers.emplace_back([this] { workLoop(); });
  m_reader = std::thread([this] { readLoop(); });
  return {};
}

void RealtimeWatcher::stop() {
  // The exchange lets one caller do the teardown; a second call, or one without a start, returns
  // at once.
  if (!m_running.exchange(false)) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof(one));
  // The reader goes first while the workers still run: it may be waiting for queue room that only
  // they can make, and once it has ended no new event can arrive.
  if (m_reader.joinable()) m_reader.join();
  {
    std::lock_guard lock(m_queueMutex);
    // Set under the queue mutex so that a worker between testing its condition and going to sleep
    // cannot miss the notification.
    m_stopping = true;
  }
  m_queueReady.notify_all();
  for (auto& worker : m_workers) worker.join();
  m_workers.clear();
  // Closing the descriptor lets the kernel allow anything still unanswered.
  {
    std::lock_guard lock(m_policyMutex);
    m_marks.reset();
  }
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
  // Replaces the whole set rather than adding to it; events the reader has already queued are not
  // checked again.
  m_trusted = std::set<std::int32_t>(processIds.begin(), processIds.end());
}

RealtimeCounters RealtimeWatcher::counters() const {
  std::size_t marks = 0;
  {
    std::lock_guard lock(m_policyMutex);
    // The marks exist only between start and stop, so the pointer is tested under the mutex that
    // stop holds to reset it.
    if (m_marks) marks = m_marks->size();
  }
  return {m_scanned.load(), m_cacheHits.load(), m_denied.load(), m_exempt.load(), marks};
}

void RealtimeWatcher::clearCache() {
  std::lock_guard lock(m_policyMutex);
  m_cache.clear();
  if (m_marks) m_marks->flush();
}

void RealtimeWatcher::updatePolicy(RealtimePolicy policy) {
  auto shared = std::make_shared<const RealtimePolicy>(std::move(policy));
  std::lock_guard lock(m_policyMutex);
  // A worker in the middle of a scan keeps its old policy alive through its own shared pointer.
  // The new object has another address, which is how handle notices the change before it sets a
  // mark.
  m_policy = std::move(shared);
  m_cache.clear();
  if (m_marks) m_marks->flush();
}

std::shared_ptr<const RealtimePolicy> RealtimeWatcher::policy() const {
  std::lock_guard lock(m_policyMutex);
  return m_policy;
}

bool RealtimeWatcher::isExempt(std::int32_t pid) const {
  // Without this, an open by the watcher itself inside a watched mount could wait for an answer
  // that its own threads have to give.
  if (pid == ::getpid()) return true;
  std::lock_guard lock(m_trustMutex);
  return m_trusted.count(pid) != 0;
}

bool RealtimeWatcher::inFolders(const std::filesystem::path& path) const {
  const std::string& text = path.native();
  return std::any_of(m_settings.folders.begin(), m_settings.folders.end(),
                     [&](const std::filesystem::path& folder) {
                       const std::string& root = folder.native();
                       if (root == "/") return true;
                       // The character after the prefix must be a slash or the end: "/data" covers
                       // "/data" and "/data/a" but not "/database".
                       return text.size() >= root.size() &&
                              text.compare(0, root.size(), root) == 0 &&
                              (text.size() == root.size() || text[root.size()] == '/');
                     });
}

void RealtimeWatcher::answer(int fd, bool allow) {
  fanotify_response response{};
  // The kernel matches the answer to its event by descriptor number, so the answer has to be
  // written before the descriptor is closed and the number can be reused.
  response.fd = fd;
  response.response = allow ? FAN_ALLOW : FAN_DENY;
  [[maybe_unused]] const ssize_t written = ::write(m_fanotify, &response, sizeof(response));
}

void RealtimeWatcher::readLoop() {
  alignas(fanotify_event_metadata) char buffer[64 * 1024];
  while (true) {
    pollfd fds[2] = {{m_fanotify, POLLIN, 0}, {m_wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Checked before the event descriptor, so a steady stream of events cannot delay stopping.
    if (fds[1].revents) break;
    const ssize_t length = ::read(m_fanotify, buffer, sizeof(buffer));
    if (length <= 0) continue;
    auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
    ssize_t left = length;
    for (; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      // A negative descriptor, as in a queue overflow event, leaves nothing to scan, answer or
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
      // Each queued event holds an open descriptor, so the queue is bounded and the reader waits
      // when it is full. Workers keep draining it until the reader has been joined, so this wait
      // ends.
      m_queueRoom.wait(lock, [this] { return m_queue.size() < kMaxQueuedEvents; });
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
    // Waking with an empty queue can only mean stopping. Testing the queue and not the flag makes
    // the workers empty it before they leave.
    if (m_queue.empty()) return;
    const Event event = m_queue.front();
    m_queue.pop_front();
    const bool stopping = m_stopping;
    lock.unlock();
    m_queueRoom.notify_one();
    // Events left over at shutdown are allowed unscanned, so no opener waits for a scan.
    if (stopping) {
      if (event.mask & kPermissionEvents) answer(event.fd, true);
      ::close(event.fd);
      continue;
    }
    handle(event);
  }
}

// Owns the event's descriptor: every path closes it once and answers a permission event once,
// before the close. Clean and infected files alike are answered before any marking, action or
// report, to keep the opener's wait short.
void RealtimeWatcher::handle(const Event& event) {
  const bool permission = (event.mask & kPermissionEvents) != 0;
  const int fd = event.fd;
  auto finish = [&](bool allow) {
    if (permission) answer(fd, allow);
    ::close(fd);
  };
  // Taken before the scan, so a clean verdict belongs to the file as it was then; IgnoreMarks::add
  // compares it with the file's state after marking.
  const auto identity = identityOfDescriptor(fd);
  if (!identity) return finish(true);  // folders, devices, pipes: nothing to scan
  // One snapshot serves the whole event, so limits, selection and actions come from the same
  // policy even if updatePolicy runs meanwhile.
  const auto policy = this->policy();
  auto pinned = m_scanner.engineFor(policy->request.limits);
  if (!pinned) return finish(true);
  // Clean content is clean under any name: the cache is asked before the path is looked up.
  if (m_cache.isKnownClean(*identity, pinned->generation)) {
    ++m_cacheHits;
    if (permission) answer(fd, true);
    // Known clean but unmarked (its mark was given up for others): mark it again.
    const std::filesystem::path path = pathOfDescriptor(fd);
    if (!path.empty() && inFolders(path)) {
      std::lock_guard lock(m_policyMutex);
      if (m_marks && m_policy == policy) {
        m_marks->add(fd, *identity, path, pinned->generation, m_scanner.generation());
      }
    }
    ::close(fd);
    return;
  }
  const std::filesystem::path path = pathOfDescriptor(fd);
  if (path.empty() || !inFolders(path)) return finish(true);
  if (policy->selects && !policy->selects(path)) return finish(true);

  // Scans through the descriptor from the event, so a rename after the open does not switch the
  // scan to another file.
  ScanVerdict verdict = pinned->engine->scanDescriptor(fd, policy->request);
  ++m_scanned;
  if (verdict.outcome == ScanOutcome::Clean) {
    if (permission) answer(fd, true);
    if (m_cache.rememberClean(*identity, pinned->generation)) {
      std::lock_guard lock(m_policyMutex);
      // A policy change or a pattern load since the scan began leaves the file unmarked.
      if (m_marks && m_policy == policy) {
        m_marks->add(fd, *identity, path, pinned->generation, m_scanner.generation());
      }
    }
    ::close(fd);
    return;
  }
  ScanReport report;
  report.file = path;
  report.trigger = permission ? ScanTrigger::Open : ScanTrigger::CloseWrite;
  report.processId = event.pid;
  report.userId = userOfProcess(event.pid);
  report.generation = pinned->generation;
  if (verdict.infected()) {
    // The opener learns its answer first; the action and the report come after.
    report.denied = permission;
    if (permission) ++m_denied;
    // After a write there is no opener to refuse, so this only closes the descriptor; the
    // configured action is then what deals with the file.
    finish(false);
    report.action = actOnInfectedFile(path, policy->actions);
  } else {
    finish(true);  // a file that could not be scanned whole is let through and reported
  }
  report.verdict = std::move(verdict);
  m_reports.push(std::move(report));
}

}  // namespace vg::filterdriver
