// The SDK's agent: product library, log-on, queued actions and messages, command loop.
#include "mgmt/agent2/sdk/agent.h"

#include <cstring>
#include <thread>

#include "mgmt/agent2/log/ovagent_log.h"
#include "mgmt/agent2/sdk/handles.h"
#include "mgmt/agent2/sdk/http_client.h"
#include "mgmt/agent2/sdk/sdk_guid.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/module.h"
#include "platform/os/thread.h"

namespace vg::agent2 {
namespace {

// Item IDs of the SDK's own requests and of a command's head.
constexpr std::uint32_t kItemGuid = 1001;
constexpr std::uint32_t kItemCommandId = 10;

// Appends the number low byte first whatever the host's byte order, so 300 (0x12C) goes out as 2C
// 01 00 00. workerLoop() builds the heads of a message post from these words.
void putWord(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

bool success(const Expected<HttpResponse>& response) {
  return response && response->status >= 200 && response->status < 300;
}

// Meant for a response that success() has turned down: any status outside 200 to 299 counts as
// refused, so a 503 gives -1401.
int failureCode(const Expected<HttpResponse>& response) {
  return response ? kEnNotAvailable - 1 : kEnNotAvailable;  // -1401 refused, -1400 no answer
}

std::vector<std::uint8_t> wordValue(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// The product library: $VG_PRODLIB_PATH, else "ProdLib" where libraries are looked for.
Expected<platform::ModuleHandle> loadProductLibrary() {
  // A variable that is set but empty counts as not set.
  const char* path = std::getenv("VG_PRODLIB_PATH");
  return platform::loadModule(path != nullptr && *path != '\0' ? path : "ProdLib");
}

}  // namespace

// An empty GUID means the agent is not registered yet; logOn() then makes one and registers it.
Agent::Agent(std::filesystem::path folder, ConnectionSettings settings, std::u16string guid)
    : m_folder(std::move(folder)), m_settings(std::move(settings)), m_guid(std::move(guid)) {}

Agent::~Agent() = default;

// Takes m_lock itself, and the mutex is not recursive, so a caller must not hold it. The lock
// keeps the identity consistent while setInfo() may be changing it.
ItemList Agent::identityItems() const {
  ItemList items;
  std::lock_guard guard(m_lock);
  (void)items.push(kItemGuid, kItemWideText, wideValue(m_guid));
  (void)items.push(AI_ENTITY_PRODUCT_ID, kItemUInt32, wordValue(m_productId));
  (void)items.push(AI_ENTITY_HOSTNAME, kItemWideText, wideValue(m_hostName));
  (void)items.push(AI_PRODUCT_VERSION, kItemWideText, wideValue(m_productVersion));
  (void)items.push(AI_PRODUCT_LANGUAGECODE, kItemUInt32, wordValue(m_languageCode));
  return items;
}

// Blocks until the agent has terminated. The calling thread makes the library's state calls 0, 1,
// 3 and 4 and runs the command loop in between; state 2 has a thread of its own because that call
// lasts as long as the library is active.
int Agent::run(EnHandle self) {
  auto library = loadProductLibrary();
  if (!library) {
    TraceErrA("[Error] En_Agent_Init: the product library cannot be loaded [%u]", library.code());
    return kEnProductLibrary;
  }
  auto info = platform::moduleSymbol(*library, "PL_ProLibInfo");
  // The library fills m_entries here. Both entry points are called later without another check, so
  // a table lacking either one is refused now.
  if (!info || reinterpret_cast<PlProLibInfo>(*info)(self, &m_entries) != 0 ||
      m_entries.moduleMain == nullptr || m_entries.commandHandler == nullptr) {
    TraceErrA("[Error] En_Agent_Init: PL_ProLibInfo is missing or failed");
    (void)platform::freeModule(*library);
    return kEnProductLibrary;
  }
  // Both calls return before any thread starts, so the library has been through states 0 and 1
  // before a log-on or a command can happen.
  m_entries.moduleMain(0);
  m_entries.moduleMain(1);

  platform::WorkerThread worker([this](const platform::StopEvent&) { workerLoop(); });
  platform::WorkerThread active([this](const platform::StopEvent&) {
    // Set before the call below, which does not return until the active state is over. The notify
    // lets the worker report the state while it lasts.
    m_moduleState = 2;
    m_wake.notify_all();
    m_entries.moduleMain(2);
    // The active state lasts as long as the product library runs: when it returns without
    // asking for the termination, the agent ends all the same rather than run without it.
    if (!m_terminating.exchange(true))
      TraceErrA("[Error] the product library's active state ended");
    // Wakes the command loop, which may be waiting for the log-on or pausing after a failed poll.
    m_wake.notify_all();
  });
  commandLoop(self);

  TraceMsgA("En_Agent_Init: terminating, waiting for the product library's active state");
  // The active state is joined before the worker is told to stop, so an action the library queues
  // while winding down, such as a log-off, still finds a worker to send it.
  const bool activeEnded = active.join(kStateJoinMs);
  if (!activeEnded) TraceErrA("[Error] the product library's active state did not end: left");
  {
    std::lock_guard guard(m_lock);
    // Changed under m_lock because the worker's wait conditions read it under that lock; otherwise
    // the change could fall between the check and the sleep and the wake-up be lost.
    m_stopWorker = true;
  }
  m_wake.notify_all();
  const bool workerEnded = worker.join(kStateJoinMs);
  if (!workerEnded) TraceErrA("[Error] the SDK's worker did not end: left");
  // Runs before states 3 and 4 and before the library is unloaded, since the callbacks of dropped
  // actions may lead into its code.
  finishPending();
  m_entries.moduleMain(3);
  m_entries.moduleMain(4);
  // A library thread still running keeps the library loaded.
  if (activeEnded) (void)platform::freeModule(*library);
  TraceMsgA("En_Agent_Init: the agent ended");
  return kEnOk;
}

void Agent::commandLoop(EnHandle self) {
  (void)self;
  // The loop has its own client, apart from the worker's, so a long poll does not hold up actions
  // and messages.
  HttpClient client(m_settings);
  while (!m_terminating) {
    {
      std::unique_lock lock(m_lock);
      // The wait is limited to a second because both flags are set without m_lock, so a notify can
      // arrive just before the sleep begins. On a timeout the loop simply starts over.
      platform::clock().waitFor(lock, m_wake, 1000,
                                [this] { return m_loggedOn.load() || m_terminating.load(); });
    }
    if (m_terminating) break;
    if (!m_loggedOn) continue;
    std::u16string guid;
    {
      // The worker writes m_guid while registering, so it is copied under the lock, and the lock
      // is released before the long request.
      std::lock_guard guard(m_lock);
      guid = m_guid;
    }
    // The server may hold the poll for 20 seconds and the client waits 30, so a poll that ends
    // with no command is not mistaken for a lost connection.
    auto response = client.request(
        "/commands?guid=" + platform::toUtf8(guid) + "&wait=" + std::to_string(kCommandPollSeconds),
        nullptr, kCommandPollSeconds + 10, &m_terminating);
    // Checked before the response, so that a poll cut short by the termination is not traced as an
    // error.
    if (m_terminating) break;
    if (!success(response)) {
      TraceErrA("[Error] command poll failed: %s",
                response ? std::to_string(response->status).c_str() : client.lastError().c_str());
      // Without this pause a server that fails at once would be polled in a tight loop. Only the
      // termination shortens it.
      std::unique_lock lock(m_lock);
      platform::clock().waitFor(lock, m_wake, 1000, [this] { return m_terminating.load(); });
      continue;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(response->body.data());
    auto commands = decodeMessages({bytes, response->body.size()});
    if (!commands) {
      TraceErrA("[Error] the server's command list is not valid (%zu bytes): dropped",
                response->body.size());
      continue;
    }
    // Commands run one after another on this thread, and the next poll starts only when the last
    // of them has been answered.
    for (ItemList& command : *commands) handleCommand(client, std::move(command));
  }
}

void Agent::handleCommand(HttpClient& client, ItemList command) {
  const Item* head = command.pop();
  if (head == nullptr || head->id != kItemCommandId || head->type != kItemUInt32) {
    TraceErrA("[Error] a command without its command ID: dropped");
    return;
  }
  std::uint32_t commandId = 0;
  std::memcpy(&commandId, head->value.data(), 4);
  // pop() uses up the command, so the rest is gathered in a list that can be copied afresh for
  // each round below. Group marks have no value and need their own push.
  ItemList body;
  for (const Item* item = command.pop(); item != nullptr; item = command.pop()) {
    (void)(item->type == kItemGroupStart || item->type == kItemGroupEnd
               ? body.pushGroup(item->id, item->type == kItemGroupStart)
               : body.push(item->id, item->type, item->value));
  }
  TraceMsgA("SDK: command %u for the product library", commandId);
  int result = 0;
  // Runs once for an ordinary command. For kCommandRegisterRequest it repeats as long as the
  // library answers kCommandMore, with new objects and a separate post each round.
  do {
    auto message = std::make_shared<MessageObject>();
    message->items = body;
    auto reply = std::make_shared<MessageObject>();
    // The handles are valid only during the handler call. The shared pointers keep both objects
    // alive after the removal, so their items can still be read.
    const EnHandle messageHandle = messages().add(message);
    const EnHandle replyHandle = messages().add(reply);
    result = m_entries.commandHandler(static_cast<int>(commandId), messageHandle, replyHandle);
    messages().remove(messageHandle);
    messages().remove(replyHandle);
    // The answer holds the message first and the reply second. The message is included as the
    // handler left it, which may differ from what was passed in.
    std::vector<ItemList> answer;
    {
      std::lock_guard guard(message->lock);
      answer.push_back(message->items);
    }
    {
      std::lock_guard guard(reply->lock);
      answer.push_back(reply->items);
    }
    const std::string payload = encodeMessages(answer);
    // A result is posted once; a failed delivery is traced but neither repeated nor allowed to end
    // the rounds.
    auto posted = client.request(
        "/result?command=" + std::to_string(commandId) + "&result=" + std::to_string(result),
        &payload, 30, &m_terminating);
    if (!success(posted))
      TraceErrA("[Error] the result of command %u was not delivered", commandId);
  } while (commandId == kCommandRegisterRequest && result == kCommandMore && !m_terminating);
}

// Runs on the worker thread. Without a GUID it registers first and then logs on. If only the
// log-on fails, the GUID stays, so the next try goes straight to "/logon".
bool Agent::logOn(HttpClient& client) {
  bool registering = false;
  {
    std::lock_guard guard(m_lock);
    if (m_guid.empty()) {
      // The GUID must be in place before identityItems() is called, because the registration body
      // carries it.
      m_guid = platform::toUtf16(newGuidText());
      registering = true;
    }
  }
  const std::string body = identityItems().encode();
  const std::filesystem::path agentIni = m_folder / kAgentIniName;
  if (registering) {
    auto registered = client.request("/register", &body, m_settings.connectionTimeoutSeconds);
    if (!success(registered)) {
      std::lock_guard guard(m_lock);
      // Cleared so that the next try registers again, with a new GUID, instead of logging on with
      // one the server did not accept.
      m_guid.clear();
      return false;
    }
    // The GUID is written to the ini file only after the server has accepted it.
    std::u16string guid;
    {
      std::lock_guard guard(m_lock);
      guid = m_guid;
    }
    (void)platform::ini::writeString(agentIni, std::string_view(kCommonSection),
                                     std::string_view(kAgentGuidKey),
                                     std::string_view(platform::toUtf8(guid)));
    TraceMsgA("SDK: the agent registered");
  }
  auto loggedOn = client.request("/logon", &body, m_settings.connectionTimeoutSeconds);
  if (!success(loggedOn)) return false;
  (void)platform::ini::writeString(agentIni, std::string_view(kRegisterInfoSection),
                                   std::string_view("Register"), std::string_view("1"));
  // Set last: the command loop starts polling with m_guid as soon as it sees this flag.
  m_loggedOn = true;
  m_wake.notify_all();
  TraceMsgA("SDK: the agent logged on");
  return true;
}

// Tries a task up to three times and reports the outcome once. onDone runs before the callback, so
// a callback after a log-off already finds the agent offline. Neither runs under m_lock, so a
// callback may queue further actions.
void Agent::runTask(HttpClient& client, Task& task) {
  int code = kEnNotAvailable;
  for (int attempt = 1; attempt <= kActionAttempts; ++attempt) {
    auto response = client.request(task.path, &task.body, m_settings.connectionTimeoutSeconds);
    if (success(response)) {
      if (task.onDone) task.onDone(true);
      if (task.callback != nullptr) task.callback(task.context, kProgressDone, 0);
      return;
    }
    code = failureCode(response);
    TraceErrA("[Error] SDK: %s failed (attempt %d)", task.path.c_str(), attempt);
    std::unique_lock lock(m_lock);
    // There is no wait after the last attempt. A stop request ends the wait early, and the task is
    // then dropped with the code of its latest failure.
    if (attempt < kActionAttempts &&
        platform::clock().waitFor(lock, m_wake, kActionRetryMs, [this] { return m_stopWorker; })) {
      break;
    }
  }
  if (task.onDone) task.onDone(false);
  if (task.callback != nullptr) task.callback(task.context, kProgressDropped, code);
}

// Each turn tries the log-on if needed, takes one task or one batch of messages under the lock,
// then reports a changed state and sends what it took.
void Agent::workerLoop() {
  HttpClient client(m_settings);
  while (true) {
    // Termination stops new log-on tries but not the loop, which goes on emptying the queues until
    // m_stopWorker is set.
    if (!m_loggedOn && !m_terminating && !m_signedOff) {
      if (!logOn(client)) {
        TraceErrA("[Error] SDK: log-on failed: %s", client.lastError().c_str());
        std::unique_lock lock(m_lock);
        // A queued task ends the retry wait early, because a log-off or unregistration is carried
        // out even while the agent is offline.
        platform::clock().waitFor(lock, m_wake, kLogOnRetryMs,
                                  [this] { return m_stopWorker || !m_tasks.empty(); });
      }
    }
    std::optional<Task> task;
    std::optional<Outgoing> outgoing;
    {
      std::unique_lock lock(m_lock);
      platform::clock().waitFor(lock, m_wake, 1000, [this] {
        return m_stopWorker || !m_tasks.empty() || !m_outgoing.empty() ||
               (m_loggedOn && m_moduleState != m_reportedState);
      });
      // Tasks go before messages, one per turn. The stop flag is looked at only after both queues,
      // so what is still waiting gets its attempt first.
      if (!m_tasks.empty()) {
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
      } else if (!m_outgoing.empty()) {
        // Everything waiting goes in one post, up to kMessagesPerPost.
        std::string batch;
        std::uint32_t count = 0;
        // With 150 messages waiting and no task between, three turns post 64, 64 and 22.
        while (!m_outgoing.empty() && count < kMessagesPerPost) {
          const Outgoing& next = m_outgoing.front();
          // Three words, 12 bytes, precede each message, so a body of 20 bytes takes 32 in the
          // batch.
          putWord(batch, static_cast<std::uint32_t>(next.kind));
          putWord(batch, static_cast<std::uint32_t>(next.subKind));
          putWord(batch, static_cast<std::uint32_t>(next.body.size()));
          batch += next.body;
          m_outgoing.pop_front();
          ++count;
        }
        std::string head;
        // The count is known only after the loop, so it is built apart and put in front.
        putWord(head, count);
        outgoing = Outgoing{0, 0, head + batch};
      } else if (m_stopWorker) {
        return;
      }
    }
    if (m_loggedOn && m_moduleState != m_reportedState) {
      // Read once, so the value recorded and the value sent agree even if the library's thread
      // changes the state meanwhile. m_reportedState is used by the worker alone and needs no
      // lock.
      const int state = m_moduleState;
      const std::string empty;
      // Told once, best effort: a server that missed it learns the state at the next change.
      m_reportedState = state;
      if (!success(client.request("/state?value=" + std::to_string(state), &empty,
                                  m_settings.connectionTimeoutSeconds))) {
        TraceErrA("[Error] SDK: the module state %d was not delivered", state);
      }
    }
    // Requests are made with m_lock released, so send() and doAction() do not wait for the
    // network.
    if (task) runTask(client, *task);
    if (outgoing) {
      // The messages have already left the queue, so unlike a task a failed batch is not tried
      // again.
      auto response =
          client.request("/messages", &outgoing->body, m_settings.connectionTimeoutSeconds);
      if (!success(response)) TraceErrA("[Error] SDK: messages were not delivered");
    }
  }
}

// Tells the owners of tasks that were never run that they were dropped. The queue is swapped out
// first so that the callbacks run without m_lock. Messages have no callback and are just
// discarded.
void Agent::finishPending() {
  std::deque<Task> left;
  {
    std::lock_guard guard(m_lock);
    left.swap(m_tasks);
    m_outgoing.clear();
  }
  for (Task& task : left) {
    if (task.onDone) task.onDone(false);
    if (task.callback != nullptr) task.callback(task.context, kProgressDropped, kEnNotAvailable);
  }
}

// The size is the buffer's capacity on entry and the value's length on return. Asking for the
// 4-byte service status with a size of 2 sets it to 4 and returns kEnBufferTooSmall; with a null
// buffer the size is left alone.
int Agent::getInfo(int item, void* buffer, std::uint32_t* size) {
  if (size == nullptr) return kEnNullBuffer;
  std::vector<std::uint8_t> value;
  switch (item) {
    case kInfoWorkingFolder: {
      std::string folder = m_folder.string();
      // The folder is handed out with a closing slash, so "/opt/agent" becomes "/opt/agent/".
      if (folder.empty() || folder.back() != '/') folder += '/';
      value = wideValue(platform::toUtf16(folder));
      // At most 520 bytes, that is 260 UTF-16 units; a longer path is refused, not cut.
      if (value.size() > 260 * 2) return kEnInvalidParameter;
      break;
    }
    case kInfoAgentGuid: {
      std::lock_guard guard(m_lock);
      if (m_guid.empty()) return kEnNullBuffer;
      value = wideValue(m_guid);
      break;
    }
    case kInfoServiceStatus:
      // The status is the value delivered; the call itself returns kEnOk even when the agent is
      // offline.
      value = wordValue(static_cast<std::uint32_t>(m_loggedOn ? kEnOk : kEnNotLoggedOn));
      break;
    default:
      return kEnInvalidParameter;
  }
  if (buffer == nullptr) return kEnNullBuffer;
  if (*size < value.size()) {
    *size = static_cast<std::uint32_t>(value.size());
    return kEnBufferTooSmall;
  }
  std::memcpy(buffer, value.data(), value.size());
  *size = static_cast<std::uint32_t>(value.size());
  return kEnOk;
}

// Stores one identity field. It is sent with the next registration, log-on, log-off or
// unregistration; setting it does not contact the server.
int Agent::setInfo(int item, const void* value, std::uint32_t bytes) {
  if (value == nullptr) return kEnNullBuffer;
  const auto* data = static_cast<const std::uint8_t*>(value);
  auto text = [&]() -> std::optional<std::u16string> {
    // Text must be whole UTF-16 units ending in a zero unit: "pc" is passed as 6 bytes. The length
    // check comes first because the last two bytes are read below.
    if (bytes < 2 || bytes % 2 != 0) return std::nullopt;
    Item item{0, kItemWideText, {data, data + bytes}};
    if (data[bytes - 1] != 0 || data[bytes - 2] != 0) return std::nullopt;
    return wideText(item);
  };
  std::lock_guard guard(m_lock);
  switch (item) {
    case AI_ENTITY_PRODUCT_ID:
    case AI_PRODUCT_LANGUAGECODE: {
      if (bytes != 4) return kEnInvalidParameter;
      std::uint32_t number = 0;
      std::memcpy(&number, data, 4);
      (item == AI_ENTITY_PRODUCT_ID ? m_productId : m_languageCode) = number;
      return kEnOk;
    }
    case AI_ENTITY_HOSTNAME:
    case AI_PRODUCT_VERSION: {
      auto wide = text();
      if (!wide) return kEnInvalidParameter;
      (item == AI_ENTITY_HOSTNAME ? m_hostName : m_productVersion) = *wide;
      return kEnOk;
    }
    default:
      return kEnInvalidParameter;
  }
}

// Termination takes effect at once and never calls the callback. For the other actions kEnOk means
// only that the action was queued; its outcome reaches the callback later.
int Agent::doAction(int action, EnProgressCallback callback, void* context) {
  if (action == AA_TERMINATION) {
    TraceMsgA("SDK: termination asked");
    m_terminating = true;
    m_wake.notify_all();
    return kEnOk;
  }
  if (action != kActionLogOff && action != kActionUnregister) return kEnInvalidParameter;
  Task task;
  task.path = action == kActionLogOff ? "/logoff" : "/unregister";
  // The identity is captured now, so later setInfo() calls do not alter a queued action. It must
  // be done before m_lock is taken below.
  task.body = identityItems().encode();
  task.callback = callback;
  task.context = context;
  task.onDone = [this](bool ok) {
    // Logged off or unregistered: the agent is offline and stays so (the library ends it next).
    // A failure leaves the state as it was.
    if (ok) {
      // Without this flag the worker would see the agent offline on its next turn and log on
      // again.
      m_signedOff = true;
      m_loggedOn = false;
    }
  };
  {
    std::lock_guard guard(m_lock);
    m_tasks.push_back(std::move(task));
  }
  m_wake.notify_all();
  return kEnOk;
}

// kEnOk means queued, not delivered. The message is encoded here, so the caller may change or drop
// its list afterwards.
int Agent::send(const ItemList& message, int kind, int subKind) {
  if (!m_loggedOn) return kEnNotLoggedOn;
  if (!message.balanced()) return kEnInvalidParameter;
  {
    std::lock_guard guard(m_lock);
    // With 1024 messages waiting the next one is refused, and those already queued stay.
    if (m_outgoing.size() >= kSendQueueCapacity) return kEnBufferFull;
    m_outgoing.push_back({kind, subKind, message.encode()});
  }
  m_wake.notify_all();
  return kEnOk;
}

// Needs a logged-on agent, unlike doAction(). All entities travel in one request, so they succeed
// or fail together for the callback. No onDone is set, because the agent's own log-on state is not
// affected.
int Agent::queueEntities(bool logOn, std::vector<ItemList> entities, EnProgressCallback callback,
                         void* context) {
  if (!m_loggedOn) return kEnNotLoggedOn;
  Task task;
  task.path = logOn ? "/entity/logon" : "/entity/unregister";
  task.body = encodeMessages(entities);
  task.callback = callback;
  task.context = context;
  {
    std::lock_guard guard(m_lock);
    m_tasks.push_back(std::move(task));
  }
  m_wake.notify_all();
  return kEnOk;
}

}  // namespace vg::agent2
