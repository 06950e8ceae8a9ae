// The engine's alert settings over the alert library: record forms and conversions, masks,
// channel tests, one-off mail, the pager address book and the pattern out-of-date limits.
#include <cstring>
#include <fstream>
#include <memory>

#include "engine/engcore/eng_alerts.h"
#include "engine/engcore/tests/alert_fixture.h"
#include "platform/core/trace.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"

namespace vg::engine::testing {
namespace {

// These tests drive the engine's alert calls from both ends: settings go in through an ENG_ setter
// and are checked through the matching getter, the alert library's own getter or the registry, and
// sends are checked in the recorder. Channel tests take at most a text, so each test stores the
// channel's record before it sends. The fixture gives each test a new host root and an empty
// recorder, so defaults and call counts start from nothing. The last test works without the
// fixture: it loads the built module and looks its entry points up by name.
TEST_F(AlertTest, PagerNumbersEndAtTheFirstEmptySlotAndTheAddressBookIsAdded) {
  EngPagerConfig pager{};
  setText(pager.szPagerNumber[0], u"5551");
  setText(pager.szPagerNumber[1], u"5552");
  setText(pager.szPagerNumber[3], u"5554");  // after an empty slot: not a number of the list
  pager.wPagerPort = 3;
  setText(pager.szModemInitString, u"ATZ");
  setText(pager.szPagerString, u"call the office");
  ASSERT_TRUE(ENG_SetNotifyPagerConfig(&pager)) << lastError();

  EngPagerConfig read{};
  // The record is filled with 0xCC so that the empty third and fourth numbers can only come from
  // the getter writing them; a zeroed record would pass even if it left them alone.
  std::memset(&read, 0xCC, sizeof read);
  ASSERT_TRUE(ENG_GetNotifyPagerConfig(&read));
  EXPECT_EQ(fieldOf(read.szPagerNumber[0]), u"5551");
  EXPECT_EQ(fieldOf(read.szPagerNumber[1]), u"5552");
  EXPECT_EQ(fieldOf(read.szPagerNumber[2]), u"");
  EXPECT_EQ(fieldOf(read.szPagerNumber[3]), u"");
  EXPECT_EQ(read.wPagerPort, 3);
  EXPECT_EQ(fieldOf(read.szPagerString), u"call the office");

  // The pager test hands the library the stored record with the address book's path.
  ASSERT_TRUE(ENG_DoNotifyPager());
  // The pager double reports the first number as target and the address book path as text, so
  // these two fields show both halves of the record the engine put together.
  const auto pages = recorder().named("pager");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].target, u"5551");
  EXPECT_EQ(pages[0].text, home16() + u"/PAGER_AB.TBL");
}

TEST_F(AlertTest, TheEngineBlockRoundTripsWithoutThePagerPart) {
  auto config = std::make_unique<EngNotifyConfig>();
  config->dwChannelMask = notify::kChannelMail | notify::kChannelSnmpTrap;
  setText(config->ServerList.szServerList, u"ADMIN-PC");
  setText(config->Mail.szServer, u"mail.example");
  setText(config->Mail.szSubject, u"Alert");
  setText(config->Mail.szFrom, u"vigilor@example");
  setText(config->Mail.szTo, u"admin@example");
  setText(config->Snmp.szCommunity, u"vigil");
  setText(config->Snmp.szReceivers, u"traps.example");
  // This number is set only to show that it is not stored: the block comes back with an empty
  // first number, and pager settings have to go through ENG_SetNotifyPagerConfig.
  setText(config->Pager.szPagerNumber[0], u"999");
  ASSERT_TRUE(ENG_SetAllNotifyConfig(config.get())) << lastError();

  auto read = std::make_unique<EngNotifyConfig>();
  ASSERT_TRUE(ENG_GetAllNotifyConfig(read.get()));
  // The mask is compared with the one sent in, so both channel bits must survive the trip
  // unchanged.
  EXPECT_EQ(read->dwChannelMask, config->dwChannelMask);
  EXPECT_EQ(fieldOf(read->ServerList.szServerList), u"ADMIN-PC");
  EXPECT_EQ(fieldOf(read->Mail.szServer), u"mail.example");
  EXPECT_EQ(fieldOf(read->Snmp.szCommunity), u"vigil");
  EXPECT_EQ(fieldOf(read->Pager.szPagerNumber[0]), u"") << "pager settings change on their own";
}

