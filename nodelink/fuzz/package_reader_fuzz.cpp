// Fuzz target: the package readers (reply reader and callback listener reader) over any bytes,
// arriving in reads of any size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "nodelink/package_io.h"
#include "nodelink/records.h"
#include "platform/core/error.h"

namespace {

// Serves the input in pieces of at most `piece` bytes, then the end of the stream.
class MemorySource final : public vg::nodelink::PackageSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size, std::size_t piece)
      : m_data(data), m_size(size), m_piece(piece) {}
  vg::DWORD wait(vg::DWORD) override { return vg::err::kSuccess; }
  long read(void* buffer, std::size_t size, vg::DWORD*) override {
    const std::size_t count = std::min({size, m_piece, m_size - m_at});
    if (count) std::memcpy(buffer, m_data + m_at, count);
    m_at += count;
    return static_cast<long>(count);
  }
  std::size_t consumed() const { return m_at; }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_piece;
  std::size_t m_at = 0;
};

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = 1 + data[0];
  const std::size_t bufferSize = data[1];
  data += 2;
  size -= 2;

  {
    MemorySource source(data, size, piece);
    std::uint8_t buffer[256];
    const auto result = vg::nodelink::receivePackage(source, buffer, bufferSize, 1000);
    check(result.count >= 0 && result.error == 0);
    check(static_cast<std::size_t>(result.count) == source.consumed());
  }
  {
    MemorySource source(data, size, piece);
    const auto package = vg::nodelink::readListenerPackage(source, 1000);
    check(package.bytes.size() >= vg::nodelink::kHeaderSize);
    check(package.bytes.size() <= vg::nodelink::kMaxListenerPackage);
    check(package.count >= 0 && static_cast<std::size_t>(package.count) <= package.bytes.size());
    check(package.status == package.count || package.status == -1 || package.status == 0);
  }
  return 0;
}
