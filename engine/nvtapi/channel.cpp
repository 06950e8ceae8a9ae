// The channel to the communication driver: the library's shared state, its start-up and
// shut-down, the request sender, the driver commands and the boot-data hand-over.
#include <cstring>
#include <mutex>

#include "engine/nvtapi/lock_list.h"
#include "engine/nvtapi/nvtapi.h"
#include "engine/nvtapi/registry_access.h"
#include "filterdriver/device_client.h"
#include "filterdriver/device_wire.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/registry/registry.h"

namespace vg::engine::nvtapi {
namespace {

using namespace filterdriver::comm;

// The largest block a request takes (the boot-data block is the largest one sent).
constexpr DWORD kMaxBlockSize = 65536;

// The library's state: one set per process, reset at shut-down.
std::mutex g_deviceMutex;
// Shared ownership lets a request that took a copy keep the object alive after shut-down has
// swapped this pointer out. The mutex guards the pointer itself, not the exchanges made through
// it.
std::shared_ptr<filterdriver::Device> g_device;
// Counts the starts that have not been matched by a stop. A failed start takes its own count back,
// and only the step from 1 to 0 tears the channel down.
std::atomic<LONG> g_useCount{0};
std::mutex g_markerMutex;
InstanceMarker g_marker;
std::atomic<DWORD> g_driverMode{0};
std::atomic<bool> g_directFileIo{false};
std::atomic<bool> g_volumePathNames{false};
// Filled at start-up, read afterwards (a failed request leaves it empty).
std::mutex g_diskTableMutex;
DiskTableBlock g_diskTable{};

// Puts the new pointer in and hands the old one back, so the caller closes or drops the old device
// after the lock is released.
std::shared_ptr<filterdriver::Device> exchangeDevice(std::shared_ptr<filterdriver::Device> device) {
  std::lock_guard lock(g_deviceMutex);
  std::swap(g_device, device);
  return device;
}

// Copies bytewise, because a raw block gives no promise of alignment. The caller makes sure that
// offset + 4 stays inside the block.
void setWord(void* block, DWORD offset, DWORD value) {
  std::memcpy(static_cast<BYTE*>(block) + offset, &value, sizeof(value));
}

// One control request on the open channel: 1 when the driver answered success.
BOOL sendCommand(DWORD code, DWORD argument, bool needsArgument) {
  // Checked before the channel is looked up, so a missing argument reports an invalid parameter
  // even when no device is open.
  if (needsArgument && argument == 0) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  const auto device = channelDevice();
  if (!device) {
    setLastError(err::kNotReady);
    return 0;
  }
  ControlBlock block;
  block.code = code;
  // The word carries the plain argument here. No area is passed with the request, so
  // SendDriverRequest does not replace it with its 0 or 1 marker.
  block.resultArea = argument;
  DWORD returned = 0;
  if (!SendDriverRequest(device.get(), kControlChannel, &block, sizeof(block), &returned))
    return 0;
  // A request can be carried and still be refused: the send reports transport errors, the block's
  // status reports the driver's own answer. Both must be good.
  if (block.status != kStatusSuccess) {
    setLastError(NtStatusToWin32Error(block.status));
    return 0;
  }
  setLastError(0);
  return 1;
}

}  // namespace

// Gives null before a start and after a shut-down. Callers keep the returned copy for the length
// of their request instead of fetching it again.
std::shared_ptr<filterdriver::Device> channelDevice() {
  std::lock_guard lock(g_deviceMutex);
  return g_device;
}

LONG channelUseCount() {
  return g_useCount.load();
}

// Returns a copy, so callers can search the table and point into it without holding the lock.
DiskTableBlock diskTable() {
  std::lock_guard lock(g_diskTableMutex);
  return g_diskTable;
}

DWORD driverMode() {
  return g_driverMode.load();
}

bool directFileIo() {
  return g_directFileIo.load();
}

bool instanceMarkerHeld() {
  std::lock_guard lock(g_markerMutex);
  return g_marker.valid();
}

// The block goes out and comes back in place, with the same length offered for the reply. An area
// is known by the offset of its address word in the block, and its bytes travel separately. Last
// error is set on each path, and the block and areas may have been updated even when the result is
// 0, because the driver's error is looked at last.
BOOL SendDriverRequest(filterdriver::Device* device, DWORD controlCode, void* block,
                       DWORD blockSize, DWORD* bytesReturned, std::span<const RequestArea> areas,
                       RequestDescriptors descriptors) {
  // Reset before any check, so an early return leaves the caller with 0 bytes and no descriptor
  // rather than old values.
  if (bytesReturned) *bytesReturned = 0;
  if (descriptors.received) *descriptors.received = -1;
  if (!device) {
    setLastError(err::kInvalidHandle);
    return 0;
  }
  if (!block || blockSize == 0 || blockSize > kMaxBlockSize) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  filterdriver::WireRequest request;
  request.code = controlCode;
  request.input.resize(blockSize);
  std::memcpy(request.input.data(), block, blockSize);
  request.outputLength = blockSize;
  for (const auto& area : areas) {
    // The four-byte address word must lie wholly in the block: in a block of 16 bytes, offset 12
    // is the last one accepted.
    if (area.offset > blockSize - 4 || area.size > filterdriver::kMaxWireItem) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    // The address word travels as 0 (none) or 1 (given), the area's bytes beside the block.
    setWord(request.input.data(), area.offset, area.data ? 1 : 0);
    // An area without data sends no section; its 0 word is all the driver learns of it.
    if (!area.data) continue;
    filterdriver::WireSection section;
    section.slot = area.offset;
    section.kind = area.kind;
    section.length = area.size;
    // An output area sends only its length, since its present bytes mean nothing to the driver.
    // The other kinds send their contents too.
    if (area.kind != filterdriver::PointerKind::BufferOut) {
      const auto* bytes = static_cast<const std::byte*>(area.data);
      section.data.assign(bytes, bytes + area.size);
    }
    request.sections.push_back(std::move(section));
  }
  request.descriptors.assign(descriptors.send.begin(), descriptors.send.end());
  // What the driver writes into an area arrives there directly.
  std::vector<filterdriver::ReplyTarget> targets;
  for (const auto& area : areas) {
    if (area.data && (area.kind == filterdriver::PointerKind::BufferOut ||
                      area.kind == filterdriver::PointerKind::BufferInOut))
      targets.push_back({area.offset, area.data, area.size});
  }
  auto reply = device->exchange(request, targets);
  if (!reply) {
    setLastError(reply.code());
    return 0;
  }
  // The first descriptor passes to the caller, who must close it. It is taken out of the list so
  // that the clean-up below does not close it as well.
  if (descriptors.received && !reply->descriptors.empty()) {
    *descriptors.received = reply->descriptors.front();
    reply->descriptors.erase(reply->descriptors.begin());
  }
  // Descriptors nobody asked for would otherwise stay open in this process.
  filterdriver::closeDescriptors(reply->descriptors);
  // The block comes back with the caller's own address words.
  std::vector<BYTE> saved(static_cast<const BYTE*>(block), static_cast<const BYTE*>(block) + blockSize);
  // A short reply overwrites only the front of the block, and a long one is cut at the block's
  // size.
  if (!reply->output.empty())
    std::memcpy(block, reply->output.data(), std::min<std::size_t>(reply->output.size(), blockSize));
  // The reply may have overwritten the address words with their wire form, so the caller's four
  // bytes are put back from the saved copy.
  for (const auto& area : areas) std::memcpy(static_cast<BYTE*>(block) + area.offset, saved.data() + area.offset, 4);
  // Sections that did not go straight to their target are copied here, matched by slot and cut to
  // the area's size. Input-only areas are never written.
  for (const auto& section : reply->sections) {
    if (section.delivered) continue;
    for (const auto& area : areas) {
      if (area.offset != section.slot || !area.data ||
          (area.kind != filterdriver::PointerKind::BufferOut &&
           area.kind != filterdriver::PointerKind::BufferInOut))
        continue;
      std::memcpy(area.data, section.data.data(), std::min<std::size_t>(section.data.size(), area.size));
    }
  }
  if (bytesReturned) *bytesReturned = std::min<DWORD>(reply->bytesReturned, blockSize);
  setLastError(reply->error);
  return reply->error == 0;
}

DWORD NtStatusToWin32Error(DWORD status) {
  return NtWrapRtlNtStatusToDosError(status);
}

// Returns 0 both for a failed request and for a mode of 0; callers cannot tell the two apart. The
// size word gives the length of the result, not of the block as in the handshake.
DWORD NVTAPI_GetDriverMode(filterdriver::Device* device) {
  DWORD mode = 0;
  ControlBlock block;
  block.code = kRequestDriverMode;
  block.size = sizeof(mode);
  const RequestArea area{kControlResultAreaOffset, &mode, sizeof(mode),
                         filterdriver::PointerKind::BufferOut};
  DWORD returned = 0;
  if (!SendDriverRequest(device, kControlChannel, &block, sizeof(block), &returned, {&area, 1}) ||
      block.status != kStatusSuccess)
    return 0;
  return mode;
}

// `out` is left untouched on failure. Type and length are both checked, because a value marked as
// a DWORD need not hold four bytes and the copy takes exactly four.
bool ReadDriverServiceDword(std::u16string_view serviceName, std::u16string_view valueName,
                            DWORD* out) {
  std::u16string path = kServicesKeyPath;
  path += serviceName;
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, path);
  if (!key) return false;
  auto value = key->value(valueName);
  if (!value || value->type != platform::kRegDword || value->data.size() != 4) return false;
  if (out) std::memcpy(out, value->data.data(), 4);
  return true;
}

