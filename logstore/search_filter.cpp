// What a log search selects.
#include "logstore/search_filter.h"

#include "logstore/log_fields.h"

namespace vg::logstore {

// Levels 100, 200 and 300 use bits 0, 1 and 2. Another level, such as 0, matches only kAllRecords.
bool levelMatches(WORD mask, WORD level) {
  if (mask == kAllRecords) return true;
  switch (level) {
    case 100:
      return (mask & 0x1) != 0;
    case 200:
      return (mask & 0x2) != 0;
    case 300:
      return (mask & 0x4) != 0;
    default:
      return false;
  }
}

// Categories 1 to 10 use bits 0 to 9, so category 3 tests 0x4. Category 16 uses bit 15.
bool categoryMatches(WORD mask, WORD category) {
  if (mask == kAllRecords) return true;
  if (category >= 1 && category <= 10) return (mask & (1u << (category - 1))) != 0;
  if (category == 16) return (mask & 0x8000) != 0;
  return false;
}

bool eventMatches(WORD mask, WORD event) {
  if (mask == kAllRecords) return true;
  if (event < 101 || event > 106) return false;
  // Events three apart share a bit: 101 and 104 test 1, 102 and 105 test 2, 103 and 106 test 4.
  return (mask & (1u << ((event - 101) % 3))) != 0;
}

// The masks are compared whole, so a combination such as eventMask 3 falls back to kTiTag.
std::string_view tagFor(const SearchFilter& filter) {
  if (filter.categoryMask != 0x8000) return kTiTag;
  switch (filter.eventMask) {
    case 1:
      return kRealTimeTag;
    case 2:
      return kManualTag;
    case 4:
      return kScheduledTag;
    default:
      return kTiTag;
  }
}

}  // namespace vg::logstore
