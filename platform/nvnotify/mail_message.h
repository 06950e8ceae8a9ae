// The text of one mail as the kit sends it: headers, MIME body and attachment.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::nvnotify {

struct MailParts {
  std::string sender;
  std::string recipient;
  std::string subject;
  std::string subjectCharset;  // empty: UTF-8
  std::string body;
  std::string bodyCharset;  // empty: UTF-8
  std::string date;         // the Date header's value
  // Attachment: file name as shown (no folder) and its bytes; no attachment when both are empty.
  std::string attachmentName;
  std::string attachment;
  std::string boundary;  // the multipart boundary, used only with an attachment
};

// The message text with CRLF line ends (without the SMTP end-of-data dot). kInvalidParameter when
// the sender, recipient or subject holds a carriage return, a line feed or a NUL.
Expected<std::string> buildMailMessage(const MailParts& parts);

// The header value of a subject: the text itself when it is printable ASCII (an encoded word
// given by the caller stays as it is), else "=?charset?B?...?=".
std::string encodeSubject(std::string_view subject, std::string_view charset);

// Body text with every CR, LF or CRLF made CRLF.
std::string normaliseLineEnds(std::string_view text);

// The envelope address of a header address: the part in angle brackets, else the whole text
// without surrounding blanks.
std::string envelopeAddress(std::string_view address);

// The code of a libcurl result (CURLcode): 11001, 10061, 1460, 1223, 8, else 59.
DWORD mailCodeOfCurl(int curlCode);

}  // namespace vg::nvnotify
