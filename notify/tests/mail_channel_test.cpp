// The mail channel: recipients, per-event subjects, charsets and the Japanese forms, with the
// mails received by Debian's aiosmtpd and decoded by Python's email package.
#include <cstdlib>
#include <optional>

#include "notify/mail_channel.h"
#include "notify/mail_charset.h"
#include "notify/tests/notify_fixture.h"
#include "testing/run_program.h"
#include "testing/smtp_sink.h"

namespace vg::notify::testing {
namespace {

// Sets the language variables for one test and puts them back.
class ScopedLanguage {
 public:
  explicit ScopedLanguage(const char* lang) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(name);
      m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    ::setenv("LANG", lang, 1);
  }
  ~ScopedLanguage() {
    for (const auto& [name, value] : m_saved) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

class MailChannelTest : public NotifyTest {
 protected:
  NotifyMailConfig settings(std::u16string subject, std::vector<std::u16string> to) {
    NotifyMailConfig config{};
    setField(config.szServer, platform::toUtf16(m_sink.address()));
    setField(config.szSubject, subject);
    setField(config.szFrom, u"vigilor@scan.example");
    setMultiString(config.szTo, to);
    return config;
  }
  vg::testing::SmtpSink m_sink{m_root.path() / "smtp"};
};

TEST_F(MailChannelTest, OneMailPerRecipientInListOrderWithTheEventsSubject) {
  ASSERT_TRUE(m_sink.started());
  writeOptions("[MailNotification]\nsubject#5=CONFIG\nsubject#6=" + std::string(60, 'P') +
               "\nsubject#0=PLAIN\n");
  ScopedLanguage english("en_US.UTF-8");
  const auto config = settings(u"Alert", {u"a@example.com", u"b@example.com", u"c@example.com"});
  ASSERT_EQ(SetNotifyConfig(kConfigMail, &config), err::kSuccess);

  struct Case {
    std::u16string alert;
    std::string subject;
  };
  const Case cases[] = {
      {u"Scan settings changed{//##//}5", "CONFIG:Alert"},
      {u"Pattern old{//##//}6", "Alert"},  // a prefix over 31 characters is not used
      {u"No id here", "PLAIN:Alert"},
  };
  for (const auto& c : cases) EXPECT_TRUE(NTF_DoInternetMailNotify(nullptr, c.alert.c_str()));
  ASSERT_TRUE(m_sink.waitForMails(9));
  const auto mails = m_sink.mails();
  ASSERT_EQ(mails.size(), 9u);
  for (std::size_t i = 0; i < mails.size(); ++i) {
    const auto& c = cases[i / 3];
    EXPECT_EQ(mails[i].envelopeTo, std::string(1, static_cast<char>('a' + i % 3)) + "@example.com");
    EXPECT_EQ(mails[i].subject, c.subject);
    EXPECT_EQ(mails[i].body, platform::toUtf8(c.alert.substr(0, c.alert.find(u"{//##//}"))));
    EXPECT_EQ(mails[i].charset, "iso-8859-1");
  }
}

TEST_F(MailChannelTest, ATextOutsideTheCharsetAndLineBreaksInTheSubject) {
  ASSERT_TRUE(m_sink.started());
  ScopedLanguage english("C");
  // A file name with a line feed, a dot line and a character Latin-1 lacks.
  const std::u16string alert = u"Virus: EICAR\r\nFile: /srv/caf\u00e9\n.txt\nUser: \u0416";
  auto config = settings(u"Virus", {u"a@example.com"});
  EXPECT_TRUE(NTF_DoInternetMailNotify(&config, alert.c_str()));
  // A subject setting with a line break is refused by the mail operation: nothing goes out, the
  // channel still had its settings.
  auto injected = settings(u"x\r\nBcc: c@example.com", {u"a@example.com"});
  EXPECT_TRUE(NTF_DoInternetMailNotify(&injected, alert.c_str()));
  ASSERT_TRUE(m_sink.waitForMails(1));
  const auto mails = m_sink.mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].body, "Virus: EICAR\r\nFile: /srv/caf\xc3\xa9\r\n.txt\r\nUser: ?");

