// The outbreak-prevention policy file: composition from policy documents, the section checksum
// (re-computed by Python's configparser) and the value table.
#include "mgmt/agent/entproduct/ldx_policy_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "common/gdcommon/gdcommon.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::entproduct {
namespace {

namespace fs = std::filesystem;

// The template is read from the source tree, so the expected values in these tests depend on its
// contents and change with it.
const fs::path kTemplate = fs::path(VG_ENTPRODUCT_SOURCE_DIR) / "NvLdxTemplate.ini";
// These are the default mask and multiplier; the tests hand them over directly instead of reading
// the setting.
constexpr IniChecksumKeys kKeys{};

// A policy document: Version on the root, the beacon's values as parameters and the blocking
// settings in the product's Group.
std::string policyDocument(const std::map<std::string, std::string>& parameters,
                           const std::map<std::string, std::string>& group) {
  // Names and values are put in without escaping, so callers must pass text that is already valid
  // inside an XML attribute. One test uses this to send a line break as a character reference. The
  // maps sort their entries, so the document does not keep the order in which a test lists them.
  std::string text =
      "<?xml version='1.0' encoding='UTF-8'?><Document DstType='SLF_PRODUCT_VGLR' "
      "DstID='D' Version='3.1'><MSG Type='EN_CMD_SET_BLOCK_CONF_PAIR_REQUEST'>";
  for (const auto& [name, value] : parameters)
    text += "<P Name='" + name + "' Value='" + value + "'/>";
  text += "<Group Type='SLF_PRODUCT_VGLR'>";
  for (const auto& [name, value] : group) text += "<P Name='" + name + "' Value='" + value + "'/>";
  return text + "</Group></MSG></Document>";
}

// Keys are kept with their exact case, and of a repeated key the last value remains. The map loses
// the order of the file, so tests about order ask keyNames instead.
std::map<std::string, std::string> sectionOf(const fs::path& file) {
  std::map<std::string, std::string> values;
  for (const auto& entry : platform::ini::readValues(file, kLdxSection))
    values[entry.key] = entry.value;
  return values;
}

class LdxPolicyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Issue times are turned into local time: a fixed zone two hours ahead of UTC.
    const char* zone = std::getenv("TZ");
    // The value is copied because the pointer from getenv need not stay valid once setenv is
    // called. In POSIX notation "XYZ-2" means two hours ahead of UTC, not behind it.
    if (zone != nullptr) m_zone = zone;
    ::setenv("TZ", "XYZ-2", 1);
    ::tzset();
  }
  // The zone belongs to the whole process, so it is put back for the tests that follow, and a
  // variable that was not set is removed and not left empty. tzset makes the C library take up the
  // change.
  void TearDown() override {
    if (m_zone) ::setenv("TZ", m_zone->c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
  }

  fs::path policyPath() const { return m_root.path() / kLdxPolicyFileName; }
  // Each call gives a new object for the same path, so a test that composes twice meets the file
  // of its earlier composition.
  LdxPolicyFile policy() const { return LdxPolicyFile(policyPath(), kTemplate, kKeys); }

  vg::testing::TempHostRoot m_root;
  // Stays empty if TZ was not set, which is different from a TZ set to an empty text.
  std::optional<std::string> m_zone;
};

