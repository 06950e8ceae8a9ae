// The text of one mail: headers, the body in its charset, an attachment in base64.
#include "platform/nvnotify/mail_message.h"

#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::nvnotify {
namespace {

// Builds the text of one mail from its parts. buildMailMessage first refuses line breaks and NULs
// in the fields it checks, then writes the headers and either the text part alone or a multipart
// body with the attachment behind it. textPart brings the line ends into CRLF form before it
// chooses between 7bit and base64. The helpers keep no state, so the result depends on the parts
// alone, and the date and boundary must come from the caller.
bool isPrintableAscii(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool hasLineBreakOrNul(std::string_view text) {
  // The explicit length 3 matters: without it the view would end at the NUL and leave it out of
  // the search.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Base64 in lines of 76 characters, each ending in CRLF.
std::string base64Lines(std::string_view bytes) {
  const std::string encoded = platform::base64Encode(bytes);
  std::string out;
  // Room for two bytes of CRLF per line. 100 encoded characters make lines of 76 and 24, so 104
  // bytes, and 100 + 1 * 2 + 2 is 104 too.
  out.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
  for (std::size_t at = 0; at < encoded.size(); at += 76) {
    out.append(encoded, at, 76);
    out += "\r\n";
  }
  return out;
}

// ISO-2022-JP text goes as it stands (7 bit, the usual form for it); other sets in base64, so that
// no line is too long and no byte is changed on the way.
bool sendsAsSevenBit(std::string_view charset, std::string_view body) {
  if (!platform::equalsNoCase(charset, "ISO-2022-JP")) return false;
  std::size_t line = 0;
  for (const char c : body) {
    if (static_cast<unsigned char>(c) > 0x7F || c == 0) return false;
    // Counts bytes since the last line feed, so the CR of a CRLF counts as well. A terminated line
    // passes with up to 997 bytes of text; a longer one sends the body as base64.
    line = c == '\n' ? 0 : line + 1;
    if (line > 998) return false;
  }
  return true;
}

std::string textPart(const MailParts& parts) {
  const std::string charset = parts.bodyCharset.empty() ? "UTF-8" : parts.bodyCharset;
  // Done before the choice below, because the 7bit form sends these bytes unchanged and SMTP needs
  // CRLF.
  const std::string body = normaliseLineEnds(parts.body);
  std::string out = "Content-Type: text/plain; charset=\"" + charset + "\"\r\n";
  if (sendsAsSevenBit(charset, body)) {
    out += "Content-Transfer-Encoding: 7bit\r\n\r\n" + body;
    // The boundary line that may follow must begin on a line of its own.
    if (!body.ends_with("\r\n")) out += "\r\n";
  } else {
    out += "Content-Transfer-Encoding: base64\r\n\r\n" + base64Lines(body);
  }
  return out;
}

// A file name as a MIME parameter: quoted when it is plain ASCII, else in RFC 2231 form.
std::string fileNameParameter(std::string_view name, std::string_view parameter) {
  bool plain = isPrintableAscii(name);
  // A quote or backslash would need escaping inside the quoted form, so such names take the
  // encoded one.
  for (const char c : name) plain = plain && c != '"' && c != '\\';
  if (plain) return std::string(parameter) + "=\"" + std::string(name) + "\"";
  std::string out = std::string(parameter) + "*=UTF-8''";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Everything outside this set is written as a percent sign and two hex digits. The UTF-8 name
    // "é.txt" becomes "%C3%A9.txt", and a blank becomes "%20".
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= 'a' && byte <= 'z') || byte == '.' || byte == '-' || byte == '_') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

}  // namespace

std::string encodeSubject(std::string_view subject, std::string_view charset) {
  if (isPrintableAscii(subject)) return std::string(subject);
  return "=?" + std::string(charset.empty() ? "UTF-8" : charset) + "?B?" +
         platform::base64Encode(subject) + "?=";
}

std::string normaliseLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      // Skips the LF of a CRLF pair so that it counts as one break. A lone CR and a lone LF each
      // give one, so "\n\r" gives two.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

std::string envelopeAddress(std::string_view address) {
  // The last opening bracket counts, so one inside a display name does no harm: "Ops <box>" gives
  // "box".
  const auto open = address.rfind('<');
  if (open != std::string_view::npos) {
    const auto close = address.find('>', open);
    if (close != std::string_view::npos) return std::string(address.substr(open + 1, close - open - 1));
  }
  // Also reached when the bracket is never closed. Text of blanks only gives an empty address.
  const auto first = address.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = address.find_last_not_of(" \t");
  return std::string(address.substr(first, last - first + 1));
}

Expected<std::string> buildMailMessage(const MailParts& parts) {
  // A line break in one of these fields would end its header and let the rest pass as further
  // headers or body, so the mail is refused before anything is written.
  if (hasLineBreakOrNul(parts.sender) || hasLineBreakOrNul(parts.recipient) ||
      hasLineBreakOrNul(parts.subject) || hasLineBreakOrNul(parts.date) ||
      hasLineBreakOrNul(parts.attachmentName) || hasLineBreakOrNul(parts.boundary)) {
    return fail(err::kInvalidParameter);
  }
  std::string out;
  out += "Date: " + parts.date + "\r\n";
  out += "From: " + parts.sender + "\r\n";
  out += "To: " + parts.recipient + "\r\n";
  out += "Subject: " + encodeSubject(parts.subject, parts.subjectCharset) + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  // textPart starts with its own Content-Type line, so it continues the header block directly. The
  // blank line that ends the headers comes from there too.
  if (parts.attachmentName.empty() && parts.attachment.empty()) return out + textPart(parts);

  const std::string& boundary = parts.boundary;
  out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  // In a multipart mail the same text becomes the first part, its headers following the boundary
  // line.
  out += "--" + boundary + "\r\n" + textPart(parts);
  out += "--" + boundary + "\r\n";
  // The name goes out twice, as "name" here and as "filename" below, since some mail programs read
  // only the older one.
  out += "Content-Type: application/octet-stream; " +
         fileNameParameter(parts.attachmentName, "name") + "\r\n";
  out += "Content-Disposition: attachment; " +
         fileNameParameter(parts.attachmentName, "filename") + "\r\n";
  out += "Content-Transfer-Encoding: base64\r\n\r\n" + base64Lines(parts.attachment);
  // The two trailing hyphens mark the end of the last part.
  out += "--" + boundary + "--\r\n";
  return out;
}

}  // namespace vg::nvnotify
