// The item readers: every item the SDK hands over is checked against its type before the map or
// a look-up reads its value.
#include "mgmt/agent2/prodlib/item_readers.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "mgmt/agent2/log/ovagent_log.h"
#include "mgmt/agent2/prodlib/prodlib_frame.h"
#include "mgmt/agent2/sdk/item_list.h"
#include "platform/core/text.h"

namespace vg::prodlib {
namespace {

// The size a number item must have; 0 for the other types.
std::uint32_t numberSize(std::uint32_t type) {
  switch (type) {
    case agent2::kItemInt16:
    case agent2::kItemUInt16:
      return 2;
    case agent2::kItemInt32:
    case agent2::kItemUInt32:
      return 4;
    default:
      return 0;
  }
}

// True when the value can be read as its type: numbers of their exact size (one byte or more for
// type 3), texts holding their terminator within the size, group marks without a value. An item
// that fails is kept with a null value, so it reads as empty.
bool valueFits(std::uint32_t type, const void* value, std::uint32_t size) {
  if (type == agent2::kItemGroupStart || type == agent2::kItemGroupEnd) return true;
  if (value == nullptr) return false;
  // The size must match exactly, so an Int32 item handed over with size 2 fails here and
  // numberItem can later copy 4 bytes without reading past the value. numberSize gives 0 for texts
  // and byte items, which lets them go on to their own tests below.
  if (const std::uint32_t wanted = numberSize(type)) return size == wanted;
  if (type == agent2::kItemBytes) return size >= 1;
  if (type == agent2::kItemText) return std::memchr(value, 0, size) != nullptr;
  if (type == agent2::kItemWideText) {
    const auto* bytes = static_cast<const unsigned char*>(value);
    // Steps by whole 2-byte units, so zero bytes of two neighbouring characters do not pass for a
    // terminator: in 41 00 00 42 the zeros at offsets 1 and 2 belong to different units. A
    // trailing odd byte is not looked at, and size 0 fails.
    for (std::uint32_t at = 0; at + 1 < size; at += 2) {
      if (bytes[at] == 0 && bytes[at + 1] == 0) return true;
    }
    return false;
  }
  return false;
}

// ID 0 ends the list, so an item whose ID is 0 cannot be asked for; a null list wants nothing.
bool isWanted(const std::uint32_t* wanted, std::uint32_t id) {
  if (wanted == nullptr) return false;
  for (; *wanted != 0; ++wanted) {
    if (*wanted == id) return true;
  }
  return false;
}

// One pass over a message. The reading position lives in the message behind `pop`, so the
// recursive group methods simply carry on where their caller stopped. `items` is the caller's map
// and is added to, not cleared.
struct Reader {
  PopFunction pop;
  agent2::EnHandle message;
  const std::uint32_t* wanted;
  ItemMap& items;