// A missing or malformed value counts as not direct, and so does any number other than 64.
bool IsIrpFlagDirect() {
  DWORD flag = 0;
  return ReadDriverServiceDword(kDriverServiceName, u"Irp_Flag", &flag) && flag == 64;
}

void ForwardBootData(filterdriver::Device* device) {
  // The boot-data device is optional: without it, or when it fails, the hand-over is skipped.
  if (auto boot = filterdriver::Device::open(kBootDeviceName)) {
    std::vector<BYTE> block(kBootDataBlockSize, 0);
    DWORD one = 1;
    DWORD returned = 0;
    // The record is read in behind a 12-byte head. The first two words of that head are filled in
    // below, and the third stays 0.
    const bool read = (*boot)->ioControl(kBootDataControl, &one, sizeof(one), block.data() + 12,
                                         kBootDataRecordSize, &returned);
    (*boot)->close();
    if (read) {
      setWord(block.data(), 0, kBootDataBlockSize);
      setWord(block.data(), 4, kRequestBootData);
      (void)SendDriverRequest(device, kDiskChannel, block.data(), kBootDataBlockSize, &returned);
    }
  }
  DiskTableBlock table{};
  table.size = kDiskBlockSize;
  table.code = kRequestDiskTable;
  DWORD returned = 0;
  // Sent whether or not the boot data was handed over. A failed send or a bad status stores an
  // empty table, so the disk functions then find no drives instead of half-filled ones.
  if (!SendDriverRequest(device, kDiskChannel, &table, kDiskBlockSize, &returned) ||
      table.status != kStatusSuccess)
    table = {};
  std::lock_guard lock(g_diskTableMutex);
  g_diskTable = table;
}