TEST_F(LdxPolicyFileTest, TheDocumentsValuesAreWrittenOverTheTemplate) {
  LdxPolicyFile file = policy();
  ASSERT_TRUE(file.Compose(
      policyDocument({{"BeaconID", "B-7"},
                      {"BeaconDescription", "worm outbreak"},
                      {"IssueTime", "2026-12-16 23:30:05"},
                      {"MaxOutbreakPreventionPolicyDuration", "90"}},
                     {{"BlockSharedFolder", "Yes"},
                      {"BlockSharedFolderAction", "ReadOnly"},
                      {"BlockPort", "YES"},
                      {"BlockingPorts", "80;443;"},
                      {"DenyWrite", "true"},
                      {"DenyWriteFileNames", "a.exe;b.dll"}})
          .c_str()));
  auto values = sectionOf(policyPath());
  EXPECT_TRUE(values.count("LDXNUMBER"));
  // The number changes with each composition and the checksum covers it, so neither has a fixed
  // value to compare.
  values.erase("LDXNUMBER");
  values.erase("CheckSum");
  // Some values are converted on the way. 23:30:05 moves two hours on, into the next day at
  // 01:30:05. A duration of 90 becomes 1, divided by 60 without the remainder. "ReadOnly" turns
  // shared-folder blocking into "Partial", and "80;443;" gives two ports, its last separator
  // adding none.
  const std::map<std::string, std::string> expected{
      {"Enable", "1"},
      {"Version", "3.1"},
      {"BeaconID", "B-7"},
      {"Ldxdescription", "worm outbreak"},
      {"IssueTime", "2026-12-17 01:30:05"},
      {"MaxOutbreakDuration", "1"},
      {"BlockShareFolder", "Partial"},
      {"BlockAllPorts", "false"},
      {"BlockPortNumber1", "80"},
      {"BlockPortProtocol1", "TCP_UDP"},
      {"BlockPortDirection1", "SD_Both"},
      {"BlockPortNumber2", "443"},
      {"BlockPortProtocol2", "TCP_UDP"},
      {"BlockPortDirection2", "SD_Both"},
      {"TotalBlockPortNumber", "2"},
      {"TotalDenyWriteFileName", "2"},
      {"DenyWriteFileName1", "a.exe"},
      {"DenyWriteFileName2", "b.dll"},
  };
  // Whole maps are compared, so an additional key fails the test just as a missing one does.
  EXPECT_EQ(values, expected);
  // The numbered names keep their order in the file.
  const auto keys = platform::ini::keyNames(policyPath(), kLdxSection);
  // The checksum is the last key, after the numbered ones.
  EXPECT_EQ(keys.back(), "CheckSum");
  EXPECT_EQ(verifyIniSectionChecksum(policyPath(), kLdxSection, kLdxChecksumKey, kKeys),
            kIniChecksumDone);
}

