// The mail channel: charset, per-event subject, Japanese forms, one mail per recipient.
#include "notify/mail_channel.h"

#include <memory>

#include "notify/alert_text.h"
#include "notify/home_files.h"
#include "notify/mail_charset.h"
#include "notify/notification.h"
#include "notify/notify_trace.h"
#include "notify/settings.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/eventlog/message_catalogue.h"
#include "platform/nvnotify/nvnotify.h"
#include "platform/os/ini.h"

namespace vg::notify {
namespace {

using nvnotify::kDefaultSmtpPort;
using nvnotify::kMailErrorTextSize;
using nvnotify::MailSendRecord;

// The cut comes after the conversion because the limit counts UTF-8 bytes and not characters: "é"
// takes two of them.
std::string utf8Cut(std::u16string_view text, std::size_t bytes) {
  return std::string(platform::utf8Prefix(platform::toUtf8(text), bytes));
}

// The size comes from the array type, so reading is bounded by the field itself; a pointer would
// not compile here.
template <std::size_t N>
std::u16string_view field(const WCHAR (&text)[N]) {
  return platform::fieldText(std::span<const char16_t>(text));
}

// The texts of one mail, kept alive while the kit reads the record.
struct MailTexts {
  std::string server, sender, recipient, subject, body, attachment;
};

// The record only points into the texts, so they must outlive it and stay unchanged until the mail
// is sent. With nullEmpty an empty text leaves its pointer and charset null and its length 0;
// without it, the record gets a pointer to an empty string.
MailSendRecord mailRecord(const MailTexts& texts, WORD port, const char* charset, bool nullEmpty) {
  MailSendRecord record{};
  auto put = [&](const std::string& text, const char*& to, DWORD& length, const char*& set) {
    if (nullEmpty && text.empty()) return;
    to = text.c_str();
    length = static_cast<DWORD>(text.size());
    set = charset;
  };
  record.server = texts.server.empty() && nullEmpty ? nullptr : texts.server.c_str();
  record.port = port;
  put(texts.sender, record.sender, record.senderLength, record.senderCharset);
  put(texts.recipient, record.recipient, record.recipientLength, record.recipientCharset);
  put(texts.subject, record.subject, record.subjectLength, record.subjectCharset);
  put(texts.body, record.body, record.bodyLength, record.bodyCharset);
  put(texts.attachment, record.attachment, record.attachmentLength, record.attachmentCharset);
  record.charset = charset;
  return record;
}

DWORD sendMail(const MailSendRecord& record) {
  std::uint64_t reply = 0;
  char errorText[kMailErrorTextSize] = {};
  const MailSendRecord copy = record;
  // Only the returned code is passed on; the reply and the error text are dropped.
  return NVN_SendMail(&copy, &reply, errorText, kMailErrorTextSize);
}

}  // namespace

// Takes the marker and the id off alertText as well, so the caller must convert the body after
// this call. For id 12 the key is "subject#12"; if its value is "Lab" and the configured subject
// is "Alert", the result is "Lab:Alert". A text without an id looks up "subject#0".
std::u16string mailNotifySubject(std::u16string& alertText, std::u16string_view configured) {
  const DWORD eventId = takeAlertEventId(alertText);
  notifyTrace(kTraceProgress, "GetMailNotifySubjectString: event ID=%d", eventId);
  const std::string key = "subject#" + std::to_string(eventId);
  const auto file = homeFile("VGNSOPT.DAT");
  std::u16string prefix;
  if (!file.empty()) {
    // A prefix longer than its limit is left out rather than cut.
    prefix = platform::toUtf16(platform::ini::readString(file, "MailNotification", key, ""));
    if (prefix.size() > kSubjectPrefixChars) prefix.clear();
  }
  notifyTrace(kTraceProgress,
              "GetMailNotifySubjectString: ID=[%d],Msg=[%S],szProfileName=[%S],szKey=[%S]",
              eventId, prefix, platform::toUtf16(file.string()), platform::toUtf16(key));
  std::u16string subject(configured);
  if (!prefix.empty()) {
    notifyTrace(kTraceProgress, "GetMailNotifySubjectString: ID=[%d],Msg=[%S]", eventId, prefix);
    const std::u16string prefixed = prefix + u":" + subject;
    // A prefixed subject over the limit is given up as a whole, and the configured subject is used
    // alone.
    if (prefixed.size() <= kMailSubjectBytes) subject = prefixed;
  }
  return subject;
}

std::string mailText(std::u16string_view text, std::string_view charset, std::size_t maxBytes) {
  // ISO-2022-JP is reached by way of Shift-JIS; other charsets are converted in one step.
  if (charset == "ISO-2022-JP") return shiftJisToJis(toShiftJis(text, maxBytes), maxBytes + 1);
  return toMailCharset(text, charset, maxBytes);
}

}  // namespace vg::notify