  // Without settings nothing is sent.
  EXPECT_FALSE(NTF_DoInternetMailNotify(nullptr, u"x"));
  EXPECT_EQ(lastError(), err::kFileNotFound);
}

TEST_F(MailChannelTest, JapaneseSystemsSendIso2022JpWithAnEncodedWordSubject) {
  ASSERT_TRUE(m_sink.started());
  ScopedLanguage japanese("ja_JP.UTF-8");
  // Half-width katakana with voiced and semi-voiced marks, kanji, and A with a voiced mark.
  const std::u16string body =
      u"\u30a6\u30a4\u30eb\u30b9\u691c\u51fa: \uff76\uff9e\uff8a\uff9f\uff73\uff9e "
      u"\uff71\uff9e\r\n\u30d5\u30a1\u30a4\u30eb: /srv/a\n.txt";
  const std::u16string subject = u"\u8b66\u544a";
  auto config = settings(subject, {u"a@example.com"});
  EXPECT_TRUE(NTF_DoInternetMailNotify(&config, (body + u"{//##//}1").c_str()));
  ASSERT_TRUE(m_sink.waitForMails(1));
  const auto mails = m_sink.mails();
  ASSERT_EQ(mails.size(), 1u);
  const auto& mail = mails[0];
  EXPECT_TRUE(mail.rawSubject.starts_with("=?iso-2022-jp?B?")) << mail.rawSubject;
  EXPECT_TRUE(mail.rawSubject.ends_with("?=")) << mail.rawSubject;
  EXPECT_EQ(mail.subject, platform::toUtf8(subject));
  EXPECT_EQ(mail.charset, "iso-2022-jp");
  EXPECT_EQ(mail.transferEncoding, "7bit");
  // Half-width kana with their marks become the full-width kana NFKC gives; A and its mark stay
  // two characters.
  const auto nfkc = vg::testing::runPython(
      "import sys, unicodedata\n"
      "text = unicodedata.normalize('NFKC', sys.argv[1]).replace('\\r\\n', '\\n')\n"
      "sys.stdout.write(text.replace('\\u30a2\\u3099', '\\u30a2\\u309b'))",
      {platform::toUtf8(body)});
  ASSERT_EQ(nfkc.exitCode, 0) << nfkc.err;
  EXPECT_EQ(mail.body, nfkc.out + "\n");  // a 7-bit body ends its last line
  EXPECT_NE(mail.body.find("\xe3\x82\xac\xe3\x83\x91\xe3\x83\xb4"), std::string::npos);  // ガパヴ
}

TEST(MailCharset, ShiftJisToJisFormsAndLimits) {
  struct Case {
    std::string sjis;
    std::size_t limit;
    std::string jis;
  };
  const Case cases[] = {
      {"abc", 64, "abc"},
      {"\x82\xa0" "a", 64, "\x1b$B\x24\x22\x1b(Ja"},      // あ then ASCII
      {"\xb6\xde", 64, "\x1b$B\x25\x2c\x1b(J"},           // ｶﾞ → ガ
      {"\xca\xdf", 64, "\x1b$B\x25\x51\x1b(J"},           // ﾊﾟ → パ
      {"\xb3\xde", 64, "\x1b$B\x25\x74\x1b(J"},           // ｳﾞ → ヴ
      {"\xb1\xde", 64, "\x1b$B\x25\x22\x21\x2b\x1b(J"},   // ｱﾞ stays two
      {"\x82\xa0\x82\xa0", 9, "\x1b$B\x24\x22\x1b(J"},   // the second does not fit
      {"\x82", 64, "\x82"},                               // a lone lead byte is copied
  };
  for (const auto& c : cases) {
    const auto jis = shiftJisToJis(c.sjis, c.limit);
    EXPECT_EQ(jis, c.jis);
    EXPECT_LE(jis.size(), c.limit);
  }
  EXPECT_EQ(encodeMailSubject("\x8c\x78\x8d\x90"), "=?iso-2022-jp?B?GyRCN1k5cBsoSg==?=");
  // Too long for the word: the bytes themselves.
  const std::string longSubject(30, '\xb1');
  EXPECT_TRUE(encodeMailSubject(longSubject).starts_with("\x1b$B"));

  EXPECT_STREQ(selectMailCharset(1028), "BIG5");
  EXPECT_STREQ(selectMailCharset(1041), "ISO-2022-JP");
  EXPECT_STREQ(selectMailCharset(1042), "ISO-2022-KR");
  EXPECT_STREQ(selectMailCharset(2052), "GB_2312-80");
  EXPECT_STREQ(selectMailCharset(1033), "ISO-8859-1");
  EXPECT_EQ(toMailCharset(u"caf\u00e9 \u0416", "ISO-8859-1", 64), "caf\xe9 ?");
  EXPECT_EQ(toMailCharset(u"caf\u00e9", "ISO-8859-1", 3), "caf");
  EXPECT_EQ(toMailCharset(u"\u4e2d\u6587", "GB_2312-80", 64), "\xd6\xd0\xce\xc4");
}

TEST_F(MailChannelTest, SendEMailSendsTheRequestAsGiven) {
  ASSERT_TRUE(m_sink.started());
  ScopedLanguage english("en_US.UTF-8");
  const auto file = m_root.path() / "scan.log";
  std::ofstream(file) << "log line\n";
  MailRequest request{};
  setField(request.szServer, u"127.0.0.1");
  request.wPort = m_sink.port();
  setField(request.szSubject, u"Task report");
  setField(request.szFrom, u"vigilor@scan.example");
  setField(request.szTo, u"ops@example.com");
  setField(request.szBody, u"Done.");
  EXPECT_TRUE(NTF_SendEMail(&request));
  setField(request.szAttachment, platform::toUtf16(file.string()));
  EXPECT_TRUE(NTF_SendEMail(&request));
  ASSERT_TRUE(m_sink.waitForMails(2));
  const auto mails = m_sink.mails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].subject, "Task report");
  EXPECT_EQ(mails[0].body, "Done.");
  EXPECT_EQ(mails[0].attachmentName, "");
  EXPECT_EQ(mails[1].attachmentName, "scan.log");
  EXPECT_EQ(mails[1].attachment, "log line\n");

  setField(request.szTo, u"");
  EXPECT_FALSE(NTF_SendEMail(&request));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
}

}  // namespace
}  // namespace vg::notify::testing