// Two masks apply, one on the way in and a narrower one on the way out. Setting 0x801 stores 0x1,
// because 0x800 is cut. Setting 0xFF is stored whole but read back as 0x1F, since 0x20, 0x40 and
// 0x80 are hidden only when reading.
TEST_F(AlertTest, CategoryAndChannelMasks) {
  struct Case {
    DWORD set;
    DWORD stored;  // what the alert library holds
    DWORD read;    // what the engine hands back
  };
  const Case cases[] = {
      {0x800 | 0x1, 0x1, 0x1},  // bits above 0x400 are dropped
      {0xFF, 0xFF, 0x1F},       // the information server's kinds are not shown
      {0x7FF, 0x7FF, 0x71F},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(ENG_SetNotifyCategory(c.set));
    DWORD library = 0;
    // Reading through the library skips the engine's read mask. Without this check, bits lost when
    // storing would look the same as bits hidden when reading.
    ASSERT_TRUE(NTF_GetNotifyCategory(&library));
    EXPECT_EQ(library, c.stored) << c.set;
    DWORD read = 0;
    ASSERT_TRUE(ENG_GetNotifyCategory(&read));
    EXPECT_EQ(read, c.read) << c.set;
  }
  // Of the eight bits set, the lower six are kept: 0xFF becomes 0x3F.
  ASSERT_TRUE(ENG_SetNotifyChannel(0xFF));
  DWORD channels = 0;
  ASSERT_TRUE(NTF_GetNotifyChannel(&channels));
  EXPECT_EQ(channels, 0x3Fu);
}

// The request has no port set here, so the 25 comes from the engine. The recipient list is copied
// as 30 characters: 13 and 14 for the two addresses, a zero after each, and the literal's own zero
// as the end of the list.
TEST_F(AlertTest, OneMailGoesToTheFirstRecipientOnPort25) {
  auto request = std::make_unique<EngMailRequest>();
  setText(request->Mail.szServer, u"smtp.example");
  setText(request->Mail.szSubject, u"Report");
  setText(request->Mail.szFrom, u"vigilor@example");
  // Recipients: a list of strings; only the first is used.
  std::memcpy(request->Mail.szTo, u"first@example\0second@example\0", 30 * sizeof(char16_t));
  setText(request->szBody, u"the body");
  setText(request->szAttachmentPath, u"/srv/report.txt");
  // Both rounds send the same request with the same path; only the flag changes, so a difference
  // in the attachment can come from nothing else.
  for (const BOOL attach : {BOOL{0}, BOOL{1}}) {
    request->bAttachment = attach;
    ASSERT_TRUE(ENG_SendEMail(request.get()));
  }
  // The recorder keeps the order of the calls, so entry 0 is the mail without the flag and entry 1
  // the one with it.
  const auto mails = recorder().named("sendmail");
  ASSERT_EQ(mails.size(), 2u);
  for (const auto& mail : mails) {
    EXPECT_EQ(mail.value, 25u);
    EXPECT_EQ(mail.target, u"first@example");
    EXPECT_EQ(mail.text, u"the body");
    EXPECT_EQ(mail.texts[0], u"smtp.example");
  }
  EXPECT_EQ(mails[0].texts[3], u"") << "no attachment without the flag, whatever the path";
  EXPECT_EQ(mails[1].texts[3], u"/srv/report.txt");
}

// A channel test receives only the text, so the server or receiver seen by the double must come
// from the record stored just before.
TEST_F(AlertTest, ChannelTestsSendTheTextAsGivenWithTheStoredRecord) {
  notify::NotifySnmpConfig snmp{};
  setText(snmp.szCommunity, u"vigil");
  setText(snmp.szReceivers, u"traps.example");
  ASSERT_TRUE(ENG_SetNotifySNMP_TrapConfig(&snmp));
  notify::NotifyMailConfig mail{};
  setText(mail.szServer, u"mail.example");
  setText(mail.szSubject, u"Alert");
  setText(mail.szFrom, u"vigilor@example");
  setText(mail.szTo, u"admin@example");
  ASSERT_TRUE(ENG_SetNotifyInternetMailConfig(&mail));

  EXPECT_TRUE(ENG_DoNotifySNMP_Trap(u"test trap"));
  EXPECT_TRUE(ENG_DoNotifyInternetMail(u"test mail"));
  const auto traps = recorder().named("snmp");
  ASSERT_EQ(traps.size(), 1u);
  EXPECT_EQ(traps[0].text, u"test trap") << "no event-id marker";
  EXPECT_EQ(traps[0].target, u"traps.example");
  // The at() call throws when no mail was recorded, which fails the test instead of reading past
  // the end.
  EXPECT_EQ(recorder().named("mail").at(0).target, u"mail.example");

  // A failing channel is the test's answer; a channel the library lacks fails with 127.
  notify::NotifyPrinterConfig printer{};
  setText(printer.szUserName, u"user");
  setText(printer.szPassword, u"secret");
  setText(printer.szDeviceName, u"\\\\print\\alerts");
  // The printer record is stored first, so that the failures below come from the channel and not
  // from missing settings.
  ASSERT_TRUE(ENG_SetNotifyPrintJobsConfig(&printer));
  recorder().failOn("printer");
  EXPECT_FALSE(ENG_DoNotifyPrintJobs(u"x"));
  // A second table is built with only the printer entry empty. The engine must notice the null
  // entry and set the error itself, as no double is there to answer.
  auto calls = recordingAlertCalls();
  calls.doPrinter = nullptr;
  setAlertCalls(calls);
  EXPECT_FALSE(ENG_DoNotifyPrintJobs(u"x"));
  EXPECT_EQ(lastError(), err::kProcNotFound);
}

