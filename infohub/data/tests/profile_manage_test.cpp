// Tests of the profile store: scan profiles and their defaults, the update profile and its
// passwords, the update schedule, the pager settings through the alert library, DoPager.
#include "infohub/data/profile_manage.h"

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "infohub/data/tests/data_test_support.h"
#include "infohub/home_key.h"
#include "platform/core/error.h"

namespace vg::infohub {
namespace {

// Stores profile records through ProfileManage and checks what comes back. A test builds a record
// as raw bytes, putting fields at fixed byte offsets with PutWord, PutWide and PutAnsi, stores it,
// reads it into a second record and compares the same offsets with WordAt, WideAt and AnsiAt.
// Where the stored form matters, the test also opens the registry key through Key, to look at
// single values or to plant them before a read. HeldPager replaces the pager channel, so that a
// second DoPager call can be made while the first is still inside its page.
DWORD WordAt(const BYTE* record, std::size_t offset) {
  DWORD value = 0;
  std::memcpy(&value, record + offset, 4);
  return value;
}
// Copies the bytes because a record is a plain BYTE array, and writing through a DWORD pointer
// would break the aliasing rules.
void PutWord(BYTE* record, std::size_t offset, DWORD value) {
  std::memcpy(record + offset, &value, 4);
}
// The field size counts characters, not bytes: a name of 48 characters takes bytes 0 to 95, which
// is why the next scan profile field used here is at 96.
void PutWide(BYTE* record, std::size_t offset, std::size_t chars, std::u16string_view text) {
  platform::copyToField(std::span<char16_t>(reinterpret_cast<char16_t*>(record + offset), chars),
                        text);
}
std::u16string WideAt(const BYTE* record, std::size_t offset, std::size_t chars) {
  return std::u16string(platform::fieldText(
      std::span<const char16_t>(reinterpret_cast<const char16_t*>(record + offset), chars)));
}
// Writes neither a terminator nor a length check, so the bytes behind the text must already be
// zero; a shorter text put over a longer one would keep the old tail.
void PutAnsi(BYTE* record, std::size_t offset, std::string_view text) {
  std::memcpy(record + offset, text.data(), text.size());
}
std::string AnsiAt(const BYTE* record, std::size_t offset) {
  return std::string(platform::fieldText(
      std::span<const char>(reinterpret_cast<const char*>(record + offset), 260)));
}

class ProfileStoreTest : public ::testing::Test, public testing::DataFixture {
 protected:
  ProfileManage& Profiles() { return m_dataMan.Profiles(); }
  // Opens the path below the home key and does not create it. ScheduleAndOptions calls this before
  // it stores anything, so the PatchWave key has to exist from set-up on.
  platform::RegistryKey Key(std::u16string_view path) {
    return OpenHomeKey()->openSubkey(path).value();
  }
};

TEST_F(ProfileStoreTest, ScanProfilesRoundTripAndFillTheirDefaults) {
  structScanNowProfile profile{};
  PutWide(profile.Bytes, 0, 48, u"Weekly");
  PutWord(profile.Bytes, 96, 2);
  // 0 is the opposite of what a missing value reads as (1, checked below), so reading 0 back shows
  // the stored value and not the default. The 0 at offset 660 does the same for EnableRPE.
  PutWord(profile.Bytes, 100, 0);
  PutWide(profile.Bytes, 124, 257, u"EXE;DLL");
  PutWord(profile.Bytes, 648, 7);  // a flag is stored as given, read as 1
  PutWord(profile.Bytes, 656, 3);
  PutWord(profile.Bytes, 660, 0);
  PutWord(profile.Bytes, 664, 0x12345678);
  PutWord(profile.Bytes, 736, 1);
  ASSERT_EQ(Profiles().AddScanNowProfile(profile), 0u);
  structScanNowProfile read{};
  ASSERT_EQ(Profiles().GetScanNowProfile(u"Weekly", &read), 0u);
  EXPECT_EQ(WideAt(read.Bytes, 0, 48), u"Weekly");
  EXPECT_EQ(WordAt(read.Bytes, 96), 2u);
  EXPECT_EQ(WordAt(read.Bytes, 100), 0u);
  EXPECT_EQ(WideAt(read.Bytes, 124, 257), u"EXE;DLL");
  EXPECT_EQ(WordAt(read.Bytes, 648), 1u);
  EXPECT_EQ(WordAt(read.Bytes, 656), 3u);
  EXPECT_EQ(WordAt(read.Bytes, 660), 0u);
  EXPECT_EQ(WordAt(read.Bytes, 664), 0x12345678u);
  EXPECT_EQ(WordAt(read.Bytes, 736), 1u);

  // A profile saved before some values existed.
  auto older = Key(u"Profile\\ScanNowProfile").createSubkey(std::u16string_view(u"Old")).value();
  // Planting a single value makes a key that opens as a profile but lacks the rest, so the
  // following read has to supply the defaults.
  ASSERT_TRUE(older.key.setDword(std::u16string_view(u"ActionForFile"), 4));
  // The record still holds Weekly's fields, 0 at 100 and 660 and 0x12345678 at 664, so the
  // defaults must overwrite them; a read that left missing fields alone would fail below.
  ASSERT_EQ(Profiles().GetScanNowProfile(u"Old", &read), 0u);
  EXPECT_EQ(WordAt(read.Bytes, 104), 4u);
  EXPECT_EQ(WordAt(read.Bytes, 100), 1u);  // BackupBeforeClean
  EXPECT_EQ(WordAt(read.Bytes, 660), 1u);  // EnableRPE, written back
  EXPECT_EQ(older.key.dwordValue(std::u16string_view(u"EnableRPE")).valueOr(0), 1u);
  EXPECT_EQ(WordAt(read.Bytes, 664), 0xCC90CC90u);  // the enhanced defaults, not stored
  EXPECT_FALSE(older.key.value(std::u16string_view(u"ScanNowEnhance")));

  structRealtimeProfile realtime{};
  PutWide(realtime.Bytes, 0, 48, u"Guard");
  // The three values differ, so two fields swapped on the way in or out would show.
  PutWord(realtime.Bytes, 656, 1);
  PutWord(realtime.Bytes, 660, 2);
  PutWord(realtime.Bytes, 684, 0xABCD);
  ASSERT_EQ(Profiles().AddRealtimeScanProfile(realtime), 0u);
  structRealtimeProfile readRealtime{};
  ASSERT_EQ(Profiles().GetRealtimeScanProfile(u"Guard", &readRealtime), 0u);
  EXPECT_EQ(WordAt(readRealtime.Bytes, 656), 1u);
  EXPECT_EQ(WordAt(readRealtime.Bytes, 660), 2u);
  EXPECT_EQ(WordAt(readRealtime.Bytes, 684), 0xABCDu);

  EXPECT_EQ(Profiles().GetScanNowProfile(u"Missing", &read), err::kStoreKeyNotOpened);
  EXPECT_EQ(Profiles().DeleteScanNowProfile(u"Weekly"), 0u);
  EXPECT_EQ(Profiles().GetScanNowProfile(u"Weekly", &read), err::kStoreKeyNotOpened);
  // A second delete of the same profile is an error with a code of its own, not a silent success.
  EXPECT_EQ(Profiles().DeleteScanNowProfile(u"Weekly"), err::kStoreProfileDeleteFailed);
  // The profile name becomes the name of a subkey, as the planted Old key shows, so an empty name,
  // a parent reference and both kinds of separator are refused.
  for (std::u16string_view bad : {u"", u"..", u"a\\b", u"a/b"}) {
    PutWide(profile.Bytes, 0, 48, bad);
    EXPECT_EQ(Profiles().AddScanNowProfile(profile), err::kProductBadRequestFormat);
  }
  // Deleting applies the same rule to the name, and answers with the format error rather than the
  // code a missing scan profile gets above.
  EXPECT_EQ(Profiles().DeleteRealtimeScanProfile(u"..\\..\\Agent"), err::kProductBadRequestFormat);
}

TEST_F(ProfileStoreTest, AListFillsItsCapacityAndCountsWithoutRecords) {
  for (int i = 0; i < 5; ++i) {
    structRealtimeProfile profile{};
    PutWide(profile.Bytes, 0, 48, platform::toUtf16("P" + std::to_string(i)));
    ASSERT_EQ(Profiles().AddRealtimeScanProfile(profile), 0u);
  }
  DWORD count = 0;
  // With no list the call only reports how many profiles are stored, which lets a caller size its
  // array first.
  ASSERT_EQ(Profiles().GetRealtimeScanProfileList(nullptr, &count), 0u);
  EXPECT_EQ(count, 5u);
  // One record more than the capacity passed below: if the call wrote past its limit, the third
  // name would no longer be empty.
  structRealtimeProfile list[3] = {};
  // The count goes in as the capacity and comes out as the number filled. With five profiles
  // stored and room for two, the call succeeds with the first two, P0 and P1.
  count = 2;
  ASSERT_EQ(Profiles().GetRealtimeScanProfileList(list, &count), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(WideAt(list[1].Bytes, 0, 48), u"P1");
  EXPECT_EQ(WideAt(list[2].Bytes, 0, 48), u"");
}

TEST_F(ProfileStoreTest, UpdatePasswordsAreStoredApartAsCryptText) {
  structPtWvProfile profile{};
  PutAnsi(profile.Bytes, 0, "\\\\files\\updates");
  PutAnsi(profile.Bytes, 1028, "updater");
  PutAnsi(profile.Bytes, 1288, "source-secret");
  // The two passwords arrive in different forms: the source password above as plain text, the
  // proxy password already enciphered.
  WCHAR proxyCrypt[common::kWideCryptTextSize] = {};
  ASSERT_NE(common::EncryptStringW(u"proxy-secret", proxyCrypt), 0);
  PutAnsi(profile.Bytes, 1808, platform::toUtf8(proxyCrypt));
  PutWord(profile.Bytes, 2332, 8080);
  ASSERT_EQ(Profiles().SetPtWvProfile(&profile), 0u);
  // Storing blanks both passwords in the caller's own record, so a caller that stores it again has
  // to fill them in anew, as this test does further down.
  EXPECT_EQ(AnsiAt(profile.Bytes, 1288), "");
  EXPECT_EQ(AnsiAt(profile.Bytes, 1808), "");

  auto key = Key(u"Profile\\PatchWave");
  // The record is kept as one binary value of 2344 bytes whose password fields are blank; the
  // source password is in a value of its own, PtwvPassword.
  const auto stored = key.value(std::u16string_view(u"VglrSourceInfo")).value();
  ASSERT_EQ(stored.data.size(), 2344u);
  EXPECT_EQ(AnsiAt(stored.data.data(), 1288), "");
  EXPECT_EQ(AnsiAt(stored.data.data(), 1808), "");
  const auto password = key.stringValue(std::u16string_view(u"PtwvPassword")).value();
  EXPECT_TRUE(password.starts_with(u"!CRYPT!"));
  // The port is also kept as a separate DWORD, next to its copy at offset 2332 of the record.
  EXPECT_EQ(key.dwordValue(std::u16string_view(u"ProxyPortNumber")).valueOr(0), 8080u);

  structPtWvProfile read{};
  ASSERT_EQ(Profiles().GetPtWvProfile(&read), 0u);
  EXPECT_EQ(AnsiAt(read.Bytes, 0), "\\\\files\\updates");
  EXPECT_EQ(AnsiAt(read.Bytes, 1028), "updater");
  // The source password is deciphered on the way out, unlike the proxy password.
  EXPECT_EQ(AnsiAt(read.Bytes, 1288), "source-secret");
  // The proxy password comes back as the console sent it, for it to decipher.
  EXPECT_EQ(AnsiAt(read.Bytes, 1808), platform::toUtf8(proxyCrypt));
  EXPECT_EQ(WordAt(read.Bytes, 2332), 8080u);

  // A console that sends the source password as CryptText: stored as sent.
  WCHAR sourceCrypt[common::kWideCryptTextSize] = {};
  ASSERT_NE(common::EncryptStringW(u"newer-console", sourceCrypt), 0);
  PutAnsi(profile.Bytes, 1288, platform::toUtf8(sourceCrypt));
  ASSERT_EQ(Profiles().SetPtWvProfile(&profile), 0u);
  // The store has to recognise text that is already enciphered. Enciphering it once more would
  // make the stored value differ from sourceCrypt and the read below return cipher text.
  EXPECT_EQ(key.stringValue(std::u16string_view(u"PtwvPassword")).value(), sourceCrypt);
  ASSERT_EQ(Profiles().GetPtWvProfile(&read), 0u);
  EXPECT_EQ(AnsiAt(read.Bytes, 1288), "newer-console");

  // A password too long to be enciphered is refused before anything is written.
  PutAnsi(profile.Bytes, 1288, std::string(100, 'x'));
  EXPECT_EQ(Profiles().SetPtWvProfile(&profile), err::kInvalidParameter);
  EXPECT_EQ(key.stringValue(std::u16string_view(u"PtwvPassword")).value(), sourceCrypt);
}

TEST_F(ProfileStoreTest, WithoutAnUpdateProfileTheDefaultSourceComesBack) {
  structPtWvProfile read{};
  // Filled with non-zero bytes so that the empty passwords below prove the call wrote them; in a
  // zeroed record they would read as empty even if it had not touched them.
  std::memset(read.Bytes, 0x55, sizeof(read.Bytes));
  ASSERT_EQ(Profiles().GetPtWvProfile(&read), 0u);
  EXPECT_EQ(AnsiAt(read.Bytes, 0), kDefaultUpdateSource);
  EXPECT_EQ(AnsiAt(read.Bytes, 1288), "");
  EXPECT_EQ(AnsiAt(read.Bytes, 1808), "");
}

TEST_F(ProfileStoreTest, ScheduleAndOptions) {
  auto key = Key(u"Profile\\PatchWave");
  // The planted 0 does not survive. The read answers with the default schedule, enabled, with
  // frequency 1 and hour 0, and writes it back, so the key holds Enable 1 afterwards.
  ASSERT_TRUE(key.setDword(std::u16string_view(u"Enable"), 0));
  structScheduleSetting schedule{};
  ASSERT_EQ(Profiles().GetPtWvSchedule(&schedule), 0u);
  EXPECT_EQ(schedule.Enable, 1u);
  EXPECT_EQ(schedule.Frequency, 1u);
  EXPECT_EQ(schedule.Hour, 0u);
  EXPECT_EQ(key.dwordValue(std::u16string_view(u"Enable")).valueOr(0), 1u);
  // The fallback 9 tells a missing Minute from a stored 0.
  EXPECT_EQ(key.dwordValue(std::u16string_view(u"Minute")).valueOr(9), 0u);

  // A schedule set on a fresh store (no last run yet) is read back as set.
  ASSERT_TRUE(key.deleteValue(std::u16string_view(u"LastPerformTime")));
  // Filled by position; the checks below find the 2 in Frequency, the 3 in WeekDay and the 30 in
  // Minute.
  const structScheduleSetting weekly{1, 2, 3, 0, 22, 30, 0, 0};
  ASSERT_EQ(Profiles().SetPtWvSchedule(weekly), 0u);
  ASSERT_EQ(Profiles().GetPtWvSchedule(&schedule), 0u);
  EXPECT_EQ(schedule.Frequency, 2u);
  EXPECT_EQ(schedule.WeekDay, 3u);
  EXPECT_EQ(schedule.Minute, 30u);
  // The time of the last run has its own setter, so recording a run does not need the schedule to
  // be stored again.
  ASSERT_EQ(Profiles().SetPtWvLastPerformTime(1234), 0u);
  ASSERT_EQ(Profiles().GetPtWvSchedule(&schedule), 0u);
  EXPECT_EQ(schedule.LastPerformTime, 1234u);

  // The last member is padding: 0xFFFF goes in and 0 comes back, so whatever a caller leaves there
  // does not reach a reader.
  structPtWvOption option{3, 60, 1, 0xFFFF};
  ASSERT_EQ(Profiles().SetPtWvOption(option), 0u);
  structPtWvOption readOption{};
  ASSERT_EQ(Profiles().GetPtWvOption(&readOption), 0u);
  EXPECT_EQ(readOption.Retry, 3u);
  EXPECT_EQ(readOption.Delay, 60u);
  EXPECT_EQ(readOption.SockOption, 1u);
  EXPECT_EQ(readOption.Padding, 0u);
}

TEST_F(ProfileStoreTest, PagerSettingsGoThroughTheAlertLibrary) {
  structPagerConfig config{};
  PutWide(config.Bytes, 0, 33, u"5551234");
  PutWide(config.Bytes, 66, 33, u"5559876");
  const WORD port = 3;
  // The port is two bytes at 528, followed directly by a text of 33 characters, 66 bytes, at 530
  // and another at 596. That one ends at 662, and the next DWORD starts at 664.
  std::memcpy(config.Bytes + 528, &port, 2);
  PutWide(config.Bytes, 530, 33, u"ATZ&F0E0V1");
  PutWide(config.Bytes, 596, 33, u"Virus alert from the server");
  // This word is not kept: 77 goes in and the read below gives 0.
  PutWord(config.Bytes, 664, 77);
  ASSERT_EQ(Profiles().SetNotifyPagerConfig(config), 0u);
  structPagerConfig read{};
  ASSERT_EQ(Profiles().GetNotifyPagerConfig(&read), 0u);
  EXPECT_EQ(WideAt(read.Bytes, 66, 33), u"5559876");
  EXPECT_EQ(read.Bytes[528], 3);
  EXPECT_EQ(WideAt(read.Bytes, 530, 33), u"ATZ&F0E0V1");
  EXPECT_EQ(WideAt(read.Bytes, 596, 33), u"Virus alert from the server");
  EXPECT_EQ(WordAt(read.Bytes, 664), 0u);

  structPagerServer servers{};
  PutWide(servers.Bytes, 0, 49, u"PAGER1");
  // The second name starts at 98 because each name has 49 characters of two bytes.
  PutWide(servers.Bytes, 98, 49, u"PAGER2");
  ASSERT_EQ(Profiles().SetPagerServer(servers), 0u);
  structPagerServer readServers{};
  ASSERT_EQ(Profiles().GetPagerServer(&readServers), 0u);
  EXPECT_EQ(WideAt(readServers.Bytes, 0, 49), u"PAGER1");
  EXPECT_EQ(WideAt(readServers.Bytes, 98, 49), u"PAGER2");
}

// A pager whose page blocks until the test lets it go.
class HeldPager final : public PagerChannel {
 public:
  // The settings calls report success and do nothing; the test needs only DoPagerNotify.
  DWORD GetPagerNotifyConfig(BYTE*) override { return 0; }
  DWORD SetPagerNotifyConfig(const BYTE*) override { return 0; }
  DWORD GetPagerServer(WCHAR*, DWORD, WCHAR*, DWORD) override { return 0; }
  DWORD SetPagerServer(const WCHAR*, const WCHAR*) override { return 0; }
  // Counts the page before blocking, so WaitForPages can see that a caller is inside. The wait
  // gives up the mutex, which lets Release and Pages run meanwhile. Since m_released stays set, a
  // page after Release returns at once with the same result.
  BOOL DoPagerNotify() override {
    std::unique_lock lock(m_mutex);
    ++m_pages;
    // One condition variable serves both directions, page arrived and page released, so each side
    // wakes all waiters and each waiter tests its own predicate.
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_released; });
    return m_result;
  }
  // The time limit turns a page that never comes into a failed assertion instead of an endless
  // wait.
  bool WaitForPages(int pages) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_pages >= pages; });
  }
  void Release(BOOL result) {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_result = result;
    m_changed.notify_all();
  }
  int Pages() {
    std::lock_guard lock(m_mutex);
    return m_pages;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_pages = 0;
  bool m_released = false;
  BOOL m_result = 1;
};

TEST_F(ProfileStoreTest, TwoPagerCallsAtOncePageOnce) {
  HeldPager pager;
  Profiles().SetPagerChannel(&pager);
  // The async policy forces a real thread; a deferred call would not start before get() and the
  // wait for the page would time out.
  auto first = std::async(std::launch::async, [this] { return Profiles().DoPager(); });
  // Only once the first call is known to be inside its page does the second one surely overlap it.
  ASSERT_TRUE(pager.WaitForPages(1));
  EXPECT_EQ(Profiles().DoPager(), 0u);  // returns at once without paging
  // A result of 0 means the page failed, which DoPager reports as -1 to the caller that paged,
  // while the overlapping call above has already returned 0.
  pager.Release(0);
  EXPECT_EQ(first.get(), static_cast<DWORD>(-1));
  EXPECT_EQ(pager.Pages(), 1);
  EXPECT_EQ(Profiles().DoPager(), static_cast<DWORD>(-1));  // free again
  EXPECT_EQ(pager.Pages(), 2);
  // The channel is a local object, so it is detached before it goes out of scope.
  Profiles().SetPagerChannel(nullptr);
}

}  // namespace
}  // namespace vg::infohub
