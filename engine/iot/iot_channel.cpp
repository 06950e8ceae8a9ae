// The filter-driver channel: sender, error map, report queues, pump, workers and drive table.
#include "engine/iot/iot_channel.h"

#include <cstring>
#include <utility>

#include "filterdriver/device_client.h"
#include "filterdriver/device_wire.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::engine::iot {
namespace {

namespace fd = vg::filterdriver;
namespace rep = vg::filterdriver::report;

// Applies to one thread at a time: stopThreads() ends four in turn, so four stuck threads can hold
// it up for 4 × 5000 ms.
constexpr DWORD kEndThreadWaitMs = 5000;
constexpr LONG kRealtimeShedLimit = 2048;

// Copies the value out with memcpy because a byte record promises no alignment for T. There is no
// bounds check, so the caller must know that offset + sizeof(T) lies within the record.
template <typename T>
T read(const std::vector<std::byte>& record, std::size_t offset) {
  T value{};
  std::memcpy(&value, record.data() + offset, sizeof(T));
  return value;
}

template <typename T>
void write(std::vector<std::byte>& record, std::size_t offset, T value) {
  std::memcpy(record.data() + offset, &value, sizeof(T));
}

}  // namespace

filterdriver::Device* DeviceSlot::load() const {
  return m_raw.load();
}

// Copying the shared pointer under the lock gives the caller its own reference, which keeps the
// device alive even if exchange() empties the slot during a request.
std::shared_ptr<filterdriver::Device> DeviceSlot::acquire() const {
  std::lock_guard lock(m_mutex);
  return m_device;
}

// Returns the former device instead of dropping it here, so its last reference is released by the
// caller, outside the lock. Passing null closes the slot, and load() then reports the channel as
// not open.
std::shared_ptr<filterdriver::Device> DeviceSlot::exchange(
    std::shared_ptr<filterdriver::Device> device) {
  std::lock_guard lock(m_mutex);
  m_raw = device.get();
  std::swap(m_device, device);
  return device;
}

Channel& channel() {
  static Channel state;
  return state;
}

Channel::~Channel() {
  stopThreads();
}

// Works on a channel that is open, half built or already taken apart, since each pointer is tested
// before use. It leaves stopFlag at 1, so whoever starts the channel again must clear it first.
void Channel::stopThreads() {
  stopFlag = 1;
  // Every thread of the channel waits on the stop event or on a queue.
  if (stopEvent) (void)stopEvent->set();
  if (realtimeQueue) realtimeQueue->wake();
  if (manualQueue) manualQueue->wake();
  for (auto* thread : {&pump, &realtimeWorker, &manualWorker, &driveThread}) {
    if (*thread) (*thread)->end();
    thread->reset();
  }
  // The queues go after the threads because the workers hold raw pointers to them and the pump
  // puts records into them. The events follow for the same reason: pumpLoop() and driveTableLoop()
  // wait on them.
  if (realtimeQueue) realtimeQueue->shutDown();
  if (manualQueue) manualQueue->shutDown();
  realtimeQueue.reset();
  manualQueue.reset();
  pumpEvent.reset();
  driveEvent.reset();
  stopEvent.reset();
}

// --- report queue ---

bool ReportQueue::put(std::vector<std::byte> record) {
  {
    // The signal is one flag, not a count: three puts before the worker wakes give one wake-up.
    // The worker must therefore call get() until it returns false.
    std::lock_guard lock(m_mutex);
    if (m_closing || m_records.size() >= 0xFFFFFFFFu) return false;
    m_records.push_back(std::move(record));
    m_signalled = true;
  }
  m_signal.notify_one();
  return true;
}

bool ReportQueue::get(std::vector<std::byte>& record) {
  std::lock_guard lock(m_mutex);
  if (m_closing || m_records.empty()) return false;
  record = std::move(m_records.front());
  m_records.pop_front();
  // Set under the same lock as the removal, so waitForContext() cannot catch a moment when the
  // record is neither queued nor being handled.
  m_handling = read<std::uint64_t>(record, rep::kContext);
  return true;
}

void ReportQueue::handled() {
  {
    std::lock_guard lock(m_mutex);
    m_handling = 0;
  }
  m_drained.notify_all();
}