  // The next item: false at the end of the message (or on any other pop error).
  bool next(CItem& item) {
    const void* value = nullptr;
    if (pop(message, &item.id, &item.type, &value, &item.size) != agent2::kEnOk) return false;
    item.value = valueFits(item.type, value, item.size) ? value : nullptr;
    // The size goes with the value, so a rejected item keeps its ID and type but claims no
    // storage.
    if (item.value == nullptr) item.size = 0;
    return true;
  }
  void keep(const CItem& item) {
    // The whole entry is overwritten, so a later item whose value did not fit also replaces an
    // earlier readable one, and the ID then reads as empty.
    if (isWanted(wanted, item.id)) items[item.id] = item;
  }
  // After a group's start: 0 at its end, 2 at the message's end first.
  int readGroup(std::size_t depth) {
    CItem item;
    while (next(item)) {
      if (item.type == agent2::kItemGroupEnd) return 0;
      if (item.type == agent2::kItemGroupStart) {
        // Bounds the recursion when a message opens group after group. PopGroupData starts at
        // depth 1, so the outermost group counts as the first level.
        if (depth >= agent2::kMaxGroupDepth) return 2;
        const int nested = readGroup(depth + 1);
        // A 2 from a nested group is handed up through every level without another pop.
        if (nested != 0) return nested;
        continue;
      }
      keep(item);
    }
    return 2;
  }
  // The items have to be popped to get past them. Each nested start is matched with its own end
  // here, so an inner end mark is not taken for the end of the skipped group.
  void skipGroup(std::size_t depth) {
    CItem item;
    while (next(item)) {
      if (item.type == agent2::kItemGroupEnd) return;
      if (item.type == agent2::kItemGroupStart && depth < agent2::kMaxGroupDepth) {
        skipGroup(depth + 1);
      }
    }
  }
};

const CItem* found(const ItemMap& items, std::uint32_t id, std::uint32_t type) {
  const auto at = items.find(id);
  // The null test also covers the empty entries that PopGroupData's final check adds to the map.
  if (at == items.end() || at->second.type != type || at->second.value == nullptr) return nullptr;
  return &at->second;
}

}  // namespace

PopFunction sdkPop() {
  const auto* api = sdk();
  return api != nullptr ? api->msgPop : nullptr;
}

std::string CItem::DumpText() const {
  // Room for the longest line: 31 characters of fixed text, three numbers of up to 10 digits and a
  // text cut to 1000 bytes make 1061, plus the terminator.
  char line[1200];
  const auto header = [&](const char* tail) {
    std::snprintf(line, sizeof line, "NameID(%u)  Type(%u) Size(%u) Value(%s)", id, type, size,
                  tail);
  };
  switch (type) {
    case agent2::kItemText: {
      std::string text;
      if (value != nullptr)
        text.assign(static_cast<const char*>(value),
                    ::strnlen(static_cast<const char*>(value), size));
      if (text.size() > 1000) text.resize(1000);
      header(text.c_str());
      break;
    }
    case agent2::kItemWideText: {
      std::string text;
      if (value != nullptr) {
        // The copy gives aligned 16-bit units, and c_str() adds a terminator, so the length scan
        // below ends inside the buffer. A size of 7 gives 3 units.
        std::u16string wide(size / 2, u'\0');
        std::memcpy(wide.data(), value, wide.size() * 2);
        wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
        text = platform::toUtf8(wide);
      }
      if (text.size() > 1000) text.resize(1000);
      header(text.c_str());
      break;
    }
    case agent2::kItemBytes:
      header(
          std::to_string(value != nullptr ? *static_cast<const std::uint8_t*>(value) : 0).c_str());
      break;
    case agent2::kItemInt16:
    case agent2::kItemUInt16:
    case agent2::kItemInt32:
    case agent2::kItemUInt32: {
      // A map of this one item lets numberItem handle width and sign: the bytes FF FF print as -1
      // for Int16 and as 65535 for UInt16.
      ItemMap one{{id, *this}};
      header(std::to_string(numberItem(one, id)).c_str());
      break;
    }
    case agent2::kItemGroupStart:
    case agent2::kItemGroupEnd:
      return {};
    default:
      return "No such type!!!";
  }
  return line;
}

void CItem::Dump() const {
  const std::string text = DumpText();
  // The text goes in as an argument, so a percent sign inside a message value is not read as a
  // format.
  if (!text.empty()) TraceMsgA("%s", text.c_str());
}

int Pro_PopAllData(const std::uint32_t* wanted, ItemMap& items, agent2::EnHandle message,
                   PopFunction pop) {
  if (message == 0) return -1;
  TraceMsgA("Pro_PopAllData(),begin of function.");
  if (pop == nullptr) pop = sdkPop();
  if (pop == nullptr) return -1;
  Reader reader{pop, message, wanted, items};
  CItem item;
  while (reader.next(item)) reader.keep(item);
  // 0 says that the message was read until the pop stopped; wanted IDs that did not turn up are
  // not reported, unlike in PopGroupData.
  return 0;
}

int PopGroupData(std::uint32_t groupId, const std::uint32_t* wanted, agent2::EnHandle message,
                 ItemMap& items, PopFunction pop) {
  if (pop == nullptr) pop = sdkPop();
  // Without a pop or a message nothing is read, but the check below still runs, so the result then
  // depends on what the map already held.
  if (pop != nullptr && message != 0) {
    Reader reader{pop, message, wanted, items};
    CItem item;
    while (reader.next(item)) {
      if (item.type != agent2::kItemGroupStart) {
        reader.keep(item);
      } else if (item.id == groupId) {
        (void)reader.readGroup(1);
      } else {
        // Skipping the group whole keeps a wanted ID inside it from replacing the value found
        // outside or in group `groupId`.
        reader.skipGroup(1);
      }
    }
  }
  for (const std::uint32_t* id = wanted; id != nullptr && *id != 0; ++id) {
    // The look-up adds an empty entry for a missing ID, and the first one without a value ends the
    // check. With 3, 7, 9 wanted and only 3 found, 7 gets an empty entry and 9 gets none.
    if (items[*id].value == nullptr) return 1;
  }
  return 0;
}

std::u16string wideItem(const ItemMap& items, std::uint32_t id) {
  const CItem* item = found(items, id, agent2::kItemWideText);
  if (item == nullptr) return {};
  std::u16string text(item->size / 2, u'\0');
  std::memcpy(text.data(), item->value, text.size() * 2);
  // Cuts at the first terminator: a value of size 6 holding "A", zero, "B" gives "A".
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return text;
}

std::string textItem(const ItemMap& items, std::uint32_t id) {
  const CItem* item = found(items, id, agent2::kItemText);
  if (item == nullptr) return {};
  const char* text = static_cast<const char*>(item->value);
  return std::string(text, ::strnlen(text, item->size));
}

std::int64_t numberItem(const ItemMap& items, std::uint32_t id) {
  const auto at = items.find(id);
  // Looked up directly and not through found(), because each of the number types is accepted here,
  // not one given type.
  if (at == items.end() || at->second.value == nullptr) return 0;
  const CItem& item = at->second;
  // Tested again because an item need not have come through Reader; the fixed-size copies below
  // rely on it. A text that fits passes this test and ends as 0 in the default case.
  if (!valueFits(item.type, item.value, item.size)) return 0;
  const void* v = item.value;
  switch (item.type) {
    case agent2::kItemBytes:
      return *static_cast<const std::uint8_t*>(v);
    case agent2::kItemInt16: {
      std::int16_t n;
      std::memcpy(&n, v, 2);
      return n;
    }
    case agent2::kItemUInt16: {
      std::uint16_t n;
      std::memcpy(&n, v, 2);
      return n;
    }
    case agent2::kItemInt32: {
      std::int32_t n;
      std::memcpy(&n, v, 4);
      return n;
    }
    case agent2::kItemUInt32: {
      // The 64-bit result holds the full unsigned range: FF FF FF FF gives 4294967295 here, but -1
      // as Int32.
      std::uint32_t n;
      std::memcpy(&n, v, 4);
      return n;
    }
    default:
      return 0;
  }
}

}  // namespace vg::prodlib
