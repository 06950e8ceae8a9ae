// The settings file's defaults and ranges, and the shared block: its commands, its CRC against
// Python's zlib, and the tool side's checks.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/rsx/detail/command_block.h"
#include "engine/rsx/detail/pattern_file.h"
#include "engine/rsx/detail/settings.h"
#include "engine/rsx/rsx_lib.h"
#include "platform/core/text.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::rsx::detail {
namespace {

// Covers the settings on their way to the tool: an ini file becomes a list of typed settings with
// defaults and limits, and such a list becomes the byte block that the tool reads. The block goes
// through buildCommands and serialiseBlock, has its header checked by Python, is read back with
// readBlock and is then damaged to see it refused. The two lookup helpers go by a setting's actual
// type, so a missing id and a setting of another kind both give no value.
std::optional<DWORD> numberOf(const SettingList& settings, DWORD id) {
  const CRSXLibSetting* setting = findSetting(settings, id);
  if (auto* flag = dynamic_cast<const CRSXLibFlgSetting*>(setting)) return flag->value();
  if (auto* number = dynamic_cast<const CRSXLibIntSetting*>(setting)) return number->value();
  return std::nullopt;
}
std::optional<std::u16string> textOf(const SettingList& settings, DWORD id) {
  if (auto* text = dynamic_cast<const CRSXLibStrSetting*>(findSetting(settings, id))) {
    return text->value();
  }
  return std::nullopt;
}

TEST(RsxSettingsFile, DefaultsAndRanges) {
  vg::testing::TempHostRoot root;
  const auto file = root.path() / "RSX.INI";
  {
    // The values sit on and beyond the limits. DebugInfoLevel=9 and BackupFileNumber=0 are out of
    // range and fall back to 0 and 1000, while the size 1024 is the highest allowed and is kept.
    // For a flag, "yes" does not count as set, but 1 does.
    std::ofstream(file) << "[advanced]\nDebugInfoLevel=9\nBackupFileNumber=0\n"
                           "BackupFileItemSize=1024\nDisableConsoleOutput=yes\n"
                           "DisableReportOutput=1\nExtraOutputs=a.txt\n"
                           "[options]\nBackupDir=keep\nVirusMsgbox=10\n";
  }
  const auto read = readSettingsFile(file, u"/tool/");
  const auto& s = read.settings;
  struct NumberCase {
    DWORD id;
    DWORD expected;
  } numbers[] = {{0x2000001, 0},         {0x2000009, 1000},  {0x2000008, 1024},
                 {0x1000004, 0},         {0x1000005, 1},     {0x1000002, 1},
                 {0x200000B, 0x4000000}, {0x1000013, 0}};
  for (const auto& c : numbers) EXPECT_EQ(numberOf(s, c.id), c.expected) << std::hex << c.id;
  EXPECT_EQ(textOf(s, kPropExtraOutputs), u"a.txt");
  EXPECT_EQ(textOf(s, kPropBackupFolder), u"keep");
  // The file names neither this folder nor the debug one, so both get their defaults; the pattern
  // folder comes from the second argument.
  EXPECT_EQ(textOf(s, kPropReportFolder), u"report");
  EXPECT_EQ(textOf(s, kPropDebugLogFolder), u"debug");
  EXPECT_EQ(textOf(s, kPropPatternFolder), u"/tool/");
  EXPECT_EQ(textOf(s, kPropPatternName), u"rsx.ptn");
  EXPECT_EQ(textOf(s, kPropSecondPatternName), u"NVRRPT.ptn");

  // A missing file is no error and gives the defaults. The extra outputs have none, so that
  // setting is absent and not empty.
  const auto empty = readSettingsFile(root.path() / "none.ini", u"/tool/");
  EXPECT_EQ(textOf(empty.settings, kPropExtraOutputs), std::nullopt);
  EXPECT_EQ(numberOf(empty.settings, 0x2000008), 10u);
}

TEST(RsxBlock, CommandsCrcAndTheToolSide) {
  SettingList settings;
  settings.push_back(std::make_unique<CRSXLibStrSetting>(kPropPatternFolder, u"/pat"));
  settings.push_back(std::make_unique<CRSXLibStrSetting>(kPropExtraOutputs, u""));
  settings.push_back(std::make_unique<CRSXLibFlgSetting>(0x1000004, true));
  settings.push_back(std::make_unique<CRSXLibIntSetting>(0x2000001, 3));
  settings.push_back(std::make_unique<CRSXLibIntSetting>(kPropPatternVersion, 1));  // not a text
  std::array<std::uint8_t, 820> net{};
  settings.push_back(std::make_unique<CRSXLibNetInfoSetting>(0x4000000, net));
  std::size_t total = 0;
  const CommandList commands = buildCommands(settings, total);
  // Six settings went in. The number stored under a text id and the network record produce no
  // command.
  ASSERT_EQ(commands.size(), 5u);  // four settings and the end command
  EXPECT_EQ(commands[1]->payloadLength(), 2u);  // an empty text is its terminator
  // Each command has 8 bytes of header. "/pat" adds 10 bytes with its terminator, the empty text
  // 2, a number or flag 4, and the end command takes 12 in all, so the total is 64 and the block
  // 76 bytes.
  EXPECT_EQ(total, (8 + 10) + (8 + 2) + 12 + 12 + 12u);
  const auto block = serialiseBlock(commands, total);
  ASSERT_EQ(block.size(), 12 + total);

  vg::testing::TempHostRoot root;
  const auto file = root.path() / "block.bin";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
  // The header is three little-endian numbers: its own size, the size of what follows and the CRC
  // of what follows. The inversions undo those of zlib, as the block's CRC starts from 0 and is
  // not inverted.
  const auto run = vg::testing::runPython(
      "import sys, zlib, struct\n"
      "b = open(sys.argv[1], 'rb').read()\n"
      "h, n, crc = struct.unpack('<III', b[:12])\n"
      "print(h, n, crc == (~zlib.crc32(b[12:], 0xFFFFFFFF) & 0xFFFFFFFF))\n",
      {file.string()});
  EXPECT_EQ(run.out, "12 " + std::to_string(total) + " True\n") << run.err;

  const auto read = readBlock(block);
  ASSERT_TRUE(read);
  // The end command only closes the list and is not handed out.
  ASSERT_EQ(read->size(), 4u);
  EXPECT_EQ((*read)[0].id, kPropPatternFolder);
  EXPECT_EQ(std::get<std::u16string>((*read)[0].value), u"/pat");
  EXPECT_EQ(std::get<std::u16string>((*read)[1].value), u"");
  EXPECT_EQ(std::get<DWORD>((*read)[2].value), 1u);
  EXPECT_EQ(std::get<DWORD>((*read)[3].value), 3u);

  // The values are XORed in, so the byte always changes: 13 turns the header size 12 into 1, and
  // 0x7F turns the payload size 64 into 63. Offset 20 is the first text byte, after 12 bytes of
  // block header and 8 of command header.
  struct Damage {
    const char* name;
    std::size_t at;
    std::uint8_t value;
  } damages[] = {
      {"payload byte", 20, 0x55},         {"CRC", 8, 0x01},
      {"header size", 0, 13},             {"payload size", 4, 0x7F},
  };
  for (const auto& d : damages) {
    auto bad = block;
    bad[d.at] ^= d.value;
    EXPECT_FALSE(readBlock(bad)) << d.name;
  }
  // A length that passes the end, with a CRC that matches it.
  auto bad = block;
  bad[12 + 4] = 0xFF;
  bad[12 + 5] = 0xFF;
  // With the CRC made right again, only the check of the command's length against the end of the
  // block can refuse it.
  const std::uint32_t crc = crc32Update(0, std::span(bad).subspan(12));
  for (int i = 0; i < 4; ++i) bad[8 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  EXPECT_FALSE(readBlock(bad));
  // The header alone still announces 64 bytes that are not there.
  EXPECT_FALSE(readBlock(std::span(block).first(12)));
}

}  // namespace
}  // namespace vg::rsx::detail
