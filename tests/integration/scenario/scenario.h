// The whole system on one machine: host roots under one folder, each standing for a computer of
// its own, and the steps of the scenario that goes through them from install to removal.
//
// A step is one file: a function over the Scenario, registered with VG_SCENARIO_STEP. It states
// which hosts it may change; after it the run checks that the other hosts' files (beyond their
// logs) and everything outside the host roots stayed as they were (the machine's administrator
// accounts among it), and that no secret of the run is in a log or on a running program's
// command line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "tests/integration/scenario/accounts.h"

namespace vg::scenario {

// One simulated computer: its host root, its computer name and its own loopback address.
struct Host {
  std::string name;  // the host root's folder and the computer's name (lower case)
  std::filesystem::path root;
  std::string address;
};

// A process of this run: its id and the start time /proc gives it (a reused id is not taken
// for it).
struct LedgerEntry {
  pid_t pid = 0;
  unsigned long long startTime = 0;
  std::string command;
};

// Every program of the run: the ones it started itself and the ones found running from its
// roots (services and their supervisors), each ended by its id at the end.
class ProcessLedger {
 public:
  explicit ProcessLedger(std::filesystem::path top) : m_top(std::move(top)) {}
  // Adds a process the run started.
  void add(pid_t pid);
  // Adds every running process of the run that is not in the ledger yet.
  void collect();
  // The running processes of the run: a program under the top folder, or one whose host root
  // (VIGILOR_ROOT) lies below it. This process is not one of them.
  std::vector<LedgerEntry> running() const;
  // Ends each ledger process still running by its id (SIGTERM, then SIGKILL after `graceMs`).
  // The entries that had to be killed.
  std::vector<LedgerEntry> endAll(unsigned graceMs);
  std::size_t size() const { return m_entries.size(); }

 private:
  std::filesystem::path m_top;
  std::vector<LedgerEntry> m_entries;
};

// The files below a folder with their times and sizes, to compare before and after a step.
using Listing = std::map<std::string, std::pair<long long, long long>>;
Listing listFiles(const std::filesystem::path& folder);
// The paths added, removed or changed between two listings.
std::vector<std::string> changedPaths(const Listing& before, const Listing& after);

class Scenario;
struct StepOutcome {
  bool ok = false;
  std::string text;  // what was shown (ok) or why it failed
  static StepOutcome passed(std::string text) { return {true, std::move(text)}; }
  static StepOutcome failed(std::string text) { return {false, std::move(text)}; }
};

struct StepDefinition {
  int number = 0;
  std::string name;
  // The hosts (names) whose files the step may change beyond their logs.
  std::vector<std::string> changes;
  std::function<StepOutcome(Scenario&)> run;
};

// Registers a step (at static initialisation of its file).
bool registerStep(StepDefinition step);
const std::map<int, StepDefinition>& registeredSteps();

#define VG_SCENARIO_CONCAT2(a, b) a##b
#define VG_SCENARIO_CONCAT(a, b) VG_SCENARIO_CONCAT2(a, b)
#define VG_SCENARIO_STEP(number, name, changes, function)                       \
  [[maybe_unused]] static const bool VG_SCENARIO_CONCAT(g_step_, __LINE__) =     \
      ::vg::scenario::registerStep({number, name, changes, function})

class Scenario {
 public:
  // Lays out the host roots under `top` (made when missing; an earlier run's roots there are
  // removed first).
  explicit Scenario(std::filesystem::path top);
  ~Scenario();
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  const std::filesystem::path& top() const { return m_top; }
  Host& host(const std::string& name);
  const std::vector<Host>& hosts() const { return m_hosts; }
  ProcessLedger& ledger() { return m_ledger; }

  // Checks after each step and at the end that the administrators in the account files of
  // `etc` (the machine's /etc) are as they were now.
  void watchMachineAccounts(const std::filesystem::path& etc) { m_machineAccounts.emplace(etc); }

  // A secret of the run (a password, a key) that no log nor command line may show.
  void addSecret(const std::string& secret);
  // Where a failing check or a finished step's screenshots are noted.
  void noteScreenshot(const std::filesystem::path& path) { m_screenshots.push_back(path); }
  std::vector<std::filesystem::path> takeScreenshots() { return std::exchange(m_screenshots, {}); }

  // Something to do at the end of the run, before the ledger's processes are ended (in the
  // reverse order of adding).
  void atEnd(std::function<void()> action) { m_atEnd.push_back(std::move(action)); }

  // A part of the state that steps share (the console, the installed hosts): made on first use.
  template <typename T>
  T& part() {
    auto& slot = m_parts[std::type_index(typeid(T))];
    if (!slot) slot = std::shared_ptr<void>(new T(), [](void* p) { delete static_cast<T*>(p); });
    return *static_cast<T*>(slot.get());
  }
  template <typename T>
  bool hasPart() const {
    return m_parts.count(std::type_index(typeid(T))) != 0;
  }

  // Runs one step with the checks after it: an outcome that says why the first check failed.
  StepOutcome runStep(const StepDefinition& step);
  // Ends everything the run started: the end actions, then every ledger process by its id
  // (SIGTERM, SIGKILL after `graceMs`). Empty when each ended when asked and nothing of the run
  // is left; otherwise which did not.
  std::string finish(unsigned graceMs = 10000);

 private:
  // Empty when the changes since `before` are allowed for a step changing `changes`.
  std::string checkChanges(const Listing& before, const Listing& after,
                           const std::vector<std::string>& changes) const;
  std::string checkSecrets();

  std::filesystem::path m_top;
  std::vector<Host> m_hosts;
  ProcessLedger m_ledger;
  std::vector<std::string> m_secrets;
  std::vector<std::filesystem::path> m_screenshots;
  std::vector<std::function<void()>> m_atEnd;
  std::map<std::type_index, std::shared_ptr<void>> m_parts;
  // The machine's administrators, which the run never changes (its own live in its own account
  // files).
  std::optional<MachineAccounts> m_machineAccounts;
  bool m_finished = false;
};

}  // namespace vg::scenario
