// What a log search selects: a time range and level, category and event masks.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/types.h"

namespace vg::logstore {

inline constexpr std::int64_t kNoUpperBound = 0x7FFFFFFF;
inline constexpr WORD kAllRecords = 0xFFFF;

struct SearchFilter {
  std::int64_t fromTime = 0;            // <= 0: no lower bound
  std::int64_t toTime = kNoUpperBound;  // >= 0x7FFFFFFF: no upper bound
  WORD levelMask = kAllRecords;
  WORD categoryMask = kAllRecords;
  WORD eventMask = kAllRecords;

  bool hasUpperBound() const { return toTime < kNoUpperBound; }
  bool hasLowerBound() const { return fromTime > 0; }
};

// Level bits 0x1, 0x2, 0x4 for levels 100, 200, 300; other levels only match 0xFFFF.
bool levelMatches(WORD mask, WORD level);
// Bit n-1 for category n = 1..10, 0x8000 for category 16; others only match 0xFFFF.
bool categoryMatches(WORD mask, WORD category);
// Bits 0x1, 0x2, 0x4 for events 101/104, 102/105, 103/106; others only match 0xFFFF.
bool eventMatches(WORD mask, WORD event);
inline bool recordMatches(const SearchFilter& filter, WORD level, WORD category, WORD event) {
  return levelMatches(filter.levelMask, level) && categoryMatches(filter.categoryMask, category) &&
         eventMatches(filter.eventMask, event);
}

// The index tag a search walks: the infection-copy tags when the category mask is exactly
// 0x8000 and the event mask names one kind of scan, else the tag of every record.
std::string_view tagFor(const SearchFilter& filter);

}  // namespace vg::logstore
