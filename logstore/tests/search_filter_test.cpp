// Which records a search's masks select and which tag it walks.
#include <gtest/gtest.h>

#include "logstore/search_filter.h"

namespace vg::logstore {
namespace {

TEST(SearchFilterTest, MasksSelectTheirRecords) {
  struct Case {
    WORD level, category, event;
    WORD levelMask, categoryMask, eventMask;
    bool matches;
  } cases[] = {
      {0, 3, 1, 0xFFFF, 0xFFFF, 0xFFFF, true},   // all-records masks take anything
      {0, 3, 1, 0x0001, 0xFFFF, 0xFFFF, false},  // level 0 never matches a real mask
      {100, 3, 1, 0x0001, 0xFFFF, 0xFFFF, true},
      {300, 3, 1, 0x0003, 0xFFFF, 0xFFFF, false},
      {300, 3, 1, 0x0004, 0xFFFF, 0xFFFF, true},
      {200, 10, 1, 0xFFFF, 0x0200, 0xFFFF, true},   // category n is bit n-1
      {200, 11, 1, 0xFFFF, 0x7FFF, 0xFFFF, false},  // categories past 10 (but 16) never match
      {200, 16, 1, 0xFFFF, 0x8000, 0xFFFF, true},
      {200, 16, 105, 0xFFFF, 0x8000, 0x0002, true},
      {200, 16, 104, 0xFFFF, 0x8000, 0x0002, false},
      {200, 16, 106, 0xFFFF, 0x8000, 0x0004, true},
      {200, 16, 107, 0xFFFF, 0x8000, 0x0007, false},
  };
  for (const auto& c : cases) {
    SearchFilter filter{0, kNoUpperBound, c.levelMask, c.categoryMask, c.eventMask};
    EXPECT_EQ(recordMatches(filter, c.level, c.category, c.event), c.matches)
        << c.level << " " << c.category << " " << c.event;
  }
}

TEST(SearchFilterTest, InfectionCopyTagsOnlyForOneScanKind) {
  struct Case {
    WORD categoryMask, eventMask;
    std::string_view tag;
  } cases[] = {
      {0x8000, 1, "R_TI_TAG"}, {0x8000, 2, "M_TI_TAG"}, {0x8000, 4, "S_TI_TAG"},
      {0x8000, 3, "TI_TAG"},   {0x8001, 2, "TI_TAG"},   {0xFFFF, 1, "TI_TAG"},
  };
  for (const auto& c : cases) {
    SearchFilter filter{0, kNoUpperBound, 0xFFFF, c.categoryMask, c.eventMask};
    EXPECT_EQ(tagFor(filter), c.tag);
  }
}

}  // namespace
}  // namespace vg::logstore
