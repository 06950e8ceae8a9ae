// The host roots, the process ledger and the checks after each step.
#include "tests/integration/scenario/scenario.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <utility>

#include "testing/host_root.h"

namespace vg::scenario {
namespace fs = std::filesystem;
namespace {

// "" when the file cannot be read. A /proc file of a process that ends while it is read fails
// the read (ESRCH), which the stream library reports by throwing.
std::string readWhole(const fs::path& path) {
  try {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// The 22nd field of /proc/<pid>/stat: the process's start time in clock ticks; 0 when gone.
unsigned long long startTimeOf(pid_t pid) {
  const std::string stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && (fields >> field); ++i) {
    if (i == 22) return std::stoull(field);
  }
  return 0;
}

bool isZombie(pid_t pid) {
  const std::string stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

bool alive(const LedgerEntry& entry) {
  return startTimeOf(entry.pid) == entry.startTime && !isZombie(entry.pid);
}

// A process of the ledger watched through a pidfd, which becomes readable when it ends (a
// process this one did not start is no child of it: waitpid cannot wait for it).
class Watched {
 public:
  // Empty when the entry's process is gone (or its id now names another process).
  static std::optional<Watched> open(const LedgerEntry& entry) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, entry.pid, 0));
    if (fd < 0) return std::nullopt;
    Watched watched(fd, entry);
    // Opened first, checked after: the id named this very process when it was opened.
    if (!alive(entry)) return std::nullopt;
    return watched;
  }
  Watched(Watched&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_entry(other.m_entry) {}
  Watched& operator=(Watched&& other) noexcept {
    std::swap(m_fd, other.m_fd);
    m_entry = other.m_entry;
    return *this;
  }
  ~Watched() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int fd() const { return m_fd; }
  const LedgerEntry& entry() const { return m_entry; }
  void signal(int number) const { (void)::syscall(SYS_pidfd_send_signal, m_fd, number, nullptr, 0); }

 private:
  Watched(int fd, LedgerEntry entry) : m_fd(fd), m_entry(std::move(entry)) {}
  int m_fd = -1;
  LedgerEntry m_entry;
};

std::vector<Watched> watch(const std::vector<LedgerEntry>& entries) {
  std::vector<Watched> watched;
  for (const auto& entry : entries)
    if (auto one = Watched::open(entry)) watched.push_back(std::move(*one));
  return watched;
}

// Waits until each watched process ended or the deadline passed; the ones still running stay.
void awaitEnds(std::vector<Watched>& watched, std::chrono::steady_clock::time_point deadline) {
  while (!watched.empty()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    std::vector<pollfd> fds;
    for (const auto& each : watched) fds.push_back({each.fd(), POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (ready < 0 && errno != EINTR) return;
    for (std::size_t i = fds.size(); i-- > 0;)
      if (fds[i].revents != 0) watched.erase(watched.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

bool below(const std::string& path, const fs::path& folder) {
  const std::string prefix = folder.string() + "/";
  return path.starts_with(prefix);
}

std::string commandLine(pid_t pid) {
  std::string text = readWhole("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// The text and its UTF-16LE form.
bool holds(const std::string& text, const std::string& secret) {
  if (text.find(secret) != std::string::npos) return true;
  std::string wide;
  for (char c : secret) {
    wide += c;
    wide += '\0';
  }
  return text.find(wide) != std::string::npos;
}

std::map<int, StepDefinition>& stepTable() {
  static std::map<int, StepDefinition> table;
  return table;
}

}  // namespace

bool registerStep(StepDefinition step) {
  const int number = step.number;
  return stepTable().emplace(number, std::move(step)).second;
}

const std::map<int, StepDefinition>& registeredSteps() { return stepTable(); }

// ---- the ledger -----------------------------------------------------------------------------

void ProcessLedger::add(pid_t pid) {
  const auto start = startTimeOf(pid);
  if (start == 0) return;
  for (const auto& entry : m_entries)
    if (entry.pid == pid && entry.startTime == start) return;
  m_entries.push_back({pid, start, commandLine(pid)});
}

void ProcessLedger::collect() {
  for (const auto& entry : running()) add(entry.pid);
}

std::vector<LedgerEntry> ProcessLedger::running() const {
  std::vector<LedgerEntry> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid() || isZombie(pid)) continue;
    std::error_code ignored;
    const std::string exe = fs::read_symlink(entry.path() / "exe", ignored).string();
    bool ours = below(exe, m_top);
    if (!ours) {
      // The host root it runs on: the environment it was started with.
      const std::string environment = readWhole(entry.path() / "environ");
      std::size_t at = 0;
      while (!ours && at < environment.size()) {
        const auto end = environment.find('\0', at);
        const std::string variable =
            environment.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (variable.starts_with("VIGILOR_ROOT="))
          ours = variable.substr(13) == m_top.string() || below(variable.substr(13), m_top);
        if (end == std::string::npos) break;
        at = end + 1;
      }
    }
    if (!ours) continue;
    const auto start = startTimeOf(pid);
    if (start != 0) found.push_back({pid, start, commandLine(pid)});
  }
  return found;
}

std::vector<LedgerEntry> ProcessLedger::endAll(unsigned graceMs) {
  auto watched = watch(m_entries);
  for (const auto& each : watched) each.signal(SIGTERM);
  awaitEnds(watched, std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs));
  std::vector<LedgerEntry> killed;
  for (const auto& each : watched) {
    each.signal(SIGKILL);
    killed.push_back(each.entry());
  }
  return killed;
}

// ---- listings -----------------------------------------------------------------------------

Listing listFiles(const fs::path& folder) {
  Listing listing;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    // A folder's own time changes with every file made in it: its files speak for it.
    if (S_ISDIR(info.st_mode)) {
      listing.emplace(it->path().string() + "/", std::make_pair(0LL, 0LL));
      continue;
    }
    const long long mtime = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL +
                            info.st_mtim.tv_nsec;
    listing.emplace(it->path().string(), std::make_pair(mtime, static_cast<long long>(info.st_size)));
  }
  return listing;
}

std::vector<std::string> changedPaths(const Listing& before, const Listing& after) {
  std::vector<std::string> changed;
  for (const auto& [path, stamp] : after) {
    const auto was = before.find(path);
    if (was == before.end() || was->second != stamp) changed.push_back(path);
  }
  for (const auto& [path, stamp] : before)
    if (!after.contains(path)) changed.push_back(path);
  return changed;
}

// ---- the scenario ---------------------------------------------------------------------------

Scenario::Scenario(fs::path top) : m_top(fs::absolute(std::move(top)).lexically_normal()), m_ledger(m_top) {
  if (m_top.filename().empty()) m_top = m_top.parent_path();
  m_ledger = ProcessLedger(m_top);
  const std::pair<const char*, const char*> hosts[] = {{"is-host", "127.0.1.1"},
                                                       {"scan-a", "127.0.1.2"},
                                                       {"scan-b", "127.0.1.3"},
                                                       {"console-host", "127.0.1.4"},
                                                       {"mgmt-host", "127.0.1.5"}};
  std::error_code error;
  for (const auto& [name, address] : hosts) {
    const fs::path root = m_top / name;
    fs::remove_all(root, error);
    fs::create_directories(root, error);
    m_hosts.push_back({name, root, address});
  }
  // Each computer's name leads to its address: the hosts file its programs are shown.
  std::ofstream file(m_top / "hosts");
  file << "127.0.0.1 localhost\n";
  for (const auto& host : m_hosts) file << host.address << " " << host.name << "\n";
}

Scenario::~Scenario() { (void)finish(); }

Host& Scenario::host(const std::string& name) {
  for (auto& host : m_hosts)
    if (host.name == name) return host;
  throw std::out_of_range("no host " + name);
}

void Scenario::addSecret(const std::string& secret) {
  if (!secret.empty() && std::find(m_secrets.begin(), m_secrets.end(), secret) == m_secrets.end())
    m_secrets.push_back(secret);
}

StepOutcome Scenario::runStep(const StepDefinition& step) {
  const Listing before = listFiles(m_top);
  const Listing binBefore = listFiles(testing::buildBinDir());
  StepOutcome outcome = step.run(*this);
  m_ledger.collect();
  if (!outcome.ok) return outcome;
  if (auto failed = checkChanges(before, listFiles(m_top), step.changes); !failed.empty())
    return StepOutcome::failed(failed);
  if (const auto bin = changedPaths(binBefore, listFiles(testing::buildBinDir())); !bin.empty())
    return StepOutcome::failed("the build's program folder changed: " + bin.front());
  if (m_machineAccounts) {
    if (auto failed = m_machineAccounts->changes(); !failed.empty())
      return StepOutcome::failed(failed);
  }
  if (auto failed = checkSecrets(); !failed.empty()) return StepOutcome::failed(failed);
  for (const auto& shot : m_screenshots) {
    std::error_code error;
    if (fs::file_size(shot, error) < 1000 || error)
      return StepOutcome::failed("the screenshot " + shot.string() + " is missing or blank");
  }
  return outcome;
}

std::string Scenario::checkChanges(const Listing& before, const Listing& after,
                                   const std::vector<std::string>& changes) const {
  const std::vector<std::string> changed = changedPaths(before, after);
  for (const auto& path : changed) {
    const Host* owner = nullptr;
    for (const auto& host : m_hosts)
      if (below(path, host.root)) owner = &host;
    if (owner == nullptr) return "a file outside every host root changed: " + path;
    if (std::find(changes.begin(), changes.end(), owner->name) != changes.end()) continue;
    // A folder made or removed with files in it: its files speak for it (an empty one counts).
    if (path.ends_with('/') &&
        std::any_of(changed.begin(), changed.end(), [&](const std::string& other) {
          return other.size() > path.size() && other.starts_with(path);
        }))
      continue;
    // A host the step leaves alone may still write its logs (its log folder, and a program's
    // own ".log" file elsewhere, such as the router's debug log) and its running programs' state
    // (sockets, named objects, the shared-memory index of a store, which its readers mark; a
    // write shows in the store or in its journal).
    if (below(path, owner->root / "log") || below(path, owner->root / "run") ||
        path.ends_with(".log") || path.ends_with(".db-shm"))
      continue;
    return "the step changed " + owner->name + ", which it leaves alone: " + path;
  }
  return {};
}

std::string Scenario::checkSecrets() {
  for (const auto& [path, stamp] : listFiles(m_top)) {
    const bool isLog = path.find("/log/") != std::string::npos || path.ends_with(".log");
    if (!isLog || path.ends_with("/")) continue;
    const std::string text = readWhole(path);
    for (const auto& secret : m_secrets)
      if (holds(text, secret)) return "a secret of the run is in the log " + path;
  }
  for (const auto& entry : m_ledger.running()) {
    for (const auto& secret : m_secrets)
      if (holds(entry.command, secret))
        return "a secret of the run is on the command line of " + std::to_string(entry.pid);
  }
  return {};
}

std::string Scenario::finish(unsigned graceMs) {
  if (m_finished) return {};
  m_finished = true;
  m_ledger.collect();
  for (auto it = m_atEnd.rbegin(); it != m_atEnd.rend(); ++it) (*it)();
  m_atEnd.clear();
  m_parts.clear();
  m_ledger.collect();
  std::string report;
  const auto killed = m_ledger.endAll(graceMs);
  for (const auto& entry : killed)
    report += "\n  did not end when asked (killed): " + std::to_string(entry.pid) + " " + entry.command;
  // Whatever is still running now outlived the run.
  // (The killed ones end too; another may still be on its way out.)
  std::vector<LedgerEntry> left = m_ledger.running();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    auto watched = watch(left);
    awaitEnds(watched, deadline);
    left = m_ledger.running();
  }
  for (const auto& each : watch(left)) each.signal(SIGKILL);
  for (const auto& entry : left) {
    report += "\n  outlived the run: " + std::to_string(entry.pid) + " " + entry.command;
  }
  if (!left.empty() || !killed.empty()) report = "processes of the run did not end with it:" + report;
  // The end actions ran too.
  if (const auto accounts = m_machineAccounts ? m_machineAccounts->changes() : std::string();
      !accounts.empty())
    report += (report.empty() ? "" : "\n") + accounts;
  return report;
}

}  // namespace vg::scenario
