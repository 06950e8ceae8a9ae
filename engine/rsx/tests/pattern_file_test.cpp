// Pattern files made by Python's zlib: the name search over the three storage forms, malformed
// files, the version walk, the checksum and CRC against zlib, and the extension conversions.
#include "engine/rsx/detail/pattern_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "engine/rsx/rsx_lib.h"
#include "engine/rsx/tests/pattern_fixtures.h"
#include "platform/core/text.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::rsx::testing {

// Checks the pattern file readers against files that a Python script writes into a temporary
// folder. makePatternFile runs the shared Python source followed by the test's own lines, with the
// target path as argv[1]; its assertion leaves only this helper, so after a failed script the
// calling test still runs on. Checksums are compared with values that zlib computes during the
// test, and the extension conversions with small tables.
void makePatternFile(const std::filesystem::path& file, const std::string& python) {
  const auto run = vg::testing::runPython(std::string(kPatternPython) + python, {file.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
}

}  // namespace vg::rsx::testing

namespace vg::rsx::detail {
namespace {

using testing::makePatternFile;

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Each test gets its own fixture object and so its own root folder. Within a test, making a file
// under the same name again overwrites it, since the scripts open it with 'wb'; the loops below
// rely on that.
class PatternFileTest : public ::testing::Test {
 protected:
  std::filesystem::path make(const std::string& name, const std::string& python) {
    const auto file = m_root.path() / name;
    makePatternFile(file, python);
    return file;
  }
  vg::testing::TempHostRoot m_root;
};

// The tagged chunk stands behind a plain one of 2 items of 3 bytes and before a signature of 128
// bytes, so the search has to step over the first and stop short of the second. The same names are
// stored plainly (0), deflated entry by entry (1) and deflated as one area (0x81).
TEST_F(PatternFileTest, NamesAreFoundInEveryStorageForm) {
  for (const char* mode : {"0", "1", "0x81"}) {
    const auto file = make("p.ptn", std::string("open(sys.argv[1],'wb').write(pattern([") +
                                        "('plain', b'abcdef', 2, 3), ('tagged', 7, " + mode +
                                        ", [['WORM_ONE', 'TROJ_TWO'], ['PE_EXACTLY17CHARS']])],"
                                        " signature=b'S' * 128))");
    SCOPED_TRACE(mode);
    // Case does not matter, and the match is the second name of the first entry.
    EXPECT_EQ(findNameInPatternFile(file, u"troj_two"), kNameFound);
    // This name sits in the second entry and fills the 17-byte name field completely.
    EXPECT_EQ(findNameInPatternFile(file, u"PE_EXACTLY17CHARS"), kNameFound);
    // The start of a stored name is not a match.
    EXPECT_EQ(findNameInPatternFile(file, u"WORM_ON"), kNameNotFound);
    // With 18 characters the name cannot fit the field, which is an argument error and not a
    // failed search.
    EXPECT_EQ(findNameInPatternFile(file, u"PE_EXACTLY17CHARSX"), kNameInvalidArgument);
  }
  // The name search reports a missing file as a format error, while readPatternVersion has an
  // outcome of its own for it.
  EXPECT_EQ(findNameInPatternFile(m_root.path() / "none.ptn", u"X"), kPatternFormatError);
}

// Each script breaks one size or offset and leaves the rest well formed, so that a single check
// has to catch it: an area that claims 500 bytes but has 8, an entry that claims 4000 but has 20,
// an entry offset of 0 where 10 steps over the header. Sizes that disagree in a whole deflated
// area (0x81) are format errors, whereas a deflated entry that is damaged, has the wrong length or
// grows to 40000 bytes, past 0x7FFF (32767), is an inflate error.
TEST_F(PatternFileTest, MalformedFilesAreFormatOrInflateErrors) {
  struct Case {
    const char* name;
    const char* python;
    int expected;
  } cases[] = {
      {"signature longer than the file",
       "open(sys.argv[1],'wb').write(struct.pack('<I', 1000))", kPatternFormatError},
      {"short chunk header",
       "open(sys.argv[1],'wb').write(b'\\x1a\\xe2\\xbd\\x1a' + struct.pack('<I', 0))",
       kPatternFormatError},
      {"tagged data beyond the chunks",
       "d = tagged(1, 0, [['A']]); d = d[:4] + struct.pack('<H', 60000) + d[6:]\n"
       "open(sys.argv[1],'wb').write(d + struct.pack('<I', 0))",
       kPatternFormatError},
      {"area size beyond the data",
       "d = bytes(b ^ KEY for b in (b'\\0' * 10 + b'\\0\\0' + struct.pack('<H', 500) + b'x' * 8))\n"
       "open(sys.argv[1],'wb').write(struct.pack('<IHIHH', TAG, len(d), 0, 1, 1) + d + "
       "struct.pack('<I', 0))",
       kPatternFormatError},
      {"entry payload beyond the area",
       "e = struct.pack('<HHHHH', 10, 0, 0, 50, 4000) + b'x' * 20\n"
       "d = b'\\0' * 10 + b'\\0\\0' + struct.pack('<H', len(e)) + e\n"
       "d = bytes(b ^ KEY for b in d)\n"
       "open(sys.argv[1],'wb').write(struct.pack('<IHIHH', TAG, len(d), 0, 1, 1) + d + "
       "struct.pack('<I', 0))",
       kPatternFormatError},
      {"entry offset inside its header",
       "e = struct.pack('<HHHHH', 0, 0, 0, 0, 0) + b'x' * 20\n"
       "d = b'\\0' * 10 + b'\\0\\0' + struct.pack('<H', len(e)) + e\n"
       "d = bytes(b ^ KEY for b in d)\n"
       "open(sys.argv[1],'wb').write(struct.pack('<IHIHH', TAG, len(d), 0, 1, 1) + d + "
       "struct.pack('<I', 0))",
       kPatternFormatError},
      {"whole area size differs",
       "a = entry(['A'], 0); body = raw(a)\n"
       "d = b'\\0' * 10 + bytes([0x81]) + b'\\0' + struct.pack('<H', len(a) + 1) + body\n"
       "d = bytes(b ^ KEY for b in d)\n"
       "open(sys.argv[1],'wb').write(struct.pack('<IHIHH', TAG, len(d), 0, 1, 1) + d + "
       "struct.pack('<I', 0))",
       kPatternFormatError},
      {"payload size differs",
       "p = payload(['A']); s = raw(p); e = struct.pack('<HHHHH', 10, 0, 0, len(p) + 3, len(s)) + s\n"
       "d = b'\\0' * 10 + bytes([1]) + b'\\0' + struct.pack('<H', len(e)) + e\n"
       "d = bytes(b ^ KEY for b in d)\n"
       "open(sys.argv[1],'wb').write(struct.pack('<IHIHH', TAG, len(d), 0, 1, 1) + d + "
       "struct.pack('<I', 0))",
       kPatternInflateError},
      {"bad deflate stream",
       "e = struct.pack('<HHHHH', 10, 0, 0, 5, 5) + b'\\xff' * 5\n"
       "d = b'\\0' * 10 + bytes([1]) + b'\\0' + struct.pack('<H', len(e)) + e\n"
       "d = bytes(b ^ KEY for b in d)\n"
       "open(sys.argv[1],'wb').write(struct.pack('<IHIHH', TAG, len(d), 0, 1, 1) + d + "
       "struct.pack('<I', 0))",
       kPatternInflateError},
      {"inflates beyond 0x7FFF",
       "p = b'\\0' * 40000; s = raw(p); e = struct.pack('<HHHHH', 10, 0, 0, 0, len(s)) + s\n"
       "d = b'\\0' * 10 + bytes([1]) + b'\\0' + struct.pack('<H', len(e)) + e\n"
       "d = bytes(b ^ KEY for b in d)\n"
       "open(sys.argv[1],'wb').write(struct.pack('<IHIHH', TAG, len(d), 0, 1, 1) + d + "
       "struct.pack('<I', 0))",
       kPatternInflateError},
  };
  for (const Case& c : cases) {
    const auto file = make("bad.ptn", c.python);
    EXPECT_EQ(findNameInPatternFile(file, u"A"), c.expected) << c.name;
  }
}

// The plain chunk in front holds 3 items of 10 bytes, and the walk must skip exactly those 30
// bytes to land on the tagged chunk with 4321. The later tagged chunk with 9 must not replace that
// version.
TEST_F(PatternFileTest, VersionComesFromTheFirstTaggedChunk) {
  const auto file = make("v.ptn",
                         "open(sys.argv[1],'wb').write(pattern([('plain', b'z' * 30, 3, 10),"
                         " ('tagged', 4321, 0, [['A']]), ('tagged', 9, 0, [['B']])]))");
  const PatternVersion read = readPatternVersion(file);
  EXPECT_EQ(read.outcome, VersionRead::Found);
  EXPECT_EQ(read.version, 4321);
  EXPECT_EQ(readPatternVersion(m_root.path() / "missing.ptn").outcome, VersionRead::Missing);
  // A readable file without a tagged chunk is NotFound, which callers can tell from Missing.
  const auto untagged = make("u.ptn", "open(sys.argv[1],'wb').write(pattern([('plain', b'z', 1, 1)]))");
  EXPECT_EQ(readPatternVersion(untagged).outcome, VersionRead::NotFound);

  // The zeroed record supplies the terminators for the folder and file name, which are copied in
  // without one.
  PatternRecord record{};
  const std::u16string folder = platform::toUtf16(m_root.path().string());
  std::copy(folder.begin(), folder.end(), record.folder);
  std::u16string name = u"v.ptn";
  std::copy(name.begin(), name.end(), record.fileName);
  DWORD length = 0;
  EXPECT_EQ(RSXReadPatternVersion(&record, &length), kOk);
  EXPECT_EQ(std::u16string(record.version), u"4321");
  // The length covers the four digits and the terminator, although 0 was passed in.
  EXPECT_EQ(length, 5u);
  name = u"missing.ptn";
  std::copy(name.begin(), name.end() + 1, record.fileName);
  EXPECT_EQ(RSXReadPatternVersion(&record, &length), kPatternNotFound);
}

// zlib inverts the CRC at the start and at the end, while the functions here do neither, so the
// script passes inverted seeds and inverts the result back. The plain CRC starts from 0; the file
// checksum starts from the number of bytes after the offset, for instance 4000 at offset 1000.
TEST_F(PatternFileTest, ChecksumAndCrcMatchZlib) {
  const auto file = m_root.path() / "data.bin";
  {
    std::ofstream out(file, std::ios::binary);
    // The i / 3 term keeps the bytes from repeating every 256, and the enclosing block closes the
    // stream so that Python reads a complete file.
    for (int i = 0; i < 5000; ++i) out.put(static_cast<char>(i * 7 + i / 3));
  }
  const auto run = vg::testing::runPython(
      "import sys, zlib\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "print(~zlib.crc32(d, 0xFFFFFFFF) & 0xFFFFFFFF)\n"
      "for off in (0, 1000, 5000):\n"
      "    n = len(d) - off\n"
      "    print(~zlib.crc32(d[off:], ~n & 0xFFFFFFFF) & 0xFFFFFFFF)\n",
      {file.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto lines = vg::testing::outputLines(run.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(crc32Update(0, readAll(file)), std::stoul(lines[0]));
  EXPECT_EQ(fileChecksum(file, 0), std::stoul(lines[1]));
  EXPECT_EQ(fileChecksum(file, 1000), std::stoul(lines[2]));
  EXPECT_EQ(fileChecksum(file, 5000), std::stoul(lines[3]));
  // An offset equal to the file size is still valid and covers no bytes; one further gives no
  // value.
  EXPECT_EQ(fileChecksum(file, 5001), std::nullopt);
  // The exported function has no empty result, so all ones stand for a file that cannot be read.
  EXPECT_EQ(RSXFileChecksum(0, u"/no/such/file"), 0xFFFFFFFFu);
}

// Up to 999 the extension is the number in three digits. From 1000 on the hundreds become a
// letter, A for 10 to Z for 35: 1005 is 10 hundreds and 05, so A05, and 3599 is Z99, the highest
// version that fits.
TEST(PatternExtension, VersionsAndExtensions) {
  struct Case {
    DWORD version;
    const char16_t* extension;
  } cases[] = {{1, u"001"}, {999, u"999"}, {1005, u"A05"}, {3599, u"Z99"}, {100, u"100"}};
  for (const Case& c : cases) {
    WCHAR buffer[8];
    DWORD length = 8;
    EXPECT_EQ(RSXVersionToExtension(c.version, buffer, &length), 0) << c.version;
    EXPECT_EQ(std::u16string(buffer), c.extension);
    EXPECT_EQ(RSXExtensionToVersion(c.extension), c.version);
  }
  // Lower case is accepted on the way back, though the conversion to an extension writes capitals.
  EXPECT_EQ(RSXExtensionToVersion(u"a05"), 1005u);
  // Wrong lengths, a sign, a stray letter and an empty text give 0, which is no valid version, as
  // the refusal of 0 below shows.
  for (const char16_t* bad : {u"A5", u"A055", u"-05", u"A0x", u""}) {
    EXPECT_EQ(RSXExtensionToVersion(bad), 0u);
  }
  WCHAR buffer[8];
  // Three units hold the digits but not the terminator, so the call for version 12 reports the 4
  // it needs, both as its result and in length.
  DWORD length = 3;
  EXPECT_EQ(RSXVersionToExtension(3600, buffer, &length), -1);
  EXPECT_EQ(RSXVersionToExtension(0, buffer, &length), -1);
  EXPECT_EQ(RSXVersionToExtension(12, buffer, &length), 4);
  EXPECT_EQ(length, 4u);
  // The length is 4 by now and would do, so the refusal comes from the null buffer alone.
  EXPECT_EQ(RSXVersionToExtension(12, nullptr, &length), -99);
  EXPECT_EQ(RSXVersionToExtension(12, buffer, nullptr), -99);
}

}  // namespace
}  // namespace vg::rsx::detail
