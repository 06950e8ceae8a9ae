// The per-thread error trace: frame order, the -1 rule, sequence numbers, printing and clearing.
#include "mgmt/sdk/err_trace.h"

#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/tests/trace_capture.h"

namespace vg::mgmt {
namespace {

using testing::TraceCapture;

// Gives -1 when there is no sequence number, on top of the failed check, so a caller's comparison
// cannot match by chance.
int sequenceOf(const std::string& line) {
  std::smatch match;
  EXPECT_TRUE(std::regex_search(line, match, std::regex(R"(\(seq#:(\d{5})\))")));
  return match.empty() ? -1 : std::stoi(match[1]);
}

TEST(ErrTraceTest, PrintsFramesNewestFirstInTheLogLineFormat) {
  TraceCapture capture;
  // setInitialError starts a stack, and setInherentError puts a further frame on top as the error
  // passes up through callers.
  setInitialError(KHV_ERR_ILLEGAL_PARAM, "[msgbuf.cpp(10)]");
  setInherentError(KHV_ERROR, "[caller.cpp(20)]");
  printErrStack();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  // Date and time, process ID and kernel thread ID, the level, a five-digit sequence number, then
  // the code with its name and location.
  const std::regex format(
      R"(\d\d-\d\d \d\d:\d\d:\d\d, (\d+):(\d+), \[Error\], \(seq#:\d{5}\) (.*))");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, format)) << lines[0];
  EXPECT_EQ(std::stoi(match[1]), static_cast<int>(::getpid()));
  EXPECT_EQ(std::stoul(match[2]), static_cast<unsigned long>(::gettid()));
  // -1 right after the initial frame stays -1: the last explicit code starts at 0.
  EXPECT_EQ(capture.tails(),
            (std::vector<std::string>{"-1:KHV_ERROR, [caller.cpp(20)]",
                                      "-101:KHV_ERR_ILLEGAL_PARAM, [msgbuf.cpp(10)]"}));
}

TEST(ErrTraceTest, MinusOneTakesTheLastExplicitCode) {
  TraceCapture capture;
  // An initial code does not count as the last explicit one; that is set by setInherentError with
  // a code other than -1. So the third frame takes the second frame's code and keeps its own
  // location.
  setInitialError(KHV_ERR_ILLEGAL_PARAM, "[a(1)]");
  setInherentError(KHV_ERR_REPLY_MSG_MISMATCH, "[b(2)]");
  setInherentError(KHV_ERROR, "[c(3)]");
  EXPECT_EQ(getTopErrorCode(), KHV_ERR_REPLY_MSG_MISMATCH);
  // The frame is handed out detached, with no link to the two below it, and the caller has to free
  // it.
  KHV_ErrFrame* top = getTopError();
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->code, KHV_ERR_REPLY_MSG_MISMATCH);
  EXPECT_STREQ(top->location, "[c(3)]");
  EXPECT_EQ(top->next, nullptr);
  freeErrStackNode(top);
}

TEST(ErrTraceTest, UnnamedCodesPrintAsQuestionMarks) {
  TraceCapture capture;
  for (const int code : {5, -2, -134}) {
    // Each initial error replaces the stack before it, so the loop prints three single lines.
    setInitialError(code, "[x(1)]");
    printTopError();
  }
  for (const std::string& tail : capture.tails())
    EXPECT_NE(tail.find(":????????????????, [x(1)]"), std::string::npos) << tail;
  EXPECT_EQ(capture.tails().size(), 3u);
  EXPECT_STREQ(khvErrorName(KHV_ERR_BUF_MEM_AllOC_FAILED), "KHV_ERR_BUF_MEM_AllOC_FAILED");
  // A code without a name gives a null pointer; the question marks are put in by the printing.
  EXPECT_EQ(khvErrorName(0), nullptr);
}