TEST_F(AlertTest, PagerAddressBook) {
  // The length starts at 99 so that the 0 expected below shows that the call wrote it.
  DWORD length = 99;
  ASSERT_TRUE(ENG_GetPagerABTableLength(&length)) << "a missing book is made empty";
  EXPECT_EQ(length, 0u);
  EXPECT_TRUE(std::filesystem::exists(m_home / "PAGER_AB.TBL"));

  // The book holds a zero byte in the middle, so it passes only if it is handled as bytes and not
  // as text. Its size is 13: six letters, the zero, five letters and the literal's final zero.
  const char book[] = "opaque\0bytes";
  ASSERT_TRUE(ENG_SetPagerABTable(book, sizeof book));
  ASSERT_TRUE(ENG_GetPagerABTableLength(&length));
  EXPECT_EQ(length, sizeof book);
  char read[64];
  // The buffer is filled with a known letter so that the byte just after the book, at index 13,
  // shows whether the read went past the book's end.
  std::memset(read, 'x', sizeof read);
  ASSERT_TRUE(ENG_GetPagerABTable(read, sizeof read)) << "a shorter book is read whole";
  EXPECT_EQ(std::memcmp(read, book, sizeof book), 0);
  EXPECT_EQ(read[sizeof book], 'x');
}

// The first read on a new host root finds no limit, answers 14 and also writes it, so reading
// changes the registry. The spyware limit is kept under its own value name and does not touch the
// virus one.
TEST_F(AlertTest, PatternLimitsDefaultTo14AndAreStored) {
  DWORD days = 0;
  ASSERT_TRUE(ENG_GetVirusPatternOutOfDateDays(&days));
  EXPECT_EQ(days, 14u);
  EXPECT_EQ(*engineKey().dwordValue(u"VirusPatternOOD"), 14u) << "the default is stored";
  ASSERT_TRUE(ENG_SetSPYPatternOutOfDateDays(3));
  ASSERT_TRUE(ENG_GetSPYPatternOutOfDateDays(&days));
  EXPECT_EQ(days, 3u);
  EXPECT_EQ(*engineKey().dwordValue(u"SpywarePatternOOD"), 3u);
}

TEST_F(AlertTest, SecretsOfTheAlertSettingsNeverReachTheTraces) {
  // Trace settings belong to the whole process, so they are saved here and put back once the
  // traced calls are done; otherwise later tests would write to this log.
  const auto saved = platform::traceSettings();
  // The widest mask is used so that no traced area is left out of the search for the secrets.
  platform::setTraceSettings(
      {platform::kTraceToFile, 0xFFFFFFFF, platform::kTraceLevelInfo, "alerts-trace.log"});
  notify::NotifyPrinterConfig printer{};
  setText(printer.szUserName, u"printer-user");
  setText(printer.szPassword, u"Pr1nterSecret");
  setText(printer.szDeviceName, u"\\\\print\\alerts");
  ASSERT_TRUE(ENG_SetNotifyPrintJobsConfig(&printer));
  notify::NotifySnmpConfig snmp{};
  setText(snmp.szCommunity, u"C0mmunitySecret");
  ASSERT_TRUE(ENG_SetNotifySNMP_TrapConfig(&snmp));
  // The sends matter as much as the setters here, because they work with the stored record that
  // holds the secret.
  EXPECT_TRUE(ENG_DoNotifyPrintJobs(u"print test"));
  EXPECT_TRUE(ENG_DoNotifySNMP_Trap(u"trap test"));
  platform::setTraceSettings(saved);

  std::ifstream in(platform::logDir() / "alerts-trace.log");
  const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // This check gives the next two their worth: an empty or missing log would also contain no
  // secrets.
  EXPECT_NE(trace.find("ENG_DoNotifyPrintJobs"), std::string::npos) << "the calls are traced";
  EXPECT_EQ(trace.find("Pr1nterSecret"), std::string::npos);
  EXPECT_EQ(trace.find("C0mmunitySecret"), std::string::npos);
}

}  // namespace
}  // namespace vg::engine::testing

