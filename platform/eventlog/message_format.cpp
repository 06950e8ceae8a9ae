// Message-text formatting: inserts, printf-style insert forms and escapes.
#include "platform/eventlog/message_format.h"

#include <cstdio>
#include <optional>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/eventlog/message_catalogue.h"

namespace vg::platform {
namespace {

// Expands escapes and numbered inserts in a message text in one left-to-right pass.
// formatMessage() finds the text in a catalogue and passes it to formatMessageText(), which copies
// plain characters and, at an insert, has parseForm() read the form and formatInsert() render the
// argument. Numbers mostly go through snprintf, while texts are cut and padded here. A bad form or
// an argument of the wrong kind fails the whole call without partial output.
constexpr std::size_t kMaxWidth = 4096;  // width and precision of a form, against runaway padding

// A parsed "!form!": flags, width, precision, size and type.
struct InsertForm {
  std::string flags;
  std::size_t width = 0;
  std::optional<std::size_t> precision;
  int bits = 32;
  char type = 's';
};

bool isDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

std::optional<InsertForm> parseForm(std::u16string_view form) {
  InsertForm result;
  std::size_t i = 0;
  auto readNumber = [&](std::size_t& out) {
    out = 0;
    while (i < form.size() && isDigit(form[i])) {
      out = out * 10 + static_cast<std::size_t>(form[i++] - u'0');
      // Checked after each digit, so a long digit run can't overflow: 4096 passes, 4097 fails. No
      // digits at all give 0, so "." alone means precision 0.
      if (out > kMaxWidth) return false;
    }
    return true;
  };
  while (i < form.size() &&
         std::u16string_view(u"-+ 0#").find(form[i]) != std::u16string_view::npos) {
    result.flags += static_cast<char>(form[i++]);
  }
  if (!readNumber(result.width)) return std::nullopt;
  if (i < form.size() && form[i] == u'.') {
    ++i;
    std::size_t precision = 0;
    if (!readNumber(precision)) return std::nullopt;
    result.precision = precision;
  }
  const std::u16string_view rest = form.substr(i);
  struct Size {
    std::u16string_view prefix;
    int bits;
  };
  // The first match wins, so "ll" and "hh" have to stand before "l" and "h".
  for (const Size size : {Size{u"I64", 64}, Size{u"I32", 32}, Size{u"ll", 64}, Size{u"hh", 8},
                          Size{u"h", 16}, Size{u"l", 32}, Size{u"w", 32}}) {
    if (rest.starts_with(size.prefix)) {
      result.bits = size.bits;
      i += size.prefix.size();
      break;
    }
  }
  // Exactly one character, the type, may remain. "04hX" gives flag 0, width 4, 16 bits and type X,
  // while "5" or "dd" is refused.
  if (i + 1 != form.size()) return std::nullopt;
  const char16_t type = form[i];
  if (std::u16string_view(u"diuoxXcCsS").find(type) == std::u16string_view::npos)
    return std::nullopt;
  result.type = static_cast<char>(type);
  return result;
}

std::u16string pad(std::u16string text, const InsertForm& form) {
  if (text.size() >= form.width) return text;
  const std::u16string fill(form.width - text.size(), u' ');
  return form.flags.find('-') != std::string::npos ? text + fill : fill + text;
}

std::optional<std::u16string> formatNumber(std::uint64_t raw, const InsertForm& form) {
  const bool isSigned = form.type == 'd' || form.type == 'i';
  if (form.type == 'c' || form.type == 'C') {
    return pad(std::u16string(1, static_cast<char16_t>(raw & 0xFFFF)), form);
  }
  std::uint64_t value = raw;
  // A shift by 64 would be undefined, so 64-bit values skip the mask.
  if (form.bits < 64) value &= (std::uint64_t{1} << form.bits) - 1;
  std::string spec = "%" + form.flags;
  if (form.width) spec += std::to_string(form.width);
  if (form.precision) spec += "." + std::to_string(*form.precision);
  // The argument is passed as 64 bits whatever size the form named; that size was already applied
  // by the mask.
  spec += "ll";
  spec += form.type;
  char buffer[kMaxWidth * 2 + 64];
  int written = 0;
  if (isSigned) {
    std::int64_t signedValue = static_cast<std::int64_t>(value);
    // Extends the sign of a narrow value: 0xFF as "hhd" has bit 7 set, so all higher bits are
    // filled and it prints -1. The same value as "hhu" prints 255.
    if (form.bits < 64 && (value >> (form.bits - 1)) & 1) {
      signedValue = static_cast<std::int64_t>(value | ~((std::uint64_t{1} << form.bits) - 1));
    }
    written =
        std::snprintf(buffer, sizeof(buffer), spec.c_str(), static_cast<long long>(signedValue));
  } else {
    written =
        std::snprintf(buffer, sizeof(buffer), spec.c_str(), static_cast<unsigned long long>(value));
  }
  if (written < 0) return std::nullopt;
  // snprintf returns the length it wanted to write, so it is capped at what the buffer can hold.
  return toUtf16(std::string_view(
      buffer, std::min<std::size_t>(static_cast<std::size_t>(written), sizeof(buffer) - 1)));
}

std::optional<std::u16string> formatInsert(const MessageArgument& argument,
                                           const InsertForm& form) {
  const auto& value = argument.value();
  const bool textForm = form.type == 's' || form.type == 'S';
  if (const auto* number = std::get_if<std::uint64_t>(&value)) {
    // Numbers need a numeric form. A plain %1 defaults to "s", so giving it a number fails the
    // whole message.
    if (textForm) return std::nullopt;
    return formatNumber(*number, form);
  }
  if (!textForm) return std::nullopt;
  std::u16string text = std::holds_alternative<std::u16string_view>(value)
                            ? std::u16string(std::get<std::u16string_view>(value))
                            : toUtf16(std::get<std::string_view>(value));
  // Cut first, then padded: "5.3s" turns "abcdef" into "abc" with two spaces in front.
  if (form.precision && text.size() > *form.precision) text.resize(*form.precision);
  return pad(std::move(text), form);
}

}  // namespace

Expected<std::u16string> formatMessageText(std::u16string_view text,
                                           std::span<const MessageArgument> arguments,
                                           MessageFormatOptions options) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c != u'%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 == text.size()) {  // a lone % at the very end stays
      out += c;
      break;
    }
    const char16_t next = text[i + 1];
    // Ends the message here and drops everything after it, including the CR LF that the catalogue
    // stores behind each line.
    if (next == u'0') break;
    if (next >= u'1' && next <= u'9') {
      const std::size_t start = i;
      std::size_t number = static_cast<std::size_t>(next - u'0');
      i += 2;
      // At most two digits belong to the number, so "%123" is insert 12 followed by a literal 3.
      if (i < text.size() && isDigit(text[i]))
        number = number * 10 + static_cast<std::size_t>(text[i++] - u'0');
      std::u16string_view form = u"s";
      if (i < text.size() && text[i] == u'!') {
        const auto close = text.find(u'!', i + 1);
        if (close == std::u16string_view::npos) return fail(err::kInvalidParameter);
        form = text.substr(i + 1, close - i - 1);
        i = close + 1;
      }
      const auto parsed = parseForm(form);
      if (!parsed) return fail(err::kInvalidParameter);
      // The insert is copied as written, form included. Its form was parsed before this point, so
      // a malformed one fails even when inserts are ignored.
      if (options.ignoreInserts || number > arguments.size()) {
        out.append(text.substr(start, i - start));
        continue;
      }
      auto inserted = formatInsert(arguments[number - 1], *parsed);
      if (!inserted) return fail(err::kInvalidParameter);
      // Inserted text is not scanned again, so a % inside an argument stays as it is.
      out += *inserted;
      continue;
    }
    switch (next) {
      case u'n':
        out += u"\r\n";
        break;
      case u'r':
        out += u'\r';
        break;
      case u't':
        out += u'\t';
        break;
      default:
        // Other characters stand for themselves: "%%" gives "%", and "%%1" gives "%1" without
        // inserting anything.
        out += next;
        break;
    }
    i += 2;
  }
  return out;
}

Expected<std::u16string> formatMessage(const MessageCatalogue& catalogue, DWORD messageId,
                                       WORD languageId, std::span<const MessageArgument> arguments,
                                       MessageFormatOptions options) {
  const auto text = catalogue.find(messageId, languageId);
  if (!text) return fail(text.code());
  return formatMessageText(*text, arguments, options);
}

}  // namespace vg::platform
