// printf-style formatting: Windows conversions, typed arguments and visible markers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "platform/core/text.h"
#include "platform/core/types.h"

namespace vg::platform {
namespace {

// Pairs a formatted result with the text it must equal. The tests call the formatter while
// building their tables, then compare the rows in a loop, so a failure shows both strings.
// Together they cover integers, text, wide formats, floating point and the markers left by
// arguments that do not fit.
struct Case {
  std::string actual;
  std::string expected;
};

TEST(TextFormatTest, IntegerConversions) {
  const DWORD code = 0x20120401;
  // Values are cut to the size the length letter names: 5000000000 less 2^32 is 705032704, 70000
  // as %hu is 70000 - 65536 = 4464, 65535 as %hd is -1 and 257 as %hhu is 1. A "0x" prefix counts
  // towards the width, so %#08x gives six digits for 0x1234. A negative '*' width aligns to the
  // left, and zero with precision 0 prints nothing.
  const Case cases[] = {
      {formatNarrow("Command=%08X Return=[%ld (%08X)]", 0x2001u, -1, -1),
       "Command=00002001 Return=[-1 (FFFFFFFF)]"},
      {formatNarrow("%08lX", code), "20120401"},
      {formatNarrow("%lu %u", DWORD{4294967295u}, -2), "4294967295 4294967294"},
      {formatNarrow("%d", INT64_C(5000000000)), "705032704"},  // no length letter: 32 bits
      {formatNarrow("%I64d %lld %I64u", INT64_C(-5000000000), INT64_C(5000000000), UINT64_MAX),
       "-5000000000 5000000000 18446744073709551615"},
      {formatNarrow("%I64x %I64X %llx", UINT64_C(0xABCDEF0123), INT64_C(-1), UINT64_C(255)),
       "abcdef0123 FFFFFFFFFFFFFFFF ff"},
      {formatNarrow("%x %x", -1, INT64_C(-1)), "ffffffff ffffffff"},
      {formatNarrow("%hu %hd %hhu", 70000, 65535, 257), "4464 -1 1"},
      {formatNarrow("%02d-%02d %02d:%02d:%02d,%05d", 3, 7, 9, 5, 0, 42), "03-07 09:05:00,00042"},
      {formatNarrow("%04d/%02d/%02d, %2d:%02d", 2024, 1, 31, 7, 5), "2024/01/31,  7:05"},
      {formatNarrow("[%5d|%-5d|%+d|% d|%05d|%-05d]", 42, 42, 42, 42, -42, 7),
       "[   42|42   |+42| 42|-0042|7    ]"},
      {formatNarrow("[%.3d|%6.3d|%.0d|%2.2d]", 5, -5, 0, 3), "[005|  -005||03]"},
      {formatNarrow("[%#x|%#X|%#08x|%#o|%o|%#x]", 255, 255, 0x1234, 8, 8, 0),
       "[0xff|0XFF|0x001234|010|10|0]"},
      {formatNarrow("[%*d|%-*d|%.*d]", 4, 7, 3, 7, 3, 7), "[   7|7  |007]"},
      {formatNarrow("[%*d]", -4, 7), "[7   ]"},
      {formatNarrow("%i %u %c", true, 'A', 'A'), "1 65 A"},
      {formatNarrow("%d%%", 50), "50%"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(TextFormatTest, TextAndCharacterConversions) {
  const char narrowField[4] = {'a', 'b', 'c', 'd'};  // no terminator: must stop at the end
  const char16_t wideField[8] = u"srv";
  const std::string name = "Eicar";
  const std::u16string wideName = u"\u00e9t\u00e9";
  // The null pointer is typed, so it arrives as missing text and prints "(null)"; a bare nullptr
  // is used further down for %p.
  const char* nothing = nullptr;
  const Case cases[] = {
      {formatNarrow("%s|%S|%ls|%ws|%hs", "n", u"w1", u"w2", u"w3", "n2"), "n|w1|w2|w3|n2"},
      {formatNarrow("%s %s", name, std::string_view("view")), "Eicar view"},
      {formatNarrow("[%s|%s]", narrowField, wideField), "[abcd|srv]"},
      {formatNarrow("%S", wideName), "\xc3\xa9t\xc3\xa9"},
      {formatNarrow("[%6s|%-6s|%.2s|%.*s]", "ab", "ab", "abcdef", 3, "abcdef"),
       "[    ab|ab    |ab|abc]"},
      {formatNarrow("[%.2s]", "\xc3\xa9\xc3\xa9"),
       "[\xc3\xa9]"},  // precision never splits a character
      {formatNarrow("[%s]", nothing), "[(null)]"},
      {formatNarrow("[%c|%3c|%C|%lc]", 'x', 'y', u'\u00e9', char16_t(0x4e2d)),
       "[x|  y|\xc3\xa9|\xe4\xb8\xad]"},
      {formatNarrow("%p", reinterpret_cast<const void*>(std::uintptr_t{0x12ff7c})),
       "000000000012FF7C"},
      {formatNarrow("%p", nullptr), "0000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(TextFormatTest, WideFormatReadsTheOtherWidthLetters) {
  // In a wide format %s is given wide text and %S narrow text, the other way round from the narrow
  // format, while %hs and %ls name the width themselves.
  EXPECT_EQ(formatWide(u"> ENG_NewTask, pTaskHeader[%x] %s %S %hs %ls", 0x1234, u"w\u00e9",
                       "n\xc3\xa9", "h", u"l"),
            u"> ENG_NewTask, pTaskHeader[1234] w\u00e9 n\u00e9 h l");
  // Precision counts UTF-16 units here. The emoji needs units 2 and 3, so %.2s keeps only "a". %c
  // takes a whole code point and writes it as a surrogate pair, and 2.25 is an exact tie that
  // rounds to the even digit, 2.2.
  EXPECT_EQ(formatWide(u"[%.2s|%c|%C|%5.1f]", u"a\U0001F600", 0x1F600, 'c', 2.25),
            u"[a|\U0001F600|c|  2.2]");
  EXPECT_EQ(formatWide(u"\\\\%s\\%c$", u"SERVER", u'C'), u"\\\\SERVER\\C$");
  EXPECT_EQ(formatWide(u"%08lX", DWORD{0xDEAD}), u"0000DEAD");
}

TEST(TextFormatTest, FloatingConversions) {
  // 2.5 is an exact tie as well, so %.0f gives 2 and not 3. The sign counts towards a zero-filled
  // width: %+08.2f turns -1.5 into the eight characters -0001.50.
  const Case cases[] = {
      {formatNarrow("%f %.0f %.2f", 1.5, 2.5, 3.14159), "1.500000 2 3.14"},
      {formatNarrow("%e %E", 12345.678, 0.00012), "1.234568e+04 1.200000E-04"},
      {formatNarrow("%g %G %g", 0.0001, 1e20, 100.0), "0.0001 1E+20 100"},
      {formatNarrow("[%8.3f|%-8.1f|%+08.2f]", 3.14159, 2.0, -1.5), "[   3.142|2.0     |-0001.50]"},
      {formatNarrow("%.1f", 7), "7.0"},  // an integer argument is taken as its value
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(TextFormatTest, MismatchesShowMarkersAndNeverCrash) {
  // A marker names the conversion letter and the reason. An unknown letter uses up no argument, so
  // in "%k %d" the 3 still reaches %d, whereas a wrong type does use its argument up.
  const Case cases[] = {
      {formatNarrow("a %d b %s c"), "a %!d(missing) b %!s(missing) c"},
      {formatNarrow("%d|%s|%c|%p", "text", 5, "x", 1.5), "%!d(type)|%!s(type)|%!c(type)|%!p(type)"},
      {formatNarrow("%d %d", 1.5, 2),
       "%!d(type) 2"},  // the bad argument is used up, the next one lines up
      {formatNarrow("%n after", 0), "%!n(unsupported) after"},
      {formatNarrow("%k %d", 3), "%!k(unknown) 3"},
      {formatNarrow("%*d", "w", 3), "%!d(missing)"},
      {formatNarrow("tail %08"), "tail %08%!(incomplete)"},
      {formatNarrow("%d", 1, 2, 3), "1"},  // extra arguments are ignored
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
  // A huge width is capped rather than exhausting memory.
  EXPECT_EQ(formatNarrow("%99999999999d", 1).size(), std::size_t{1} << 20);
  // The 7 is spent on %s, which leaves nothing for %d.
  EXPECT_EQ(formatWide(u"%s %d", 7), u"%!s(type) %!d(missing)");
}

}  // namespace
}  // namespace vg::platform
