// The kit's mail operation: the message it builds, and mails received by Debian's aiosmtpd and
// decoded by Python's email package.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <fstream>

#include "platform/core/error.h"
#include "platform/nvnotify/mail_message.h"
#include "platform/nvnotify/nvnotify.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/smtp_sink.h"

namespace vg::nvnotify {
namespace {

// Checks the mail operation at two levels. The TEST cases call the message helpers with literal
// texts: subject encoding, line ends, envelope addresses, refused header fields and the mapping of
// libcurl results. The KitMailTest cases fill a MailFields, turn it into a MailSendRecord, pass
// that to NVN_SendMail and compare what the SmtpSink received. The record points into the strings
// of the MailFields, so that object has to outlive the call.
TEST(MailMessage, SubjectsLineEndsAndAddresses) {
  EXPECT_EQ(encodeSubject("Virus found", "ISO-8859-1"), "Virus found");
  // A subject that is already an encoded word must come back unchanged; encoding it again would
  // show the reader the raw base64.
  EXPECT_EQ(encodeSubject("=?iso-2022-jp?B?GyRCJDMbKEo=?=", "ISO-2022-JP"),
            "=?iso-2022-jp?B?GyRCJDMbKEo=?=");
  // One byte above 0x7F puts the whole subject into base64: 43 61 66 E9 becomes "Q2Fm6Q==".
  EXPECT_EQ(encodeSubject("Caf\xe9", "ISO-8859-1"), "=?ISO-8859-1?B?Q2Fm6Q==?=");
  // ISO-2022-JP uses only 7-bit bytes, so a test for high bytes alone would miss it; here the
  // escape bytes 0x1B call for the encoding.
  EXPECT_EQ(encodeSubject("\x1b$B$3\x1b(J", "ISO-2022-JP"), "=?ISO-2022-JP?B?GyRCJDMbKEo=?=");

  // A lone LF and a lone CR each become CRLF, an existing CRLF is not doubled, and the two LFs at
  // the end stay two line ends.
  EXPECT_EQ(normaliseLineEnds("a\nb\rc\r\nd\n\n"), "a\r\nb\r\nc\r\nd\r\n\r\n");
  EXPECT_EQ(envelopeAddress("Admin <admin@example.com>"), "admin@example.com");
  EXPECT_EQ(envelopeAddress("  ops@example.com "), "ops@example.com");
}

TEST(MailMessage, HeaderFieldsWithLineBreaksAreRefused) {
  MailParts good{.sender = "a@x", .recipient = "b@x", .subject = "s", .body = "line\n.dot\n"};
  // The unchanged parts must build, so that each refusal below can come only from the one field
  // replaced.
  ASSERT_TRUE(buildMailMessage(good).ok());
  // The body is not in this list because line breaks are legal there; in a header field they would
  // start a new header such as Bcc.
  for (auto field : {&MailParts::sender, &MailParts::recipient, &MailParts::subject}) {
    for (const char* bad : {"x\r\nBcc: c@x", "x\ny", "x\rz"}) {
      MailParts parts = good;
      parts.*field = bad;
      auto built = buildMailMessage(parts);
      ASSERT_FALSE(built.ok()) << bad;
      EXPECT_EQ(built.code(), err::kInvalidParameter);
    }
  }
}

TEST(MailMessage, CurlResultsMapToOneCodeEach) {
  EXPECT_EQ(mailCodeOfCurl(CURLE_OK), err::kSuccess);
  EXPECT_EQ(mailCodeOfCurl(CURLE_COULDNT_RESOLVE_HOST), err::kWsaHostNotFound);
  EXPECT_EQ(mailCodeOfCurl(CURLE_COULDNT_CONNECT), err::kWsaConnRefused);
  EXPECT_EQ(mailCodeOfCurl(CURLE_OPERATION_TIMEDOUT), err::kTimeout);
  EXPECT_EQ(mailCodeOfCurl(CURLE_ABORTED_BY_CALLBACK), err::kCancelled);
  EXPECT_EQ(mailCodeOfCurl(CURLE_SEND_ERROR), err::kUnexpectedNetworkError);
  EXPECT_EQ(mailCodeOfCurl(CURLE_RECV_ERROR), err::kUnexpectedNetworkError);
}

// A record as the channels fill it: every text with its length and one charset.
struct MailFields {
  std::string server, sender, recipient, subject, body, attachment, charset;
  // The pointers in the result refer to this object's strings. Changing or destroying the object
  // before the send leaves them dangling.
  MailSendRecord record() const {
    MailSendRecord r{};
    // Takes the record's pointers and length by reference, so one call fills the four fields of a
    // text. An empty text gives a pointer to "" with length 0, not null.
    auto put = [&](const std::string& text, const char*& field, DWORD& length,
                   const char*& fieldCharset) {
      field = text.c_str();
      length = static_cast<DWORD>(text.size());
      fieldCharset = charset.c_str();
    };
    r.server = server.c_str();
    r.port = kDefaultSmtpPort;
    put(sender, r.sender, r.senderLength, r.senderCharset);
    put(recipient, r.recipient, r.recipientLength, r.recipientCharset);
    put(subject, r.subject, r.subjectLength, r.subjectCharset);
    put(body, r.body, r.bodyLength, r.bodyCharset);
    put(attachment, r.attachment, r.attachmentLength, r.attachmentCharset);
    r.charset = charset.c_str();
    return r;
  }
};

class KitMailTest : public ::testing::Test {
 protected:
  vg::testing::TempHostRoot m_root;
  // Declared after m_root because its directory lies below that path; members are built in this
  // order and destroyed in reverse.
  vg::testing::SmtpSink m_sink{m_root.path() / "smtp"};
};

TEST_F(KitMailTest, AMailArrivesWithItsBodyCharsetSubjectAndAttachment) {
  ASSERT_TRUE(m_sink.started());
  const auto file = m_root.path() / "r\xc3\xa9sultat.log";
  // The content holds a NUL, so its length is given explicitly. The temporary stream closes at the
  // end of the statement, which puts the bytes on disk before the mail is sent.
  std::ofstream(file, std::ios::binary) << std::string("bytes\0\xff\r\n.end", 12);
  MailFields fields{.server = m_sink.address(),
                    .sender = "Vigilor <vigilor@scan.example>",
                    .recipient = "admin@example.com",
                    .subject = "Alerte: virus trouv\xe9",
                    .body = "File: /srv/a\rb.txt\n.hidden\n..two\nlast",
                    .attachment = file.string(),
                    .charset = "ISO-8859-1"};
  const auto record = fields.record();
  std::uint64_t reply = 0;
  // Starts as "x" so that the empty text expected after the call shows that the call itself
  // cleared it.
  char errorText[kMailErrorTextSize] = "x";
  ASSERT_EQ(NVN_SendMail(&record, &reply, errorText, sizeof errorText), err::kSuccess)
      << errorText;
  // 250 is SMTP's reply for a completed action.
  EXPECT_EQ(reply, 250u);
  EXPECT_STREQ(errorText, "");
  ASSERT_TRUE(m_sink.waitForMails(1));
  const auto mails = m_sink.mails();
  // Stops the test here if the count is wrong, since mails[0] would otherwise read past the end.
  ASSERT_EQ(mails.size(), 1u);
  const auto& mail = mails[0];
  EXPECT_EQ(mail.envelopeFrom, "vigilor@scan.example");
  EXPECT_EQ(mail.envelopeTo, "admin@example.com");
  EXPECT_EQ(mail.from, "Vigilor <vigilor@scan.example>");
  // The subject went out as ISO-8859-1, where é is the byte E9; the sink gives decoded text in
  // UTF-8, hence C3 A9.
  EXPECT_EQ(mail.subject, "Alerte: virus trouv\xc3\xa9");
  EXPECT_EQ(mail.charset, "iso-8859-1");
  // Line ends made CRLF; dotted lines kept whole.
  EXPECT_EQ(mail.body, "File: /srv/a\r\nb.txt\r\n.hidden\r\n..two\r\nlast");
  EXPECT_EQ(mail.attachmentName, "r\xc3\xa9sultat.log");
  EXPECT_EQ(mail.attachment, std::string("bytes\0\xff\r\n.end", 12));
}

TEST_F(KitMailTest, RefusalsSendNothing) {
  ASSERT_TRUE(m_sink.started());
  // The attachment is left empty, so the good mail at the end goes out without one.
  MailFields fields{.server = m_sink.address(), .sender = "a@x", .recipient = "b@x",
                    .subject = "s", .body = "b", .charset = "ISO-8859-1"};
  struct Case {
    // A pointer to member lets each case spoil one field while the others keep their good values.
    std::string MailFields::*field;
    std::string value;
    DWORD code;
  };
  const Case cases[] = {
      {&MailFields::recipient, "b@x\r\nRCPT TO:<c@x>", err::kInvalidParameter},
      {&MailFields::subject, "s\nBcc: c@x", err::kInvalidParameter},
      {&MailFields::sender, "a@x\r", err::kInvalidParameter},
      {&MailFields::attachment, (m_root.path() / "absent").string(), err::kFileNotFound},
      {&MailFields::server, "127.0.0.1:" + std::to_string(vg::testing::freeTcpPort()),
       err::kWsaConnRefused},
  };
  for (const auto& c : cases) {
    MailFields changed = fields;
    changed.*(c.field) = c.value;
    const auto record = changed.record();
    // Reply, error text and its size are optional: null, null and 0 are passed throughout this
    // test.
    EXPECT_EQ(NVN_SendMail(&record, nullptr, nullptr, 0), c.code) << c.value;
  }
  EXPECT_EQ(NVN_SendMail(nullptr, nullptr, nullptr, 0), err::kInvalidParameter);
  // The next good mail is the first the sink stored.
  const auto record = fields.record();
  ASSERT_EQ(NVN_SendMail(&record, nullptr, nullptr, 0), err::kSuccess);
  ASSERT_TRUE(m_sink.waitForMails(1));
  // A count of 1 after the good mail shows that none of the refused ones was delivered before it.
  EXPECT_EQ(m_sink.count(), 1u);
}

}  // namespace
}  // namespace vg::nvnotify