namespace vg::engine::testing {
namespace {

// Looking the names up at run time catches an entry point that compiles but is not exported, or is
// exported under another name.
TEST(EngCoreLibrary, ExportsTheAlertAndPatternEntryPoints) {
  const char* names[] = {
      "ENG_GetNotifyMessageBoxConfig",
      "ENG_SetNotifyMessageBoxConfig",
      "ENG_GetNotifyPrintJobsConfig",
      "ENG_SetNotifyPrintJobsConfig",
      "ENG_GetNotifyInternetMailConfig",
      "ENG_SetNotifyInternetMailConfig",
      "ENG_GetNotifySNMP_TrapConfig",
      "ENG_SetNotifySNMP_TrapConfig",
      "ENG_GetNotifyPagerConfig",
      "ENG_SetNotifyPagerConfig",
      "ENG_GetAllNotifyConfig",
      "ENG_SetAllNotifyConfig",
      "ENG_GetPagerServer",
      "ENG_SetPagerServer",
      "ENG_SetNotifyMessageConfig",
      "ENG_GetNotifyMessageConfig",
      "ENG_SetNotifyCategory",
      "ENG_GetNotifyCategory",
      "ENG_SetNotifyChannel",
      "ENG_GetNotifyChannel",
      "ENG_SendEMail",
      "ENG_DoNotifyMessageBox",
      "ENG_DoNotifyInternetMail",
      "ENG_DoNotifyPrintJobs",
      "ENG_DoNotifySNMP_Trap",
      "ENG_DoNotifyPager",
      "ENG_GetPagerABTableLength",
      "ENG_GetPagerABTable",
      "ENG_SetPagerABTable",
      "ENG_SetVirusPatternOutOfDateDays",
      "ENG_SetSPYPatternOutOfDateDays",
      "ENG_GetVirusPatternOutOfDateDays",
      "ENG_GetSPYPatternOutOfDateDays",
      "ENG_GetOutbreakAlertInfo",
      "ENG_SetOutbreakAlertInfo",
      "ENG_AddOutbreakAlertItem",
      "ENG_DoOBA_NotifyMessageBox",
      "ENG_DoOBA_NotifyInternetMail",
      "ENG_DoOBA_NotifyPrintJobs",
      "ENG_DoOBA_NotifySNMP_Trap",
      "ENG_DoOBA_NotifyPager",
      "ENG_GetCurrentPatternVersionNew",
      "ENG_GetCurrentPatternVersion",
      "ENG_GetSPYPatternVersion",
      "ENG_GetLPTPatternVersion",
      "ENG_OpenDetectableVirusesList",
      "ENG_CloseDetectableVirusesList",
      "ENG_ReadFromFirstDetectableVirusInfos",
      "ENG_ReadNextDetectableVirusInfos",
      "ENG_InitializeManualScanContext",
      "ENG_ScanAFile",
      "ENG_ScanAFileEx",
      "ENG_StopScanAFile",
      "ENG_DeInitializeManualScanContext",
      "ENG_MapQorbeErrorToLibError",
      "ENG_GetExtractFileSizeLimit",
      "ENG_GetExtractFileCountLimit",
      "ENG_GetExtractFileRatioLimit",
      "ENG_GetEngineDefaultExtList",
      "ENG_SetLdxDenyWrite",
      "ENG_Test",
  };
  vg::testing::TempHostRoot root;
  // The home folder is stored before the module is loaded, so the module finds a host root already
  // set up.
  ASSERT_TRUE(logstore::testing::storeHomeFolder(root.path()));
  auto module = platform::loadModule("EngCore");
  ASSERT_TRUE(module) << module.code();
  // A missing name does not stop the loop, so one run lists all the names that cannot be found.
  for (const char* name : names) EXPECT_TRUE(platform::moduleSymbol(*module, name)) << name;
  // The library's own alert calls reach the alert library it loaded.
  using GetChannel = BOOL (*)(DWORD*);
  auto getChannel = platform::moduleSymbol(*module, "ENG_GetNotifyChannel");
  ASSERT_TRUE(getChannel);
  // The start value has bits set well above the channel bits, so a call that leaves it untouched
  // should fail the mask check below.
  DWORD channels = 0xFFFF;
  // The cast must match the real signature, since a looked-up address carries no type.
  reinterpret_cast<GetChannel> (*getChannel)(&channels);
  EXPECT_EQ(channels & ~kEngineChannelMask, 0u);
  EXPECT_TRUE(platform::freeModule(*module));
}

}  // namespace
}  // namespace vg::engine::testing
