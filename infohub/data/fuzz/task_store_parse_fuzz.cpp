// Fuzz target: what the task store reads from outside: server key names of its task keys and
// item records of older forms. Names parse to at most 52 bytes or are refused; widening gives
// the newer size from the older one and leaves every other record as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "common/task_store.h"
#include "infohub/data/server_names.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string name;
  vg::BYTE type = 0;
  if (vg::infohub::ParseServerKeyName(text, &name, &type)) {
    check(name.size() <= 52);
    check(text.rfind('-') != std::string_view::npos);
  } else {
    check(text.find('-') == std::string_view::npos);
  }

  const std::span<const vg::BYTE> bytes(data, size);
  const auto realTime = vg::common::WidenRealTimeItemEx(bytes);
  check(realTime.size() == (size == 1704 ? 1708u : size));
  if (size == 1704) {
    check(realTime[1636] == 1 && realTime[1637] == 0);
    check(std::equal(bytes.begin() + 1636, bytes.end(), realTime.begin() + 1640));
  }
  const auto timed = vg::common::WidenTimedScanNowItem(bytes);
  check(timed.size() == (size == 1688 ? 1692u : size));
  if (size != 1688) check(std::equal(bytes.begin(), bytes.end(), timed.begin()));
  return 0;
}
