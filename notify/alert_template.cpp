// Alert templates and the current time as alerts show it.
#include "notify/alert_template.h"

#include <ctime>

#include "platform/core/text.h"

namespace vg::notify {

// Expands alert templates within a character limit and formats the time for the date placeholder.
// Ordinary characters are copied, \n becomes a line break, and each percent sign with its letter
// is looked up through the caller's function. The result stays below size, leaving room for a
// terminator.
std::u16string expandAlertTemplate(std::u16string_view templateText, std::size_t size,
                                   const PlaceholderValues& values) {
  std::u16string out;
  if (size == 0) return out;
  const std::size_t room = size - 1;
  // A value fits while what is written and the value stay below size.
  auto fits = [&](std::size_t length) { return out.size() + length < size; };
  std::size_t i = 0;
  while (i < templateText.size() && out.size() < room) {
    const char16_t c = templateText[i];
    if (c == u'%') {
      // A lone percent sign at the end is dropped.
      if (i + 1 >= templateText.size()) break;
      const char16_t letter = static_cast<char16_t>(platform::upperCase(templateText[i + 1]));
      i += 2;
      // Values go in whole or not at all: with size 10 and 6 characters written, 3 more fit but 4
      // do not. Scanning continues, so later text can still appear.
      if (auto value = values(letter); value && fits(value->size())) out += *value;
      continue;
    }
    if (c == u'\\' && i + 1 < templateText.size() &&
        (templateText[i + 1] == u'N' || templateText[i + 1] == u'n')) {
      i += 2;
      if (fits(2)) out += u"\r\n";
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

std::u16string gmtOffsetText(long minutesWest) {
  // The sign flips: -120 gives +02, 300 gives -05, whose minus comes from the number itself.
  const long hours = minutesWest / -60;
  return platform::formatWide(u" (GMT%s%2.2d:00)", minutesWest <= 0 ? u"+" : u"",
                              static_cast<int>(hours));
}

std::u16string formatAlertDate(platform::WallTime now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[257] = {};
  const std::size_t length = std::strftime(text, sizeof(text), "%c", &local);
  // tm_gmtoff counts seconds east, so 7200 becomes -120 minutes west.
  return platform::toUtf16(std::string_view(text, length)) + gmtOffsetText(-local.tm_gmtoff / 60);
}

}  // namespace vg::notify
