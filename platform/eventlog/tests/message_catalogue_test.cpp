// Message catalogues: definition parsing, language choice, named catalogues and extra files.
#include "platform/eventlog/message_catalogue.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "testing/host_root.h"
#include "testing/scoped_env.h"

namespace vg::platform {
namespace {

// Parses message definitions from text, looks messages up by identifier and language, and opens
// catalogues by name or path. The definitions below serve the parsing and language tests, which
// compare through text8 so that texts and error codes can stand in one table. The tests of named
// catalogues write their own files into a temporary root and reset the shared set of opened
// catalogues before and after each run, because an opened catalogue is otherwise handed out again.
constexpr const char* kDefinitions =
    "; product messages\r\n"
    "LanguageNames=(Japanese=0x411:MSG00411\r\n"
    "               Korean=0x412:MSG00412)\r\n"
    "FacilityNames=(Engine=0x7)\r\n"
    "\r\n"
    "MessageId=0x4A\r\n"
    "Severity=Informational\r\n"
    "Facility=Engine\r\n"
    "SymbolicName=MSG_SERVICE_STARTED\r\n"
    "Language=English\r\n"
    "Service %1 started.\r\n"
    "Second line.\r\n"
    ".\r\n"
    "Language=Japanese\r\n"
    "サービス %1\r\n"
    ".\r\n"
    "MessageId=\r\n"
    "Language=English\r\n"
    "Next code, same severity and facility.%0\r\n"
    ".\r\n"
    "MessageId=0x80070033\r\n"
    "Language=Korean\r\n"
    "Korean only\r\n"
    ".\r\n"
    "MessageId=0\r\n"
    "Severity=Success\r\n"
    "Facility=0\r\n"
    "Language=English\r\n"
    "Header\r\n"
    ".\r\n";

using vg::testing::ScopedEnv;

// Folds both outcomes into one string, for example "error 317" for a failed lookup. The text is
// copied, so the result does not depend on the catalogue staying alive.
std::string text8(const Expected<std::u16string_view>& text) {
  return text ? toUtf8(*text) : "error " + std::to_string(text.code());
}

TEST(MessageCatalogueTest, ParsesIdentifiersLanguagesAndLineEnds) {
  auto catalogue = MessageCatalogue::parse(kDefinitions);
  ASSERT_TRUE(catalogue.ok());
  // Counts texts, not identifiers: 0x4007004A has two languages, and 0x4007004B, 0x80070033 and 0
  // have one each.
  EXPECT_EQ(catalogue->size(), 5u);
  // The identifier is put together from its parts: severity Informational gives 0x40000000,
  // facility 7 gives 0x00070000, and the code is 0x4A.
  EXPECT_EQ(text8(catalogue->find(0x4007004A, kLangEnglishUs)),
            "Service %1 started.\r\nSecond line.\r\n");
  // 1041 is 0x411, the number that LanguageNames gave to Japanese; 1042 below is 0x412 for Korean.
  EXPECT_EQ(text8(catalogue->find(0x4007004A, 1041)), "サービス %1\r\n");
  // An empty MessageId counts on from the one before, 0x4A to 0x4B, and keeps severity and
  // facility. The %0 is still in the text, because parsing leaves escapes to the formatting step.
  EXPECT_EQ(text8(catalogue->find(0x4007004B, kLangEnglishUs)),
            "Next code, same severity and facility.%0\r\n");
  // A number that already carries severity and facility bits is taken as it is. Adding the
  // Informational and Engine settings still in force would have made it 0xC0070033.
  EXPECT_EQ(text8(catalogue->find(0x80070033, 1042)), "Korean only\r\n");
  // Severity and Facility stay in force until they are set again, so the definitions reset both to
  // reach the plain identifier 0.
  EXPECT_EQ(text8(catalogue->find(0, kLangEnglishUs)), "Header\r\n");
}

TEST(MessageCatalogueTest, ChoosesTheLanguage) {
  // The appended message follows Severity=Success and Facility=0, so 0x50 stays 0x50.
  // LanguageNames may also come after messages have been defined.
  auto catalogue =
      MessageCatalogue::parse(std::string(kDefinitions) +
                              "MessageId=0x50\nLanguageNames=(Neutral=0x0:MSG00000)\n"
                              "Language=Neutral\nneutral\n.\nLanguage=English\nenglish\n.\n");
  ASSERT_TRUE(catalogue.ok());
  struct Case {
    const char* locale;
    DWORD id;
    WORD language;
    const char* expected;
  };
  // A language asked for by number has no fallback: 1028 gives 1815 although English exists.
  // kLangNeutral leaves the choice to the lookup, which tries a neutral text, the host's language
  // and English before it takes whatever is there. With ko_KR the first message has no Korean
  // text, so English is chosen.
  const Case cases[] = {
      {"C", 0x4007004A, 1041, "サービス %1\r\n"},
      {"C", 0x4007004A, 1028, "error 1815"},  // exists, not in that language
      {"C", 0x4007004B, 1041, "error 1815"},
      {"C", 0x4007FFFF, kLangEnglishUs, "error 317"},  // no such message
      {"C", 0x4007004A, kLangNeutral, "Service %1 started.\r\nSecond line.\r\n"},
      {"ja_JP.UTF-8", 0x4007004A, kLangNeutral, "サービス %1\r\n"},  // the host's language first
      {"ko_KR.UTF-8", 0x4007004A, kLangNeutral, "Service %1 started.\r\nSecond line.\r\n"},
      {"C", 0x80070033, kLangNeutral, "Korean only\r\n"},  // any language present, at the last
      {"ja_JP.UTF-8", 0x50, kLangNeutral, "neutral\r\n"},  // a neutral text comes first
  };
  for (const auto& c : cases) {
    // The locale is set for one pass of the loop. One catalogue, parsed once, answers differently
    // from case to case, so the locale is read at lookup and not at parsing.
    const ScopedEnv all("LC_ALL", c.locale);
    EXPECT_EQ(text8(catalogue->find(c.id, c.language)), c.expected)
        << c.locale << " " << std::hex << c.id << " " << std::dec << c.language;
  }
}

TEST(MessageCatalogueTest, RejectsBadDefinitionsWithTheLine) {
  struct Case {
    const char* source;
    const char* diagnostic;
  };
  // The line named is where the faulty entry begins: an unclosed text reports its Language line,
  // and a duplicate reports the second Language line. Limits follow from the identifier's layout:
  // two bits of severity end at 3, twelve bits of facility end at 0xFFF, and the whole must fit in
  // 32 bits.
  const Case cases[] = {
      {"Bogus=1\n", "line 1: unknown keyword bogus"},
      {"\nLanguage=English\ntext\n.\n", "line 2: Language before MessageId"},
      {"MessageId=1\nLanguage=Klingon\ntext\n.\n", "line 2: unknown language Klingon"},
      {"MessageId=1\nLanguage=English\ntext without end\n",
       "line 2: text without a closing \".\" line"},
      {"MessageId=1\nLanguage=English\na\n.\nLanguage=English\nb\n.\n",
       "line 5: message 0x00000001 defined twice"},
      {"MessageId=zz\n", "line 1: bad MessageId"},
      {"MessageId=0x100000000\n", "line 1: bad MessageId"},
      {"MessageId=1\nSeverity=4\n", "line 2: unknown severity 4"},
      {"MessageId=1\nFacility=0x1000\n", "line 2: unknown facility 0x1000"},
      {"MessageId=\n", "line 1: MessageId without a number"},
      {"LanguageNames=(English)\n", "line 1: bad entry English"},
      {"just text\n", "line 1: expected Keyword=value"},
  };
  for (const auto& c : cases) {
    std::string diagnostic;
    // Only the start of the diagnostic is compared, so it may go on with more detail. Keywords are
    // reported in lower case, while values such as Klingon keep their spelling.
    EXPECT_EQ(MessageCatalogue::parse(c.source, &diagnostic).code(), err::kInvalidData) << c.source;
    EXPECT_TRUE(diagnostic.starts_with(c.diagnostic)) << c.source << " gave " << diagnostic;
  }
}

class NamedCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override { resetMessageCatalogues(); }
  void TearDown() override { resetMessageCatalogues(); }

