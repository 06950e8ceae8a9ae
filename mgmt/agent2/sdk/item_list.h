// Messages of the agent SDK as lists of typed items, and their wire form: for each item its ID,
// type and size (32-bit little-endian words) followed by the value bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/core/expected.h"

namespace vg::agent2 {

// The largest message body and item count the reader takes from the network.
inline constexpr std::size_t kMaxMessageBytes = 16u << 20;
inline constexpr std::size_t kMaxItems = 65536;
inline constexpr std::size_t kMaxGroupDepth = 64;

struct Item {
  std::uint32_t id = 0;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> value;
};

// One message: items in push order and a read cursor. Not thread-safe: the handle table
// serialises the calls on one message.
class ItemList {
 public:
  // Appends an item after checking its type and size (fixed sizes for the numbers, a terminator
  // for texts, no value for group marks, a group end only inside a group): kEnOk or
  // kEnInvalidParameter.
  int push(std::uint32_t id, std::uint32_t type, std::span<const std::uint8_t> value);
  int pushGroup(std::uint32_t id, bool open);
  // The next item, or nullptr at the end.
  const Item* pop();
  void rewind() { m_cursor = 0; }
  // True when every opened group was closed.
  bool balanced() const { return m_openGroups == 0; }
  const std::vector<Item>& items() const { return m_items; }
  std::size_t byteSize() const { return m_bytes; }

  std::string encode() const;
  // Reads a wire form: the whole input must be whole, valid items (kInvalidData otherwise).
  static Expected<ItemList> decode(std::span<const std::uint8_t> bytes);

 private:
  std::vector<Item> m_items;
  std::size_t m_cursor = 0;
  std::size_t m_openGroups = 0;
  std::size_t m_bytes = 0;
};

// A list of messages: a 32-bit count, then each message's length and wire form.
std::string encodeMessages(const std::vector<ItemList>& messages);
Expected<std::vector<ItemList>> decodeMessages(std::span<const std::uint8_t> bytes);

// Value helpers for tests and callers building items.
std::vector<std::uint8_t> wideValue(std::u16string_view text);
std::u16string wideText(const Item& item);

}  // namespace vg::agent2
