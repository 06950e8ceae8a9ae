// The run's rules that need no host: the target's folder by its processor, the result line, the
// log's line form and the drive names.
#include <gtest/gtest.h>

#include "tools/deployer/deploy_engine.h"
#include "tools/deployer/deploy_log.h"

namespace vg::deployer {
namespace {

// An AMD64 target gets x64 appended with the separator its folder already uses, unless the folder
// ends in x64 in either case. When the service's program lies directly in the program folder, the
// files go there and the folder is returned as written, trailing slash included. The image may be
// quoted, carry arguments or differ in case. /opt/vigilorx only shares its beginning with
// /opt/vigilor, so a plain prefix comparison would be wrong.
TEST(DeployRulesTest, ASixtyFourBitTargetGetsItsX64FolderOnceUnlessItsServiceRunsFromTheFolder) {
  const struct {
    const char* home;
    const char* architecture;
    const char* serviceImage;
    const char* folder;
    bool is32Bit;
  } cases[] = {
      {"C:\\Program Files\\X", "AMD64", "", "C:\\Program Files\\X\\x64", false},
      {"C:\\Program Files\\X\\x64", "AMD64", "", "C:\\Program Files\\X\\x64", false},
      {"C:\\Program Files\\X\\X64\\", "AMD64", "", "C:\\Program Files\\X\\X64\\", false},
      {"/opt/vigilor", "AMD64", "", "/opt/vigilor/x64", false},
      {"/opt/vigilor/", "AMD64", "", "/opt/vigilor/x64", false},
      // The service's program in the x64 folder, or elsewhere: the rule stands.
      {"C:\\Program Files\\X", "AMD64", "\"C:\\Program Files\\X\\x64\\VglrSvc.exe\"",
       "C:\\Program Files\\X\\x64", false},
      {"/opt/vigilor", "AMD64", "/opt/other/VglrSvc", "/opt/vigilor/x64", false},
      {"/opt/vigilor", "AMD64", "/opt/vigilorx/VglrSvc", "/opt/vigilor/x64", false},
      // The service runs from the program folder itself: the files go there.
      {"/opt/vigilor", "AMD64", "/opt/vigilor/VglrSvc", "/opt/vigilor", false},
      {"/opt/vigilor/", "AMD64", "/opt/vigilor/VglrSvc -service", "/opt/vigilor/", false},
      {"C:\\Program Files\\X", "AMD64", "\"c:\\program files\\x\\VglrSvc.exe\" /s",
       "C:\\Program Files\\X", false},
      {"C:\\Program Files\\X", "x86", "", "C:\\Program Files\\X", true},
      {"/opt/vigilor", "ARM64", "", "/opt/vigilor", true},
      {"/opt/vigilor", "", "", "/opt/vigilor", true},
  };
  for (const auto& each : cases) {
    const TargetFolder target = targetFolder(each.home, each.architecture, each.serviceImage);
    EXPECT_EQ(target.folder, each.folder) << each.home << " " << each.architecture << " "
                                          << each.serviceImage;
    // The flag follows the processor and not the folder: it stays false for an AMD64 target whose
    // files go to the program folder. Anything other than AMD64 in the table, ARM64 and an empty
    // name included, counts as 32-bit.
    EXPECT_EQ(target.is32Bit, each.is32Bit) << each.home << " " << each.architecture;
  }
}

TEST(DeployRulesTest, TheResultLineNamesEveryErrorOrTheDeployedFiles) {
  EXPECT_EQ(resultText({}, {}, {}), "Success!");
  EXPECT_EQ(resultText({}, {"a.ptn", "sub/b.dat"}, {}), "Success! (Deploy files: a.ptn, sub/b.dat)");
  EXPECT_EQ(resultText({}, {"a.ptn"}, {"service RIRARAZ is not installed"}),
            "Success! (Deploy files: a.ptn) (service RIRARAZ is not installed)");
  // Errors displace everything else. The deployed file is passed in here too, yet the line does
  // not mention it. Notes, by contrast, follow a success in brackets of their own.
  EXPECT_EQ(resultText({"x failed {ExtractDeployFile}", "y failed {DeployFileToNS}"}, {"a.ptn"}, {}),
            "x failed {ExtractDeployFile}; y failed {DeployFileToNS}");
}

// The time arrives with its line break, which compose removes. Without a server name two spaces
// remain before the colons. A break inside the text becomes a space, so one record stays one line.
TEST(DeployRulesTest, LogLinesAndStepBrackets) {
  EXPECT_EQ(DeployLog::compose("Wed Dec 16 21:04:10 2026\n", "", "text"),
            "Wed Dec 16 21:04:10 2026  :: text\n");
  EXPECT_EQ(DeployLog::compose("Wed Dec 16 21:04:10 2026\n", "SCANA", "two\nlines"),
            "Wed Dec 16 21:04:10 2026  [SCANA] :: two lines\n");
  EXPECT_EQ(enterLine("DeployFileToNS"),
            "DeployFileToNS >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>.");
  EXPECT_EQ(leaveLine("DeployNow"), "DeployNow " + std::string(47, '<') + ".");
}

TEST(DeployRulesTest, ADriveNameInUseIsNotHandedOutAgain) {
  // The names are shared by the whole process, so the test gives Q back at the end. Otherwise a
  // later claim of Q in the same process would fail.
  auto& names = DriveNames::instance();
  ASSERT_TRUE(names.claim('Q'));
  EXPECT_FALSE(names.claim('Q'));
  names.release('Q');
  EXPECT_TRUE(names.claim('Q'));
  names.release('Q');
}

}  // namespace
}  // namespace vg::deployer