  // Binary mode keeps the line ends exactly as given. The stream is a temporary, so the file is
  // flushed and closed before its path is returned.
  std::filesystem::path write(const char* name, std::string_view text) {
    const auto file = m_root.path() / name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

  testing::TempHostRoot m_root;
};

TEST_F(NamedCatalogueTest, OpensTheProductCatalogueBesideTheProgramOnce) {
  auto first = openMessageCatalogue("EvtText2");
  ASSERT_TRUE(first.ok()) << first.code();
  // Case and a .DLL ending make no difference to the name, and the second open returns the very
  // same object instead of loading the catalogue again.
  auto second = openMessageCatalogue("evttext2.DLL");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(openMessageCatalogue("NoSuchCatalogue").code(), err::kModNotFound);
  EXPECT_EQ(openMessageCatalogue("").code(), err::kModNotFound);
}

TEST_F(NamedCatalogueTest, OpensFilesByPathAndMergesExtraFiles) {
  const auto base = write(
      "base.mc",
      "MessageId=1\nLanguage=English\nbase one\n.\nMessageId=2\nLanguage=English\nbase two\n.\n");
  const auto extra =
      write("extra.mc",
            "LanguageNames=(Japanese=0x411:x)\nMessageId=2\nLanguage=English\nextra two\n.\n"
            "Language=Japanese\nni\n.\n");
  const auto broken = write("broken.mc", "MessageId=1\nLanguage=English\nno end\n");
  // Opened before the merge and held across it, to show that adding a file does not change a
  // catalogue already handed out.
  auto before = openMessageCatalogue(base.string());
  ASSERT_TRUE(before.ok()) << before.code();
  ASSERT_TRUE(addMessageCatalogueFile(base.string(), extra).ok());
  auto after = openMessageCatalogue(base.string());
  ASSERT_TRUE(after.ok());
  // Message 1 is untouched by the merge, the English text of message 2 is replaced, and its
  // Japanese text is added beside it.
  EXPECT_EQ(text8((*after)->find(1, kLangEnglishUs)), "base one\r\n");
  EXPECT_EQ(text8((*after)->find(2, kLangEnglishUs)), "extra two\r\n");
  EXPECT_EQ(text8((*after)->find(2, 1041)), "ni\r\n");
  EXPECT_EQ(text8((*before)->find(2, kLangEnglishUs)), "base two\r\n");  // holders keep theirs

  // The same broken file gives different codes: kBadFormat when opened as a catalogue,
  // kInvalidData when added to one.
  EXPECT_EQ(openMessageCatalogue(broken.string()).code(), err::kBadFormat);
  EXPECT_EQ(addMessageCatalogueFile("Fresh", broken).code(), err::kInvalidData);
  EXPECT_EQ(addMessageCatalogueFile("Fresh", m_root.path() / "missing.mc").code(),
            err::kFileNotFound);
  ASSERT_TRUE(addMessageCatalogueFile("Fresh", extra).ok());  // a name not found starts empty
  EXPECT_EQ(text8((*openMessageCatalogue("Fresh"))->find(2, 1041)), "ni\r\n");
}

}  // namespace
}  // namespace vg::platform