// The count goes up before anything else, so each failure below must take it down again. Later
// starts find the device open and return at once. The device is published only after the handshake
// succeeded, so other callers never get one that the driver refused.
BOOL NVTAPI_Initialize() {
  g_useCount.fetch_add(1);
  if (channelDevice()) return 1;
  // One architecture here: the refusal of 32-bit processes on a 64-bit system has no case.
  // The mount table stands in for the volume path names: always at hand.
  g_volumePathNames = true;
  if (!BindNtEntryTable()) {
    g_useCount.fetch_sub(1);
    setLastError(err::kDllInitFailed);
    return 0;
  }
  // Collects the failure of the open or of the handshake, so that one place below undoes the
  // start.
  DWORD error = 0;
  auto opened = filterdriver::Device::open(kCommDeviceName);
  std::shared_ptr<filterdriver::Device> device;
  if (!opened) {
    error = opened.code();
  } else {
    device = std::move(*opened);
    ControlBlock block;
    block.code = kRequestHandshake;
    block.size = sizeof(block);
    DWORD returned = 0;
    if (!SendDriverRequest(device.get(), kControlChannel, &block, sizeof(block), &returned)) {
      error = lastError();
    } else if (block.status == kStatusUnknownRevision) {
      error = err::kUnknownRevision;
    } else if (block.status != kStatusSuccess) {
      error = NtStatusToWin32Error(block.status);
    }
  }
  if (error != 0) {
    if (device) device->close();
    UnbindNtEntryTable();
    g_useCount.fetch_sub(1);
    // Set after the clean-up, so that none of the calls above can replace the reason for the
    // failure.
    setLastError(error);
    return 0;
  }
  (void)exchangeDevice(device);
  {
    // Sixteen instances already: the library starts all the same.
    std::lock_guard lock(g_markerMutex);
    (void)CreateInstanceMailslot(kDriverServiceName, g_marker);
  }
  // From here on nothing fails the start. The steps below may leave an error behind, which the
  // closing setLastError(0) clears.
  g_driverMode = NVTAPI_GetDriverMode(device.get());
  OpenPredefinedKeyHandles();
  g_directFileIo = IsIrpFlagDirect();
  ForwardBootData(device.get());
  setLastError(0);
  return 1;
}

