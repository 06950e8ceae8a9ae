// The other-OS update queue: update and deployment requests for other-OS servers, sent one at a
// time by one worker while the other-OS load allows.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "infohub/console_context.h"
#include "infohub/is_settings.h"
#include "infohub/thread_base.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"

namespace vg::infohub {
namespace {

// Queues commands for other servers and sends them one at a time, in arrival order, from a single
// worker thread. CheckNWUpdateCommand copies the request into the shared queue and starts the
// worker when none is running. The worker takes the front item, holds it until the connection
// count for its server type is below the limit, then sends it. One mutex guards the list, the
// worker handle and the in-hand count, which the wait and count functions read together.
constexpr DWORD kQueueWaitMs = 50;

struct UpdateItem {
  DWORD size = 0;
  DWORD code = 0;
  structServerName server{};
  std::vector<BYTE> buffer;  // size bytes and a terminating zero
};

struct UpdateQueue {
  std::mutex lock;
  std::condition_variable drained;
  std::deque<UpdateItem> items;
  std::shared_ptr<ThreadHandle> worker;  // null until the first item
  // 1 from the moment the worker takes an item until its send has returned, otherwise 0. It keeps
  // an item that has left the list visible to waiters.
  std::size_t inHand = 0;
};

UpdateQueue& Queue() {
  static UpdateQueue queue;
  return queue;
}

// NWPatchWaveThreadProc: owns a console context of its own.
class CNWPatchWaveThread final : public CBaseThread {
 public:
  CNWPatchWaveThread() : CBaseThread(ServiceStopEvent()), m_context("NWPatchWave") {}

 protected:
  DWORD Run() override {
    UpdateQueue& queue = Queue();
    std::optional<UpdateItem> current;
    for (;;) {
      // Checked on every pass, including while an item is held back by the load limit. Stopping
      // discards the waiting items and the held one, and wakes the waiters because nothing is
      // pending any more.
      if (IsTerminate(kQueueWaitMs) != 0) {
        std::lock_guard lock(queue.lock);
        queue.items.clear();
        queue.inHand = 0;
        queue.drained.notify_all();
        return 0;
      }
      if (!current) {
        std::lock_guard lock(queue.lock);
        if (queue.items.empty()) continue;
        current = std::move(queue.items.front());
        queue.items.pop_front();
        // Set under the same lock as the pop, so no waiter can see an empty list and a zero count
        // while this item is unsent.
        queue.inHand = 1;
      }
      // At the limit the item stays in current and is tried again on the next pass, so later items
      // cannot overtake it, even those for another server type.
      if (OtherOsConnectionCount(current->server.ServerType) >= GetMaxNWThread()) continue;
      // Sent without holding the queue lock, so callers can add items meanwhile.
      const DWORD result = m_context.SendCommand2(current->server, current->code,
                                                  current->buffer.data(), current->size);
      platform::tracePrintf(
          kTraceInfoHub, platform::kTraceLevelInfo, "NWPatchWaveThreadProc[%s][0x%08X][%d][%d]",
          platform::fieldText(std::span<const char>(current->server.szServerName)), current->code,
          static_cast<int>(result), static_cast<int>(current->size));
      current.reset();
      std::lock_guard lock(queue.lock);
      queue.inHand = 0;
      if (queue.items.empty()) queue.drained.notify_all();
    }
  }

 private:
  ConsoleContext m_context;
};

}  // namespace

DWORD CheckNWUpdateCommand(const structServerName& server, DWORD code, const BYTE* buffer,
                           DWORD size) {
  UpdateQueue& queue = Queue();
  try {
    UpdateItem item;
    item.size = size;
    item.code = code;
    item.server = server;
    // The sum is formed as std::size_t, and the zero fill supplies the terminator: size 4 gives 5
    // bytes, size 0 gives one. A null buffer with a nonzero size leaves a payload of zeros.
    item.buffer.assign(size + std::size_t{1}, 0);
    if (size != 0 && buffer != nullptr) std::memcpy(item.buffer.data(), buffer, size);
    std::lock_guard lock(queue.lock);
    // Check, start and push share one lock hold, so concurrent callers cannot start two workers,
    // and a new worker cannot look at the list before the item is in it.
    if (!queue.worker || queue.worker->Ended()) {
      auto* worker = new CNWPatchWaveThread();
      if (worker->CreateThread() != err::kSuccess) {
        delete worker;
        platform::trace(kTraceInfoHub, platform::kTraceLevelError,
                        "CheckNWUpdateCommand Create NWPatchWaveThreadProc Failed");
        return err::kSuccess;
      }
      queue.worker = worker->Handle();
    }
    queue.items.push_back(std::move(item));
  } catch (const std::bad_alloc&) {
    platform::trace(kTraceInfoHub, platform::kTraceLevelError,
                    "CheckNWUpdateCommand Failed Out-of-memory");
    return err::kSuccess;
  }
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CheckNWUpdateCommand[%s][%08X] add to waiting queue...",
                        platform::fieldText(std::span<const char>(server.szServerName)), code);
  return err::kSuccess;
}

bool WaitForNWUpdates(DWORD timeoutMs) {
  UpdateQueue& queue = Queue();
  std::unique_lock lock(queue.lock);
  return platform::clock().waitFor(lock, queue.drained, timeoutMs,
                                   [&queue] { return queue.items.empty() && queue.inHand == 0; });
}

std::size_t PendingNWUpdateCount() {
  UpdateQueue& queue = Queue();
  std::lock_guard lock(queue.lock);
  // With three items queued and the first taken, this is 2 + 1 = 3.
  return queue.items.size() + queue.inHand;
}

}  // namespace vg::infohub
