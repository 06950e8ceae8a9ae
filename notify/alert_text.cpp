// AlertText: an alert followed by "{//##//}" and its event id; multi-string settings fields.
#include "notify/alert_text.h"

#include "notify/notify_records.h"
#include "platform/core/text.h"

namespace vg::notify {

// Undoes appendAlertEventId: the digits behind the marker become the id and the text is cut back
// to the plain alert. Separately, splitMultiString turns a zero-separated settings field into
// names.
DWORD takeAlertEventId(std::u16string& text) {
  const auto marker = text.find(kAlertMarker);
  if (marker == std::u16string::npos) return 0;
  std::uint64_t id = 0;
  for (std::size_t i = marker + std::char_traits<char16_t>::length(kAlertMarker);
       i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    id = id * 10 + static_cast<std::uint64_t>(text[i] - u'0');
    // The sum is 64 bits wide, so even 4294967295 followed by one more digit is held exactly
    // before it is limited; stopping here keeps longer digit runs from overflowing.
    if (id > 0xFFFFFFFFu) {
      id = 0xFFFFFFFFu;
      break;
    }
  }
  text.resize(marker);
  return static_cast<DWORD>(id);
}

std::u16string appendAlertEventId(std::u16string_view text, DWORD eventId) {
  return platform::formatWide(u"%s%s%u", text, kAlertMarker, eventId);
}

std::vector<std::u16string> splitMultiString(std::span<const char16_t> field) {
  std::vector<std::u16string> names;
  std::size_t start = 0;
  while (start < field.size() && field[start] != u'\0') {
    std::size_t end = start;
    while (end < field.size() && field[end] != u'\0') ++end;
    names.emplace_back(field.data() + start, end - start);
    start = end + 1;
  }
  return names;
}

}  // namespace vg::notify