TEST_F(LdxPolicyFileTest, BlockingAndDenyWriteListsFollowTheirSwitches) {
  // Marks a key that must not be in the file at all, as opposed to one with an empty value.
  const std::nullopt_t absent = std::nullopt;
  // Two rows are easily confused. An empty port list with blocking on still gives one entry, with
  // an empty number and a total of 1, whereas a separator at the end of a list gives no further
  // entry. With a switch off its list is ignored and the total is 0.
  struct Case {
    const char* label;
    std::map<std::string, std::string> group;
    std::map<std::string, std::optional<std::string>> expected;
  } cases[] = {
      {"one port", {{"BlockPort", "yes"}, {"BlockingPorts", "80"}},
       {{"BlockPortNumber1", "80"}, {"TotalBlockPortNumber", "1"}, {"BlockPortNumber2", absent}}},
      {"no ports listed", {{"BlockPort", "yes"}, {"BlockingPorts", ""}},
       {{"BlockAllPorts", "false"}, {"BlockPortNumber1", ""}, {"TotalBlockPortNumber", "1"},
        {"BlockPortProtocol1", "TCP_UDP"}}},
      {"blocking off", {{"BlockPort", "no"}, {"BlockingPorts", "80"}},
       {{"BlockAllPorts", "true"}, {"TotalBlockPortNumber", "0"}, {"BlockPortNumber1", absent}}},
      {"deny write off", {{"DenyWrite", "no"}, {"DenyWriteFileNames", "a;b"}},
       {{"TotalDenyWriteFileName", "0"}, {"DenyWriteFileName1", absent}}},
      {"trailing separator", {{"DenyWrite", "YES"}, {"DenyWriteFileNames", "a;"}},
       {{"TotalDenyWriteFileName", "1"}, {"DenyWriteFileName1", "a"}, {"DenyWriteFileName2", absent}}},
      {"shared folders fully", {{"BlockSharedFolder", "true"}, {"BlockSharedFolderAction", "x"}},
       {{"BlockShareFolder", "Full"}}},
      {"shared folders open", {{"BlockSharedFolder", "no"}}, {{"BlockShareFolder", "Disable"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // All cases write to the same path, so nothing may remain from the case before: "blocking off"
    // expects no BlockPortNumber1 right after a case that wrote one.
    LdxPolicyFile file = policy();
    ASSERT_TRUE(file.Compose(policyDocument({}, c.group).c_str()));
    const auto values = sectionOf(policyPath());
    for (const auto& [key, value] : c.expected) {
      const auto found = values.find(key);
      if (!value) {
        EXPECT_EQ(found, values.end()) << key;
      } else {
        ASSERT_NE(found, values.end()) << key;
        EXPECT_EQ(found->second, *value) << key;
      }
    }
  }
}

TEST_F(LdxPolicyFileTest, MissingValuesAreNotWrittenAndEachCompositionIsNumbered) {
  LdxPolicyFile file = policy();
  // The document can be read but holds none of the values, so only the template's keys, the number
  // and the checksum are to be expected.
  ASSERT_TRUE(file.Compose("<Document><MSG Type='X'/></Document>"));
  auto values = sectionOf(policyPath());
  const std::string first = values["LDXNUMBER"];
  // Values the document lacks must be absent, not written as empty entries.
  for (const char* key : {"Version", "BeaconID", "Ldxdescription", "IssueTime",
                          "MaxOutbreakDuration", "BlockPortNumber1"})
    EXPECT_EQ(values.count(key), 0u) << key;
  EXPECT_EQ(values["Enable"], "1");
  EXPECT_EQ(values["BlockShareFolder"], "Disable");  // the template's
  EXPECT_EQ(values["BlockAllPorts"], "true");
  // Text that is no document does not fail the composition; the policy is written again and gets a
  // new number.
  ASSERT_TRUE(file.Compose("not a document"));
  EXPECT_NE(sectionOf(policyPath())["LDXNUMBER"], first);
  // An issue time that does not read as a date is kept as it came.
  ASSERT_TRUE(file.Compose(policyDocument({{"IssueTime", "soon"}}, {}).c_str()));
  EXPECT_EQ(sectionOf(policyPath())["IssueTime"], "soon");
  // A line break in a value cannot start a key of its own.
  ASSERT_TRUE(file.Compose(policyDocument({{"BeaconID", "b&#10;Enable=0"}}, {}).c_str()));
  values = sectionOf(policyPath());
  // The break becomes a blank and the rest stays part of the same value. Written as it came,
  // "Enable=0" would have formed a line of its own.
  EXPECT_EQ(values["BeaconID"], "b Enable=0");
  EXPECT_EQ(values["Enable"], "1");
}

TEST_F(LdxPolicyFileTest, AMissingTemplateFailsTheCompositionAndLeavesNoPolicy) {
  // An older policy is put there first, so the test shows that the failure removes it and does not
  // leave it in force.
  std::ofstream(policyPath()) << "[SLF_PRODUCT_VGLR]\nEnable=1\n";
  LdxPolicyFile file(policyPath(), m_root.path() / "absent.ini", kKeys);
  EXPECT_FALSE(file.Compose(policyDocument({{"BeaconID", "B"}}, {}).c_str()));
  EXPECT_FALSE(fs::exists(policyPath()));
}

TEST_F(LdxPolicyFileTest, AReadOnlyTemplateGivesAWritablePolicy) {
  const fs::path readOnly = m_root.path() / "template.ini";
  fs::copy_file(kTemplate, readOnly);
  // The copy is made read-only before it serves as the template; a policy that took over these
  // permissions could not be written afterwards.
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read);
  LdxPolicyFile file(policyPath(), readOnly, kKeys);
  ASSERT_TRUE(file.Compose(policyDocument({}, {}).c_str()));
  // The second composition is the real check, as it has to replace the policy made from the
  // read-only template.
  ASSERT_TRUE(file.Compose(policyDocument({{"BeaconID", "again"}}, {}).c_str()));
  EXPECT_EQ(sectionOf(policyPath())["BeaconID"], "again");
}

// configparser reads the composed file and re-computes the checksum on its own.
TEST_F(LdxPolicyFileTest, PythonReadsTheFileAndAgreesOnTheChecksum) {
  LdxPolicyFile file = policy();
  // The accented letter takes two bytes above 127 in UTF-8, so the two computations agree only if
  // both count such bytes as negative.
  ASSERT_TRUE(file.Compose(
      policyDocument({{"BeaconID", "B-\xC3\xA9"}, {"MaxOutbreakPreventionPolicyDuration", "7200"}},
                     {{"BlockPort", "yes"}, {"BlockingPorts", "21;22;23"}})
          .c_str()));
  // The script adds the bytes of each "key=value" except the checksum's own, keeps 16 bits,
  // applies the mask by exclusive or and then multiplies. Its optionxform keeps the case of the
  // keys, which configparser would otherwise lower and so change the sum. Switching interpolation
  // off keeps percent signs as they are.
  const auto run = vg::testing::runPython(
      "import configparser, sys\n"
      "p = configparser.ConfigParser(interpolation=None)\n"
      "p.optionxform = str\n"
      "p.read(sys.argv[1], encoding='utf-8')\n"
      "s = p['SLF_PRODUCT_VGLR']\n"
      "total = 0\n"
      "for key, value in s.items():\n"
      "    if key.lower().startswith('checksum'): continue\n"
      "    for b in (key + '=' + value).encode('utf-8'):\n"
      "        total = (total + (b - 256 if b > 127 else b)) & 0xFFFF\n"
      "mixed = ((total ^ int(sys.argv[2])) * int(sys.argv[3])) & 0xFFFF\n"
      "print(s['MaxOutbreakDuration'], s['TotalBlockPortNumber'], s['BlockPortNumber3'],\n"
      "      s['BeaconID'] == 'B-\\u00e9', int(s['CheckSum']) == mixed, len(s['CheckSum']) >= 4)\n",
      {policyPath().string(), std::to_string(kKeys.mask), std::to_string(kKeys.multiplier)});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // 7200 divided by 60 is 120, and of the three ports the third is 23.
  EXPECT_EQ(run.out, "120 3 23 True True True\n");
}

TEST_F(LdxPolicyFileTest, TheChecksumGuardsEveryLineButItsOwn) {
  const std::string_view onlyChecksum[] = {"CheckSum=1234"};
  // Mask 0 and multiplier 1 leave the plain sum as it is, and with its own line skipped there is
  // nothing to add.
  EXPECT_EQ(iniSectionChecksumOf(onlyChecksum, "CheckSum", {0, 1}), 0);
  const std::string_view lines[] = {"Enable=1", "CheckSum=1", "BeaconID=B"};
  const std::uint16_t base = iniSectionChecksumOf(lines, "CheckSum", kKeys);
  const std::string_view otherChecksum[] = {"Enable=1", "checksum=99", "BeaconID=B"};
  // The checksum's line is recognised without regard to case, and its value plays no part.
  // Otherwise writing the result would change the very sum it records.
  EXPECT_EQ(iniSectionChecksumOf(otherChecksum, "CheckSum", kKeys), base);
  const std::string_view changed[] = {"Enable=0", "CheckSum=1", "BeaconID=B"};
  EXPECT_NE(iniSectionChecksumOf(changed, "CheckSum", kKeys), base);
  // Bytes count as signed: 0xC3 0xA9 adds -61 - 87.
  const std::string_view wide[] = {"\xC3\xA9"};
  // -148 kept in 16 bits is 65388.
  EXPECT_EQ(iniSectionChecksumOf(wide, "CheckSum", {0, 1}), static_cast<std::uint16_t>(-148));

  // The second section has a header but no entries, for the checks of an empty section below.
  const fs::path ini = m_root.path() / "guarded.ini";
  std::ofstream(ini) << "[S]\nEnable=1\nName=x\n[Empty]\n";
  EXPECT_EQ(writeIniSectionChecksum(ini, "S", "CheckSum", kKeys), kIniChecksumDone);
  EXPECT_EQ(verifyIniSectionChecksum(ini, "S", "CheckSum", kKeys), kIniChecksumDone);
  // The file is unchanged here; other keys alone make the stored value wrong.
  EXPECT_EQ(verifyIniSectionChecksum(ini, "S", "CheckSum", {1, 3}), kIniChecksumMismatch);
  // The value is changed without renewing the checksum, which is the case verification has to
  // notice.
  ASSERT_TRUE(platform::ini::writeString(ini, "S", "Name", std::string_view("y")));
  EXPECT_EQ(verifyIniSectionChecksum(ini, "S", "CheckSum", kKeys), kIniChecksumMismatch);
  // An empty section, a missing section and a missing file all give the same code, so a caller
  // cannot tell them apart by it.
  EXPECT_EQ(writeIniSectionChecksum(ini, "Empty", "CheckSum", kKeys), kIniSectionEmpty);
  EXPECT_EQ(verifyIniSectionChecksum(ini, "Missing", "CheckSum", kKeys), kIniSectionEmpty);
  EXPECT_EQ(writeIniSectionChecksum(m_root.path() / "none.ini", "S", "CheckSum", kKeys),
            kIniSectionEmpty);

  // A section past the largest buffer is refused; one past the first buffer is read.
  const auto sectionOfSize = [&](std::size_t bytes) {
    // The lines are 94 to 96 bytes long, so the section comes out a little under the size asked
    // for: about 14300 bytes for 15000 and 38300 for 40000. The stream closes when the function
    // returns, so the file is complete before the checksum code opens it.
    const fs::path big = m_root.path() / ("big" + std::to_string(bytes) + ".ini");
    std::ofstream out(big);
    out << "[S]\n";
    for (std::size_t line = 0; line < bytes / 100; ++line)
      out << "K" << line << "=" << std::string(90, 'v') << "\n";
    return big;
  };
  EXPECT_EQ(writeIniSectionChecksum(sectionOfSize(15000), "S", "CheckSum", kKeys),
            kIniChecksumDone);
  EXPECT_EQ(writeIniSectionChecksum(sectionOfSize(40000), "S", "CheckSum", kKeys),
            kIniSectionTooLarge);
}

TEST_F(LdxPolicyFileTest, TheValueTableMatchesWithoutRegardToCase) {
  const fs::path ini = m_root.path() / "table.ini";
  std::ofstream(ini) << "[S]\nMode=FULL\nOther=zzz\nEmpty=\n";
  const std::string_view table[] = {"disable", "full", "partial"};
  // The result is the position in the table, counted from 0, so "FULL" matches "full" at 1.
  EXPECT_EQ(iniValueTable(ini, "S", "Mode", table), 1);
  EXPECT_EQ(iniValueTable(ini, "S", "Other", table), kIniValueNotInTable);
  // An empty value and a missing key give the same answer as a value the table does not list.
  EXPECT_EQ(iniValueTable(ini, "S", "Empty", table), kIniValueNotInTable);
  EXPECT_EQ(iniValueTable(ini, "S", "Missing", table), kIniValueNotInTable);
  // An empty entry in the table matches whatever is stored. It stands at 1, before "full" at 2,
  // and the earlier match wins.
  const std::string_view withAny[] = {"disable", "", "full"};
  EXPECT_EQ(iniValueTable(ini, "S", "Mode", withAny), 1);
}

TEST_F(LdxPolicyFileTest, TheChecksumKeysAreASettingOfTheHomeKey) {
  // Nothing is stored yet, so both numbers must come from the defaults.
  const IniChecksumKeys defaults = iniChecksumKeysSetting();
  EXPECT_EQ(defaults.mask, IniChecksumKeys{}.mask);
  EXPECT_EQ(defaults.multiplier, IniChecksumKeys{}.multiplier);
  platform::RegistryKey home;
  ASSERT_EQ(DUDU_OpenHomeKey(common::kHomeKeyHome, &home), 0);
  ASSERT_TRUE(home.setDword(std::string_view(kChecksumMaskValue), 0x12345));
  ASSERT_TRUE(home.setDword(std::string_view(kChecksumMultiplierValue), 7));
  // The setting is read from the registry on each call, so the new values show at once. Only the
  // low 16 bits of the stored DWORD count: 0x12345 becomes 0x2345.
  const IniChecksumKeys set = iniChecksumKeysSetting();
  EXPECT_EQ(set.mask, 0x2345);
  EXPECT_EQ(set.multiplier, 7);
}

}  // namespace
}  // namespace vg::entproduct
