// The parameter table, BQX_initGlobal and the reload readers, on a table of values and on a
// real KHV.cfg with keys made by the openssl program.
#include "mgmt/router/router_config.h"

#include <gtest/gtest.h>

#include <map>

#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/cfgapi/khv_records_api.h"
#include "mgmt/router/tests/test_doubles.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::mgmt::router {
namespace {


// A row has three outcomes: the value converts, an unusable one gives way to the row's default, or
// the whole read returns -1. One shared source covers the first two, the loop further down the
// third.
TEST(ParameterTable, RowsConvertOrEndTheStart) {
  TableSource source;
  source.values = {{"READER_COUNT", "abc"},   {"WRITER_COUNT", "65542"}, {"MAX_IDLE_TIME", "-5"},
                   {"FL_WINDOW_SIZE", "0"},   {"FL_ACK_FLAG", "0"},      {"StandaloneKHV", "1"},
                   {"SYS_DEFAULT_TIMEOUT", "0"}, {"MONITOR_IP_PERIOD", " +30x"}};
  ParameterTable table;
  ASSERT_EQ(readParameterTable(source, table), 0);
  EXPECT_EQ(table.readerCount, 8);  // "abc" reads as 0: the default
  EXPECT_EQ(table.writerCount, 6);  // the low 16 bits
  EXPECT_EQ(table.maxIdleTime, 300);
  EXPECT_EQ(table.windowSize, 3);
  EXPECT_FALSE(table.ackFlag);
  EXPECT_TRUE(table.standalone);
  EXPECT_EQ(table.defaultTimeout.load(), 90);
  // Parsing skips the leading space, takes the sign and stops at the first character that is not a
  // digit, so " +30x" gives 30.
  EXPECT_EQ(table.monitorIpPeriod.load(), 30);

  // Each value gets its own source and table, so the -1 can come from no other row. Text is
  // refused for this flag, although "abc" passes as 0 for a count.
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"READER_COUNT", "99999999999"}, {"FL_ACK_FLAG", "yes"}, {"FT_DEFAULT_TIMEOUT", "-2147483649"}}) {
    TableSource bad;
    bad.values[key] = value;
    ParameterTable defaults;
    EXPECT_EQ(readParameterTable(bad, defaults), -1) << key;
  }
  // The smallest 32-bit value still converts; one past the largest gives nullopt, which a caller
  // can tell from a plain 0.
  EXPECT_EQ(convertDecimal("-2147483648"), -2147483648);
  EXPECT_EQ(convertDecimal("2147483648"), std::nullopt);
}

// With just these three keys BQX_initGlobal succeeds, so a test can change one key and put the
// result down to it. The dashes split the GUID into 12, 8, 4, 4 and 4 hex digits, 32 in all.
TableSource validRouter() {
  TableSource source;
  source.values = {{"HostID", "10.0.0.1:4343>10.0.0.2:4343"},
                   {"GUID", "0123456789AB-CDEF0123-4567-89AB-CDEF"},
                   {"OuterPort", "4343"}};
  return source;
}

TEST(RouterConfig, InitGlobalReadsEverySetting) {
  TableSource source = validRouter();
  source.values["OutboundPath"] = "px:8080&";
  source.values["MinSecurity"] = "1";
  source.values["MaxSecurity"] = "3";
  source.values["AllowUDP"] = "0";
  RouterConfig config(source);
  ASSERT_EQ(config.BQX_initGlobal(), 0);
  const auto settings = config.settings();
  EXPECT_EQ(settings->hostId, "10.0.0.1:4343>10.0.0.2:4343");
  // Two hex digits make one byte and the dashes are skipped: the leading 01 lands in guid[0], the
  // closing EF in guid[15].
  EXPECT_EQ(settings->guid[0], 0x01);
  EXPECT_EQ(settings->guid[15], 0xEF);
  EXPECT_EQ(settings->outboundPath, "px:8080&");
  EXPECT_EQ(settings->outerPort, 4343);
  EXPECT_EQ(settings->maxSecurity, 3);
  EXPECT_FALSE(settings->allowUdp);
  EXPECT_EQ(settings->selfTokenText, "01060900000000000000" + settings->hostId);

  // Reloads: a removed key takes its reload default; the earlier settings object stays whole.
  source.values.erase("MinSecurity");
  source.values.erase("OutboundPath");
  // The config reads through to the source, so the erased keys are noticed without a new
  // RouterConfig, and the source must outlive it.
  ASSERT_EQ(config.readMinSecurity(false), 0);
  ASSERT_EQ(config.readOutboundPath(false), 0);
  EXPECT_EQ(config.settings()->minSecurity, 0);
  EXPECT_FALSE(config.settings()->outboundPath);
  EXPECT_EQ(settings->outboundPath, "px:8080&");
  // A changed HostID is accepted but not put to use: the live settings keep the old id and the new
  // one waits in pendingHostId().
  source.values["HostID"] = "10.0.0.9:4343";
  ASSERT_EQ(config.readHostId(false), 0);
  EXPECT_EQ(config.settings()->hostId, "10.0.0.1:4343>10.0.0.2:4343");
  EXPECT_EQ(config.pendingHostId(), "10.0.0.9:4343");
}

