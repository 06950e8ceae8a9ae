// Package receive rules of the node link: the reply reader and the callback listener's reader.
#include "nodelink/package_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/socket.h>

#include "nodelink/detail/socket_io.h"
#include "nodelink/node_link.h"
#include "nodelink/records.h"
#include "platform/core/error.h"

namespace vg::nodelink {
namespace {

// Copies the field out with memcpy because the header lies in a plain char buffer with no promised
// alignment. At least the first 20 bytes must already be filled, since the field sits at offset
// 16.
DWORD totalSizeOf(const char* header) {
  DWORD total = 0;
  std::memcpy(&total, header + offsetof(structCommandHeader, TotalSize), sizeof(total));
  return total;
}

}  // namespace

// Runs in two phases, with a negative total meaning that the header has not arrived yet. For size
// 100 and TotalSize 1500, the first read can give 100 bytes, then the scratch area takes 1024 and
// 376, and the count returned is 1500 although the buffer holds only 100.
ReceiveResult receivePackage(PackageSource& source, void* buffer, std::size_t size,
                             DWORD timeoutMs) {
  auto* bytes = static_cast<char*>(buffer);
  ReceiveResult result;
  std::int64_t total = -1;
  std::int64_t count = 0;
  for (;;) {
    if (const DWORD ready = source.wait(timeoutMs); ready != err::kSuccess) return {-1, ready};
    DWORD error = 0;
    if (total < 0) {
      const long got = source.read(bytes, size, &error);
      if (got < 0) return {-1, error};
      // A first read shorter than the header ends the call with that short count and error 0, so
      // callers have to check the count before using header fields.
      if (got < static_cast<long>(kHeaderSize)) return {got, 0};
      total = totalSizeOf(bytes);
      count = got;
      if (count >= total) return {count, 0};
      continue;
    }
    long got;
    if (count < static_cast<std::int64_t>(size)) {
      // Bounded twice: by the package end, so that bytes after it stay in the stream, and by the
      // space left in the buffer.
      const auto want =
          std::min<std::int64_t>(total - count, static_cast<std::int64_t>(size) - count);
      got = source.read(bytes + count, static_cast<std::size_t>(want), &error);
    } else {
      char scratch[1024];
      const auto want = std::min<std::int64_t>(total - count, sizeof(scratch));
      got = source.read(scratch, static_cast<std::size_t>(want), &error);
    }
    if (got < 0) return {-1, error};
    // End of stream before TotalSize is not reported as an error; only the count shows that the
    // package was cut short.
    if (got == 0) return {count, 0};
    count += got;
    if (count >= total) return {count, 0};
  }
  return result;
}

ListenerPackage readListenerPackage(PackageSource& source, DWORD waitMs) {
  ListenerPackage package;
  package.bytes.assign(kHeaderSize, 0);
  // Nothing arrived within the wait: the count stays 0.
  if (const DWORD ready = source.wait(waitMs); ready != err::kSuccess) {
    package.status = ready == kWaitNotReady ? -1 : 0;
    return package;
  }
  package.count = static_cast<int>(kHeaderSize);
  DWORD error = 0;
  const long first = source.read(package.bytes.data(), kHeaderSize, &error);
  if (first < 0) {
    package.status = -1;
    return package;
  }
  if (first == 0) {
    package.status = 0;
    return package;
  }
  if (first < static_cast<long>(kHeaderSize)) {
    package.count = package.status = static_cast<int>(first);
    return package;
  }
  const DWORD total = totalSizeOf(package.bytes.data());
  if (total < kHeaderSize || total > kMaxListenerPackage) {
    package.status = -1;
    return package;
  }
  // The buffer grows with the bytes that arrive, never to a size only announced: a header alone
  // holds no more than one step.
  std::size_t count = kHeaderSize;
  while (count < total) {
    if (const DWORD ready = source.wait(waitMs); ready != err::kSuccess) {
      package.count = static_cast<int>(count);
      package.status = ready == kWaitNotReady ? -1 : package.count;
      return package;
    }
    if (package.bytes.size() == count) {
      // From 28 bytes the step is 65536, giving 65564. Full buffers then double to 131128, 262256,
      // 524512 and 1049024, after which each step is capped at 0x100000.
      const std::size_t step = std::clamp(count, kListenerGrowthStep, kListenerGrowthStepMax);
      package.bytes.resize(std::min<std::size_t>(total, count + step), 0);
    }
    const long got =
        source.read(package.bytes.data() + count, package.bytes.size() - count, &error);
    if (got < 0) {
      package.count = static_cast<int>(count);
      package.status = -1;
      return package;
    }
    // A sender that closes early still gets its partial package handed on, with status equal to
    // the count instead of -1.
    if (got == 0) break;
    count += static_cast<std::size_t>(got);
  }
  package.count = package.status = static_cast<int>(count);
  return package;
}

DWORD SocketSource::wait(DWORD timeoutMs) {
  return detail::waitReady(m_descriptor, false, timeoutMs);
}

long SocketSource::read(void* buffer, std::size_t size, DWORD* error) {
  for (;;) {
    // MSG_DONTWAIT keeps the call from blocking even on a blocking socket, so every pause goes
    // through wait.
    const ssize_t got = ::recv(m_descriptor, buffer, size, MSG_DONTWAIT);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The wait saw readiness that a racing reader took; wait again without limit.
      if (const DWORD ready = wait(kInfinite); ready != err::kSuccess) {
        *error = ready;
        return -1;
      }
      continue;
    }
    *error = detail::lastSocketError();
    return -1;
  }
}

}  // namespace vg::nodelink