bool ReportQueue::waitForContext(std::uint64_t context, DWORD timeoutMs) {
  std::unique_lock lock(m_mutex);
  const auto drained = [&] {
    // While closing this yields true, which ends the wait early; the test after waitFor() then
    // turns that into a false result. If the worker is still handling a record of this context it
    // yields false, and the wait goes on.
    if (m_closing || m_handling == context) return m_closing;
    for (const auto& record : m_records)
      if (read<std::uint64_t>(record, rep::kContext) == context) return false;
    return true;
  };
  return platform::clock().waitFor(lock, m_drained, timeoutMs, drained) && !m_closing;
}

// The flag outlives a notification that finds nobody waiting, so a put or wake that comes before
// this call is not lost. The last notify is meant for shutDown(), which waits on the same
// condition variable for m_waiting to reach 0.
void ReportQueue::wait() {
  std::unique_lock lock(m_mutex);
  ++m_waiting;
  m_signal.wait(lock, [this] { return m_signalled; });
  m_signalled = false;
  --m_waiting;
  m_signal.notify_all();
}

// Signals without adding a record. workerLoop() then finds get() false and tests the stop flag
// again, which is how an idle worker learns of a stop.
void ReportQueue::wake() {
  {
    std::lock_guard lock(m_mutex);
    m_signalled = true;
  }
  m_signal.notify_all();
}

// Once m_closing is set, put() and get() both refuse. Each leaving waiter clears the signal flag,
// so the predicate below sets it again for as long as others remain.
void ReportQueue::shutDown() {
  std::unique_lock lock(m_mutex);
  m_closing = true;
  m_records.clear();
  m_drained.notify_all();
  if (m_waiting > 0) {
    m_signalled = true;
    m_signal.notify_all();
  }
  // Up to 20 × 250 ms for the waiters to leave.
  platform::clock().waitFor(lock, m_signal, 5000, [this] {
    if (m_waiting > 0) {
      m_signalled = true;
      m_signal.notify_all();
    }
    return m_waiting == 0;
  });
}

LONG ReportQueue::count() const {
  std::lock_guard lock(m_mutex);
  return static_cast<LONG>(m_records.size());
}

// Walks the whole queue under the lock. The record a worker has already taken is not counted, so 0
// does not mean that the last callback has returned; waitForContext() covers that case.
LONG ReportQueue::countOfContext(std::uint64_t context) const {
  std::lock_guard lock(m_mutex);
  LONG n = 0;
  for (const auto& record : m_records) {
    if (read<std::uint64_t>(record, rep::kContext) == context) ++n;
  }
  return n;
}

// --- threads ---

ChannelThread::ChannelThread(std::function<void()> body) : m_gate(std::make_shared<Gate>()) {
  // The thread exists at once but blocks on the gate. The lambda shares ownership of the gate and
  // does not touch this object, so a thread that outlasts the bounded join still has a valid gate.
  m_thread =
      platform::WorkerThread([gate = m_gate, body = std::move(body)](const platform::StopEvent&) {
        {
          std::unique_lock lock(gate->mutex);
          gate->changed.wait(lock, [&] { return gate->open || gate->cancelled; });
          if (gate->cancelled) return;
        }
        body();
      });
}

void ChannelThread::resume() {
  {
    std::lock_guard lock(m_gate->mutex);
    m_gate->open = true;
  }
  m_gate->changed.notify_all();
  m_started = true;
}

// For a started thread this only waits, so the caller must first have told the body to stop
// through the stop flag, the stop event or a queue wake. For one never resumed, cancelling the
// gate lets it return without running the body.
void ChannelThread::end() {
  if (!m_thread.joinable()) return;
  if (!m_started) {
    {
      std::lock_guard lock(m_gate->mutex);
      m_gate->cancelled = true;
    }
    m_gate->changed.notify_all();
  }
  m_thread.join(kEndThreadWaitMs);
}

// --- sender and results ---

bool sendOnChannel(DWORD function, void* input, DWORD inputLength, void* output, DWORD outputLength,
                   DWORD* bytesReturned) {
  // The reference is held until the request returns, so a concurrent stop cannot free the device
  // in the middle of it.
  const auto device = channel().device.acquire();
  if (!device) {
    vg::setLastError(kIotNotOpen);
    return false;
  }
  return IOT_SendRequest(device.get(), fd::iotControlCode(function), input, inputLength, output,
                         outputLength, bytesReturned) != kFalse;
}

// --- pump ---

