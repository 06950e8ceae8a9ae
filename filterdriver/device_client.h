// A driver device opened by a client process: DeviceIoControl over the driver program's local
// socket "<host root>/run/devices/<device name>".
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <span>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::platform {
class Socket;
}

namespace vg::filterdriver {

struct WireReply;
struct WireRequest;
struct ReplyTarget;

// The socket of a device name ("\\.\Global\NVFILTER", "\\.\NVFILTER" → <run>/devices/NVFILTER).
// kInvalidName for another shape.
Expected<std::filesystem::path> deviceSocketPath(std::u16string_view deviceName);

// One open device. Requests from several threads run in parallel (each takes a connection of its
// own from a small pool); every connection of one open device belongs to one session in the
// driver, which ends when the device is closed. A connection announces the nice value of the
// thread that opened it, and the driver serves it at that priority (never above its own): a
// thread of a lowered priority sends on connections of its own value, so that the driver's work
// for it runs as low as the thread itself.
class Device {
 public:
  // Errors: kInvalidName (name), kFileNotFound (no driver serves the device), socket errors.
  static Expected<std::unique_ptr<Device>> open(std::u16string_view deviceName);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // DeviceIoControl with METHOD_NEITHER buffers: the request is marshalled by its function number
  // (device_wire.h) and the results are written back into `output` and the caller's buffers that
  // the block points to. Waits until the driver completes it. False with the last error set: the
  // driver's error, kInvalidHandle after close(), kBrokenPipe when the driver went away.
  bool ioControl(DWORD code, void* input, DWORD inputLength, void* output, DWORD outputLength,
                 DWORD* bytesReturned);
  // One framed request as it stands (the caller marshalled its buffers): the driver's reply,
  // whose descriptors belong to the caller (the request's own stay the caller's too).
  // Errors: kInvalidHandle after close() or when the driver is gone, kBrokenPipe when it went
  // away during the request.
  // Reply sections of a target's slot that fit it arrive straight in the target's buffer
  // (WireSection::delivered).
  Expected<WireReply> exchange(const WireRequest& request,
                               std::span<const ReplyTarget> targets = {});
  // Closes every idle connection; requests in flight finish, later ones fail.
  void close();

 private:
  Device(std::filesystem::path socketPath, std::uint32_t session);
  Expected<std::unique_ptr<platform::Socket>> takeConnection(int nice);
  void giveBack(int nice, std::unique_ptr<platform::Socket> connection);

  std::filesystem::path m_socketPath;
  std::uint32_t m_session;
  std::atomic<bool> m_closed{false};
  std::mutex m_mutex;
  std::map<int, std::vector<std::unique_ptr<platform::Socket>>> m_idle;  // by nice value
};

}  // namespace vg::filterdriver
