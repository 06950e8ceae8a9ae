// Fixed-size text fields: bounded copies cut at character boundaries.
#include "platform/core/text.h"

#include <algorithm>

namespace vg::platform {
namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 1 for a byte that starts none.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
  // The lead byte's high bits announce the length: 0xE2 matches 1110xxxx, so E2 82 AC counts as 3
  // if both following bytes have the form 10xxxxxx.
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
  }
  // A sequence cut off by the end of the text counts byte by byte; this check also keeps the loop
  // below inside the text.
  if (i + length > text.size()) return 1;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

template <typename Char>
bool copyBounded(std::span<Char> field, std::basic_string_view<Char> text) {
  // Must come first: size() - 1 on an empty field would wrap round to a huge limit.
  if (field.empty()) return text.empty();
  std::basic_string_view<Char> kept;
  if constexpr (sizeof(Char) == 1) {
    kept = utf8Prefix(text, field.size() - 1);
  } else {
    kept = utf16Prefix(text, field.size() - 1);
  }
  std::copy(kept.begin(), kept.end(), field.begin());
  // The kept text is at least one unit shorter than the field, so this fill always writes the
  // terminating NUL.
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(kept.size()), field.end(), Char(0));
  return kept.size() == text.size();
}

}  // namespace

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t end = 0;
  while (end < text.size()) {
    // Walks whole sequences from the start and stops before the one that would pass the limit. For
    // "a" followed by E2 82 AC and a limit of 3, end reaches 1, next would be 4, and only "a" is
    // kept.
    const std::size_t next = end + sequenceLength(text, end);
    if (next > maxBytes) break;
    end = next;
  }
  return text.substr(0, end);
}

std::u16string_view utf16Prefix(std::u16string_view text, std::size_t maxUnits) {
  if (text.size() <= maxUnits) return text;
  // The early return leaves text.size() > maxUnits, so text[end] below is a valid read.
  std::size_t end = maxUnits;
  // Keep a pair whole: drop a high surrogate whose low half would be cut off.
  if (end > 0 && text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF && text[end] >= 0xDC00 &&
      text[end] <= 0xDFFF) {
    --end;
  }
  return text.substr(0, end);
}

bool copyToField(std::span<char> field, std::string_view text) {
  return copyBounded(field, text);
}
bool copyToField(std::span<char16_t> field, std::u16string_view text) {
  return copyBounded(field, text);
}
bool copyToField(std::span<char> field, std::u16string_view text) {
  // Converting before the cut makes the limit count units of the field's own encoding. The local
  // string must stay alive while copyBounded reads the view of it.
  const std::string converted = toUtf8(text);
  return copyBounded(field, std::string_view(converted));
}
bool copyToField(std::span<char16_t> field, std::string_view text) {
  const std::u16string converted = toUtf16(text);
  return copyBounded(field, std::u16string_view(converted));
}

std::string_view fieldText(std::span<const char> field) {
  // Without a NUL, find returns the end and the whole field is the text. The view points into the
  // field, so it is valid only as long as the field is.
  const auto end = std::find(field.begin(), field.end(), '\0');
  return {field.data(), static_cast<std::size_t>(end - field.begin())};
}

std::u16string_view fieldText(std::span<const char16_t> field) {
  const auto end = std::find(field.begin(), field.end(), u'\0');
  return {field.data(), static_cast<std::size_t>(end - field.begin())};
}

}  // namespace vg::platform