void relocateReport(std::vector<std::byte>& record) {
  if (record.size() < rep::kTextArea || read<DWORD>(record, rep::kStatus) != fd::kPumpDelivered)
    return;
  const std::size_t length = record.size();
  auto* base = record.data();
  const std::uint64_t textArea = reinterpret_cast<std::uintptr_t>(base + rep::kTextArea);
  const std::size_t textChars = (length - rep::kTextArea) / 2;
  // An offset outside the record becomes null instead of a pointer past its end.
  auto text = [&](std::size_t field, bool keepZero) {
    const std::uint64_t v = read<std::uint64_t>(record, field);
    if (v == 0 && !keepZero) return;
    write<std::uint64_t>(record, field, v < textChars ? textArea + 2 * v : 0);
  };
  // These offsets count bytes from the file-name field, not characters from the text area, and 0
  // means absent.
  auto bytes = [&](std::size_t field) {
    const std::uint64_t v = read<std::uint64_t>(record, field);
    if (v == 0) return;
    write<std::uint64_t>(record, field,
                         rep::kFileName + v < length
                             ? reinterpret_cast<std::uintptr_t>(base + rep::kFileName + v)
                             : 0);
  };
  const DWORD kind = read<DWORD>(record, rep::kKind);
  const std::int32_t status = read<std::int32_t>(record, rep::kReportStatus);
  if (kind == 0 || kind == 2 || kind == 3 || kind == 5)
    write<std::uint64_t>(record, rep::kFileName, textArea);
  // Without a detection both fields are set to null, so a callback cannot mistake a leftover
  // offset for a pointer.
  if (kind == 0 || kind == 3) {
    if (status > 0) {
      text(rep::kVirusName, true);
      text(rep::kNewPathName, true);
    } else {
      write<std::uint64_t>(record, rep::kVirusName, 0);
      write<std::uint64_t>(record, rep::kNewPathName, 0);
    }
  }
  if (kind == 0 && status != 0) {
    const std::int32_t layers = read<std::int32_t>(record, rep::kCompressLayer);
    // The layer count comes from the record, so it is clamped before it indexes the name slots: -1
    // gives 0 names, and a count above kMaxArchiveNames gives kMaxArchiveNames.
    const std::size_t n = layers <= 0 ? 0 : std::min<std::size_t>(layers, rep::kMaxArchiveNames);
    for (std::size_t i = 0; i < n; ++i) text(rep::kNamesInArchive + 8 * i, false);
  }
  if (kind == 3) text(rep::kNamesInArchive + 8, true);
  if (kind == 4) {
    for (std::size_t field : rep::kKind4Fields) bytes(field);
  }
  for (std::size_t i = 0; i < 4; ++i) text(rep::kExtraTexts + 8 * i, false);
}

// Relocates first and then moves the record along, so its pointers stay good in the queue. Context
// 0 goes to the real-time queue and any other context to the manual one.
void dispatchReport(std::vector<std::byte> record) {
  Channel& state = channel();
  relocateReport(record);
  if (read<std::uint64_t>(record, rep::kContext) != 0) {
    if (state.manualQueue) state.manualQueue->put(std::move(record));
    return;
  }
  if (!state.realtimeQueue) return;
  // Non-detections are shed while the real-time worker is far behind.
  if (state.realtimeQueue->count() >= kRealtimeShedLimit &&
      read<std::int32_t>(record, rep::kReportStatus) <= 0) {
    return;
  }
  state.realtimeQueue->put(std::move(record));
}

