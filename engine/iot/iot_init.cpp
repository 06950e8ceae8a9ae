// Opening and closing the filter-driver channel and the driver's scan engine.
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "engine/iot/iot_channel.h"
#include "filterdriver/device_client.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/process.h"

namespace vg::engine {
namespace {

namespace fd = vg::filterdriver;
using vg::setLastError;

// Advances once per name, not once per start: the first start of process 1234 uses
// VgIot.1234.0.Pump and VgIot.1234.1.Drive.
std::atomic<std::uint32_t> g_eventSerial{0};

// A named event of this process for the driver to set: unique per channel start.
std::string eventName(const char* role) {
  return platform::formatNarrow("VgIot.%u.%u.%s", static_cast<DWORD>(platform::currentProcessId()),
                                g_eventSerial.fetch_add(1), role);
}

// The flag must return to 0 once the threads are gone, otherwise the workers of the next start
// would leave their loop at once and the next stop would be refused as not open.
void releaseObjects(iot::Channel& state) {
  state.stopThreads();
  state.stopFlag = 0;
}

// Builds everything under the channel state but fills the device slot only after the driver has
// accepted the start, so other calls see the channel as closed until then. Any failure after the
// folder checks falls through to the common clean-up at the end.
BOOL initialize(const char16_t* folder, IotScanCallback callback, void* userValue, DWORD optionA,
                DWORD optionB, BYTE* flagOut) {
  auto& state = iot::channel();
  if (state.device.load()) {
    setLastError(kIotAlreadyOpen);
    return kFalse;
  }
  if (!folder || !*folder) {
    setLastError(kIotNoPatternFolder);
    return kFalse;
  }
  const std::u16string folderCopy = folder;
  struct stat st {};
  if (::stat(platform::toUtf8(folderCopy).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    setLastError(kIotBadPatternFolder);
    return kFalse;
  }

  DWORD error = 0;
  std::shared_ptr<fd::Device> device;
  // Windows version 6.x and later: the global device name.
  if (auto opened = fd::Device::open(IOT_DeviceName(6, 2))) {
    device = std::move(*opened);
  } else {
    error = opened.code();
  }
  const std::string pumpName = eventName("Pump");
  const std::string driveName = eventName("Drive");
  auto pumpEvent = platform::NamedEvent::create(pumpName, platform::ResetMode::Auto);
  auto driveEvent = platform::NamedEvent::create(driveName, platform::ResetMode::Auto);
  auto stopEvent = platform::NamedEvent::create("", platform::ResetMode::Manual);
  for (auto* event : {&pumpEvent, &driveEvent, &stopEvent}) {
    // A failed event replaces an earlier device error, so the last failure found is the one
    // reported.
    if (!*event) error = event->code();
  }
  if (error == 0) {
    state.pumpEvent = std::make_unique<platform::NamedEvent>(std::move(*pumpEvent));
    state.driveEvent = std::make_unique<platform::NamedEvent>(std::move(*driveEvent));
    state.stopEvent = std::make_unique<platform::NamedEvent>(std::move(*stopEvent));
    state.realtimeQueue = std::make_unique<iot::ReportQueue>();
    state.manualQueue = std::make_unique<iot::ReportQueue>();
    // The threads are created held at their gate. If the driver refuses the start,
    // releaseObjects() can end them without their bodies ever having run.
    state.pump = std::make_unique<iot::ChannelThread>(iot::pumpLoop);
    state.realtimeWorker = std::make_unique<iot::ChannelThread>(
        [queue = state.realtimeQueue.get()] { iot::workerLoop(queue); });
    state.manualWorker = std::make_unique<iot::ChannelThread>(
        [queue = state.manualQueue.get()] { iot::workerLoop(queue); });
    state.driveThread = std::make_unique<iot::ChannelThread>(iot::driveTableLoop);

    // The initialisation block.
    std::u16string shortFolder = folderCopy;  // files here have no second, short name
    const std::u16string pumpName16 = platform::toUtf16(pumpName);
    const std::u16string driveName16 = platform::toUtf16(driveName);
    // The slots carry addresses of local strings, which must stay alive until the request returns.
    // The same block receives the answer: slot 0 goes in as the start mode and comes back as the
    // result code, slot 2 returns the cookie and slot 3 the flag.
    fd::IotInitRequest block{};
    block.slot[0] = state.startMode.load();
    block.slot[1] = optionB;
    block.slot[4] = reinterpret_cast<std::uintptr_t>(reinterpret_cast<const void*>(callback));
    block.slot[5] = reinterpret_cast<std::uintptr_t>(userValue);
    block.slot[6] = reinterpret_cast<std::uintptr_t>(shortFolder.c_str());
    block.slot[7] = reinterpret_cast<std::uintptr_t>(folderCopy.c_str());
    block.slot[8] = optionA;
    block.slot[9] = reinterpret_cast<std::uintptr_t>(pumpName16.c_str());
    block.slot[10] = reinterpret_cast<std::uintptr_t>(driveName16.c_str());
    const bool sent = IOT_SendRequest(device.get(), fd::iotControlCode(0x100), &block,
                                      sizeof(block), &block, sizeof(block), nullptr) != kFalse;
    // Saved now because the next request overwrites the thread's last error.
    const DWORD sendError = vg::lastError();
    // The error-file name is refreshed whatever the outcome.
    IOT_SendRequest(device.get(), fd::iotControlCode(0x175), nullptr, 0, state.errorFileName,
                    sizeof(state.errorFileName), nullptr);
    if (!sent) {
      error = sendError;
    } else if (static_cast<std::int32_t>(block.slot[0]) != 0) {
      error = IOT_MapErrorToLibError(static_cast<std::int32_t>(block.slot[0]));
    } else {
      // The cookie and the device must be in place before the pump is resumed, since every pump
      // request sends the one through the other.
      state.cookie = block.slot[2];
      state.device.exchange(std::move(device));
      if (flagOut) *flagOut = static_cast<BYTE>(block.slot[3]);
      const IotContext context = IOT_InitializeManualScanContext(nullptr, nullptr);
      // Failure to get a default context does not fail the start; 0 is stored, and the stop then
      // has no context to end.
      state.defaultContext = context == kIotInvalidContext ? 0 : context;
      state.pump->resume();
      state.realtimeWorker->resume();
      state.manualWorker->resume();
      state.driveThread->resume();
      // Sends the first drive table right away; later ones follow from driveTableLoop() when the
      // drive event is set.
      auto table = std::make_unique<IotDriveTable>();
      if (IOT_GetRealDeviceNameForAllDrive(table.get())) IOT_SetDriveTable(table.get());
      if (auto ready =
              platform::NamedEvent::create(kDriverReadyEvent, platform::ResetMode::Manual)) {
        (void)ready->pulse();
      }
      std::this_thread::yield();
      setLastError(0);
      return kTrue;
    }
  }
  // Clean-up: nothing of the failed start stays behind.
  releaseObjects(state);
  device.reset();
  // Set last, so that nothing done during clean-up can replace the reason for the failure.
  setLastError(error);
  return kFalse;
}

}  // namespace

// Leaves startMode alone, so a value stored by an earlier call that took one is used again.
BOOL IOT_InitializeDeviceAndScanEngine(const char16_t* folder, IotScanCallback callback,
                                       void* userValue) {
  return initialize(folder, callback, userValue, 0, 0, nullptr);
}

BOOL IOT_InitializeDeviceAndScanEngine(const char16_t* folder, IotScanCallback callback,
                                       void* userValue, BYTE startMode) {
  // Stored before any check, so the new mode stays in the channel even if this start fails.
  iot::channel().startMode = startMode;
  return initialize(folder, callback, userValue, 0, 0, nullptr);
}

BOOL IOT_InitializeDeviceAndScanEngine(const char16_t* folder, IotScanCallback callback,
                                       void* userValue, DWORD optionA, BYTE* flagOut,
                                       BYTE startMode) {
  iot::channel().startMode = startMode;
  return initialize(folder, callback, userValue, optionA, 0, flagOut);
}

BOOL IOT_InitializeDeviceAndScanEngine(const char16_t* folder, IotScanCallback callback,
                                       void* userValue, DWORD optionA, DWORD optionB) {
  return initialize(folder, callback, userValue, optionA, optionB, nullptr);
}

// Differs from the overload above only in the type of the last argument; pass a typed value or
// nullptr, since a plain 0 converts equally well to both.
BOOL IOT_InitializeDeviceAndScanEngine(const char16_t* folder, IotScanCallback callback,
                                       void* userValue, DWORD optionA, BYTE* flagOut) {
  return initialize(folder, callback, userValue, optionA, 0, flagOut);
}

BOOL IOT_DeInitializeDeviceAndScanEngine() {
  auto& state = iot::channel();
  // The exchange lets just one of several concurrent callers go on; the others are told that the
  // channel is not open.
  if (!state.device.load() || state.stopFlag.exchange(1) != 0) {
    setLastError(kIotNotOpen);
    return kFalse;
  }
  // The default context ends first.
  const IotContext context = state.defaultContext.exchange(kIotInvalidContext);
  if (context != kIotInvalidContext && context != 0) IOT_DeInitializeManualScanContext(context);
  // Comes after the default context has ended, because requests sent through the channel need the
  // slot filled. From here new ones fail with kIotNotOpen, while the local reference still serves
  // the final request.
  std::shared_ptr<fd::Device> device = state.device.exchange(nullptr);
  (void)state.stopEvent->set();
  std::this_thread::yield();
  state.realtimeQueue->wake();
  state.manualQueue->wake();
  state.cookie = ~std::uint64_t{0};
  state.driveThread->end();
  fd::IotRequest block{};
  // Sent directly on the local reference because the slot is already empty. The error is saved
  // before the remaining clean-up.
  const bool sent = IOT_SendRequest(device.get(), fd::iotControlCode(0x101), nullptr, 0, &block,
                                    sizeof(block), nullptr) != kFalse;
  const DWORD sendError = vg::lastError();
  state.pump->end();
  state.realtimeWorker->end();
  state.manualWorker->end();
  // Threads, queues and events are released whatever the driver answered, so a kFalse from the
  // checks below still leaves the channel closed and ready for a new start.
  releaseObjects(state);
  device.reset();
  state.defaultContext = 0;
  state.stopFlag = 0;
  if (!sent) {
    setLastError(sendError);
    return kFalse;
  }
  if (static_cast<std::int32_t>(block.slot[0]) != 0) {
    setLastError(IOT_MapErrorToLibError(static_cast<std::int32_t>(block.slot[0])));
    return kFalse;
  }
  setLastError(0);
  return kTrue;
}

// Returns the channel's own buffer, which the next call or start may overwrite, so the caller must
// copy the name to keep it and must not free it. When closed, it holds whatever was last fetched.
const char16_t* IOT_GetErrorFileName() {
  auto& state = iot::channel();
  if (state.device.load()) {
    iot::sendOnChannel(0x175, nullptr, 0, state.errorFileName, sizeof(state.errorFileName));
  }
  return state.errorFileName;
}

}  // namespace vg::engine
