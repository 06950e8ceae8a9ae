// The fake information server's task store: tasks with their targets, items and schedules, a
// copy of each task per target server (its items, schedule, next run and whether it runs
// there), the task commands as the information server answers them, time-zone biases per
// server, unreachable servers and faults per command.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/task_records.h"
#include "console/testing/fake_info_server.h"
#include "nodelink/records.h"

namespace vg::console::testing {

// A task's copy on one target server.
struct FakeTaskCopy {
  std::map<DWORD, std::vector<std::byte>> items;  // kind → the item's blocks as added
  common::structTaskScheduleInfo schedule{};
  DWORD nextRun = 0;
  DWORD running = 0;  // the working task's running flag; 0: not running
  std::vector<std::byte> folders;  // the scan-now folder list (head and records)
};

struct FakeTask {
  common::structTaskHeader header{};
  std::vector<nodelink::structServerName> targets;
  std::vector<DWORD> kinds;
  std::map<DWORD, std::vector<std::byte>> items;  // kind → the record the get command answers
  common::structTaskScheduleInfo schedule{};
  std::map<std::string, FakeTaskCopy> copies;  // by lower-cased server name
};

class FakeTaskStore {
 public:
  explicit FakeTaskStore(FakeInfoServer& server);

  // A task on these servers (each gets a copy with the task's schedule and items).
  FakeTask& add(const std::u16string& name, const std::vector<std::string>& targets,
                std::vector<DWORD> kinds = {2}, bool scheduled = false, DWORD optionFlag = 1);
  bool change(const std::u16string& name, const std::function<void(FakeTask&)>& change);
  std::optional<FakeTask> snapshot(const std::u16string& name) const;
  std::vector<std::u16string> names() const;

  // A server that does not answer: every request naming it fails.
  void setUnreachable(const std::string& server, bool unreachable);
  // The bias in a server's information record (seconds, UTC minus its local time).
  void setBias(const std::string& server, LONG bias);
  // The next request of `code` naming this server (or any, for an empty name) gets `result`.
  void failNext(DWORD code, DWORD result, const std::string& server = {});
  // Every later request of `code` relayed to this server answers `result` in the server's
  // entry (0 stops it), as a scan server that refuses the task or an item.
  void refuseOn(DWORD code, const std::string& server, DWORD result);
  // Marks the task running (or not) on a server, as the server's engine would report it.
  void setRunning(const std::u16string& name, const std::string& server, bool running);

  // Requests that named the task in their header, by command.
  int requestsFor(const std::u16string& name, DWORD code) const;

 private:
  FakeReply handle(const FakeRequest& request);
  // CMD_NEW_TASK, and the schedule and item commands that name no server (sent to every target
  // of the task, one 56-byte result per target).
  FakeReply newTask(const FakeRequest& request);
  FakeReply relayToTargets(const FakeRequest& request, FakeTask& task);
  DWORD refusal(DWORD code, const std::string& server) const;
  FakeTask* find(const common::structTaskHeader& header);
  bool reachable(const std::string& server) const;
  std::optional<DWORD> takeFault(DWORD code, const std::string& server);

  FakeInfoServer& m_server;
  mutable std::mutex m_mutex;
  std::vector<FakeTask> m_tasks;
  std::set<std::string> m_unreachable;
  std::map<std::string, LONG> m_biases;
  std::multimap<DWORD, std::pair<std::string, DWORD>> m_faults;
  std::map<std::pair<DWORD, std::string>, DWORD> m_refusals;
  std::map<std::pair<std::u16string, DWORD>, int> m_counts;
};

}  // namespace vg::console::testing
