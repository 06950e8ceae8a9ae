// Fuzz target: the item readers over random item lists. Each item's value is a heap block of
// exactly the size handed out, so a reader that reads past an item's size is caught; types,
// sizes and group marks are whatever the input says.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "mgmt/agent2/prodlib/item_readers.h"

namespace {

struct FuzzItem {
  std::uint32_t id, type;
  std::unique_ptr<std::uint8_t[]> value;
  std::uint32_t size;
};
std::vector<FuzzItem>* g_items = nullptr;
std::size_t g_at = 0;

int pop(vg::agent2::EnHandle, std::uint32_t* id, std::uint32_t* type, const void** value,
        std::uint32_t* size) {
  if (g_at == g_items->size()) return vg::agent2::kEnEndOfMessage;
  const FuzzItem& item = (*g_items)[g_at++];
  *id = item.id;
  *type = item.type;
  *value = item.value.get();
  *size = item.size;
  return 0;
}

constexpr std::uint32_t kTypes[] = {1, 2, 3, 4, 5, 6, 7, 9, 100, 101};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vg::prodlib;
  std::vector<FuzzItem> items;
  std::size_t at = 0;
  while (at + 3 <= size && items.size() < 512) {
    FuzzItem item;
    item.id = 1 + data[at] % 8;
    item.type = kTypes[data[at + 1] % std::size(kTypes)];
    item.size = data[at + 2] % 16;
    at += 3;
    const std::size_t take = std::min<std::size_t>(item.size, size - at);
    item.size = static_cast<std::uint32_t>(take);
    if (take > 0) {
      item.value = std::make_unique<std::uint8_t[]>(take);
      std::memcpy(item.value.get(), data + at, take);
    }
    at += take;
    items.push_back(std::move(item));
  }
  g_items = &items;
  const std::uint32_t wanted[] = {1, 2, 3, 5, 8, 0};
  for (int pass = 0; pass < 3; ++pass) {
    g_at = 0;
    ItemMap map;
    if (pass == 0) {
      (void)Pro_PopAllData(wanted, map, 1, &pop);
    } else {
      (void)PopGroupData(pass == 1 ? 2 : 3, wanted, 1, map, &pop);
    }
    for (const auto& [id, item] : map) {
      (void)item.DumpText();
      (void)wideItem(map, id);
      (void)textItem(map, id);
      (void)numberItem(map, id);
    }
  }
  return 0;
}
