// UTF-16 and UTF-8 conversion.
#include "platform/core/text.h"

#include "platform/core/detail/utf_codec.h"

namespace vg::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

using detail::appendUtf16;
using detail::appendUtf8;

}  // namespace

std::string toUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    // A high surrogate is joined only with a low one right after it. The pair D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and the extra ++i skips the low half.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      appendUtf8(out, kReplacement);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

std::u16string toUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (const auto cp = detail::decodeUtf8(text, i)) {
      appendUtf16(out, *cp);
    } else {
      appendUtf16(out, kReplacement);
      // The success path relies on decodeUtf8 to move i. Here one byte is skipped, so the loop
      // goes on and the next byte is tried as a new start.
      ++i;
    }
  }
  return out;
}

}  // namespace vg::platform