BOOL NVTAPI_Uninitialize() {
  // A stray call without a start leaves the count at zero (it would otherwise keep the next
  // start's device open for ever).
  LONG count = g_useCount.load();
  // A failed exchange reloads `count`, and the test against 0 runs again. After the loop `count`
  // is the value before the decrement: with two starts, the first stop sees 2 and returns, the
  // second sees 1 and tears down.
  do {
    if (count <= 0) return 1;
  } while (!g_useCount.compare_exchange_weak(count, count - 1));
  if (count - 1 != 0) return 1;
  // Open oplocks are closed while the device is still published and open.
  if (!OplockOpenList().IsEmpty()) OplockOpenList().CloseAll();
  ClosePredefinedKeyHandles();
  g_directFileIo = false;
  UnbindNtEntryTable();
  // Taking the pointer out first makes new requests fail as not ready before the device is closed.
  if (auto device = exchangeDevice(nullptr)) {
    device->close();
    std::lock_guard lock(g_markerMutex);
    (void)CloseHandleRef(g_marker);
  }
  return 1;
}

BOOL NVTAPI_DriverCommand50020() {
  return sendCommand(kRequestCommand20, 0, false);
}
BOOL NVTAPI_DriverCommand50022(DWORD argument) {
  return sendCommand(kRequestCommand22, argument, true);
}
BOOL NVTAPI_DriverCommand50023(DWORD argument) {
  return sendCommand(kRequestCommand23, argument, true);
}
BOOL NVTAPI_DriverCommand50024() {
  return sendCommand(kRequestCommand24, 0, false);
}
BOOL NVTAPI_DriverCommand50033(DWORD argument) {
  return sendCommand(kRequestCommand33, argument, true);
}

// Looks at the flag once a second, for at most `seconds` sleeps; 0 only tests it. The last load
// also catches a flag cleared during the final sleep.
bool WaitWhileSet(const std::atomic<LONG>& flag, DWORD seconds) {
  for (DWORD i = 0; i < seconds && flag.load() != 0; ++i) {
    platform::clock().sleepFor(std::chrono::seconds(1));
  }
  return flag.load() == 0;
}

}  // namespace vg::engine::nvtapi
