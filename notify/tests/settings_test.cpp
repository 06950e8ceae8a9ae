// The alert settings: byte-exact records and values, the value rules, defaults, and whole records
// across processes.
#include <array>
#include <cstring>

#include "notify/settings.h"
#include "notify/tests/notify_fixture.h"
#include "platform/os/process.h"

namespace vg::notify::testing {
namespace {

// Stores alert settings through their setters, reads them back through the getters, and checks
// underneath what the registry key really holds. A test usually fills a fixed-size record, stores
// it and compares the result, with rawValue fetching a value's bytes straight from the key. Read
// buffers are often preset to 0xCC so that a byte the getter did not write stands out. An
// unreadable value gives an empty vector and leaves the type output as it was, so an absent value
// and a zero-length one look alike here. The last test reads while a second process rewrites the
// same record.
std::vector<BYTE> rawValue(const platform::RegistryKey& key, std::u16string_view name,
                           DWORD* type = nullptr) {
  auto value = key.value(name);
  if (!value) return {};
  if (type != nullptr) *type = value->type;
  return value->data;
}

// Leaves the pager part at zero on purpose: storing the block does not write that part and reading
// it back gives zeros, so this block can be compared whole with what was read.
std::unique_ptr<NotifyConfig> sampleBlock() {
  auto config = std::make_unique<NotifyConfig>();
  // Clears any padding and the unused tail of every array as well, which the memcmp over the whole
  // record depends on.
  std::memset(config.get(), 0, sizeof(NotifyConfig));
  config->dwChannelMask = kChannelMessageBox | kChannelSnmpTrap;
  setMultiString(config->ServerList.szServerList, {u"ADMIN-PC", u"ops"});
  setField(config->Printer.szUserName, u"printer-user");
  setField(config->Printer.szPassword, u"!CRYPT!0123456789ABCDEF");
  setField(config->Printer.szDeviceName, u"\\\\print\\alerts");
  setField(config->Mail.szServer, u"mail.example");
  setField(config->Mail.szSubject, u"Vigilor alert");
  setField(config->Mail.szFrom, u"vigilor@example");
  setMultiString(config->Mail.szTo, {u"a@example", u"b@example"});
  setField(config->Snmp.szCommunity, u"vigil");
  setMultiString(config->Snmp.szReceivers, {u"127.0.0.1:16200", u"traps.example"});
  return config;
}

// Checks the stored form first and the round trip second, so a setter and getter that share the
// same wrong format would still fail.
TEST_F(NotifyTest, TheBlockRoundTripsAndEachValueHasItsStoredForm) {
  const auto config = sampleBlock();
  ASSERT_EQ(SetAllNotifyConfig(config.get()), err::kSuccess);

  const auto key = notificationKey();
  DWORD type = 0;
  // The list is stored at the full size of its field, 4,097 characters of two bytes, however
  // little is in it: "ADMIN-PC" and "ops" with their terminators would need only 14 characters, or
  // 28 bytes.
  EXPECT_EQ(rawValue(key, u"Server", &type).size(), 8194u);
  EXPECT_EQ(type, platform::kRegMultiSz);
  // Again the whole field: 261 characters of two bytes, although the two addresses fill only 21 of
  // them.
  EXPECT_EQ(rawValue(key, u"SMTPTo", &type).size(), 522u);
  EXPECT_EQ(rawValue(key, u"SNMPURLList").size(), 8194u);
  // A single text, unlike a list, is stored at its own length plus the terminator, 28 bytes here.
  EXPECT_EQ(rawValue(key, u"SMTPSubject", &type).size(), (13u + 1) * 2);  // "Vigilor alert"
  EXPECT_EQ(type, platform::kRegSz);
  EXPECT_EQ(rawValue(key, u"ChannelMask", &type).size(), 4u);
  EXPECT_EQ(type, platform::kRegDword);
  EXPECT_TRUE(rawValue(key, u"PagerNumber").empty()) << "the pager part is not written";

  auto read = std::make_unique<NotifyConfig>();
  // Any byte the getter fails to set keeps 0xCC and breaks the comparison below, so this also
  // proves that the unused tails and the pager part are cleared.
  std::memset(read.get(), 0xCC, sizeof(NotifyConfig));
  EXPECT_EQ(GetAllNotifyConfig(read.get()), err::kSuccess);
  // Byte for byte, the pager part (never stored) zeroed.
  EXPECT_EQ(std::memcmp(read.get(), config.get(), sizeof(NotifyConfig)), 0);
}

TEST_F(NotifyTest, StoringTheBlockLeavesThePagerSettingsAlone) {
  NotifyPagerConfig pager{};
  setField(pager.szPagerNumber[0], u"5551234");
  pager.wPagerPort = 2;
  setField(pager.szPagerString, u"911");
  ASSERT_EQ(NTF_SetPagerNotifyConfig(&pager), err::kSuccess);

  auto config = sampleBlock();
  // Differs from the number stored above, so the final read would show 0000000 if storing the
  // block touched the pager values.
  setField(config->Pager.szPagerNumber[0], u"0000000");
  ASSERT_EQ(SetAllNotifyConfig(config.get()), err::kSuccess);

  NotifyPagerConfig read{};
  ASSERT_EQ(NTF_GetPagerNotifyConfig(&read), err::kSuccess);
  EXPECT_EQ(std::u16string(read.szPagerNumber[0]), u"5551234");
  EXPECT_EQ(read.wPagerPort, 2);
}

TEST_F(NotifyTest, AFreshKeyGivesZerosExceptThePartsThatExist) {
  NotifySnmpConfig snmp{};
  setField(snmp.szCommunity, u"vigil");
  setMultiString(snmp.szReceivers, {u"127.0.0.1"});
  // Only the SNMP part gets stored; the mask, servers, printer and mail parts have no values in
  // the key.
  ASSERT_EQ(SetNotifyConfig(kConfigSnmp, &snmp), err::kSuccess);

  auto read = std::make_unique<NotifyConfig>();
  std::memset(read.get(), 0xCC, sizeof(NotifyConfig));
  // Reading the whole block treats missing parts as zeros and still reports success.
  EXPECT_EQ(GetAllNotifyConfig(read.get()), err::kSuccess);
  auto expected = std::make_unique<NotifyConfig>();
  std::memset(expected.get(), 0, sizeof(NotifyConfig));
  expected->Snmp = snmp;
  EXPECT_EQ(std::memcmp(read.get(), expected.get(), sizeof(NotifyConfig)), 0);
  // Asked for by itself, the same missing mask is an error, so only the single-part getter tells
  // "not set" from zero.
  EXPECT_EQ(GetNotifyConfig(kConfigChannelMask, &read->dwChannelMask), kErrorBadSetting);
}

TEST_F(NotifyTest, MultiStringsMustEndInAZeroCharacter) {
  const auto key = notificationKey();
  // Exactly the size of the field: 8,194 bytes, with the last two forming the final character.
  std::vector<BYTE> full(8194, 'a');
  full[8192] = full[8193] = 0;
  ASSERT_TRUE(
      key.setValue(u"Server", platform::kRegMultiSz, full.data(), static_cast<DWORD>(full.size()))
          .ok());
  auto servers = std::make_unique<NotifyServerList>();
  EXPECT_EQ(GetNotifyConfig(kConfigServerList, servers.get()), err::kSuccess);

  // One byte of the last character is still zero and the other is not. The check has to look at
  // the whole character, since testing a single byte could accept this value.
  full[8193] = 'a';
  ASSERT_TRUE(
      key.setValue(u"Server", platform::kRegMultiSz, full.data(), static_cast<DWORD>(full.size()))
          .ok());
  EXPECT_EQ(GetNotifyConfig(kConfigServerList, servers.get()), kErrorBadSetting);
  // Now 8,196 bytes, one character more than the field holds. The value ends in a zero character
  // again, so what is refused here is its size, with a different code from the missing terminator.
  full.push_back(0);
  full.push_back(0);
  ASSERT_TRUE(
      key.setValue(u"Server", platform::kRegMultiSz, full.data(), static_cast<DWORD>(full.size()))
          .ok());
  EXPECT_EQ(GetNotifyConfig(kConfigServerList, servers.get()), err::kMoreData);

  // Written without its final zero: refused, and what was stored stays readable.
  setMultiString(servers->szServerList, {u"ADMIN-PC"});
  ASSERT_EQ(SetNotifyConfig(kConfigServerList, servers.get()), err::kSuccess);
  // Fills the array to its very last element, leaving no zero anywhere in it.
  std::fill(std::begin(servers->szServerList), std::end(servers->szServerList), u'x');
  EXPECT_EQ(SetNotifyConfig(kConfigServerList, servers.get()), kErrorBadSetting);
  // The buffer still holds the x characters, so the name compared next can only have come from the
  // key.
  EXPECT_EQ(GetNotifyConfig(kConfigServerList, servers.get()), err::kSuccess);
  EXPECT_EQ(std::u16string(servers->szServerList), u"ADMIN-PC");
}

// What could not be read back into its field is refused when it is set (87), by every setter, and
// the record stored before stays readable.
TEST_F(NotifyTest, ATextThatFillsItsFieldIsRefusedAndTheStoredRecordStaysReadable) {
  const auto config = sampleBlock();
  ASSERT_EQ(SetAllNotifyConfig(config.get()), err::kSuccess);
  // A mail server name of 48 characters is the longest that fits with its terminator.
  auto mail = config->Mail;
  // The field has 49 characters, indexes 0 to 48; clearing the last one leaves 48 letters and a
  // terminator.
  std::fill(std::begin(mail.szServer), std::end(mail.szServer), u'm');
  mail.szServer[48] = 0;
  ASSERT_EQ(SetNotifyConfig(kConfigMail, &mail), err::kSuccess);
  NotifyMailConfig read{};
  ASSERT_EQ(GetNotifyConfig(kConfigMail, &read), err::kSuccess);
  EXPECT_EQ(std::u16string(read.szServer), std::u16string(48, u'm'));

  // Replaces the only terminator, so the name now runs to the end of its field.
  mail.szServer[48] = u'm';
  auto block = sampleBlock();
  // The same bad name inside a whole block must make the whole block fail, not just its mail part.
  block->Mail = mail;
  auto printer = config->Printer;
  std::fill(std::begin(printer.szDeviceName), std::end(printer.szDeviceName), u'p');
  EXPECT_EQ(SetNotifyConfig(kConfigMail, &mail), err::kInvalidParameter);
  EXPECT_EQ(SetAllNotifyConfig(block.get()), err::kInvalidParameter);
  EXPECT_EQ(SetNotifyConfig(kConfigPrinter, &printer), err::kInvalidParameter);
  // Wipes the earlier good result, so the checks below cannot pass on leftovers.
  std::memset(&read, 0xCC, sizeof read);
  ASSERT_EQ(GetNotifyConfig(kConfigMail, &read), err::kSuccess);
  EXPECT_EQ(std::u16string(read.szServer), std::u16string(48, u'm'));
  NotifyPrinterConfig readPrinter{};
  ASSERT_EQ(GetNotifyConfig(kConfigPrinter, &readPrinter), err::kSuccess);
  EXPECT_EQ(std::memcmp(&readPrinter, &config->Printer, sizeof readPrinter), 0);

  // Templates are read into 1,024 bytes: 511 characters and the terminator.
  const std::u16string longest(511, u't');
  EXPECT_TRUE(NTF_SetNotifyMessageConfig(VirusInfectionMessage, longest.c_str()));
  // With its terminator this makes 513 characters, or 1,026 bytes, two more than the reader's
  // buffer.
  const std::u16string tooLong(512, u't');
  EXPECT_FALSE(NTF_SetNotifyMessageConfig(VirusInfectionMessage, tooLong.c_str()));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_EQ(readTemplate(VirusInfectionMessage).value(), longest);
}

// Storing an empty text deletes its value instead of keeping an empty one, and the getter then
// treats the missing value as a failure.
TEST_F(NotifyTest, AnEmptySubjectRemovesItsValueAndEndsTheMailRead) {
  auto config = sampleBlock();
  setField(config->Mail.szSubject, u"");
  ASSERT_EQ(SetNotifyConfig(kConfigMail, &config->Mail), err::kSuccess);
  EXPECT_FALSE(notificationKey().value(u"SMTPSubject").ok());

  NotifyMailConfig read;
  std::memset(&read, 0xCC, sizeof(read));
  // The server is read before the subject, so it is already filled in when the missing subject
  // ends the read. A caller can therefore hold a partly filled record after an error.
  EXPECT_EQ(GetNotifyConfig(kConfigMail, &read), err::kFileNotFound);
  EXPECT_EQ(std::u16string(read.szServer), u"mail.example");
  EXPECT_EQ(read.szFrom[0], 0xCCCC) << "fields after the failure are left as they were";
  EXPECT_EQ(read.szTo[0], 0xCCCC);
}

TEST_F(NotifyTest, PagerNumbersEndAtTheFirstEmptySlot) {
  NotifyPagerConfig pager{};
  setField(pager.szPagerNumber[0], u"1111");
  // A full slot without its terminator is read up to its last character, which is cleared.
  std::fill(std::begin(pager.szPagerNumber[1]), std::end(pager.szPagerNumber[1]), u'2');
  // Slot 2 stays empty and ends the list, so these later numbers are dropped without an error.
  for (int slot = 3; slot < 8; ++slot) setField(pager.szPagerNumber[slot], u"9999");
  pager.wPagerPort = 3;
  setField(pager.szPagerString, u"call the admin");
  ASSERT_EQ(NTF_SetPagerNotifyConfig(&pager), err::kSuccess);

  const auto numbers = rawValue(notificationKey(), u"PagerNumber");
  // "1111" and its terminator, 32 twos and theirs, then the closing zero: 39 characters, or 78
  // bytes.
  EXPECT_EQ(numbers.size(), (4u + 1 + 32 + 1 + 1) * 2);
  EXPECT_FALSE(notificationKey().value(u"PagerModemInitString").ok());

  NotifyPagerConfig read;
  std::memset(&read, 0, sizeof(read));
  // A nonzero start value shows that the getter clears the reserved field.
  read.dwReserved = 7;
  ASSERT_EQ(NTF_GetPagerNotifyConfig(&read), err::kSuccess) << "no modem text is no failure";
  EXPECT_EQ(std::u16string(read.szPagerNumber[0]), u"1111");
  EXPECT_EQ(std::u16string(read.szPagerNumber[1]), std::u16string(32, u'2'));
  EXPECT_EQ(read.szPagerNumber[2][0], 0);
  EXPECT_EQ(read.szPagerNumber[3][0], 0);
  EXPECT_EQ(read.wPagerPort, 3);
  EXPECT_EQ(std::u16string(read.szPagerString), u"call the admin");
  EXPECT_EQ(read.dwReserved, 0u);
  EXPECT_EQ(NTF_GetPagerNotifyConfig(nullptr), err::kInvalidParameter);
}

TEST_F(NotifyTest, SpywareTemplatesFallBackToTheirBuiltInTextAndStoreIt) {
  std::array<WCHAR, kTemplateBufferBytes / 2> buffer{};
  // Nothing is stored yet, so this text comes from the code; the check on the key below shows that
  // the getter also wrote it there.
  ASSERT_TRUE(NTF_GetNotifyMessageConfig(SpyWareInfectionMessage, buffer.data()));
  const std::u16string builtIn = buffer.data();
  // The template holds a backslash followed by the letter n, not a line break, and its % marks
  // come back unexpanded.
  EXPECT_TRUE(builtIn.starts_with(u"Scan: %L \\nSpyware:   %V")) << platform::toUtf8(builtIn);
  EXPECT_TRUE(notificationKey().stringValue(u"SpyWareInfectionMessage").ok());

  ASSERT_TRUE(NTF_SetNotifyMessageConfig(SpyWareInfectionMessage, u"mine %V"));
  ASSERT_TRUE(NTF_GetNotifyMessageConfig(SpyWareInfectionMessage, buffer.data()));
  EXPECT_EQ(std::u16string(buffer.data()), u"mine %V");
  // An empty text does not blank the message: the next read falls back to the built-in one.
  ASSERT_TRUE(NTF_SetNotifyMessageConfig(SpyWareInfectionMessage, u""));
  ASSERT_TRUE(NTF_GetNotifyMessageConfig(SpyWareInfectionMessage, buffer.data()));
  EXPECT_EQ(std::u16string(buffer.data()), builtIn);

  ASSERT_TRUE(NTF_GetNotifyMessageConfig(SpyWarePtnOutOfDate, buffer.data()));
  EXPECT_EQ(std::u16string(buffer.data()),
            u"Spyware pattern files saved on server %S is out-of-date.");
  // Other kinds have no built-in text.
  EXPECT_FALSE(NTF_GetNotifyMessageConfig(VirusInfectionMessage, buffer.data()));
  EXPECT_EQ(lastError(), err::kFileNotFound);
}

TEST_F(NotifyTest, UnknownTypesAreRefused) {
  DWORD word = 0;
  std::array<WCHAR, kTemplateBufferBytes / 2> buffer{};
  EXPECT_EQ(GetNotifyConfig(3, &word), kErrorUnknownType);
  EXPECT_EQ(SetNotifyConfig(32, &word), kErrorUnknownType);
  // These functions return only a boolean, so the reason has to be taken from the thread's last
  // error right after each call.
  for (DWORD type : {0u, 3u, 2048u}) {
    EXPECT_FALSE(NTF_GetNotifyMessageConfig(type, buffer.data()));
    EXPECT_EQ(lastError(), kErrorUnknownType);
    EXPECT_FALSE(NTF_SetNotifyMessageConfig(type, u"x"));
    EXPECT_EQ(lastError(), kErrorUnknownType);
  }
}

TEST_F(NotifyTest, MasksAndPagerServers) {
  DWORD mask = 0x55;
  EXPECT_FALSE(NTF_GetNotifyCategory(&mask));
  EXPECT_EQ(mask, 0u) << "the category getter clears its output first";
  // Set again because the category getter has just cleared it; the channel getter must keep this
  // value when it fails.
  mask = 0x55;
  EXPECT_FALSE(NTF_GetNotifyChannel(&mask));
  EXPECT_EQ(mask, 0x55u) << "the channel getter leaves it";
  ASSERT_TRUE(NTF_SetNotifyCategory(0x401));
  ASSERT_TRUE(NTF_SetNotifyChannel(0x3F));
  EXPECT_TRUE(NTF_GetNotifyCategory(&mask));
  EXPECT_EQ(mask, 0x401u);
  EXPECT_TRUE(NTF_GetNotifyChannel(&mask));
  EXPECT_EQ(mask, 0x3Fu);

  ASSERT_EQ(NTF_SetPagerServer(u"RELAY1", u"RELAY2"), err::kSuccess);
  WCHAR main[49] = {};
  WCHAR backup[49] = {};
  EXPECT_EQ(NTF_GetPagerServer(main, sizeof(main), backup, sizeof(backup)), err::kSuccess);
  EXPECT_EQ(std::u16string(main), u"RELAY1");
  EXPECT_EQ(std::u16string(backup), u"RELAY2");
  ASSERT_EQ(NTF_SetPagerServer(u"", u"RELAY2"), err::kSuccess);
  // Sizes are given in bytes: 4 leaves room for two characters, while "RELAY2" needs 14 bytes with
  // its terminator. The call still succeeds, so callers see the problem only as an empty name.
  EXPECT_EQ(NTF_GetPagerServer(main, sizeof(main), backup, 4), err::kSuccess);
  EXPECT_EQ(main[0], 0);
  EXPECT_EQ(backup[0], 0) << "a name larger than the buffer comes back empty";
  EXPECT_TRUE(notificationKey().value(u"BackupPagerServer").ok()) << "and stays stored";
}

// Paging reads the servers with room for 15 characters: a longer name is refused when it is set,
// and nothing is stored; a read never removes a stored name.
TEST_F(NotifyTest, PagerServerNamesLongerThanPagingReadsAreRefused) {
  const std::u16string longest(15, u'r');
  ASSERT_EQ(NTF_SetPagerServer(longest.c_str(), u"RELAY2"), err::kSuccess);
  struct Case {
    const char* what;
    std::u16string main;
    std::u16string backup;
  };
  // The short partner names "A" and "B" matter: if the setter stored one name before checking the
  // other, the reads below would find it.
  const Case cases[] = {{"main of 16", std::u16string(16, u'a'), u"B"},
                        {"backup of 16", u"A", std::u16string(16, u'b')},
                        {"both of 48", std::u16string(48, u'a'), std::u16string(48, u'b')}};
  for (const auto& c : cases) {
    EXPECT_EQ(NTF_SetPagerServer(c.main.c_str(), c.backup.c_str()), err::kInvalidParameter)
        << c.what;
  }
  // As paging reads them, more than once.
  for (int page = 0; page < 2; ++page) {
    WCHAR main[kPagerServerChars] = {};
    WCHAR backup[kPagerServerChars] = {};
    ASSERT_EQ(NTF_GetPagerServer(main, sizeof(main), backup, sizeof(backup)), err::kSuccess);
    // Still the pair from the first call, after three refused ones and, on the second pass, after
    // an earlier read.
    EXPECT_EQ(std::u16string(main), longest);
    EXPECT_EQ(std::u16string(backup), u"RELAY2");
  }
}

// Another process rewrites the mail record between two complete forms while this one reads it:
// every read sees one form whole.
TEST_F(NotifyTest, ARecordIsNeverSeenHalfWritten) {
  auto writer = platform::Process::start(
      (vg::testing::buildBinDir() / "notify_settings_writer").string(), {"4000"});
  ASSERT_TRUE(writer.ok()) << writer.code();
  std::size_t reads = 0;
  // Reads as often as possible for as long as the writer lives, so that reads and writes overlap
  // at many different points.
  while (writer->running()) {
    NotifyMailConfig mail{};
    if (GetNotifyConfig(kConfigMail, &mail) != err::kSuccess) continue;  // not written yet
    const std::u16string server = mail.szServer;
    ASSERT_FALSE(server.empty());
    // The writer ends every field of a record in the same letter, so "server-A" next to
    // "subject-B" would mean a mix of two writes.
    const char16_t form = server.back();
    // The recipients are a list, but making a string of it stops at the first zero, which gives
    // the one entry the writer stores.
    for (const std::u16string& field :
         {std::u16string(mail.szSubject), std::u16string(mail.szFrom), std::u16string(mail.szTo)}) {
      ASSERT_FALSE(field.empty());
      ASSERT_EQ(field.back(), form) << "a half-written record was read";
    }
    ++reads;
  }
  EXPECT_EQ(writer->wait(60000), err::kSuccess);
  // The writer exits with 1 as soon as one of its stores fails.
  EXPECT_EQ(*writer->exitCode(), 0u);
  // Without this the test would pass even if no read had ever succeeded and nothing had been
  // compared.
  EXPECT_GT(reads, 0u);
}

}  // namespace
}  // namespace vg::notify::testing
