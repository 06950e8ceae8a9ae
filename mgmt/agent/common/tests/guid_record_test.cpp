// Entity identifiers: text form, fields, byte order and creation.
#include "mgmt/agent/common/guid_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/core/clock.h"

namespace vg::agent {
namespace {

// Exercises the 16-byte entity identifier record, mostly through one example value. The text is
// parsed into a record, which is then checked byte for byte, split into fields, formatted back and
// turned to host order and back. Later tests cover a buffer that is too short, the sorting of node
// ids by their leading bytes, and new records made under a fixed clock. Calls that fill or convert
// a record return 1 on success and 0 on failure, and the parsing and short-buffer cases also check
// that a failure writes nothing.
constexpr const char* kExample = "000C29ABCDEF-50DD6262-0123-4567-89AB";

TEST(GuidRecord, TextFormsParseToTheSameRecordOrFail) {
  EN_GUIDRecord reference{};
  ASSERT_EQ(EN_StrToGuid(&reference, kExample), 1);
  struct Case {
    const char* text;
    int result;
  };
  const Case cases[] = {
      {"000C29ABCDEF50DD626201234567-89AB", 1},   // dashes elsewhere
      {"000c29abcdef-50dd6262-0123-4567-89ab", 1},  // lower case
      {"000C29ABCDEF50DD6262012345678-9AB", 1},
      {"000C29ABCDEF-50DD6262-0123-4567-89AB0", 0},  // 37 characters
      {"000C29ABCDEF-50DD6262-0123-4567-89A", 0},    // 31 digits
      {"000C29ABCDEF-50DD6262-0123-4567-89AG", 0},   // not a digit
      {"", 0},
  };
  for (const Case& c : cases) {
    EN_GUIDRecord parsed;
    // The 0x5A fill makes a stray write visible: a refused text has to leave all 16 bytes as they
    // were, and an accepted one has to overwrite them to equal the reference.
    std::memset(&parsed, 0x5A, sizeof parsed);
    const EN_GUIDRecord before = parsed;
    ASSERT_EQ(EN_StrToGuid(&parsed, c.text), c.result) << c.text;
    if (c.result == 1)
      EXPECT_EQ(std::memcmp(&parsed, &reference, sizeof parsed), 0) << c.text;
    else
      EXPECT_EQ(std::memcmp(&parsed, &before, sizeof parsed), 0) << c.text;
  }
  EXPECT_EQ(EN_StrToGuid(nullptr, kExample), 0);
  EXPECT_EQ(EN_StrToGuid(&reference, nullptr), 0);
}

TEST(GuidRecord, ExampleFieldsAreBigEndianAndFormatBack) {
  EN_GUIDRecord record{};
  ASSERT_EQ(EN_StrToGuid(&record, kExample), 1);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  const unsigned char expected[16] = {0x00, 0x0C, 0x29, 0xAB, 0xCD, 0xEF, 0x50, 0xDD,
                                      0x62, 0x62, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
  EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);

  int kind = 0;
  std::uint8_t node[6];
  std::uint32_t time = 0;
  std::uint16_t high = 0, low = 0, sequence = 0;
  ASSERT_EQ(EN_decodeGUID(&record, &kind, node, &time, &high, &low, &sequence), 1);
  EXPECT_EQ(kind, kHostIdAdapter);
  EXPECT_EQ(std::memcmp(node, expected, 6), 0);
  EXPECT_EQ(time, 0x50DD6262u);
  EXPECT_EQ(high, 0x0123);
  EXPECT_EQ(low, 0x4567);
  EXPECT_EQ(sequence, 0x89AB);
  // The output pointers may all be null and the call still succeeds, while a null record is
  // refused.
  EXPECT_EQ(EN_decodeGUID(&record, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(EN_decodeGUID(nullptr, &kind, node, &time, &high, &low, &sequence), 0);

  // Room for 32 digits, 4 dashes and the terminating null.
  char text[37];
  ASSERT_EQ(EN_GuidToStr(&record, text, sizeof text), 1);
  EXPECT_STREQ(text, kExample);

  // Host order and back is the identity; host order puts the fields in native form.
  EN_GUIDRecord host = record;
  ASSERT_EQ(EN_GUIDToHostOrder(&host), 1);
  const std::uint32_t hostTime = host.time;  // packed fields: compared by value
  const std::uint16_t hostSequence = host.sequence;
  EXPECT_EQ(hostTime, 0x50DD6262u);
  EXPECT_EQ(hostSequence, 0x89AB);
  ASSERT_EQ(EN_GUIDToNetOrder(&host), 1);
  EXPECT_EQ(std::memcmp(&host, &record, 16), 0);
  EXPECT_EQ(EN_GUIDToNetOrder(nullptr), 0);
}

TEST(GuidRecord, TextIntoAShortBufferFailsAndLeavesItUntouched) {
  EN_GUIDRecord record{};
  ASSERT_EQ(EN_StrToGuid(&record, kExample), 1);
  // One byte short: the 36 characters would fit but not their terminator, so the call has to fail
  // before it writes anything.
  char text[36];
  std::memset(text, '#', sizeof text);
  EXPECT_EQ(EN_GuidToStr(&record, text, sizeof text), 0);
  EXPECT_EQ(std::string(text, sizeof text), std::string(36, '#'));
  EXPECT_EQ(EN_GuidToStr(nullptr, text, 37), 0);
  EXPECT_EQ(EN_GuidToStr(&record, nullptr, 37), 0);

  char nullText[37];
  EN_GUIDRecord zero{};
  ASSERT_EQ(EN_GuidToStr(&zero, nullText, sizeof nullText), 1);
  EXPECT_STREQ(nullText, "000000000000-00000000-0000-0000-0000");
}

TEST(GuidRecord, HostIdKinds) {
  const std::uint8_t random[6] = {'T', 'Z', 1, 2, 3, 4};
  const std::uint8_t so[6] = {'S', 'O', 1, 2, 3, 4};
  const std::uint8_t adapter[6] = {0x00, 0x0C, 0x29, 0xAB, 0xCD, 0xEF};
  // Shares only the first letter with the random mark TZ, so one matching byte is not enough to
  // make an id count as random.
  const std::uint8_t nearly[6] = {'T', 'Y', 1, 2, 3, 4};
  EXPECT_EQ(hostIdKindOf(random), kHostIdRandom);
  EXPECT_EQ(hostIdKindOf(so), kHostIdSo);
  EXPECT_EQ(hostIdKindOf(adapter), kHostIdAdapter);
  EXPECT_EQ(hostIdKindOf(nearly), kHostIdAdapter);
}

TEST(GuidRecord, NewRecordsCarryNowTheNodeIdAndTheSequence) {
  // Pins the current time so that the time field of a new record can be predicted exactly.
  platform::ManualClock clock(platform::WallTime(std::chrono::seconds(0x50DD6262)));
  platform::ScopedClock installed(clock);

  EN_GUIDRecord record{};
  ASSERT_EQ(EN_newGUIDWithSeq(&record, 0x1234), 1);
  int kind = 0;
  std::uint8_t node[6];
  std::uint32_t time = 0;
  // The two halves are joined again below as high * 65536 + low; the largest draw, 99999999, would
  // give high 1525 and low 57599.
  std::uint16_t high = 0, low = 0, sequence = 0;
  ASSERT_EQ(EN_decodeGUID(&record, &kind, node, &time, &high, &low, &sequence), 1);
  EXPECT_EQ(time, 0x50DD6262u);
  EXPECT_EQ(sequence, 0x1234);
  // One draw below 10^8 split into its halves.
  EXPECT_LT(static_cast<std::uint32_t>(high) * 65536 + low, 100000000u);

  int hostKind = 0;
  std::uint8_t hostNode[6];
  ASSERT_EQ(EN_getHostIdKind(&hostKind, hostNode), 1);
  if (hostKind != kHostIdRandom) {  // a random node id differs on every call
    EXPECT_EQ(std::memcmp(node, hostNode, 6), 0);
    EXPECT_EQ(kind, hostKind);
  }
  EXPECT_EQ(EN_getHostIdKind(nullptr, hostNode), 0);

  // The clock has not been moved since the first record, so a matching time field is expected and
  // the difference has to come from the other fields.
  EN_GUIDRecord other{};
  ASSERT_EQ(EN_newGUID(&other), 1);
  EXPECT_NE(std::memcmp(&record, &other, 16), 0);
  EXPECT_EQ(EN_newGUID(nullptr), 0);
}

}  // namespace
}  // namespace vg::agent
