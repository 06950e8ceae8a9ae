// Reading one console package from a connection.
#include "infohub/request_reader.h"

#include <algorithm>
#include <cstring>

#include "infohub/request_object.h"
#include "infohub/thread_base.h"
#include "nodelink/node_link.h"
#include "platform/core/error.h"
#include "platform/core/trace.h"

namespace vg::infohub {
namespace {

// The array grows by at most this much ahead of the bytes received.
constexpr std::size_t kGrowthStep = 64 * 1024;

}  // namespace

long ReceiveRequest(nodelink::PackageSource& source, std::vector<BYTE>& request, DWORD waitMs) {
  using nodelink::kHeaderSize;
  std::size_t count = 0;
  std::size_t total = 0;  // known once the header is in
  request.clear();
  for (;;) {
    const DWORD ready = source.wait(waitMs);
    if (ready == nodelink::kWaitNotReady) return -1;
    if (ready != err::kSuccess) {
      // The array may run ahead of the bytes received, so it is cut back to count before a partial
      // package is returned.
      request.resize(count);
      return static_cast<long>(count);
    }
    std::size_t want = 0;
    if (count < kHeaderSize) {
      request.resize(kHeaderSize);
      // A short read leaves part of the header missing, and the next round asks for just that
      // part.
      want = kHeaderSize - count;
    } else {
      // With count 1000 and total 100000 the array grows to 66536 and 65536 bytes are asked for;
      // once they are in, it grows to 100000 and the last 33464 are asked for.
      if (request.size() < total) request.resize(std::min(total, count + kGrowthStep));
      want = request.size() - count;
    }
    DWORD error = 0;
    const long got = source.read(request.data() + count, want, &error);
    if (got <= 0) return got < 0 ? -1 : 0;
    count += static_cast<std::size_t>(got);

    // A total of 0 marks a header not yet checked, so this runs once, before any body byte is
    // read.
    if (count == kHeaderSize && total == 0) {
      nodelink::structCommandHeader header{};
      std::memcpy(&header, request.data(), kHeaderSize);
      if (header.CheckID != nodelink::CMD_CHECK_ID) {
        platform::trace(kTraceInfoHub, platform::kTraceLevelError,
                        "CReqThreadBase::ReceiveData Failed Corrupt Package");
        return -1;
      }
      if (header.TotalSize > kMaxPackageSize) {
        platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                              "CReqThreadBase::ReceiveData Failed Too Larage Package Size=%ld",
                              header.TotalSize);
        return -1;
      }
      total = header.TotalSize;
      // A TotalSize no larger than the header, 0 included, ends the package with the header alone.
      if (count >= total) return static_cast<long>(count);
    } else if (total != 0 && count >= total) {
      request.resize(count);
      return static_cast<long>(count);
    }
  }
}

}  // namespace vg::infohub
