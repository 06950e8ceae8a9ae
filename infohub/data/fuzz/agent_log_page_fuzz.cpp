// Fuzz target: the event log's page reader over any IS.dat (a file left by a crash or damaged on
// disk). Whatever the bytes, pages hold whole records of the right size, the reading ends, and a
// trim keeps whole records.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "infohub/data/agent_log.h"
#include "platform/core/error.h"
#include "testing/host_root.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vg::testing::TempHostRoot root;
  vg::infohub::AgentLogStore log(root.path() / "ISLog");
  std::filesystem::create_directories(root.path() / "ISLog");
  std::FILE* out = std::fopen(log.LogFile().c_str(), "wb");
  check(out != nullptr);
  check(size == 0 || std::fwrite(data, 1, size, out) == size);
  check(std::fclose(out) == 0);

  auto page = std::make_unique<vg::infohub::AgentLogPage>();
  vg::DWORD result = log.FindFirstLog(page.get());
  check(result == 0 || result == vg::infohub::kAgentLogBadRecordSize);
  std::size_t records = 0;
  for (int pages = 0;; ++pages) {
    check(page->dwCount <= vg::infohub::kAgentLogPageRecords);
    for (vg::DWORD i = 0; i < page->dwCount; ++i) check(page->Records[i].dwSize == 264);
    records += page->dwCount;
    check(records * 264 <= size);
    check(pages <= static_cast<int>(size / 264 / 50) + 1);
    if (result != 0) break;
    result = log.FindNextLog(page.get());
    check(result == 0 || result == vg::err::kHandleEof);
  }
  // A trim of whatever is there leaves whole records only.
  (void)log.SetLogBound(5, 10);
  const vg::DWORD cut = log.CutDownLogSize();
  if (cut == 0) check(std::filesystem::file_size(log.LogFile()) == 5 * 264);
  std::filesystem::remove(log.LogFile());
  return 0;
}
