// The crash report: exception codes and names, the 12-hour stamp, and a report written by a
// forked child that really faults, read back as UTF-16LE and resolved with eu-addr2line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "platform/core/text.h"
#include "platform/os/crash_signals.h"
#include "testing/host_root.h"
#include "testing/run_program.h"
#include "vglrsvc/service/crash_report.h"

namespace vg::vglrsvc {
namespace {

// Checks the crash report in two ways: tables drive the code, name and time functions directly,
// and a forked child really faults with the crash signals installed. The child opens the report
// file, keeps its descriptor in a global for the handler and faults; the parent waits for it,
// converts the file to UTF-8 and compares the text. The last test runs two children on one file to
// see that reports are appended.
TEST(CrashReport, SignalsGiveTheirExceptionCodesAndNames) {
  struct Case {
    int signal, code;
    DWORD exception;
    const char* name;
  };
  // The signal alone does not decide the exception: SIGFPE gives 0xC0000094 with FPE_INTDIV but
  // 0xC000008E with FPE_FLTDIV, so both values go into the lookup.
  const Case cases[] = {
      {SIGSEGV, SEGV_MAPERR, 0xC0000005, "ACCESS_VIOLATION"},
      {SIGILL, ILL_ILLOPC, 0xC000001D, "ILLEGAL_INSTRUCTION"},
      {SIGILL, ILL_PRVOPC, 0xC0000096, "PRIV_INSTRUCTION"},
      {SIGFPE, FPE_INTDIV, 0xC0000094, "INT_DIVIDE_BY_ZERO"},
      {SIGFPE, FPE_FLTDIV, 0xC000008E, "FLT_DIVIDE_BY_ZERO"},
      {SIGFPE, FPE_FLTINV, 0xC0000090, "FLT_INVALID_OPERATION"},
      {SIGBUS, BUS_ADRALN, 0x80000002, "DATATYPE_MISALIGNMENT"},
      {SIGBUS, BUS_ADRERR, 0xC0000006, "IN_PAGE_ERROR"},
      {SIGABRT, SI_TKILL, 0x40000015, "FATAL_APP_EXIT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exceptionCodeOf(c.signal, c.code), c.exception) << c.signal << "/" << c.code;
    EXPECT_STREQ(exceptionNameOf(c.exception), c.name);
  }
  EXPECT_STREQ(exceptionNameOf(0x12345678), "UNKNOWN");
}

TEST(CrashReport, TheStampIsTheStandardFormOnATwelveHourClock) {
  struct Case {
    std::int64_t utc;
    std::int32_t offset;
    const char* expected;
  };
  const Case cases[] = {
      {1709296200, 0, "Fri Mar  1 12:30:00 PM"},       // 12:30 is PM
      {1709253000, 0, "Fri Mar  1 12:30:00 AM"},       // 00:30 shows hour 12
      {1709298305, 0, "Fri Mar  1 01:05:05 PM"},       // 13:05
      {1709340000, 0, "Sat Mar  2 12:40:00 AM"},
      {1709296200, 9 * 3600, "Fri Mar  1 09:30:00 PM"},  // east of UTC
      {1709253000, -3600, "Thu Feb 29 11:30:00 PM"},   // west, over midnight of a leap day
      {1704067199, 0, "Sun Dec 31 11:59:59 PM"},
      {0, 0, "Thu Jan  1 12:00:00 AM"},
  };
  for (const Case& c : cases) {
    char out[32];
    // The text is built from the returned length, so the test does not rely on a terminator in the
    // buffer. The expected stamps are 22 characters long and fit in the 32.
    const std::size_t length = formatCrashTime(crashTimeOf(c.utc, c.offset), out);
    EXPECT_EQ(std::string(out, length), c.expected) << c.utc;
  }
}

// The crash handler is a plain function that receives only the crash context, so the descriptor
// reaches it through this global. Only the forked child sets it; the parent's copy stays -1.
int g_reportFile = -1;

// The fixed time makes the stamp predictable: 1709296200 at offset 0 is always "Fri Mar  1
// 12:30:00 PM".
void reportToFile(const platform::CrashContext& crash) {
  writeCrashReport(g_reportFile, crash, crashTimeOf(1709296200, 0));
}

// Writes through a pointer that maps nowhere; kept out of line so it has its own frame.
[[gnu::noinline]] void writeThroughBadPointer(volatile int* where) {
  *where = 42;
}
// The volatile access keeps the read although its value is dropped; without it the compiler could
// remove the load and the child would not fault.
[[gnu::noinline]] void readThroughBadPointer(volatile int* where) {
  (void)*where;
}

// Runs the fault in a forked child with the crash signals installed; the report's text.
std::string crashedChildReport(const std::filesystem::path& file, void (*fault)(volatile int*),
                               int& signal) {
  const pid_t child = ::fork();
  if (child == 0) {
    // The file is opened before the handler is installed, so the descriptor is valid when the
    // fault comes. O_APPEND puts a second child's report behind the first.
    g_reportFile = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    platform::installCrashSignals(&reportToFile);
    // Address 0x10 lies in the unmapped first page, and the report must show it as 00000010.
    fault(reinterpret_cast<volatile int*>(std::uintptr_t{0x10}));
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that exits normally gives 0 here, so the caller's comparison with SIGSEGV also proves
  // that the handler still lets the signal end the process.
  signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  const auto [code, text, errors] =
      vg::testing::runProgram("/usr/bin/iconv", {"-f", "UTF-16LE", "-t", "UTF-8", file.string()});
  EXPECT_EQ(code, 0) << errors;
  return text;
}

TEST(CrashReport, AFaultingChildAppendsAReportThatNamesTheFaultingFunction) {
  vg::testing::TempHostRoot root;
  const std::filesystem::path file = root.path() / "CriticalError.log";
  int signal = 0;
  const std::string first = crashedChildReport(file, &writeThroughBadPointer, signal);
  EXPECT_EQ(signal, SIGSEGV);
  EXPECT_NE(first.find("[VglrSvc] Exception Trapper Application exception occurred at : "
                       "Fri Mar  1 12:30:00 PM\n" +
                       std::string(81, '*') + "\nException Code: \tC0000005\n"
                       "Exception action: \tACCESS_VIOLATION\n"
                       "Exception Action: \tWrite \t@ 00000010\n"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("\nCall stack:\nAddress   Frame     Logical addr  Module\n"),
            std::string::npos);
  EXPECT_TRUE(first.ends_with("\n\n\n\n\n")) << first;

  // The fault's module and offset lead to the function.
  std::smatch found;
  ASSERT_TRUE(std::regex_search(first, found,
                                std::regex("Fault Module: \t\t(\\S+)\n")));
  // Copied out because the next search overwrites the match results.
  const std::string module = found[1];
  // Takes the first call stack line that belongs to the fault's module. The group captures the
  // part after the colon of the logical address, which is the offset the symbol lookup needs.
  ASSERT_TRUE(std::regex_search(first, found,
                                std::regex("\n[0-9A-F]{8,}  [0-9A-F]{8,}  [0-9A-F]{4}:([0-9A-F]{8,}) " +
                                           module + "\n")));
  const auto [code, function, errors] = vg::testing::runProgram(
      "/usr/bin/eu-addr2line", {"-f", "-C", "-e", module, "0x" + found[1].str()});
  EXPECT_EQ(code, 0) << errors;
  EXPECT_NE(function.find("writeThroughBadPointer"), std::string::npos) << function;

  // A second crash is appended: a read this time.
  const std::string both = crashedChildReport(file, &readThroughBadPointer, signal);
  EXPECT_TRUE(both.starts_with(first));
  // The search starts behind the first report, so a match can only come from the second one.
  EXPECT_NE(both.find("Exception Action: \tRead \t@ 00000010\n", first.size()), std::string::npos);
  // No byte-order mark.
  std::ifstream raw(file, std::ios::binary);
  // In UTF-16LE the opening bracket is the byte '[' followed by a zero; a byte-order mark would
  // put 0xFF first.
  EXPECT_EQ(raw.get(), '[');
  EXPECT_EQ(raw.get(), 0);
}

}  // namespace
}  // namespace vg::vglrsvc