// Asks the driver for reports into a reusable fixed buffer and switches to an enlarged one for a
// single oversized report. current points to whichever is in use, and backToFixed() must run
// before the enlarged one is used up or abandoned for good.
void pumpLoop() {
  Channel& state = channel();
  std::vector<std::byte> fixed(fd::kPumpBufferSize);
  std::vector<std::byte> enlarged;
  std::vector<std::byte>* current = &fixed;
  auto backToFixed = [&] {
    enlarged.clear();
    enlarged.shrink_to_fit();
    current = &fixed;
  };
  while (true) {
    // Step 1: the stop event ends the pump; the pump event says reports wait.
    const DWORD woken =
        platform::waitAny({state.stopEvent.get(), state.pumpEvent.get()}, kInfinite);
    if (woken == platform::kWaitObject0) return;
    if (woken != platform::kWaitObject0 + 1) {
      if (state.stopFlag) return;
      continue;
    }
    // The pump event is auto-reset, so one wake-up may stand for several reports. The loop keeps
    // asking until a request fails or the driver has nothing more to deliver.
    while (true) {
      // Resets the status left by the previous round, so a reply that does not write it is not
      // taken for another delivery.
      write<DWORD>(*current, rep::kStatus, fd::kPumpNothing);
      std::uint64_t cookie = state.cookie.load();
      if (!sendOnChannel(0x10B, &cookie, sizeof(cookie), current->data(),
                         static_cast<DWORD>(current->size()))) {
        backToFixed();
        break;
      }
      const DWORD status = read<DWORD>(*current, rep::kStatus);
      if (status == fd::kPumpDelivered) {
        const DWORD length = read<DWORD>(*current, rep::kLength);
        if (current == &fixed) {
          // The length is the driver's figure: it must cover the fixed part of the record and fit
          // the buffer, otherwise the report is skipped. The range constructor copies it, which
          // frees the fixed buffer for the next request.
          if (length >= rep::kTextArea && length <= fixed.size()) {
            dispatchReport(std::vector<std::byte>(fixed.begin(), fixed.begin() + length));
          }
        } else {
          std::vector<std::byte> handed = std::move(enlarged);
          if (length >= rep::kTextArea && length <= handed.size()) {
            handed.resize(length);
            dispatchReport(std::move(handed));
          }
        }
        backToFixed();
      } else if (status == fd::kPumpTooSmall) {
        const DWORD needed = read<DWORD>(*current, rep::kLength);
        // The size must grow strictly, or the immediate retry could repeat for ever; a size equal
        // to the current one goes back to waiting. kMaxWireItem caps the allocation.
        if (needed > current->size() && needed <= filterdriver::kMaxWireItem) {
          enlarged.assign(needed, std::byte{0});
          current = &enlarged;
          continue;  // ask again at once with the larger buffer
        }
        backToFixed();
        break;
      } else {
        backToFixed();
        break;
      }
      // Tested after each delivery so that a long backlog cannot keep the pump running after a
      // stop.
      if (state.stopFlag) return;
    }
  }
}

// Drains the queue after each signal and tests the stop flag only between drains, so records
// already queued are still handed out during a stop. The queue must outlive this thread.
void workerLoop(ReportQueue* queue) {
  Channel& state = channel();
  while (!state.stopFlag) {
    queue->wait();
    std::vector<std::byte> record;
    while (queue->get(record)) {
      const auto callback = read<std::uint64_t>(record, rep::kCallback);
      const auto userValue = read<std::uint64_t>(record, rep::kUserValue);
      if (callback) {
        try {
          reinterpret_cast<IotScanCallback>(static_cast<std::uintptr_t>(callback))(
              record.data() + rep::kKind,
              reinterpret_cast<void*>(static_cast<std::uintptr_t>(userValue)));
        } catch (...) {
          // A callback that throws loses its report; the worker goes on.
        }
      }
      // Called after the callback, and also when there was none or it threw; otherwise
      // waitForContext() would go on seeing the record as being handled.
      queue->handled();
    }
  }
}

void driveTableLoop() {
  Channel& state = channel();
  while (true) {
    const DWORD woken =
        platform::waitAny({state.stopEvent.get(), state.driveEvent.get()}, kInfinite);
    if (woken != platform::kWaitObject0 + 1) return;
    auto table = std::make_unique<IotDriveTable>();
    if (IOT_GetRealDeviceNameForAllDrive(table.get())) IOT_SetDriveTable(table.get());
  }
}

}  // namespace vg::engine::iot

