// Infection statistics: distinct counts, the CL-0 counts and the order of the top-ten lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "logstore/keeper/log_keeper.h"
#include "logstore/keeper/statistics.h"

namespace vg::logstore {
namespace {

// Checks the counts and top lists that a StatisticsBuilder collects through add and writes out
// through fill. Each test has its own builder and output record, so the tests share no state and
// can run in any order. The helper turns a zero-terminated name field into a string, so that
// comparisons look at the text and not at addresses.
std::u16string name(const char16_t* field) {
  return std::u16string(field);
}

TEST(StatisticsTest, NothingMatchedGivesAnAllZeroRecord) {
  LogStatistics out;
  // The filler bytes show up in the memcmp below if fill leaves any byte of the record unwritten.
  std::memset(&out, 0xAB, sizeof(out));
  StatisticsBuilder().fill(out);
  const LogStatistics zero{};
  EXPECT_EQ(std::memcmp(&out, &zero, sizeof(out)), 0);
}

TEST(StatisticsTest, TopVirusesKeepTheTenHighestCounts) {
  StatisticsBuilder builder;
  // Virus v is added v times: v = 12 is "VM" with 12 records, and v = 1 and 2 drop off a list
  // whose tenth place has count 3.
  for (int v = 1; v <= 12; ++v) {
    const std::u16string virus = u"V" + std::u16string(1, static_cast<char16_t>(u'A' + v));
    for (int i = 0; i < v; ++i) builder.add(1, 1, 1, u"user", u"C:\\f", virus);
  }
  LogStatistics out{};
  builder.fill(out);
  EXPECT_EQ(out.virusCount, 12u);
  for (int place = 0; place < 10; ++place)
    EXPECT_EQ(out.topViruses[place].count, 12u - place) << place;
  EXPECT_EQ(name(out.topViruses[0].name), u"VM");
  // One user has all the records, 1 + 2 + ... + 12 = 78, so the second place stays empty.
  EXPECT_EQ(out.topUsers[0].count, 78u);
  EXPECT_EQ(out.topUsers[1].count, 0u);
  EXPECT_EQ(out.topUsers[1].name[0], 0);
}

TEST(StatisticsTest, AmongEqualCountsTheNameFirstSeenLatestComesFirst) {
  StatisticsBuilder builder;
  for (const char16_t* virus : {u"Old", u"New", u"Old", u"New", u"Single"})
    builder.add(1, 1, 1, u"u", u"f", virus);
  LogStatistics out{};
  builder.fill(out);
  EXPECT_EQ(name(out.topViruses[0].name), u"New");
  EXPECT_EQ(name(out.topViruses[1].name), u"Old");
  EXPECT_EQ(name(out.topViruses[2].name), u"Single");
}

TEST(StatisticsTest, WhichRecordsCountAndHowNamesCompare) {
  StatisticsBuilder builder;
  builder.add(1, 0, 1, u"skipped", u"C:\\skip", u"NoType");   // category 1 without a virus type
  builder.add(10, 0, 1, u"skipped", u"C:\\skip", u"NoType");  // spyware without a type
  builder.add(5, 0, 1, u"Alice", u"C:\\A.zip", u"Arc");       // archive member: always counts
  builder.add(1, 2, 7, u"ALICE", u"c:\\a.zip", u"arc");       // same names, other case
  builder.add(1, 2, 0, u"bob", u"D:\\b", u"Worm");            // CL 0
  builder.add(1, 2, 0, u"bob", u"c:\\A.ZIP", u"ARC");         // CL 0 on an existing name
  LogStatistics out{};
  builder.fill(out);
  EXPECT_EQ(out.userCount, 2u);
  EXPECT_EQ(out.fileCount, 2u);
  EXPECT_EQ(out.virusCount, 2u);
  // Arc and Worm: a name counts here once one of its records has CL 0, even if it was first seen
  // with another CL.
  EXPECT_EQ(out.virusCountClZero, 2u);
  EXPECT_EQ(out.fileCountClZero, 2u);
  EXPECT_EQ(name(out.topViruses[0].name), u"Arc");  // spelled as first seen
  EXPECT_EQ(out.topViruses[0].count, 3u);
  EXPECT_EQ(name(out.topUsers[0].name), u"bob");  // two each: the later newcomer first
  EXPECT_EQ(name(out.topUsers[1].name), u"Alice");
  EXPECT_EQ(out.topUsers[1].count, 2u);
}

}  // namespace
}  // namespace vg::logstore
