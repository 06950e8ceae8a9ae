// Mode words, the two command lines, exit statuses and the resource library's texts.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "uninst/command_line.h"
#include "uninst/exit_codes.h"
#include "uninst/resource_ids.h"
#include "uninst/resource_texts.h"
#include "uninst/uninstall_mode.h"

namespace vg::uninst {
namespace {

// Checks the pure parts of start-up: mode words, the launcher's and the working copy's arguments,
// the mapping of results to exit statuses, and the texts of the string library. Most tests run a
// table of cases through one function and compare each field. The argument test also feeds one
// function's output to the next, so the two processes cannot drift apart in what they pass and
// read. Only the last test needs something outside the program, the string library, which must be
// loadable by name.
TEST(ModeWordTest, OnlyTheExactWordsSelectAMode) {
  struct Case {
    const char* word;
    std::optional<DWORD> mode;
    UINT subject;
    const char* listFile;
  };
  // ALL shares its subject and list file with NT, although its mode holds three bits. The refused
  // words cover wrong case, a trailing blank, and a silent word standing alone or joined to the
  // mode.
  const Case cases[] = {
      {"IS", kModeInformationServer, kStrSubjectInformationServer, "VG5IS.LST"},
      {"NT", kModeScanServer, kStrSubjectScanServer, "VG5NT.LST"},
      {"ADMIN", kModeConsole, kStrSubjectConsole, "VG5ADMIN.LST"},
      {"ALL", kModeAll, kStrSubjectScanServer, "VG5NT.LST"},
      {"NW", kModeOtherOs, kStrSubjectScanServer, "VG5NW.LST"},
      {"is", std::nullopt, 0, nullptr},
      {"Admin", std::nullopt, 0, nullptr},
      {"ALL ", std::nullopt, 0, nullptr},
      {"", std::nullopt, 0, nullptr},
      {"SILENT", std::nullopt, 0, nullptr},
      {"IS SILENT", std::nullopt, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const auto mode = modeFromWord(c.word);
    ASSERT_EQ(mode.has_value(), c.mode.has_value());
    // A refused word has no value to look into, so its remaining fields are placeholders and are
    // not compared.
    if (!mode) continue;
    EXPECT_EQ(mode->mode, *c.mode);
    EXPECT_EQ(mode->subjectTextId, c.subject);
    EXPECT_EQ(listFileName(mode->mode), c.listFile);
  }
  // ALL takes part wherever one bit is tested.
  EXPECT_EQ(kModeAll, kModeInformationServer | kModeScanServer | kModeConsole);
  // NW has no bit in common with ALL, so tests for the server and console bits do not fire for it.
  EXPECT_EQ(kModeOtherOs & kModeAll, 0u);
}

TEST(CommandLineTest, LauncherReadsTheModeAndTheSilentWordInSecondPlace) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> mode;
    bool silent;
  };
  // Only the second argument can be the silent word, in exact case: "NT X SILENT" is not silent.
  // The mode word is passed on unchecked, so "is" is accepted here and refused only by
  // modeFromWord.
  const Case cases[] = {
      {{}, std::nullopt, false},
      {{"IS"}, "IS", false},
      {{"IS", "SILENT"}, "IS", true},
      {{"IS", "silent"}, "IS", false},
      {{"NT", "X", "SILENT"}, "NT", false},
      {{"is", "SILENT", "more"}, "is", true},
  };
  for (const auto& c : cases) {
    const auto parsed = parseLauncherArguments(c.arguments);
    ASSERT_EQ(parsed.has_value(), c.mode.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->modeWord, *c.mode);
    EXPECT_EQ(parsed->silent, c.silent);
  }
}

TEST(CommandLineTest, WorkingCopyGetsModeFolderAndTheLaunchersFurtherArguments) {
  struct Case {
    std::vector<std::string> launcher;
    std::vector<std::string> workingCopy;
    bool silent;
  };
  // The folder is inserted after the mode word and the rest keeps its order, so SILENT moves from
  // second to third place.
  const Case cases[] = {
      {{"NT"}, {"NT", "/opt/vg/bin"}, false},
      {{"IS", "SILENT"}, {"IS", "/opt/vg/bin", "SILENT"}, true},
      {{"ALL", "SILENT", "extra"}, {"ALL", "/opt/vg/bin", "SILENT", "extra"}, true},
      {{"ADMIN", "quiet"}, {"ADMIN", "/opt/vg/bin", "quiet"}, false},
  };
  for (const auto& c : cases) {
    const auto arguments = workingCopyArguments(c.launcher[0], "/opt/vg/bin", c.launcher);
    EXPECT_EQ(arguments, c.workingCopy);
    // Parses the arguments just built, which proves that the builder and the parser agree on the
    // positions.
    const auto parsed = parseWorkingCopyArguments(arguments);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->modeWord, c.launcher[0]);
    EXPECT_EQ(parsed->installFolder, "/opt/vg/bin");
    EXPECT_EQ(parsed->silent, c.silent);
    // The silent word means the same in both processes.
    EXPECT_EQ(parsed->silent, parseLauncherArguments(c.launcher)->silent);
  }
  // A second start with only a mode word reaches the working copy's path: too few arguments.
  EXPECT_FALSE(parseWorkingCopyArguments(std::vector<std::string>{"NT"}).has_value());
  // The mode word stays bare, while the program, the folder and the further arguments are quoted;
  // the blank in "/opt/a b" shows why the folder needs it.
  EXPECT_EQ(commandLineText("/tmp/vguninst.ab/vguninst",
                            std::vector<std::string>{"IS", "/opt/a b", "SILENT"}),
            "\"/tmp/vguninst.ab/vguninst\" IS \"/opt/a b\" \"SILENT\"");
}

