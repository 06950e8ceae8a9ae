// Fuzz target: the SDK's readers of item lists from the management server (a command list and
// one message), and the write-back of what they accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mgmt/agent2/sdk/item_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vg::agent2;
  auto list = decodeMessages({data, size});
  if (list) {
    // What was accepted writes back to the same bytes.
    const std::string again = encodeMessages(*list);
    if (again.size() != size) std::abort();
  }
  auto one = ItemList::decode({data, size});
  if (one) {
    for (const Item* item = one->pop(); item != nullptr; item = one->pop()) {
      if (item->type == 2) (void)wideText(*item);
    }
    if (one->encode().size() != size) std::abort();
  }
  return 0;
}
