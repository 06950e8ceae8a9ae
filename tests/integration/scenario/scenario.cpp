// The host roots, the process ledger and the checks after each step.
#include "tests/integration/scenario/scenario.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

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
  for (const auto& entry : m_entries)
    if (alive(entry)) ::kill(entry.pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  const auto anyAlive = [&] {
    return std::any_of(m_entries.begin(), m_entries.end(), [](const auto& e) { return alive(e); });
  };
  while (anyAlive() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<LedgerEntry> killed;
  for (const auto& entry : m_entries) {
    if (!alive(entry)) continue;
    ::kill(entry.pid, SIGKILL);
    killed.push_back(entry);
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
  for (const auto& path : changedPaths(before, after)) {
    const Host* owner = nullptr;
    for (const auto& host : m_hosts)
      if (below(path, host.root)) owner = &host;
    if (owner == nullptr) return "a file outside every host root changed: " + path;
    if (std::find(changes.begin(), changes.end(), owner->name) != changes.end()) continue;
    // A host the step leaves alone may still write its logs and its running programs' state
    // (sockets, named objects).
    if (below(path, owner->root / "log") || below(path, owner->root / "run")) continue;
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
  std::vector<LedgerEntry> left;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    left = m_ledger.running();
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  for (const auto& entry : left) {
    ::kill(entry.pid, SIGKILL);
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
