// The agent program's process-wide state: one instance, owned by the program.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "mgmt/sdk/sync.h"

namespace vg::agent {

inline constexpr int kDefaultMaxSecurity = 5;
inline constexpr int kDefaultLoginRetryDelay = 20;
inline constexpr int kDefaultConcurrentCommands = 25;

struct AgentState {
  // Set by main before real_main runs; read-only afterwards.
  std::string entMainPath;  // the program's folder
  std::string workingPath;  // the agent's working folder
  std::string hashName;     // the single-instance lock's name

  // Settings, read by initialSystemParameter on the main thread before any other thread starts.
  // The management host may change later (a host-id change notice): other threads read it through
  // currentDmHost().
  std::string dmHost;  // under dmHostLock once handler threads run
  std::mutex dmHostLock;
  std::uint16_t routerPort = 0;
  int maxSecurity = kDefaultMaxSecurity;
  int loginRetryDelay = kDefaultLoginRetryDelay;  // seconds
  int maxConcurrentCommands = kDefaultConcurrentCommands;
  int maxCommandQueue = 0;
  bool queueOn = false;
  std::string queuedCommandList;
  std::set<int> queuedCommands;  // the IDs carried out through the command queue
  int queueDelay = 1;            // seconds
  int monitorDelay = 3;          // seconds
  int retryHour = 8;             // hours
  int webServerTimeout = 900;    // seconds
  std::string sendProfileText = "send profile";

  // Shared by the main thread, the monitor, the observer and the handler threads.
  std::atomic<int> productServiceStart{0};  // 1 while the product runs
  std::atomic<int> stopProduct{1};          // 0 after the product was started
  std::atomic<int> lastServiceStatus{0};    // 0 or -1
  std::atomic<bool> observerRunning{false};

  // Main thread only.
  bool attached = false;
  bool attachedAfterLogon = false;
  mgmt::BQX_Handle webServerLock = nullptr;
  mgmt::BQX_Handle queueLock = nullptr;
};

// The one instance.
AgentState& agentState();

// A copy of the management host, and its replacement; both under the state's lock.
std::string currentDmHost();
void setDmHost(const std::string& host);

}  // namespace vg::agent
