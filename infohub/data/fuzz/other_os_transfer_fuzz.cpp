// Fuzz target: the update, log-print and statistics-print requests of other-OS servers. The
// first byte picks the reader: the 64-byte update request (answered from an empty shared folder,
// so nothing is sent), the stream of 512-byte log-line packages behind a print request (the
// remaining bytes as the packages, cut where the input says), or the 5316-byte statistics
// request. Whatever the bytes, nothing is read past its buffer, a reply is a header with at most
// its answer block, and every printed text is ended within its field and free of control
// characters.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "infohub/data/data_manage.h"
#include "infohub/other_os_transfer.h"
#include "notify/notify_records.h"
#include "testing/host_root.h"

namespace {

using vg::BYTE;
using vg::DWORD;

void check(bool condition) {
  if (!condition) std::abort();
}

void checkText(const char* text, std::size_t width) {
  const std::size_t length = ::strnlen(text, width);
  check(length < width);
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    check(c == '\t' || (c >= 0x20 && c != 0x7F));
  }
}

// Serves the input as received packages: each piece's length is taken from its first byte.
class Stream final : public vg::infohub::OtherOsConnection {
 public:
  Stream(const BYTE* data, std::size_t size) : m_data(data), m_size(size) {}
  DWORD Send(const BYTE*, DWORD) override { return 0; }
  int Receive(BYTE* buffer, int size, DWORD* error) override {
    *error = 0;
    if (m_at >= m_size) return 0;
    const std::size_t wanted = m_data[m_at++] % 2 == 0 ? static_cast<std::size_t>(size) : 100;
    const std::size_t piece = std::min({wanted, m_size - m_at, static_cast<std::size_t>(size)});
    std::memcpy(buffer, m_data + m_at, piece);
    m_at += piece;
    return static_cast<int>(piece);
  }

 private:
  const BYTE* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

struct World {
  World() : dataMan(Paths(root)), installed(dataMan) {}
  static vg::infohub::DataManagePaths Paths(const vg::testing::TempHostRoot& root) {
    vg::infohub::DataManagePaths paths{root.path() / "program", root.path() / "home"};
    std::filesystem::create_directories(paths.programFolder);
    std::filesystem::create_directories(paths.homeFolder);
    return paths;
  }
  vg::testing::TempHostRoot root;
  vg::infohub::DataManage dataMan;
  vg::infohub::ScopedDataMan installed;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (size < 1) return 0;
  const BYTE mode = data[0] % 3;
  data += 1;
  size -= 1;
  if (mode == 0) {
    std::vector<BYTE> payload(data, data + std::min<std::size_t>(size, 80));
    const vg::nodelink::structCommandHeader header{
        0x87654321u, vg::infohub::kOtherOsUpdateRequest, 0, 0, 0, 0, 0};
    vg::infohub::ReplyBuffer reply;
    Stream none(nullptr, 0);
    const DWORD outcome = vg::infohub::DoOtherOsUpdate(
        header, payload.data(), static_cast<DWORD>(payload.size()), &none, &reply);
    check(outcome <= vg::infohub::kOutcomeSentAndClose);
    check(reply.length == 0 || reply.length == 28 || reply.length == 28 + 84);
    return 0;
  }
  if (mode == 1) {
    Stream stream(data, size);
    const auto lines = vg::infohub::ReceiveOtherOsLogLines(stream, 1000);
    for (const auto& line : lines) {
      check(line.size() == 484);
      const auto row = vg::infohub::OtherOsPrintRow(line);
      const auto* record = reinterpret_cast<const vg::notify::ListPrintRow*>(row.data());
      checkText(record->szColumn3, sizeof(record->szColumn3));
      checkText(record->szColumn6, sizeof(record->szColumn6));
      checkText(record->szColumn7, 256);
    }
    return 0;
  }
  std::vector<BYTE> request(vg::infohub::kOtherOsPrintStatisticsRequestSize, 0);
  std::memcpy(request.data(), data, std::min(size, request.size()));
  for (const auto& [label, value] : vg::infohub::OtherOsStatisticsLines(request.data())) {
    checkText(label.c_str(), label.size() + 1);
    checkText(value.c_str(), value.size() + 1);
    check(label.size() < 96);
  }
  return 0;
}
