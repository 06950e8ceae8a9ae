// Share paths: the parts of a UNC text, its URL form and back, and the NetBIOS name rule.
#include "platform/smb/share_path.h"

#include <gtest/gtest.h>

namespace vg::platform::shares {
namespace {

TEST(SharePathTest, PartsOfUncTexts) {
  struct Case {
    std::u16string_view text;
    bool parsed;
    std::u16string_view server, share, rest;
  };
  // After the leading "\\" a forward slash also separates, and repeated separators count as one. A
  // server without a share is refused, and so are the "\\.\" and "\\?\" prefixes.
  const Case cases[] = {
      {u"\\\\srv\\data", true, u"srv", u"data", u""},
      {u"\\\\srv\\data\\", true, u"srv", u"data", u""},
      {u"\\\\srv\\data\\dir\\file.txt", true, u"srv", u"data", u"dir\\file.txt"},
      {u"\\\\srv\\data/dir//file.txt", true, u"srv", u"data", u"dir\\file.txt"},
      {u"\\\\srv", false, u"", u"", u""},
      {u"\\\\srv\\", false, u"", u"", u""},
      {u"/srv/data/file", false, u"", u"", u""},
      {u"\\\\.\\pipe\\x", false, u"", u"", u""},
      {u"\\\\?\\C:\\x", false, u"", u"", u""},
      {u"data\\file", false, u"", u"", u""},
  };
  for (const Case& c : cases) {
    const auto parts = parseSharePath(c.text);
    ASSERT_EQ(parts.has_value(), c.parsed) << std::string(c.text.begin(), c.text.end());
    // The name fields of refused rows are not compared.
    if (!parts) continue;
    EXPECT_EQ(parts->server, c.server);
    EXPECT_EQ(parts->share, c.share);
    EXPECT_EQ(parts->rest, c.rest);
  }
}

TEST(SharePathTest, UrlFormBothWays) {
  struct Case {
    std::u16string_view unc;
    std::string_view url;
  };
  // Characters with a meaning in URLs are percent-encoded while "$" stays. Others go through
  // UTF-8: U+00E9 becomes the bytes C3 A9, hence "%C3%A9".
  const Case cases[] = {
      {u"\\\\server\\share\\dir\\file", "smb://server/share/dir/file"},
      {u"\\\\127.0.0.1\\IPC$", "smb://127.0.0.1/IPC$"},
      {u"\\\\srv\\data\\a b%c?d#e@f;g:h", "smb://srv/data/a%20b%25c%3Fd%23e%40f%3Bg%3Ah"},
      {u"\\\\srv\\data\\r\u00e9sum\u00e9.txt", "smb://srv/data/r%C3%A9sum%C3%A9.txt"},
  };
  // Each row must convert exactly in both directions.
  for (const Case& c : cases) {
    EXPECT_EQ(toSmbUrl(c.unc), std::optional<std::string>(c.url));
    EXPECT_EQ(fromSmbUrl(c.url), std::optional<std::u16string>(c.unc));
  }
  EXPECT_FALSE(toSmbUrl(u"/local/file"));
  EXPECT_FALSE(toSmbUrl(u"\\\\server"));
  // In order: wrong scheme, no share, an encoded slash that would add a separator inside a name, a
  // cut-off escape, and digits that are not hexadecimal.
  for (std::string_view bad : {"http://srv/data", "smb://srv", "smb://srv/data/%2Fx",
                               "smb://srv/data/%4", "smb://srv/data/%zz"}) {
    EXPECT_FALSE(fromSmbUrl(bad)) << bad;
  }
}

TEST(SharePathTest, NetbiosServerNamesHaveAtMostFifteenCharacters) {
  // This name has exactly 15 characters and the next one 16, so the limit is tested on both sides.
  EXPECT_TRUE(isNetbiosServerName(u"FIFTEEN-CHARS-X"));
  EXPECT_FALSE(isNetbiosServerName(u"SIXTEEN-CHARS-XY"));
  EXPECT_FALSE(isNetbiosServerName(u"\\server"));
  EXPECT_FALSE(isNetbiosServerName(u""));
}

TEST(SharePathTest, OnlyUncTextsAreSharePaths) {
  EXPECT_TRUE(isSharePath(u"\\\\srv\\data\\x"));
  EXPECT_FALSE(isSharePath(u"/var/lib/x"));
  // Two leading backslashes alone are not enough: the device prefix is excluded.
  EXPECT_FALSE(isSharePath(u"\\\\.\\device"));
}

}  // namespace
}  // namespace vg::platform::shares
