// The item readers over the SDK's messages: groups read or skipped, later items kept, typed
// look-ups, values that don't fit their type, and the command log's forms.
#include "mgmt/agent2/prodlib/item_readers.h"

#include <cstring>

#include "mgmt/agent2/prodlib/tests/sdk_fixture.h"

namespace vg::prodlib {
namespace {

// Checks that messages are popped into an ItemMap and then read through the typed look-ups. The
// fixture tests build real SDK messages and read them with Pro_PopAllData or PopGroupData, while
// the bounds test swaps in its own pop function to supply sizes a normal push wouldn't give. The
// last test formats hand-made items without a message. Each list of wanted IDs ends with 0, so 0
// can't be an item ID here.
class ItemReadersTest : public testing::SdkFixture {
 protected:
  // 1001 (wide text), group 7 { 1005 }, 1002.
  agent2::EnHandle grouped() {
    const agent2::EnHandle message = newMessage();
    EXPECT_EQ(m_api.msgPushWString(message, 1001, u"guid"), 0);
    // The last argument opens the group with 1 and closes it with 0, so 1005 lies inside group 7
    // and 1002 after it.
    EXPECT_EQ(m_api.msgPushGroup(message, 7, 1), 0);
    EXPECT_EQ(m_api.msgPushWString(message, 1005, u"inside"), 0);
    EXPECT_EQ(m_api.msgPushGroup(message, 7, 0), 0);
    EXPECT_EQ(m_api.msgPushUInt32(message, 1002, 42), 0);
    return message;
  }
};

TEST_F(ItemReadersTest, GroupsAreReadOrSkippedAsAsked) {
  {
    const std::uint32_t wanted[] = {1005, 1002, 0};
    ItemMap items;
    EXPECT_EQ(Pro_PopAllData(wanted, items, grouped()), 0);
    EXPECT_EQ(wideItem(items, 1005), u"inside");
    EXPECT_EQ(numberItem(items, 1002), 42);
    EXPECT_FALSE(items.contains(1001));
  }
  {
    const std::uint32_t wanted[] = {1001, 1005, 0};
    ItemMap items;
    // Asking for group 8 makes group 7 a foreign one. Its 1005 is passed over, the result is 1,
    // and the wanted ID still has an entry, with a null value.
    EXPECT_EQ(PopGroupData(8, wanted, grouped(), items), 1);  // 1005 skipped with its group
    EXPECT_EQ(wideItem(items, 1001), u"guid");
    ASSERT_TRUE(items.contains(1005));
    EXPECT_EQ(items[1005].value, nullptr);
  }
  {
    const std::uint32_t wanted[] = {1001, 1005, 0};
    ItemMap items;
    EXPECT_EQ(PopGroupData(7, wanted, grouped(), items), 0);
    EXPECT_FALSE(items.contains(1002));  // after the group's end, not on the list
    const std::uint32_t withLast[] = {1005, 1002, 0};
    ItemMap more;
    // Reading goes on past the end of group 7: 1002 is taken once it is on the list.
    EXPECT_EQ(PopGroupData(7, withLast, grouped(), more), 0);
    EXPECT_EQ(numberItem(more, 1002), 42);
  }
  ItemMap none;
  const std::uint32_t wanted[] = {1, 0};
  EXPECT_EQ(Pro_PopAllData(wanted, none, 0), -1);
}

TEST_F(ItemReadersTest, TheLaterOfTwoItemsWinsAndAWrongTypeReadsEmpty) {
  const agent2::EnHandle message = newMessage();
  ASSERT_EQ(m_api.msgPushWString(message, 12, u"first"), 0);
  ASSERT_EQ(m_api.msgPushWString(message, 12, u"second"), 0);
  ASSERT_EQ(m_api.msgPushUInt16(message, 1005, 9), 0);  // a number where text is wanted
  const std::uint32_t wanted[] = {12, 1005, 0};
  ItemMap items;
  ASSERT_EQ(Pro_PopAllData(wanted, items, message), 0);
  EXPECT_EQ(wideItem(items, 12), u"second");
  EXPECT_EQ(wideItem(items, 1005), u"");
  EXPECT_EQ(textItem(items, 12), "");
  // The stored item keeps its own type, so the 9 that reads as empty text is still there for the
  // number look-up.
  EXPECT_EQ(numberItem(items, 1005), 9);
  EXPECT_EQ(numberItem(items, 4444), 0);  // missing
}

// An SDK that hands out items whose sizes don't match their values' types.
struct LyingItem {
  std::uint32_t id, type, size;
  const void* value;
};
// The pop callback has no context argument, so its script lives in globals. Set all three before a
// read, and keep the array alive until it ends.
const LyingItem* g_lies = nullptr;
std::size_t g_lieCount = 0, g_lieAt = 0;
int lyingPop(agent2::EnHandle, std::uint32_t* id, std::uint32_t* type, const void** value,
             std::uint32_t* size) {
  // This result ends the read normally: the caller still returns 0 after the last item.
  if (g_lieAt == g_lieCount) return agent2::kEnEndOfMessage;
  const LyingItem& item = g_lies[g_lieAt++];
  *id = item.id;
  *type = item.type;
  *value = item.value;
  *size = item.size;
  return 0;
}

TEST(ItemReadersBoundsTest, ValuesThatDoNotFitTheirTypeReadEmpty) {
  const std::uint8_t one = 7;
  const char16_t unterminated[2] = {u'A', u'B'};
  const char narrow[3] = {'a', 'b', 'c'};
  const std::uint32_t number = 5;
  const LyingItem lies[] = {
      {1, agent2::kItemUInt32, 1, &one},            // shorter than a 32-bit number
      {2, agent2::kItemWideText, 4, unterminated},  // no terminator within its size
      {3, agent2::kItemText, 3, narrow},            // likewise
      {4, agent2::kItemInt16, 4, &number},          // longer than its type
      {5, agent2::kItemUInt32, 4, &number},         // sound
      {6, agent2::kItemUInt16, 2, nullptr},         // no value at all
  };
  g_lies = lies;
  g_lieCount = std::size(lies);
  g_lieAt = 0;
  const std::uint32_t wanted[] = {1, 2, 3, 4, 5, 6, 0};
  ItemMap items;
  // The handle only has to be non-zero, since lyingPop ignores it and a zero handle gives -1.
  ASSERT_EQ(Pro_PopAllData(wanted, items, 1, &lyingPop), 0);
  EXPECT_EQ(numberItem(items, 1), 0);
  EXPECT_EQ(wideItem(items, 2), u"");
  EXPECT_EQ(textItem(items, 3), "");
  EXPECT_EQ(numberItem(items, 4), 0);
  EXPECT_EQ(numberItem(items, 5), 5);
  EXPECT_EQ(numberItem(items, 6), 0);
  for (std::uint32_t id = 1; id <= 6; ++id) {
    // Only item 5 has a size that matches its type, so only it keeps its value. The others must
    // hold null, so that DumpText has no bad pointer to follow.
    EXPECT_EQ(items[id].value == nullptr, id != 5) << id;
    (void)items[id].DumpText();  // never reads past the value
  }
}

TEST(ItemReadersDumpTest, EachTypeHasItsForm) {
  const std::int16_t negative = -3;
  // Above 2147483647, so a signed 32-bit conversion would print it as negative. Likewise the byte
  // 200 would become -56.
  const std::uint32_t big = 4000000000u;
  const char16_t wide[] = u"wide";
  const std::uint8_t byte = 200;
  const struct {
    // Order is ID, type, size in bytes, value. Text sizes include the terminator: "wide" takes (4
    // + 1) * 2 = 10.
    CItem item;
    const char* line;
  } cases[] = {
      {{1, 1, 4, "abc"}, "NameID(1)  Type(1) Size(4) Value(abc)"},
      {{2, 2, 10, wide}, "NameID(2)  Type(2) Size(10) Value(wide)"},
      {{3, 3, 1, &byte}, "NameID(3)  Type(3) Size(1) Value(200)"},
      {{4, 4, 2, &negative}, "NameID(4)  Type(4) Size(2) Value(-3)"},
      {{7, 7, 4, &big}, "NameID(7)  Type(7) Size(4) Value(4000000000)"},
      {{9, 9, 0, nullptr}, "No such type!!!"},
      {{3001, 100, 0, nullptr}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.item.DumpText(), c.line) << c.item.type;
}

}  // namespace
}  // namespace vg::prodlib
