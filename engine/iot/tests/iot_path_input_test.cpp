// The set-path and set-path-list inputs: their sizes and the long and short forms in them.
#include <gtest/gtest.h>

#include "engine/iot/path_input.h"

namespace vg::engine::iot {
namespace {

using namespace std::string_literals;

// Short forms by path; a path missing here has none.
ShortFormOf shortForms(std::vector<std::pair<std::u16string, std::u16string>> known) {
  return [known](const char16_t* path) -> std::optional<std::u16string> {
    for (const auto& [longForm, shortForm] : known) {
      if (longForm == path) return shortForm;
    }
    return std::nullopt;
  };
}

TEST(SetPathInput, HoldsTwiceLengthPlusNeededPlusFourBytes) {
  struct Case {
    const char* what;
    std::u16string path;
    std::optional<std::u16string> shortForm;
    std::u16string expected;  // the whole buffer
  } cases[] = {
      // 2 × (10 + 6) + 4 = 36 bytes: the short form needs 5 characters and its terminator.
      {"with a short form", u"/data/long", u"/D/LO", u"/data/long\0/D/LO\0\0"s},
      // 2 × (4 + 0) + 4 = 12 bytes: the path's terminator and an empty short form.
      {"without one", u"/a/b", std::nullopt, u"/a/b\0\0"s},
  };
  for (const auto& c : cases) {
    const auto known = c.shortForm ? shortForms({{c.path, *c.shortForm}}) : shortForms({});
    const auto buffer = setPathInput(c.path.c_str(), known);
    const std::size_t needed = c.shortForm ? c.shortForm->size() + 1 : 0;
    EXPECT_EQ(buffer.size() * 2, 2 * (c.path.size() + needed) + 4) << c.what;
    EXPECT_EQ(std::u16string(buffer.begin(), buffer.end()), c.expected) << c.what;
  }
}

TEST(SetPathListInput, ReservesEachPathItsFormsAndOneMore) {
  const std::u16string list = u"/x/folder\0/y\0\0"s;
  const auto buffer = setPathListInput(list.c_str(), shortForms({{u"/x/folder", u"/X/F"}}));
  // "/x/folder": 9 + 1, short form 4 + 1 needed + 1, one more; "/y": 2 + 1, 261 unknown, one
  // more; two close the list.
  EXPECT_EQ(buffer.size(), (10u + 6 + 1) + (3u + 261 + 1) + 2);
  const std::u16string pairs = u"/x/folder\0/X/F\0/y\0\0"s;
  EXPECT_EQ(std::u16string(buffer.begin(), buffer.begin() + pairs.size()), pairs);
  EXPECT_TRUE(std::all_of(buffer.begin() + pairs.size(), buffer.end(), [](char16_t c) {
    return c == 0;
  })) << "the reserve past the pairs is zeros";
}

}  // namespace
}  // namespace vg::engine::iot
