// The SDK's item lists: what a push accepts, and the wire form's reader.
#include <gtest/gtest.h>

#include <string>

#include "mgmt/agent2/sdk/item_list.h"
#include "mgmt/agent2/sdk/ov_agent_sdk.h"

namespace vg::agent2 {
namespace {

// Lists are filled through push and pushGroup, read back through pop, and turned into bytes and
// back through the encode and decode functions. The tests fix which values each type accepts, when
// groups count as balanced, and which damaged byte strings the reader has to refuse.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int value : values) out.push_back(static_cast<std::uint8_t>(value));
  return out;
}

struct PushCase {
  const char* name;
  std::uint32_t type;
  std::vector<std::uint8_t> value;
  int expected;
};

// Texts need their terminator inside the given size, numbers need exactly their own width, and
// group markers carry no value. Plain bytes may be empty, but an empty text is refused since it
// lacks even the terminator.
TEST(ItemListTest, PushChecksTypeAndSize) {
  const PushCase cases[] = {
      {"text with terminator", kItemText, bytes({'a', 0}), kEnOk},
      {"text without terminator", kItemText, bytes({'a'}), kEnInvalidParameter},
      {"empty text", kItemText, {}, kEnInvalidParameter},
      {"wide text", kItemWideText, bytes({'a', 0, 0, 0}), kEnOk},
      {"wide text of odd size", kItemWideText, bytes({'a', 0, 0}), kEnInvalidParameter},
      {"bytes, none", kItemBytes, {}, kEnOk},
      {"int16", kItemInt16, bytes({1, 2}), kEnOk},
      {"uint16 of 4 bytes", kItemUInt16, bytes({1, 2, 3, 4}), kEnInvalidParameter},
      {"int32", kItemInt32, bytes({1, 2, 3, 4}), kEnOk},
      {"uint32 of 2 bytes", kItemUInt32, bytes({1, 2}), kEnInvalidParameter},
      {"unknown type", 9, bytes({1}), kEnInvalidParameter},
      {"group end outside a group", kItemGroupEnd, {}, kEnInvalidParameter},
      {"group start with a value", kItemGroupStart, bytes({1}), kEnInvalidParameter},
  };
  for (const PushCase& test : cases) {
    // A new list for each case keeps one push from affecting the next; the group end has to fail
    // because no group is open.
    ItemList list;
    EXPECT_EQ(list.push(7, test.type, test.value), test.expected) << test.name;
  }
}

TEST(ItemListTest, PopsInOrderAndEnds) {
  ItemList list;
  ASSERT_EQ(list.pushGroup(5, true), kEnOk);
  ASSERT_EQ(list.push(1001, kItemWideText, wideValue(u"GUID")), kEnOk);
  // An open group doesn't stop further pushes; it only leaves the list unbalanced until the
  // matching end arrives.
  EXPECT_FALSE(list.balanced());
  ASSERT_EQ(list.pushGroup(5, false), kEnOk);
  EXPECT_TRUE(list.balanced());
  const Item* first = list.pop();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->type, kItemGroupStart);
  const Item* second = list.pop();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(wideText(*second), u"GUID");
  EXPECT_EQ(list.pop()->type, kItemGroupEnd);
  EXPECT_EQ(list.pop(), nullptr);
}

TEST(ItemListTest, WireFormRoundTripsAndRefusesDamage) {
  ItemList message;
  // The two bytes are 0x05DF with the low byte first, which is 1503.
  ASSERT_EQ(message.push(11, kItemUInt16, bytes({0xDF, 0x05})), kEnOk);
  ASSERT_EQ(message.push(2064, kItemWideText, wideValue(u"done")), kEnOk);
  // The second message is empty and still has to be counted, so decoding must give two.
  const std::string body = encodeMessages({message, ItemList()});
  const auto* data = reinterpret_cast<const std::uint8_t*>(body.data());
  auto decoded = decodeMessages({data, body.size()});
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 2u);
  EXPECT_EQ((*decoded)[0].encode(), message.encode());

  const std::string one = message.encode();
  struct Damage {
    const char* name;
    std::string bytes;
  };
  // An item is three four-byte fields, id, type and size, followed by its value. The first item
  // above takes 12 + 2 = 14 bytes, so a cut at 20 falls six bytes into the second header. The
  // strings are built with explicit lengths because they contain zero bytes.
  const Damage damaged[] = {
      {"cut inside a value", one.substr(0, one.size() - 1)},
      {"cut inside a header", one.substr(0, 20)},
      {"size past the end", std::string("\x01\0\0\0\x03\0\0\0\xff\xff\xff\x7f", 12)},
      {"unclosed group", std::string("\x05\0\0\0\x64\0\0\0\0\0\0\0", 12)},
      {"number of the wrong size", std::string("\x05\0\0\0\x07\0\0\0\x01\0\0\0\x01", 13)},
  };
  for (const Damage& test : damaged) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(test.bytes.data());
    EXPECT_FALSE(ItemList::decode({raw, test.bytes.size()})) << test.name;
  }
  // A count that promises more messages than the bytes can hold.
  const std::string lying("\xff\xff\xff\x0f", 4);
  // The count is 0x0FFFFFFF with no bytes after it, so the reader has to fail rather than rely on
  // the promised number.
  EXPECT_FALSE(decodeMessages({reinterpret_cast<const std::uint8_t*>(lying.data()), 4}));
  // Trailing bytes after the last message.
  const std::string trailing = encodeMessages({message}) + "x";
  EXPECT_FALSE(
      decodeMessages({reinterpret_cast<const std::uint8_t*>(trailing.data()), trailing.size()}));
}

}  // namespace
}  // namespace vg::agent2
