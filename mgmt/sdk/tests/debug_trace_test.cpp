// The blob library's debug trace: masking of secret values, the line format, rotation, and the
// shipped libraries' ordinal-bound exports.
#include "mgmt/sdk/blob/debug_trace.h"

#include <dlfcn.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "mgmt/sdk/blob/ent_blob.h"
#include "mgmt/sdk/ordinals.h"
#include "testing/host_root.h"

namespace vg::mgmt {
namespace {

// A file that cannot be opened gives an empty string, not a failure. A "not found" check on the
// text would then pass by itself, so pair it with one that must find something.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DebugTraceTest, SecretValuesAreMaskedAndLinesCarryTheirSource) {
  vg::testing::TempHostRoot root;
  const auto path = root.path() / "blob.log";
  CDebugTrace& trace = debugTrace();
  // The trace has to be on before the pushes below, because the blob writes its NameID lines while
  // items are pushed.
  ASSERT_EQ(trace.Configure(kTraceFile, kTraceMsg, path.string(), false, 0, 0), kTraceConfigured);
  CMessageBuffer blob;
  ASSERT_EQ(blob.PushWString(9505, u"hunter2"), 0);
  ASSERT_EQ(blob.PushWString(9511, u"s3cret"), 0);
  ASSERT_EQ(blob.PushWString(9506, u"visible"), 0);
  // With the level set to kTraceMsg, a kTraceFail line is written while a kTraceFnInOut line is
  // turned away with a code of its own.
  EXPECT_EQ(trace.WriteLine(kTraceFnInOut, "a\\b\\file.cpp", 9, "above the level"),
            kTraceAboveLevel);
  EXPECT_EQ(trace.WriteWideLine(kTraceMsg, "f.cpp", 1, u"wide line"), kTraceWrongWidth);
  EXPECT_EQ(trace.WriteLine(kTraceFail, "a\\b\\file.cpp", 9, "value %d\n", 5), kTraceWritten);
  // debugTrace() hands out an object that the blob code uses too, so it is switched off before the
  // temporary root and its log file go away.
  trace.Configure(kTraceOff, 1, "", false, 0, 0);
  EXPECT_EQ(trace.WriteLine(kTraceFail, "x.cpp", 1, "off"), kTraceOutputOff);

  const std::string text = readFile(path);
  // Masking goes by the name ID: 9505 and 9511 are hidden and 9506 is printed, though all three
  // were pushed by the same call.
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_NE(text.find("NameID=9505, Value=*****"), std::string::npos);
  EXPECT_NE(text.find("NameID=9506, Value=visible"), std::string::npos);
  EXPECT_NE(text.find("===================Build Version:5.0.0.2136-Win32, Run on ["),
            std::string::npos);
  // The level name is padded on the left to seven characters, the source path is cut after its
  // last backslash, and the line break that ended the caller's format does not appear before the
  // source.
  EXPECT_TRUE(std::regex_search(
      text,
      std::regex(
          R"(\n\[\d\d/\d\d \d\d:\d\d:\d\d \d+\|\d+\]\[   Fail\], value 5 \[file\.cpp\|9\]\n)")))
      << text;
}

TEST(DebugTraceTest, RotationKeepsTheLogAndCountCopies) {
  vg::testing::TempHostRoot root;
  const std::string base = (root.path() / "trace.log").string();
  // The maintainer learns of the file's growth only through OnWrite, so the test writes the file
  // itself and reports 8 bytes, the length of "round 0" and its line break.
  CCircularLogMaintainer maintainer(base, 10, 3);
  for (int round = 0; round < 6; ++round) {
    std::ofstream(base, std::ios::app) << "round " << round << "\n";
    maintainer.OnWrite(8);
    maintainer.OnWrite(8);  // passes the 10-byte size: rotates
  }
  // Six rounds rotate six times. Copy .0 is the newest, so it holds round 5 and .2 holds round 3.
  // Rounds 0 to 2 have fallen off the end, as three copies are kept.
  std::ofstream(base, std::ios::app) << "current\n";
  EXPECT_EQ(readFile(base), "current\n");
  EXPECT_EQ(readFile(base + ".0"), "round 5\n");
  EXPECT_EQ(readFile(base + ".2"), "round 3\n");
  EXPECT_FALSE(std::filesystem::exists(base + ".3"));
  // Caught by hand because the code and the message are both checked.
  try {
    CCircularLogMaintainer invalid("", 10, 3);
    FAIL() << "an empty base name must be refused";
  } catch (const CUnexpectedUsageException& error) {
    EXPECT_EQ(error.code(), -1072);
    EXPECT_EQ(error.message(), "Parameter baseLogName cannot be empty");
  }
}

TEST(SharedLibrariesTest, BlobAndSettingsOrdinalsResolve) {
  for (const auto& [file, table] :
       {std::pair{"libEntBlobUtil.so", std::span<const OrdinalExport>(kEntBlobUtilOrdinals)},
        std::pair{"LibEntConf.so", std::span<const OrdinalExport>(kEntConfOrdinals)}}) {
    // RTLD_NOW makes an unresolved function fail here and not at a later call. RTLD_LOCAL keeps
    // one library's symbols from satisfying lookups made for the other.
    void* library = ::dlopen((vg::testing::buildBinDir() / file).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    for (const OrdinalExport& entry : table) {
      EXPECT_NE(resolveOrdinal(library, table, entry.ordinal), nullptr)
          << file << " " << entry.name;
    }
    ::dlclose(library);
  }
}

}  // namespace
}  // namespace vg::mgmt
