// The filter-driver channel's state shared by the client's files: the open device, the pump
// cookie, the default scan context, the report queues and the four threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/iot/iot.h"
#include "platform/os/thread.h"
#include "platform/sync/named_objects.h"

namespace vg::filterdriver {
class Device;
}

namespace vg::engine::iot {

// A queue of scan reports waiting for one worker (IotReportQueue).
class ReportQueue {
 public:
  // False when the queue is full (the record is not taken).
  bool put(std::vector<std::byte> record);
  // Nothing while closing or when empty.
  bool get(std::vector<std::byte>& record);
  // Waits until a put or a wake signals (auto-reset).
  void wait();
  void wake();
  // Marks the queue closing, frees what it holds and lets waiters go (bounded).
  void shutDown();
  LONG count() const;
  LONG countOfContext(std::uint64_t context) const;
  // The worker has handled the record it took last.
  void handled();
  // Waits at most `timeoutMs` (clock time) until no record of `context` is queued or being
  // handled: false on time-out or while closing.
  bool waitForContext(std::uint64_t context, DWORD timeoutMs);

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_signal;
  std::deque<std::vector<std::byte>> m_records;
  bool m_signalled = false;
  bool m_closing = false;
  int m_waiting = 0;
  std::uint64_t m_handling = 0;  // the context of the record the worker handles, or 0
  std::condition_variable m_drained;
};

// A thread created before it may run: resume() lets its body start; end() waits up to 5000 ms
// for a started thread, and lets a never-started one go without running its body.
class ChannelThread {
 public:
  explicit ChannelThread(std::function<void()> body);
  void resume();
  void end();

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool cancelled = false;
  };
  std::shared_ptr<Gate> m_gate;
  platform::WorkerThread m_thread;
  bool m_started = false;
};

// The open device. A request holds its own reference, so closing the channel while another thread
// sends lets that request finish or fail instead of reaching a freed device.
class DeviceSlot {
 public:
  // The device when open (only for testing openness; send through acquire()).
  filterdriver::Device* load() const;
  std::shared_ptr<filterdriver::Device> acquire() const;
  std::shared_ptr<filterdriver::Device> exchange(std::shared_ptr<filterdriver::Device> device);

 private:
  mutable std::mutex m_mutex;
  std::shared_ptr<filterdriver::Device> m_device;
  std::atomic<filterdriver::Device*> m_raw{nullptr};
};

struct Channel {
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  // A channel still open when the process ends (a failed start that was never stopped, an exit
  // without a stop) has its threads stopped here, so that nothing waits on them at exit.
  ~Channel();
  // Stops and ends the threads and the queues, without a word to the driver (bounded waits).
  void stopThreads();

  DeviceSlot device;
  std::atomic<std::uint64_t> cookie{~std::uint64_t{0}};
  std::atomic<IotContext> defaultContext{0};
  std::atomic<int> stopFlag{0};
  std::atomic<LONG> threshold{-1};
  std::atomic<BYTE> startMode{0};

  // Owned while open; taken apart at stop.
  std::unique_ptr<platform::NamedEvent> pumpEvent;
  std::unique_ptr<platform::NamedEvent> driveEvent;
  std::unique_ptr<platform::NamedEvent> stopEvent;
  std::unique_ptr<ReportQueue> realtimeQueue;
  std::unique_ptr<ReportQueue> manualQueue;
  std::unique_ptr<ChannelThread> pump;
  std::unique_ptr<ChannelThread> realtimeWorker;
  std::unique_ptr<ChannelThread> manualWorker;
  std::unique_ptr<ChannelThread> driveThread;

  char16_t errorFileName[filterdriver::kErrorFileNameChars] = {};
};

Channel& channel();

// Sends on the open device; false with 0xF005 when the channel is closed.
bool sendOnChannel(DWORD function, void* input, DWORD inputLength, void* output, DWORD outputLength,
                   DWORD* bytesReturned = nullptr);

// Thread bodies (started by the initialisation).
void pumpLoop();
void workerLoop(ReportQueue* queue);
void driveTableLoop();

// Turns the offsets of a delivered record into pointers (also used by tests).
void relocateReport(std::vector<std::byte>& record);
// Hands a delivered record to its queue (copying it out of the pump's buffer).
void dispatchReport(std::vector<std::byte> record);

}  // namespace vg::engine::iot
