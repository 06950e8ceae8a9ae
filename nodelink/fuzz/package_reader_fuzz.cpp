// Fuzz target: the package readers (reply reader and callback listener reader) over any bytes,
// arriving in reads of any size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "nodelink/fuzz/memory_source.h"
#include "nodelink/package_io.h"
#include "nodelink/records.h"
#include "platform/core/error.h"

namespace {

using vg::nodelink::fuzzing::MemorySource;

// Aborts in every build, unlike assert, which NDEBUG removes; the fuzzer records the abort as a
// crash.
void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two input bytes are settings: reads of 1 to 256 bytes, never 0, which would look
  // like a closed peer, and a buffer size of 0 to 255, which fits the array below.
  const std::size_t piece = 1 + data[0];
  const std::size_t bufferSize = data[1];
  data += 2;
  size -= 2;

  {
    MemorySource source(data, size, piece);
    std::uint8_t buffer[256];
    const auto result = vg::nodelink::receivePackage(source, buffer, bufferSize, 1000);
    // This source never falls silent, so no time-out or other error can arise.
    check(result.count >= 0 && result.error == 0);
    // The reader must report every byte it took from the source.
    check(static_cast<std::size_t>(result.count) == source.consumed());
  }
  {
    // A fresh source, so the second reader starts at the first byte again.
    MemorySource source(data, size, piece);
    const auto package = vg::nodelink::readListenerPackage(source, 1000);
    check(package.bytes.size() >= vg::nodelink::kHeaderSize);
    check(package.bytes.size() <= vg::nodelink::kMaxListenerPackage);
    check(package.count >= 0 && static_cast<std::size_t>(package.count) <= package.bytes.size());
    check(package.status == package.count || package.status == -1 || package.status == 0);
  }
  return 0;
}
