// Default scan records and the upgrade of the older manual form.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "engine/engcore/detail/record_defaults.h"
#include "platform/core/text.h"

namespace vg::engine {
namespace {

std::u16string text(std::span<const char16_t> field) {
  return std::u16string(platform::fieldText(field));
}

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
  EXPECT_EQ(std::string(g.sRenameActionExtentionName, 8), std::string(8, '\0'));
  EXPECT_EQ(words(manual.structActionInfo), (std::vector<DWORD>{2, 1, 2, 2, 3, 5, 5}));
  EXPECT_EQ(text(manual.sSelectedFileExtentionList), kDefaultExtensionList);
  EXPECT_EQ(text(manual.sSelectedFileExtentionList).substr(0, 8), u".\"\".BIN.");
  EXPECT_EQ(manual.wPadding, 0);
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

TEST(ScanRecords, OldManualFormMovesItsEnhancedPartUp) {
  // Every byte of the old image tells where it came from.
  std::array<BYTE, kManualRecordOldSize> old;
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<BYTE>(i * 7 + 3);
  const auto record = upgradeManualRecord(old);
  const auto* bytes = reinterpret_cast<const BYTE*>(&record);
  for (std::size_t i = 0; i < 1594; ++i) ASSERT_EQ(bytes[i], old[i]) << "offset " << i;
  EXPECT_EQ(record.wPadding, 0) << "the padding ends up zero";
  for (std::size_t i = 1596; i < 1620; ++i) ASSERT_EQ(bytes[i], old[i]) << "offset " << i;
  EXPECT_EQ(record.bEnableRPE, 1);
  for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(bytes[1624 + i], old[1620 + i]) << "word " << i;
}

}  // namespace
}  // namespace vg::engine
