// One running agent of the SDK: the product library it drives, its log-on with the management
// server, the queue of actions and messages for the server, and the command loop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "mgmt/agent2/sdk/item_list.h"
#include "mgmt/agent2/sdk/ov_agent_sdk.h"
#include "mgmt/agent2/settings/agent_files.h"

namespace vg::agent2 {

// How long the command loop's long poll may be held by the server (seconds).
inline constexpr int kCommandPollSeconds = 20;
// Attempts of one queued action before it is dropped, and the wait between them (clock time).
inline constexpr int kActionAttempts = 3;
inline constexpr unsigned kActionRetryMs = 2000;
// How often a failed log-on is tried again (clock time).
inline constexpr unsigned kLogOnRetryMs = 10000;
// Messages waiting to be sent at most; one more is refused with kEnBufferFull.
inline constexpr std::size_t kSendQueueCapacity = 1024;
// Messages waiting are posted together ("/messages": a 32-bit count, then for each its kind, its
// sub-kind, its length and its items), at most this many in one post.
inline constexpr std::uint32_t kMessagesPerPost = 64;
// How long the end waits for the product library's active state and for the worker (clock
// time); a thread that has not ended by then is left (detached), never killed.
inline constexpr unsigned kStateJoinMs = 120000;

class Agent {
 public:
  Agent(std::filesystem::path folder, ConnectionSettings settings, std::u16string guid);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // En_Agent_Init's work after the handle exists: runs the agent to its end.
  int run(EnHandle self);

  int getInfo(int item, void* buffer, std::uint32_t* size);
  int setInfo(int item, const void* value, std::uint32_t bytes);
  int doAction(int action, EnProgressCallback callback, void* context);
  int send(const ItemList& message, int kind, int subKind);
  // Entity log-on or unregistration of the messages of a multi-message.
  int queueEntities(bool logOn, std::vector<ItemList> entities, EnProgressCallback callback,
                    void* context);

 private:
  struct Task {
    std::string path;  // request path on the server
    std::string body;
    EnProgressCallback callback = nullptr;
    void* context = nullptr;
    std::function<void(bool ok)> onDone;
  };
  struct Outgoing {
    int kind;
    int subKind;
    std::string body;
  };

  void workerLoop();
  bool logOn(class HttpClient& client);
  void runTask(HttpClient& client, Task& task);
  void commandLoop(EnHandle self);
  void handleCommand(HttpClient& client, ItemList command);
  ItemList identityItems() const;
  void finishPending();

  std::filesystem::path m_folder;
  ConnectionSettings m_settings;

  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  std::u16string m_guid;
  std::uint32_t m_productId = 0;
  std::u16string m_hostName;
  std::u16string m_productVersion;
  std::uint32_t m_languageCode = 0;
  std::deque<Task> m_tasks;
  std::deque<Outgoing> m_outgoing;
  bool m_stopWorker = false;

  std::atomic<bool> m_loggedOn{false};
  // Logged off or unregistered at the library's request: the worker does not log on again.
  std::atomic<bool> m_signedOff{false};
  // The product library's module state, told to the server once logged on.
  std::atomic<int> m_moduleState{-1};
  int m_reportedState = -1;
  std::atomic<bool> m_terminating{false};
  PlEntryTable m_entries{};
};

}  // namespace vg::agent2
