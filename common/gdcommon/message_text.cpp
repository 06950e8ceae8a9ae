// Message texts: the message formatter over the product's catalogues and plain texts, retried in
// English when the caller's language has no text.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/eventlog/message_catalogue.h"
#include "platform/eventlog/message_format.h"

using namespace vg;
using namespace vg::common;

namespace {

// Formats a message into a caller's narrow or wide buffer, from a given text or one found in a
// catalogue. formatMessage runs formatOnce, and once more in US English if the language is
// missing. The arguments arrive as bare integers, so insertKinds first reads from the text whether
// each one is text in the function's own width, text in the other width or a number.
enum class InsertKind { OwnText, OtherText, Number };

// The kind of each insert %1 … %99 of a text, from its "!form!" (text by default).
std::vector<InsertKind> insertKinds(std::u16string_view text) {
  std::vector<InsertKind> kinds;
  for (std::size_t at = 0; at + 1 < text.size(); ++at) {
    if (text[at] != u'%') continue;
    const char16_t next = text[at + 1];
    // The character after the % is skipped as well, so in "%%1" the second % does not start insert
    // 1.
    if (next < u'1' || next > u'9') {
      ++at;  // an escape such as %% or %n
      continue;
    }
    std::size_t number = next - u'0';
    // In "%12!d!" the second digit makes the number 12 and moves `end` to the "!" at index 3; the
    // closing one is at 5, and the "d" before it makes entry 11 a Number.
    std::size_t end = at + 2;
    if (end < text.size() && text[end] >= u'0' && text[end] <= u'9')
      number = number * 10 + (text[end++] - u'0');
    InsertKind kind = InsertKind::OwnText;
    if (end < text.size() && text[end] == u'!') {
      const std::size_t close = text.find(u'!', end + 1);
      if (close != std::u16string_view::npos && close > end + 1) {
        // Only the last letter of the form matters: "!08X!" is judged by its X.
        const char16_t type = text[close - 1];
        if (type == u'S')
          kind = InsertKind::OtherText;
        else if (type != u's')
          kind = InsertKind::Number;
      }
    }
    // Numbers the text skips count as OwnText; if an insert occurs twice, the last occurrence
    // decides.
    if (kinds.size() < number) kinds.resize(number, InsertKind::OwnText);
    kinds[number - 1] = kind;
    at = end - 1;
  }
  return kinds;
}

// The Windows formatter: finds the text (catalogue or given), fills the inserts from the array.
template <typename Char>
Expected<std::u16string> formatOnce(DWORD flags, const void* source, DWORD messageId,
                                    DWORD languageId, const std::uintptr_t* arguments) {
  // The result always goes into the caller's buffer, so a request to allocate one is refused.
  if ((flags & kFormatMessageAllocateBuffer) != 0) return fail(err::kInvalidParameter);
  std::u16string text;
  if ((flags & kFormatMessageFromString) != 0) {
    if (source == nullptr) return fail(err::kInvalidParameter);
    if constexpr (std::is_same_v<Char, char>) {
      text = platform::toUtf16(static_cast<const char*>(source));
    } else {
      text = static_cast<const WCHAR*>(source);
    }
  } else if ((flags & kFormatMessageFromModule) != 0 && source != nullptr) {
    // The source is a narrow catalogue name in the wide version too.
    auto catalogue = platform::openMessageCatalogue(static_cast<const char*>(source));
    if (!catalogue) return fail(catalogue.code());
    auto found = (*catalogue)->find(messageId, static_cast<WORD>(languageId));
    if (!found) return fail(found.code());
    text = *found;
  } else if ((flags & kFormatMessageFromSystem) != 0) {
    return fail(err::kMrMidNotFound);
  } else {
    return fail(err::kInvalidParameter);
  }
  platform::MessageFormatOptions options;
  options.ignoreInserts = (flags & kFormatMessageIgnoreInserts) != 0;
  std::vector<platform::MessageArgument> list;
  if (!options.ignoreInserts) {
    const auto kinds = insertKinds(text);
    // A text without inserts needs no argument array.
    if (!kinds.empty() && arguments == nullptr) return fail(err::kInvalidParameter);
    // The highest insert number sets how many elements are read: a text with only %3 still reads
    // arguments[0] to arguments[2].
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      const std::uintptr_t value = arguments[i];
      // For WCHAR, OwnText gives true == false, so a wide pointer, and OtherText gives false ==
      // false, so a narrow one; for char it is the reverse.
      const bool narrow = (kinds[i] == InsertKind::OwnText) == std::is_same_v<Char, char>;
      if (kinds[i] == InsertKind::Number) {
        list.emplace_back(static_cast<std::uint64_t>(value));
      } else if (narrow) {
        list.emplace_back(reinterpret_cast<const char*>(value));
      } else {
        list.emplace_back(reinterpret_cast<const char16_t*>(value));
      }
    }
  }
  return platform::formatMessageText(text, list, options);
}

template <typename Char>
DWORD formatMessage(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                    Char* buffer, DWORD size, const std::uintptr_t* arguments) {
  auto text = formatOnce<Char>(flags, source, messageId, languageId, arguments);
  // A language without the message: the English text.
  if (!text && text.code() == err::kResourceLangNotFound) {
    text = formatOnce<Char>(flags, source, messageId, platform::kLangEnglishUs, arguments);
  }
  if (!text) {
    setLastError(text.code());
    return 0;
  }
  std::basic_string<Char> out;
  if constexpr (std::is_same_v<Char, char>) {
    out = platform::toUtf8(*text);
  } else {
    out = std::move(*text);
  }
  // `size` counts units of Char and must leave room for the terminator; in the narrow version
  // these are UTF-8 bytes.
  if (buffer == nullptr || out.size() + 1 > size) {
    setLastError(err::kInsufficientBuffer);
    return 0;
  }
  std::copy(out.begin(), out.end(), buffer);
  buffer[out.size()] = 0;
  return static_cast<DWORD>(out.size());
}

}  // namespace

// Returns the length without the terminator. 0 means failure with the last error set, but an empty
// message also returns 0.
DWORD DUDU_FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                          WCHAR* buffer, DWORD size, const std::uintptr_t* arguments) {
  return formatMessage<WCHAR>(flags, source, messageId, languageId, buffer, size, arguments);
}

DWORD DUDU_FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                          char* buffer, DWORD size, const std::uintptr_t* arguments) {
  return formatMessage<char>(flags, source, messageId, languageId, buffer, size, arguments);
}
