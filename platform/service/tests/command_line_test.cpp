// Splitting a service's program path with arguments into words.
#include "platform/service/command_line.h"

#include <gtest/gtest.h>

namespace vg::platform::detail {
namespace {

// Compares each split with the expected words as a whole vector, so a lost, extra or reordered
// word fails, and UTF-16 input must come back as UTF-8.
TEST(CommandLineTest, SplitsLikeWindowsPrograms) {
  struct Case {
    std::u16string line;
    std::vector<std::string> words;
  };
  // One backslash before a quote makes the quote literal, while two give one backslash and leave
  // the quote grouping; backslashes elsewhere, as in a server path, stay unchanged.
  const Case cases[] = {
      {u"/opt/vigilor/bin/VglrSvc", {"/opt/vigilor/bin/VglrSvc"}},
      {u"\"/opt/my programs/svc\" -x  /r", {"/opt/my programs/svc", "-x", "/r"}},
      {u"  prog\targ  ", {"prog", "arg"}},
      {u"prog \"\"", {"prog", ""}},
      {u"prog a\"b c\"d", {"prog", "ab cd"}},
      {u"prog \"say \"\"hi\"\"\"", {"prog", "say \"hi\""}},
      {u"C:\\Program\\svc.exe \\\\server\\share", {"C:\\Program\\svc.exe", "\\\\server\\share"}},
      {u"prog a\\\\\"b c\"", {"prog", "a\\b c"}},
      {u"prog a\\\"b", {"prog", "a\"b"}},
      {u"prog \xe9t\xe9", {"prog", "\xc3\xa9t\xc3\xa9"}},
      {u"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitCommandLine(c.line), c.words);
  }
}

}  // namespace
}  // namespace vg::platform::detail