// Sends the alert to each recipient of the given settings, or of the stored ones when settings is
// null. Only missing settings make it return kFalse: a mail that cannot be sent is traced, and the
// result stays kTrue.
VG_EXTERN_C_EXPORT vg::BOOL NTF_DoInternetMailNotify(const vg::notify::NotifyMailConfig* settings,
                                                     const vg::WCHAR* alertText) {
  using namespace vg;
  using namespace vg::notify;
  // Declared at this level so that a stored record lives as long as settings points to it.
  std::unique_ptr<NotifyMailConfig> stored;
  auto record = givenOrStored(settings, kConfigMail, stored);
  if (!record) {
    notifyTrace(kTraceFailure, "Get mail config fail. rc=%d", record.code());
    setLastError(record.code());
    return kFalse;
  }
  settings = *record;
  const WORD language = platform::systemDefaultLanguage();
  const char* charset = selectMailCharset(language);
  const bool japanese = language == kLanguageJapanese;

  MailTexts texts;
  texts.server = utf8Cut(field(settings->szServer), kMailServerBytes);
  texts.sender = utf8Cut(field(settings->szFrom), kMailAddressBytes);
  std::u16string text = alertText == nullptr ? std::u16string() : std::u16string(alertText);
  // Has to run before the body is built below, because it cuts the event id off the text.
  const std::u16string subject = mailNotifySubject(text, field(settings->szSubject));
  if (japanese) {
    // A Japanese subject is limited in Shift-JIS and then encoded for the mail header; the body
    // goes through mailText instead.
    texts.subject = encodeMailSubject(toShiftJis(subject, kMailSubjectBytes));
    notifyTrace(kTraceProgress, "RFC2047subject: %S", platform::toUtf16(texts.subject));
  } else {
    texts.subject = toMailCharset(subject, charset, kMailSubjectBytes);
  }
  notifyTrace(kTraceProgress, "message body before convert to JIS: %S", text);
  texts.body = mailText(text, charset, kMailBodyBytes);

  using nvnotify::kDefaultSmtpPort;
  // Only the recipient changes from mail to mail. The record is built anew each time, since
  // assigning the address may move its characters and change its length. A failed mail does not
  // stop the ones after it.
  for (const auto& address : splitMultiString(settings->szTo)) {
    texts.recipient = utf8Cut(address, kMailAddressBytes);
    const nvnotify::MailSendRecord record = mailRecord(texts, kDefaultSmtpPort, charset, false);
    notifyTrace(kTraceProgress, "%S:%S from %S:%S\r\n%S", field(settings->szServer), address,
                field(settings->szFrom), subject, text);
    const DWORD code = sendMail(record);
    notifyTrace(code == err::kSuccess ? kTraceProgress : kTraceFailure, "Send mail.rc=%d", code);
  }
  setLastError(err::kSuccess);
  return kTrue;
}

// Sends one mail made up entirely from the request, without stored settings, event id or subject
// prefix. Unlike NTF_DoInternetMailNotify, it hands the outcome of the sending to the caller, both
// as the result and as the last error.
VG_EXTERN_C_EXPORT vg::BOOL NTF_SendEMail(const vg::notify::MailRequest* request) {
  using namespace vg;
  using namespace vg::notify;
  if (request == nullptr) {
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  const char* charset = selectMailCharset(platform::systemDefaultLanguage());
  MailTexts texts;
  texts.server = utf8Cut(field(request->szServer), kMailServerBytes);
  texts.subject = mailText(field(request->szSubject), charset, 32);
  texts.sender = utf8Cut(field(request->szFrom), kMailAddressBytes);
  texts.recipient = utf8Cut(field(request->szTo), kMailAddressBytes);
  texts.body = mailText(field(request->szBody), charset, 512);
  texts.attachment = utf8Cut(field(request->szAttachment), kMaxPath);
  // Here empty fields are passed as null, so a request without an attachment gives a null
  // attachment pointer. The port is the request's own, not the default one.
  const DWORD code = sendMail(mailRecord(texts, request->wPort, charset, true));
  notifyTrace(code == err::kSuccess ? kTraceProgress : kTraceFailure,
              "NTF_SendEMail: iResult = %d", code);
  setLastError(code);
  return code == err::kSuccess ? kTrue : kFalse;
}