TEST(ExitStatusTest, ResultsAboveAByteExitWith255) {
  // 255 is the last value passed through. A POSIX exit status keeps only the low 8 bits, so 256
  // would otherwise arrive as 0 and look like success.
  const std::pair<DWORD, int> cases[] = {
      {0, 0}, {1, 1}, {4, 4}, {19, 19}, {255, 255}, {256, 255}, {0x20120407, 255},
  };
  for (const auto& [result, status] : cases) EXPECT_EQ(exitStatus(result), status) << result;
  // The documented codes pass unchanged.
  EXPECT_EQ(static_cast<DWORD>(UninstallEnd::Refused), 1u);
  // Compares with plain numbers, so reordering the enumeration cannot silently change the codes
  // that callers see.
  EXPECT_EQ(static_cast<DWORD>(UninstallEnd::NoInstallFolder), 2u);
  EXPECT_EQ(static_cast<DWORD>(UninstallEnd::NotInstalled), 3u);
  EXPECT_EQ(static_cast<DWORD>(UninstallEnd::ServiceNotOpened), 4u);
}

TEST(ResourceTextsTest, TheLibraryHasEveryTextTheProgramShows) {
  auto texts = ResourceTexts::load();
  // Stops the test here, since every later line uses the pointer.
  ASSERT_NE(texts, nullptr);
  for (UINT id : {2u, 3u, 11u, 12u, 13u, 14u, 15u, 18u, 19u, 20u, 24u, 25u, 29u, 30u, 31u, 32u,
                  33u, 34u, 35u, 36u, 37u, 38u, 39u, 40u, 41u, 42u, 43u, 44u})
    EXPECT_FALSE(texts->text(id).empty()) << id;
  EXPECT_EQ(texts->text(9999), "");
  const std::string title = texts->text(kStrConsoleTitle);
  // The title has to end like "3.0": a digit last and a point just before it.
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(title.back())));
  EXPECT_EQ(title[title.size() - 2], '.');
  // Text 3 names the subject twice, so it takes two arguments. The second search starts one
  // character after the first hit and therefore needs a separate occurrence.
  const std::string confirm = texts->format(kStrConfirmText, "Scan Server", "Scan Server");
  EXPECT_EQ(confirm.find("%s"), std::string::npos);
  const auto first = confirm.find("Scan Server");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(confirm.find("Scan Server", first + 1), std::string::npos);
  EXPECT_NE(texts->format(kStrNoModeWord, "/opt/vg/bin/vguninst").find("/opt/vg/bin/vguninst"),
            std::string::npos);
}

}  // namespace
}  // namespace vg::uninst
