// Fuzz target: the console request reader over any bytes, arriving in reads of any size, with
// the readiness wait running out at any point.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "infohub/request_object.h"
#include "infohub/request_reader.h"
#include "nodelink/records.h"
#include "platform/core/error.h"

namespace {

class MemorySource final : public vg::nodelink::PackageSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size, std::size_t piece, std::size_t silentAt)
      : m_data(data), m_size(size), m_piece(piece), m_silentAt(silentAt) {}
  vg::DWORD wait(vg::DWORD) override {
    return m_at >= m_silentAt ? vg::err::kWsaTimedOut : vg::err::kSuccess;
  }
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
  std::size_t m_silentAt;
  std::size_t m_at = 0;
};

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t piece = 1 + data[0];
  const std::size_t silentAt = data[1] == 0 ? size : std::size_t{data[1]} * data[2];
  data += 3;
  size -= 3;
  MemorySource source(data, size, piece, silentAt);
  std::vector<vg::BYTE> request;
  const long count = vg::infohub::ReceiveRequest(source, request, 1000);
  check(count >= -1);
  check(source.consumed() <= size);
  if (count > 0) {
    check(request.size() == static_cast<std::size_t>(count));
    check(std::equal(request.begin(), request.end(), data));
    check(request.size() <= vg::infohub::kMaxPackageSize);
  }
  // Nothing past a refused header is taken from the connection.
  if (count < 0 && source.consumed() >= vg::nodelink::kHeaderSize) {
    vg::nodelink::structCommandHeader header{};
    std::memcpy(&header, data, sizeof(header));
    const bool refused = header.CheckID != vg::nodelink::CMD_CHECK_ID ||
                         header.TotalSize > vg::infohub::kMaxPackageSize;
    check(!refused || source.consumed() == vg::nodelink::kHeaderSize);
  }
  return 0;
}
