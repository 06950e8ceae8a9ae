// Fuzz target: the scan-record converters over buffers of any size around their forms' sizes,
// the build-number text in buffers of any size, and the update library's answers about a
// component with texts it did not end. Nothing is read or written outside the buffers (the
// sanitizers watch), and the entry's texts always end within their fields.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "infohub/data/patch_info.h"
#include "infohub/data/record_converters.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// A version text as long as the library may make it, never ended by the library.
void longVersion(vg::nvupdate::NvuVersion version, char* text, vg::DWORD size) {
  std::memset(text, 'a' + static_cast<int>(version.build % 26), size);
}

// Copies the input's first bytes into a buffer (an empty input copies nothing).
void copyIn(void* out, std::size_t room, const std::uint8_t* data, std::size_t size) {
  if (size > 0) std::memcpy(out, data, std::min(size, room));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vg::infohub;
  // The fixed-size converters get exactly the size they work on.
  std::vector<vg::BYTE> item(kTimedScanNowItemBytes);
  copyIn(item.data(), item.size(), data, size);
  ConvertTimedScanNowItemToOldNT(item.data());
  ConvertTimedScanNowItemFromOldNT(item.data());
  ConvertTimedScanNowItemFromNW(item.data());
  std::vector<vg::BYTE> config(kManualScanConfigBytes);
  copyIn(config.data(), config.size(), data, size);
  ConvertManualScanConfigToOldNT(config.data());
  ConvertManualScanConfigFromOldNT(config.data());

  // The list converters take their size from the caller: any size, the input's bytes.
  const std::size_t listSize = size > 0 ? (data[0] * 16u + size) % 4096 : 0;
  std::vector<vg::BYTE> list(listSize);
  copyIn(list.data(), list.size(), data, size);
  ConvertTimedScanNowListToOldNT(list.data(), static_cast<vg::DWORD>(list.size()));
  ConvertTimedScanNowListToNW(list.data(), static_cast<vg::DWORD>(list.size()));

  std::vector<char> text(size % 24 + 1);
  copyIn(text.data(), text.size(), data, size);
  FormatBuildVersion(text.data(), static_cast<vg::DWORD>(text.size()));
  check(std::memchr(text.data(), 0, text.size()) != nullptr);

  vg::nvupdate::NvuUpdateItem answer{};
  copyIn(&answer, sizeof answer, data, size);
  std::memset(answer.path, size > 0 ? data[size - 1] | 1 : 'p', sizeof answer.path);
  for (vg::DWORD type : {1u, 2u, 3u}) {
    PatchInfo entry{};
    entry.Type = type;
    entry.ProductID = size > 4 ? data[4] * 1024u : 4;
    (void)PatchInfoFromItem(&entry, answer, longVersion);
    check(std::memchr(entry.version, 0, sizeof entry.version) != nullptr);
    check(std::memchr(entry.FullPath, 0, sizeof entry.FullPath) != nullptr);
  }
  return 0;
}