TEST(ErrTraceTest, NewInitialErrorRestartsTheStackWithTheNextSequenceNumberAndWraps) {
  TraceCapture capture;
  setInitialError(KHV_ERR_TIMEOUT, "[a(1)]");
  setInherentError(KHV_ERROR, "[b(2)]");
  printTopError();
  // Earlier tests in the same process may have used up numbers, so the checks count from whatever
  // number is found here.
  const int first = sequenceOf(capture.lines().back());
  setInitialError(KHV_ERR_ILLEGAL_PARAM, "[c(3)]");
  printErrStack();  // only the new frame remains
  // One line from printTopError and one from printErrStack. Had the old two frames survived, there
  // would be more.
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(sequenceOf(capture.lines().back()), (first + 1) % 65536);
  // One number is used per new stack, so this runs the counter up to 65535, the largest 16-bit
  // value. The next stack must be numbered 0.
  for (int sequence = (first + 1) % 65536; sequence != 65535; ++sequence)
    setInitialError(KHV_ERR_TIMEOUT, "[d(4)]");
  printTopError();
  EXPECT_EQ(sequenceOf(capture.lines().back()), 65535);
  setInitialError(KHV_ERR_TIMEOUT, "[e(5)]");
  printTopError();
  EXPECT_EQ(sequenceOf(capture.lines().back()), 0);
}

TEST(ErrTraceTest, ClearingAndCodeZeroDiscardTheStack) {
  TraceCapture capture;
  setInitialError(0, "[nothing(1)]");  // no stack: nothing happens
  EXPECT_EQ(getTopErrorCode(), 0);
  EXPECT_EQ(getTopError(), nullptr);
  setInherentError(KHV_ERR_FILE_OPEN, "[first(1)]");  // without a stack it starts one
  EXPECT_EQ(getTopErrorCode(), KHV_ERR_FILE_OPEN);
  // Code 0 as an initial error throws the stack away and starts no new one, so there is nothing
  // left to print.
  setInitialError(0, "[clear(2)]");
  EXPECT_EQ(getTopErrorCode(), 0);
  printAllErrStack();
  EXPECT_TRUE(capture.lines().empty());
}

TEST(ErrTraceTest, ThreadsKeepSeparateStacksAndCloseErrTracePrintsAll) {
  TraceCapture capture;
  setInitialError(KHV_ERR_TIMEOUT, "[main(1)]");
  std::uint32_t otherId = 0;
  std::thread other([&] {
    otherId = static_cast<std::uint32_t>(::gettid());
    setInitialError(KHV_ERR_FILE_READ, "[other(1)]");
    EXPECT_EQ(getTopErrorCode(), KHV_ERR_FILE_READ);
  });
  // The thread has ended, but its stack has not: its ID and its frame are still printed below.
  // Traces therefore outlive their threads until they are cleared or closed.
  other.join();
  EXPECT_EQ(getTopErrorCode(), KHV_ERR_TIMEOUT);

  ::testing::internal::CaptureStdout();
  printErrThrID();
  const std::string ids = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ids, std::to_string(otherId) + "\n" + std::to_string(::gettid()) +
                     "\n");  // newest stack first

  // Closing prints the stacks of both threads, newest first, and then discards them, so the top
  // code is 0 afterwards.
  EXPECT_EQ(closeErrTrace(), 0);
  EXPECT_EQ(capture.tails(), (std::vector<std::string>{"-122:KHV_ERR_FILE_READ, [other(1)]",
                                                       "-100:KHV_ERR_TIMEOUT, [main(1)]"}));
  EXPECT_EQ(getTopErrorCode(), 0);
}

TEST(ErrTraceTest, PrintsNothingUntilTheLogIsOpenedThenStandardError) {
  initErrTrace();
  // With the log closed, printing is silent but the frame is still recorded, as the second print
  // shows.
  closeErrLog();
  setInitialError(KHV_ERR_TIMEOUT, "[quiet(1)]");
  ::testing::internal::CaptureStderr();
  printErrStack();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // A null name selects standard error.
  ASSERT_EQ(openErrLog(nullptr), 0);
  ::testing::internal::CaptureStderr();
  printErrStack();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("-100:KHV_ERR_TIMEOUT, [quiet(1)]\n"),
            std::string::npos);
  closeErrLog();
  // The frame would otherwise stay on this thread's stack for the tests that follow.
  clearErrStack();

  EXPECT_EQ(openErrLog("/nonexistent-folder/error.log"), -1);
}

}  // namespace
}  // namespace vg::mgmt
