// Whole-package send and receive over a byte source: the framing rules of the node link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core/types.h"

namespace vg::nodelink {

// Where a package reader takes its bytes from: a socket, or memory in tests and the fuzzer.
class PackageSource {
 public:
  virtual ~PackageSource() = default;
  // Waits until a read would not block, at most timeoutMs (kInfinite: no limit): kSuccess,
  // kWsaTimedOut, kWaitNotReady or a Winsock error.
  virtual DWORD wait(DWORD timeoutMs) = 0;
  // Reads once: bytes read, 0 at end of stream, -1 with *error set.
  virtual long read(void* buffer, std::size_t size, DWORD* error) = 0;
};

// The outcome of DUDU_ReceiveData's reading.
struct ReceiveResult {
  std::int64_t count = 0;  // bytes of the package consumed, or -1
  DWORD error = 0;
};

// Reads one package into buffer[0, size): the header's TotalSize bytes are consumed, those past
// `size` through a fixed 1024-byte scratch area. Every read is preceded by a wait of timeoutMs.
ReceiveResult receivePackage(PackageSource& source, void* buffer, std::size_t size,
                             DWORD timeoutMs);

// The largest package the callback listener accepts (TotalSize).
inline constexpr std::size_t kMaxListenerPackage = 0x800000;
// The callback listener's buffer grows by the bytes it holds, at least the first and at most the
// second of these per step.
inline constexpr std::size_t kListenerGrowthStep = 0x10000;
inline constexpr std::size_t kListenerGrowthStepMax = 0x100000;
// How long the callback listener waits for each part of a package.
inline constexpr DWORD kListenerReadWaitMs = 60000;

// One package as the callback listener hands it on.
struct ListenerPackage {
  // At least 28 bytes (zero-filled when nothing arrived), at least `count`; bytes past `count`
  // are zero.
  std::vector<char> bytes;
  int count = 0;            // bytes read
  int status = 0;           // count, or -1 after a socket error or a refused TotalSize
};

// Reads one package the way the callback listener does: the header in one read of 28 bytes, then
// the rest up to TotalSize. TotalSize below 28 or above kMaxListenerPackage is refused (count 28,
// status -1) without reading on.
ListenerPackage readListenerPackage(PackageSource& source, DWORD waitMs = kListenerReadWaitMs);

// A source over a connected socket descriptor.
class SocketSource final : public PackageSource {
 public:
  explicit SocketSource(int descriptor) : m_descriptor(descriptor) {}
  DWORD wait(DWORD timeoutMs) override;
  long read(void* buffer, std::size_t size, DWORD* error) override;

 private:
  int m_descriptor;
};

}  // namespace vg::nodelink
