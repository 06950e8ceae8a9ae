// Default scan records and the upgrade of the older manual form.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/engcore/detail/record_defaults.h"
#include "platform/core/text.h"

namespace vg::engine {
namespace {

std::u16string text(std::span<const char16_t> field) {
  return std::u16string(platform::fieldText(field));
}

// Copies a record part out as 32-bit words, so a whole struct is compared in one list. T must be
// trivially copyable and a multiple of 4 bytes long: the vector's size rounds down, while memcpy
// writes all sizeof(T) bytes.
template <typename T>
std::vector<DWORD> words(const T& part) {
  std::vector<DWORD> out(sizeof(T) / 4);
  std::memcpy(out.data(), &part, sizeof(T));
  return out;
}

TEST(ScanRecords, DefaultsOfBothRecords) {
  const std::u16string home = u"/var/lib/vigilor/home";
  const auto manual = defaultManualRecord(home);
  const auto& g = manual.structGlobalInfo;
  EXPECT_EQ(text(g.wszMoveActionFullPath), home + u"/Virus");
  EXPECT_EQ(text(g.wszCleanBackupFullPath), home + u"/Virus");
  // The length is given so that all 8 bytes are compared. Built from the pointer alone, the string
  // would end at the first zero and hide anything after it.
  EXPECT_EQ(std::string(g.sRenameActionExtentionName, 8), std::string(8, '\0'));
  EXPECT_EQ(words(manual.structActionInfo), (std::vector<DWORD>{2, 1, 2, 2, 3, 5, 5}));
  EXPECT_EQ(text(manual.sSelectedFileExtentionList), kDefaultExtensionList);
  // The quoted empty entry stands for files without an extension, which is how the walk takes
  // README in the file type test.
  EXPECT_EQ(text(manual.sSelectedFileExtentionList).substr(0, 8), u".\"\".BIN.");
  EXPECT_EQ(manual.wPadding, 0);
  // std::array deduces one element type, so the DWORD fields are cast to BOOL to sit beside the
  // switches.
  EXPECT_EQ((std::array{manual.bScanAllFileTypes, static_cast<BOOL>(manual.dwScanMacFileTypes),
                        manual.bScanCompressFile, static_cast<BOOL>(manual.dwDecompressLayer),
                        manual.bScanAllLocalVolume, static_cast<BOOL>(manual.dwScanPriority),
                        manual.bEnableRPE}),
            (std::array<BOOL, 7>{1, 0, 1, 2, 1, 1, 1}));
  EXPECT_EQ(words(manual.structScanNowEnhance),
            (std::vector<DWORD>{0xCC90CC90, 1, 500, 1, 99, 1, 10, 0, 0, 0, 0, 1, 0, 0, 1, 5}));

  for (const bool checker : {false, true}) {
    const auto realTime = defaultRealTimeRecord(home, checker);
    EXPECT_EQ(realTime.dwScanDirection, checker ? 3u : 1u);
    // A raw comparison also covers padding and the bytes after each text's terminator, so both
    // records must fill them alike. The scan direction has to lie past this range, since it
    // differs between the two rounds.
    EXPECT_EQ(std::memcmp(&realTime, &manual, offsetof(STRUCT_RealTimeConfigInfo, bScanAllFileTypes)),
              0)
        << "actions, paths and extension list as in the manual record";
    EXPECT_EQ((std::array{realTime.bScanAllFileTypes, static_cast<BOOL>(realTime.dwScanMacFileTypes),
                          realTime.bScanCompressFile, static_cast<BOOL>(realTime.dwDecompressLayer),
                          realTime.bEnableRealTimeScan, realTime.bScanFloppyAtStartUp,
                          realTime.bScanFloppyAtShutdown, realTime.bScanBootArea,
                          realTime.bMacroCheck, realTime.bEnableRPE}),
              (std::array<BOOL, 10>{1, 0, 1, 1, 1, 0, 1, 1, 1, 1}));
  }
  EXPECT_EQ(words(defaultRealTimeEnhance()),
            (std::vector<DWORD>{0xCC77CC77, 1, 100, 1, 95, 1, 2, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1}));
}

TEST(ScanRecords, OlderFormsGetTheCleanupSwitchAndMoveTheirEnhancedPartUp) {
  // Every byte of an old image tells where it came from.
  auto pattern = [](std::size_t i) { return static_cast<BYTE>(i * 7 + 3); };
  struct Case {
    const char* what;
    std::size_t oldSize;
    std::size_t switchAt;   // the cleanup switch, inserted as 1
    std::size_t enhanceAt;  // where the enhanced part was
    std::size_t enhanceSize;
    // Returns the upgraded record as bytes, so one loop can check two record types whose upgrades
    // take spans of different fixed lengths.
    std::function<std::vector<BYTE>(const std::vector<BYTE>&)> upgrade;
  };
  const Case cases[] = {
      {"manual, 1684 → 1688", kManualRecordOldSize, 1620, 1620, 64,
       [](const std::vector<BYTE>& old) {
         // A fixed-extent span needs a vector of exactly that many elements; oldSize comes from
         // the same constant.
         const auto r = upgradeManualRecord(std::span<const BYTE, kManualRecordOldSize>(old));
         const auto* b = reinterpret_cast<const BYTE*>(&r);
         return std::vector<BYTE>(b, b + sizeof(r));
       }},
      {"real-time with its enhanced part, 1704 → 1708", kRealTimeRecordExOldSize, 1636, 1636, 68,
       [](const std::vector<BYTE>& old) {
         const auto r =
             upgradeRealTimeRecordEx(std::span<const BYTE, kRealTimeRecordExOldSize>(old));
         const auto* b = reinterpret_cast<const BYTE*>(&r);
         return std::vector<BYTE>(b, b + sizeof(r));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> old(c.oldSize);
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = pattern(i);
    const auto record = c.upgrade(old);
    // Must stop the test on a mismatch, because the loops below index up to the record's last
    // byte.
    ASSERT_EQ(record.size(), c.oldSize + 4);
    for (std::size_t i = 0; i < c.switchAt; ++i) {
      // The pattern gives 153 and 160 here, so zeroed padding would not match the old bytes.
      if (i == 1594 || i == 1595) continue;  // the manual record's padding, below
      ASSERT_EQ(record[i], old[i]) << "offset " << i;
    }
    DWORD cleanup = 0;
    std::memcpy(&cleanup, record.data() + c.switchAt, 4);
    EXPECT_EQ(cleanup, 1u);
    // In the manual form, old bytes 1620 to 1683 land at 1624 to 1687. Pattern bytes four apart
    // differ by 28 modulo 256, so a part left unmoved fails.
    for (std::size_t i = 0; i < c.enhanceSize; ++i) {
      ASSERT_EQ(record[c.switchAt + 4 + i], old[c.enhanceAt + i]) << "enhanced byte " << i;
    }
  }
  // The old padding is 0xABAB, so a plain copy would show. The temporary vector lives until the
  // full expression ends, which covers the call.
  const auto manual =
      upgradeManualRecord(std::span<const BYTE, kManualRecordOldSize>(std::vector<BYTE>(1684, 0xAB)));
  EXPECT_EQ(manual.wPadding, 0) << "the padding ends up zero";
}

}  // namespace
}  // namespace vg::engine
