// Tests of the console package reader over scripted byte sources.
#include "infohub/request_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "infohub/tests/client_support.h"
#include "nodelink/node_link.h"
#include "platform/core/error.h"

namespace vg::infohub {
namespace {

// Serves bytes in pieces; after `availableBytes` the wait answers `waitAfter` (a time-out, or the
// socket missing from the wait) or the stream ends.
class ScriptedSource final : public nodelink::PackageSource {
 public:
  ScriptedSource(std::vector<BYTE> bytes, std::size_t piece, std::size_t availableBytes,
                 DWORD waitAfter)
      : m_bytes(std::move(bytes)),
        m_piece(piece),
        m_available(std::min(availableBytes, m_bytes.size())),
        m_waitAfter(waitAfter) {}
  DWORD wait(DWORD) override {
    if (m_at >= m_available && m_waitAfter != err::kSuccess) return m_waitAfter;
    return err::kSuccess;
  }
  long read(void* buffer, std::size_t size, DWORD*) override {
    const std::size_t count = std::min({size, m_piece, m_available - m_at});
    std::memcpy(buffer, m_bytes.data() + m_at, count);
    m_at += count;
    return static_cast<long>(count);  // 0 once the available bytes are gone: end of stream
  }
  std::size_t consumed() const { return m_at; }

 private:
  std::vector<BYTE> m_bytes;
  std::size_t m_piece;
  std::size_t m_available;
  DWORD m_waitAfter;
  std::size_t m_at = 0;
};

std::vector<BYTE> WithTotalSize(std::vector<BYTE> package, DWORD totalSize) {
  std::memcpy(package.data() + 16, &totalSize, sizeof(totalSize));
  return package;
}

std::vector<BYTE> WithCheckId(std::vector<BYTE> package, DWORD checkId) {
  std::memcpy(package.data(), &checkId, sizeof(checkId));
  return package;
}

TEST(RequestReader, Cases) {
  const std::vector<BYTE> body(1000, 0x5A);
  const std::vector<BYTE> whole = testing::Package(0x1001, body);  // 1028 bytes
  struct Case {
    std::string name;
    std::vector<BYTE> bytes;
    std::size_t piece;
    std::size_t available;
    DWORD waitAfter;  // kSuccess: the stream ends after the available bytes
    long expected;
    std::size_t maxConsumed;
  };
  const Case cases[] = {
      {"whole package in small pieces", whole, 7, whole.size(), err::kSuccess, 1028, 1028},
      {"header only", testing::Package(1), 28, 28, err::kWsaTimedOut, 28, 28},
      {"TotalSize below the header", WithTotalSize(testing::Package(1), 4), 28, 28,
       err::kWsaTimedOut, 28, 28},
      // Refused on the header alone: not one body byte is read.
      {"TotalSize past 8 MB", WithTotalSize(whole, 0x800001), 4096, whole.size(), err::kSuccess, -1,
       28},
      {"TotalSize of exactly 8 MB is taken", WithTotalSize(whole, 0x800000), 4096, 28,
       err::kWsaTimedOut, 28, 28},
      {"wrong CheckID", WithCheckId(whole, 0x12345678), 4096, whole.size(), err::kSuccess, -1, 28},
      // A silent peer: what arrived goes to the dispatcher, nothing when nothing came.
      {"nothing before the wait ran out", whole, 4096, 0, err::kWsaTimedOut, 0, 0},
      {"body stops arriving", whole, 100, 300, err::kWsaTimedOut, 300, 300},
      {"header stops arriving", whole, 10, 20, err::kWsaTimedOut, 20, 20},
      {"peer closes in the body", whole, 100, 300, err::kSuccess, 0, 300},
      {"wait returns without the socket", whole, 100, 300, nodelink::kWaitNotReady, -1, 300},
  };
  for (const Case& c : cases) {
    ScriptedSource source(c.bytes, c.piece, c.available, c.waitAfter);
    std::vector<BYTE> request;
    EXPECT_EQ(ReceiveRequest(source, request), c.expected) << c.name;
    EXPECT_LE(source.consumed(), c.maxConsumed) << c.name;
    if (c.expected > 0) {
      ASSERT_EQ(request.size(), static_cast<std::size_t>(c.expected)) << c.name;
      EXPECT_TRUE(std::equal(request.begin(), request.end(), c.bytes.begin())) << c.name;
    }
  }
}

// The array follows the bytes that arrived, not the TotalSize a peer announces.
TEST(RequestReader, AnnouncedSizeDoesNotReserveMemoryAhead) {
  const auto header = WithTotalSize(testing::Package(0x1001), 0x800000);
  std::vector<BYTE> bytes = header;
  bytes.resize(28 + 10, 1);
  ScriptedSource source(bytes, 4096, bytes.size(), err::kWsaTimedOut);
  std::vector<BYTE> request;
  EXPECT_EQ(ReceiveRequest(source, request), 38);
  EXPECT_LT(request.capacity(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace vg::infohub
