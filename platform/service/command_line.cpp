// Splitting a service's program path with arguments into an argument vector.
#include "platform/service/command_line.h"

#include "platform/core/text.h"

namespace vg::platform::detail {

// Walks the line once, gathering a word in UTF-16 and storing it as UTF-8 when an unquoted blank
// or the end of the line closes it.
std::vector<std::string> splitCommandLine(std::u16string_view line) {
  std::vector<std::string> words;
  std::u16string word;
  // Tracked apart from the word's length, so that "" still yields an empty argument.
  bool inWord = false;
  bool quoted = false;
  std::size_t i = 0;
  while (i < line.size()) {
    const char16_t c = line[i];
    if ((c == u' ' || c == u'\t') && !quoted) {
      if (inWord) words.push_back(toUtf8(word));
      word.clear();
      inWord = false;
      ++i;
      continue;
    }
    inWord = true;
    if (c == u'\\') {
      std::size_t count = 0;
      while (i < line.size() && line[i] == u'\\') {
        ++count;
        ++i;
      }
      // Three backslashes give one and a literal quote; two give one and leave the quote for the
      // next pass to toggle grouping.
      if (i < line.size() && line[i] == u'"') {
        word.append(count / 2, u'\\');
        if (count % 2 == 1) {
          word += u'"';
          ++i;
        }
      } else {
        word.append(count, u'\\');
      }
      continue;
    }
    if (c == u'"') {
      // A doubled quote inside quotes is a literal quote.
      if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
        word += u'"';
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    word += c;
    ++i;
  }
  // An unclosed quote is no error: the rest of the line becomes the last word.
  if (inWord) words.push_back(toUtf8(word));
  return words;
}

}  // namespace vg::platform::detail