namespace vg::engine {

// Success clears the last error, so a caller that needs an earlier error must save it before
// sending. bytesReturned is written on failure too.
BOOL IOT_SendRequest(void* device, DWORD code, void* input, DWORD inputLength, void* output,
                     DWORD outputLength, DWORD* bytesReturned) {
  if (!device) {
    vg::setLastError(vg::err::kInvalidHandle);
    return kFalse;
  }
  auto* open = static_cast<filterdriver::Device*>(device);
  DWORD returned = 0;
  const bool ok = open->ioControl(code, input, inputLength, output, outputLength, &returned);
  if (bytesReturned) *bytesReturned = returned;
  if (ok) vg::setLastError(0);
  return ok ? kTrue : kFalse;
}

// Driver codes count down while library codes count up: -80 is step 2 of the range at -78 and
// gives 0xF018. The ranges do not overlap, so their order is free. A code outside them is
// subtracted from 0xF100: -1030 gives 0xF506, which is kIotScanAborted.
DWORD IOT_MapErrorToLibError(std::int32_t driverCode) {
  struct Range {
    std::int32_t first;  // first driver code (counting down)
    std::int32_t count;
    DWORD library;  // library code of the first
  };
  static constexpr Range kMap[] = {
      {-1, 4, 0xF02F},    {-76, 1, 0xF034},   {-78, 22, 0xF016},  {-1000, 2, 0xF00F},
      {-1002, 2, 0xF008}, {-1004, 1, 0xF011}, {-1005, 1, 0xF00D}, {-1006, 4, 0xF012},
      {-1010, 2, 0xF02C}, {-1014, 4, 0xF035}, {-1012, 2, 0xF039}, {-1018, 2, 0xF03B},
      {-1020, 1, 0xF112}, {-1021, 4, 0xF03D}, {-1025, 5, 0xF117}, {-1051, 6, 0xF11C},
  };
  for (const auto& range : kMap) {
    const std::int32_t step = range.first - driverCode;
    if (step >= 0 && step < range.count) return range.library + static_cast<DWORD>(step);
  }
  return 0xF100u - static_cast<DWORD>(driverCode);
}

// 6.2 gives the current name and 4.0 the old one; 0.0 also gives the current name.
std::u16string_view IOT_DeviceName(DWORD major, DWORD minor) {
  if (major <= 4 && !(major == 0 && minor == 0)) return filterdriver::kIotDeviceNameOld;
  return filterdriver::kIotDeviceName;
}

// Returns the previous threshold, or -1 when closed. The first call on an open channel returns -1
// as well, since that is the starting value.
LONG IOT_SetThresHold(LONG threshold) {
  auto& state = iot::channel();
  if (!state.device.load()) return -1;
  return state.threshold.exchange(threshold);
}

LONG IOT_GetQueuedItemByContext(IotContext context) {
  auto& state = iot::channel();
  if (!state.device.load() || context == 0 || !state.manualQueue) return 0;
  return state.manualQueue->countOfContext(context);
}

// Context 0 is refused because its reports go through the real-time queue, which is not looked at
// here.
BOOL IOT_WaitForContextReports(IotContext context, DWORD timeoutMs) {
  auto& state = iot::channel();
  if (!state.device.load() || context == 0 || !state.manualQueue) return kFalse;
  return state.manualQueue->waitForContext(context, timeoutMs) ? kTrue : kFalse;
}

LONG IOT_GetRealTimeQueueCount() {
  auto& state = iot::channel();
  if (!state.device.load() || !state.realtimeQueue) return -1;
  return state.realtimeQueue->count();
}

LONG IOT_GetManualQueueCount() {
  auto& state = iot::channel();
  if (!state.device.load() || !state.manualQueue) return -1;
  return state.manualQueue->count();
}

// For a valid index the entry is filled in even though the result is kFalse; index 2 gives the
// name "C:".
BOOL IOT_GetRealDeviceNameForDrive(int driveIndex, IotDriveEntry* entry) {
  if (!entry || driveIndex < 0 || driveIndex >= 26) {
    vg::setLastError(kIotInvalidArgument);
    return kFalse;
  }
  std::memset(entry, 0, sizeof(*entry));
  const char16_t name[3] = {static_cast<char16_t>(u'A' + driveIndex), u':', 0};
  std::memcpy(entry->driveName, name, sizeof(name));
  // Drive letters have no devices on this platform: every letter is "no root folder".
  entry->driveType = 1;
  entry->valid = 0;
  vg::setLastError(vg::err::kFileNotFound);
  return kFalse;
}

BOOL IOT_GetRealDeviceNameForAllDrive(IotDriveTable* table) {
  if (!table) {
    vg::setLastError(kIotInvalidArgument);
    return kFalse;
  }
  // The result of each call is ignored on purpose, as the entry is filled either way. The error
  // each call leaves behind is cleared afterwards.
  for (int i = 0; i < 26; ++i) IOT_GetRealDeviceNameForDrive(i, &table->entries[i]);
  vg::setLastError(0);
  return kTrue;
}

}  // namespace vg::engine
