// The error map and the relocation of scan report records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/iot/iot_channel.h"

namespace vg::engine {
namespace {

namespace rep = vg::filterdriver::report;

// The last three pairs fit 0xF100 minus the driver code: -5 gives 0xF105, -77 gives 0xF14D and 1
// gives 0xF0FF. The others do not fit it, so they need their own entries.
TEST(IotErrorMap, MapsTabledCodesAndComputesTheRest) {
  const std::pair<std::int32_t, DWORD> cases[] = {
      {-1, 0xF02F},    {-4, 0xF032},    {-76, 0xF034},   {-78, 0xF016},   {-99, 0xF02B},
      {-1000, 0xF00F}, {-1003, 0xF009}, {-1004, 0xF011}, {-1005, 0xF00D}, {-1012, 0xF039},
      {-1014, 0xF035}, {-1020, 0xF112}, {-1024, 0xF040}, {-1025, 0xF117}, {-1029, 0xF11B},
      {-1051, 0xF11C}, {-1056, 0xF121}, {-5, 0xF105},    {-77, 0xF14D},   {1, 0xF0FF},
  };
  for (const auto& [driver, library] : cases) {
    EXPECT_EQ(IOT_MapErrorToLibError(driver), library) << driver;
  }
}

// A record with a text area: "C:/f" at 0, "Virus" at 5, "/new" at 11, "m1" at 16, "S-1" at 19.
std::vector<std::byte> makeRecord(DWORD kind, std::int32_t status, std::int32_t layers) {
  // Offsets count char16_t units, not bytes: "C:/f" takes 4 + 1, so "Virus" starts at 5, and its 5
  // + 1 put "/new" at 11. Terminators are added one by one because a zero inside a plain literal
  // would cut the string short.
  const std::u16string text = std::u16string(u"C:/f") + u'\0' + u"Virus" + u'\0' + u"/new" + u'\0' +
                              u"m1" + u'\0' + u"S-1" + u'\0';
  // The vector starts zeroed, so kFileName, which is never set below, already holds offset 0,
  // where "C:/f" lies.
  std::vector<std::byte> record(rep::kTextArea + text.size() * 2);
  // The width written is that of the argument's type, so each call must pass exactly the type of
  // its field.
  auto put = [&](std::size_t at, auto value) {
    std::memcpy(record.data() + at, &value, sizeof(value));
  };
  put(rep::kStatus, DWORD{0});
  put(rep::kLength, static_cast<DWORD>(record.size()));
  put(rep::kKind, kind);
  put(rep::kReportStatus, status);
  put(rep::kVirusName, std::uint64_t{5});
  put(rep::kNewPathName, std::uint64_t{11});
  put(rep::kNamesInArchive, std::uint64_t{16});
  put(rep::kCompressLayer, layers);
  put(rep::kSid, std::uint64_t{19});
  put(rep::kExtraTexts, std::uint64_t{9999});  // outside the record
  std::memcpy(record.data() + rep::kTextArea, text.data(), text.size() * 2);
  return record;
}

// Call this only on fields that relocation has turned into pointers or null; a raw offset such as
// 16 would be read as an address.
std::u16string textAt(const std::vector<std::byte>& record, std::size_t field) {
  std::uint64_t pointer;
  std::memcpy(&pointer, record.data() + field, 8);
  if (!pointer) return u"<null>";
  return reinterpret_cast<const char16_t*>(static_cast<std::uintptr_t>(pointer));
}

// The pointers lead into this record's own buffer, so it must not be resized or destroyed before
// they are read.
TEST(IotRelocation, InfectionReportGetsPointersIntoItsTextArea) {
  auto record = makeRecord(0, 1, 1);
  iot::relocateReport(record);
  EXPECT_EQ(textAt(record, rep::kFileName), u"C:/f");
  EXPECT_EQ(textAt(record, rep::kVirusName), u"Virus");
  EXPECT_EQ(textAt(record, rep::kNewPathName), u"/new");
  EXPECT_EQ(textAt(record, rep::kNamesInArchive), u"m1");
  EXPECT_EQ(textAt(record, rep::kSid), u"S-1");
  EXPECT_EQ(textAt(record, rep::kExtraTexts), u"<null>")
      << "an offset past the record is not followed";
}

// Only the status differs from the infection case. With 0, the virus and new path names become
// null although their offsets were valid.
TEST(IotRelocation, CleanReportHasNullNamesAndUnconvertedArchiveNames) {
  auto record = makeRecord(0, 0, 1);
  iot::relocateReport(record);
  EXPECT_EQ(textAt(record, rep::kFileName), u"C:/f");
  EXPECT_EQ(textAt(record, rep::kVirusName), u"<null>");
  EXPECT_EQ(textAt(record, rep::kNewPathName), u"<null>");
  // Read as a number, because the field still holds offset 16 and textAt would follow it.
  std::uint64_t raw;
  std::memcpy(&raw, record.data() + rep::kNamesInArchive, 8);
  EXPECT_EQ(raw, 16u);
}

TEST(IotRelocation, KindFourTakesByteOffsetsAndUndeliveredRecordsStayAsTheyAre) {
  auto record = makeRecord(4, 1, 0);
  // Kind 4 counts from the kFileName field itself, so the field's position plus this distance
  // lands on "C:/f".
  std::uint64_t offset = rep::kTextArea - rep::kFileName;  // byte offset of the text area
  std::memcpy(record.data() + rep::kFileName, &offset, 8);
  iot::relocateReport(record);
  EXPECT_EQ(textAt(record, rep::kFileName), u"C:/f");

  auto undelivered = makeRecord(0, 1, 0);
  const DWORD status = 1;
  std::memcpy(undelivered.data(), &status, 4);
  // Comparing with a full copy catches a change to any byte, including a file name offset of 0
  // turned into a pointer.
  const auto before = undelivered;
  iot::relocateReport(undelivered);
  EXPECT_EQ(undelivered, before);
}

}  // namespace
}  // namespace vg::engine
