// The update set manifest: what a component entry must look like, and what the signature covers.
#include "platform/nvupdate/update_manifest.h"

#include <gtest/gtest.h>

namespace vg::nvupdate {
namespace {

// Feeds hand-built manifests to parseManifest and signedManifestText and checks two views of the
// same text: the values read from it and the single spelling that a signature covers. manifestWith
// supplies a fixed merge section and places the entry under test as C1, and a test may append more
// lines after it. The digest only has to be well formed, because no file is hashed here.
constexpr char kDigest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The fixed part mixes CRLF and LF, spaces around the equals sign, a quoted count, a blank line
// and a comment line, so parsing and normalising both have to cope with them. The closing newline
// lets a caller append a C2 line directly.
std::string manifestWith(const std::string& entry) {
  return "[PATTERN]\r\nMergeCount = 2\nP.4.MergeCount=\"1\"\nP.4.MergeBase=112345\n\n; note\n"
         "[components]\nC1=" +
         entry + "\n";
}

TEST(ManifestTest, ReadsCountsAndComponents) {
  auto manifest =
      parseManifest(manifestWith(std::string("3, 4, 112400, 7, 9, qzx$pat.B24, ") + kDigest) +
                    "C2=2,16,50331648,1001,0,libEngCore.so," + kDigest + "\n");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->mergeCount, 2u);
  EXPECT_EQ(manifest->patternMergeCount, 1u);
  EXPECT_EQ(manifest->mergeBase, 112345u);
  EXPECT_TRUE(manifest->incremental());
  ASSERT_EQ(manifest->components.size(), 2u);
  const ManifestComponent* pattern = manifest->find(3, 4);
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->version.version, 112400u);
  EXPECT_EQ(pattern->version.build, 7u);
  EXPECT_EQ(pattern->version.third, 9u);
  EXPECT_EQ(pattern->file, "qzx$pat.B24");
  EXPECT_EQ(pattern->sha256[0], 0xBA);
  EXPECT_EQ(pattern->sha256[31], 0xAD);
  // The fields run class, type, version, build, third, file, digest, so C2 is found as (2, 16) and
  // its 1001 is the build.
  EXPECT_EQ(manifest->find(2, 16)->version.build, 1001u);
  EXPECT_EQ(manifest->find(1, 470), nullptr);
}

TEST(ManifestTest, RefusesMalformedEntries) {
  const std::string digest = kDigest;
  const std::string cases[] = {
      "3,4,112400,0,qzx$pat.B24," + digest,           // a field missing
      "3,4,112400,0,0,qzx$pat.B24," + digest + ",x",  // one too many
      "3,4,1e5,0,0,qzx$pat.B24," + digest,            // not a number
      "3,4,4294967296,0,0,qzx$pat.B24," + digest,     // does not fit
      "3,4,112400,0,0,../qzx$pat.B24," + digest,      // leaves the folder
      "3,4,112400,0,0,sub/qzx$pat.B24," + digest,
      "3,4,112400,0,0,..\\evil," + digest,
      "3,4,112400,0,0,..," + digest,
      "3,4,112400,0,0,," + digest,
      "3,4,112400,0,0,qzx$pat.B24," + digest.substr(2),  // short digest
      "3,4,112400,0,0,qzx$pat.B24," + digest.substr(1) + "g",
  };
  for (const std::string& entry : cases) {
    EXPECT_EQ(parseManifest(manifestWith(entry)).code(), err::kInvalidData) << entry;
  }
  // Both entries are well formed but share class 3 and type 4, which would leave find(3, 4)
  // ambiguous, so the whole manifest is refused.
  const std::string twice =
      manifestWith("3,4,1,0,0,a," + digest) + "C2=3,4,2,0,0,b," + digest + "\n";
  EXPECT_FALSE(parseManifest(twice));
}

TEST(ManifestTest, SignedTextIsTheWholeManifestInOneSpelling) {
  const std::string original = manifestWith(std::string("3,4,112400,0,0,qzx$pat.B24,") + kDigest);
  const std::string expected = "[PATTERN]\nMergeCount=2\nP.4.MergeCount=\"1\"\n"
                               "P.4.MergeBase=112345\n; note\n[components]\n"
                               "C1=3,4,112400,0,0,qzx$pat.B24," +
                               std::string(kDigest) + "\n";
  EXPECT_EQ(signedManifestText(original), expected);
  // The merge counts are covered: the retry's reset is a form of its own.
  std::string reset = original;
  // The 14 characters replaced are the general count; the quoted P.4 count stays as it was, so one
  // changed count is enough to alter the signed text.
  reset.replace(reset.find("MergeCount = 2"), 14, "MergeCount=0");
  EXPECT_NE(signedManifestText(reset), expected);
  std::string rebased = original;
  rebased.replace(rebased.find("112345"), 6, "112300");
  EXPECT_NE(signedManifestText(rebased), expected);
}

}  // namespace
}  // namespace vg::nvupdate