TEST(RouterConfig, InitGlobalFailures) {
  const struct {
    const char* key;
    const char* value;
  } cases[] = {{"HostID", ""},          {"HostID", "a>b:1"},        {"GUID", "0123456789ABCDEF0123456789ABCDE"},
               {"GUID", "0123456789ABCDEF0123456789ABCDEG"},         {"OuterPort", "65536"},
               {"MinSecurity", "6"},    {"AllowUDP", "yes"},        {"MaxSecurity", "9"}};
  // Every case starts from a fresh valid router, so the failure belongs to the one key
  // overwritten. Several values just miss being valid: a GUID of 31 digits, one of 32 ending in G,
  // a port one above 65535.
  for (const auto& c : cases) {
    TableSource source = validRouter();
    source.values[c.key] = c.value;
    RouterConfig config(source);
    EXPECT_EQ(config.BQX_initGlobal(), -1) << c.key << "=" << c.value;
  }
  TableSource source = validRouter();
  // Both levels are in range by themselves; the start fails because the minimum is above the
  // maximum.
  source.values["MinSecurity"] = "3";
  source.values["MaxSecurity"] = "2";
  RouterConfig config(source);
  EXPECT_EQ(config.BQX_initGlobal(), -1);
  // The dashed GUID and its 32 digits alone give the same bytes.
  TableSource plain = validRouter();
  plain.values["GUID"] = "0123456789ABCDEF0123456789ABCDEF";
  RouterConfig plainConfig(plain);
  ASSERT_EQ(plainConfig.BQX_initGlobal(), 0);
  TableSource dashed = validRouter();
  RouterConfig dashedConfig(dashed);
  ASSERT_EQ(dashedConfig.BQX_initGlobal(), 0);
  EXPECT_EQ(plainConfig.settings()->guid, dashedConfig.settings()->guid);
}

TEST(RouterConfig, KeyListsFromKhvCfgAndPemFiles) {
  testing::TempHostRoot root;
  const auto folder = root.path() / "KHV";
  std::filesystem::create_directories(folder);
  // KHV_setCfgData and KhvConfigSource are given no folder further down, so it has to be set
  // before either is used.
  ASSERT_EQ(KHV_setCfgDir(folder.c_str()), 0);
  const auto privatePem = (root.path() / "private.pem").string();
  const auto publicPem = (root.path() / "public.pem").string();
  ASSERT_EQ(testing::runProgram("/usr/bin/openssl",
                                {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024",
                                 "-aes-128-cbc", "-pass", "pass:pass phrase", "-out", privatePem})
                .exitCode,
            0);
  ASSERT_EQ(testing::runProgram("/usr/bin/openssl", {"pkey", "-in", privatePem, "-passin",
                                                     "pass:pass phrase", "-pubout", "-out", publicPem})
                .exitCode,
            0);
  char list[kCfgListCapacity] = "";
  ASSERT_EQ(KHV_addE2EPublicKey("0123456789AB-CDEF0123-4567-89AB-CDEF", "10.0.0.1:4343",
                                publicPem.c_str(), list),
            0);
  char privateValue[kCfgListCapacity];
  ASSERT_EQ(KHV_makeE2EPrivateKey(privatePem.c_str(), "pass phrase", privateValue), 0);
  for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
           {"HostID", "10.0.0.1:4343"}, {"GUID", "FEDCBA987654-3210FEDC-BA98-7654-3210"},
           {"OuterPort", "4343"}, {"E2EPublicKey", list}, {"E2EPrivateKey", privateValue}}) {
    ASSERT_EQ(KHV_setCfgData(key, value), 0) << key;
  }
  KhvConfigSource source;
  RouterConfig config(source);
  ASSERT_EQ(config.BQX_initGlobal(), 0);
  ASSERT_EQ(config.publicKeys()->size(), 1u);
  EXPECT_EQ(config.publicKeys()->front().hostId, "10.0.0.1:4343");
  EXPECT_TRUE(config.publicKeys()->front().key);
  ASSERT_EQ(config.privateKeys()->size(), 1u);
  EXPECT_TRUE(config.privateKeys()->front().isPrivate);

  // A wrong pass phrase fails the reload and keeps the live list.
  ASSERT_EQ(KHV_makeE2EPrivateKey(privatePem.c_str(), "wrong", privateValue), 0);
  // Making the value succeeded even with the wrong phrase; the mismatch shows up only when
  // readPrivateKeys tries to open the key.
  ASSERT_EQ(KHV_setCfgData("E2EPrivateKey", privateValue), 0);
  const auto before = config.privateKeys();
  EXPECT_EQ(config.readPrivateKeys(false), -1);
  // This compares pointers, not contents: the failed reload must leave the very same list object
  // in place.
  EXPECT_EQ(config.privateKeys(), before);
}

}  // namespace
}  // namespace vg::mgmt::router
