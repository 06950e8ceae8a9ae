// Formatting message texts: numbered inserts with printf-style forms and the % escapes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::platform {

class MessageCatalogue;

// One insert: wide text, narrow (UTF-8) text or a number. Views must outlive the format call.
class MessageArgument {
 public:
  MessageArgument(std::u16string_view text) : m_value(text) {}
  MessageArgument(const char16_t* text) : m_value(std::u16string_view(text ? text : u"")) {}
  MessageArgument(const std::u16string& text) : m_value(std::u16string_view(text)) {}
  MessageArgument(std::string_view text) : m_value(text) {}
  MessageArgument(const char* text) : m_value(std::string_view(text ? text : "")) {}
  MessageArgument(const std::string& text) : m_value(std::string_view(text)) {}
  template <typename T>
  requires std::is_integral_v<T> MessageArgument(T number)
      : m_value(static_cast<std::uint64_t>(number)) {}

  const std::variant<std::u16string_view, std::string_view, std::uint64_t>& value() const {
    return m_value;
  }

 private:
  std::variant<std::u16string_view, std::string_view, std::uint64_t> m_value;
};

struct MessageFormatOptions {
  // Copy %1…%99 (with any !form!) through unchanged instead of replacing them.
  bool ignoreInserts = false;
};

// Formats a message text:
//   %1 … %99   insert argument n (1-based); "!form!" after it gives a printf form: flags "-+ 0#",
//              width, .precision, sizes h hh l ll I32 I64 w, types d i u o x X c C s S. Without a
//              form an insert is !s!. Numbers are 32-bit unless ll or I64 is given. An insert
//              whose argument is missing is copied through as it stands.
//   %0         ends the text here (drops the line end that follows)
//   %n         CR LF;  %r CR;  %t tab
//   %%  %.  %!  "% "   the character after the %
// kInvalidParameter for a form that is not closed or not understood, or a number form given
// text (or a text form given a number).
Expected<std::u16string> formatMessageText(std::u16string_view text,
                                           std::span<const MessageArgument> arguments,
                                           MessageFormatOptions options = {});

// Finds the message (MessageCatalogue::find: 317 unknown identifier, 1815 no text in that
// language) and formats it.
Expected<std::u16string> formatMessage(const MessageCatalogue& catalogue, DWORD messageId,
                                       WORD languageId, std::span<const MessageArgument> arguments,
                                       MessageFormatOptions options = {});

}  // namespace vg::platform
