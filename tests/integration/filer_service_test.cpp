// The filer bridge inside the installed scan service, against impacket's DCE/RPC server as the
// cluster-mode connector (the shim): added through the engine's RPC request, it registers; a
// file it hands over is scanned, answered, logged and told to its user; removed, it is told of
// the shutdown and the removal is logged; the service's stop unregisters it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/crypt_text.h"
#include "engine/engcore/eng_filer.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/tests/rpc_test_support.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "tests/integration/installed_scan_service.h"
#include "testing/logon_accounts.h"
#include "testing/poll.h"
#include "testing/run_program.h"
#include "filterdriver/testing/test_files.h"

namespace vg {
namespace {

using testing::becomes;
using testing::hexOf;

std::string fileText(const std::filesystem::path& file) {
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  return text.str();
}

// Encrypts one logon field the way the filer record carries it. The helper returns a value, so it
// can only use a non-fatal check: a failed encryption marks the test failed but still returns
// whatever the zeroed buffer holds.
std::u16string crypt(const std::string& plain) {
  WCHAR out[common::kWideCryptTextSize] = {};
  EXPECT_GT(common::EncryptStringW(platform::toUtf16(plain).c_str(), out), 0);
  return out;
}

// Ties the shared logon setup to the scope of the test, also when an assertion leaves it early.
// Accounts named in made are deleted before the setup is left. The object is declared after the
// host root and before the service, so it is destroyed after the service and while the root still
// exists.
struct LogonSetup {
  LogonSetup() { testing::SharedLogonSetup::join(); }
  ~LogonSetup() {
    for (const auto& user : made) testing::deleteLocalAccount(user);
    testing::SharedLogonSetup::leave();
  }
  std::vector<std::string> made;
};

TEST(FilerServiceTest, AShimAddedThroughTheEngineHasItsFileScannedAndIsRemoved) {
  testing::TempHostRoot root;
  LogonSetup logons;
  // The process id keeps account names apart when several test programs run on one host.
  const std::string user =
      testing::makeLocalAccount(logons.made, "vgsvshim" + std::to_string(::getpid()));
  // The connector's share, readable by its account.
  const auto share = root.path() / "share";
  std::filesystem::create_directories(share);
  using std::filesystem::perms;
  // The account may pass through the root but not list it, since others get execute only. On the
  // share they also get read, and the file below is readable but not writable for them.
  std::filesystem::permissions(root.path(), perms::owner_all | perms::others_exec);
  std::filesystem::permissions(share, perms::owner_all | perms::others_read | perms::others_exec);
  filterdriver::test::writeFile(share / "eicar.com", filterdriver::test::eicarText());
  std::filesystem::permissions(share / "eicar.com", perms::owner_read | perms::owner_write |
                                                        perms::others_read);

  const auto config = platform::productConfigFile();
  platform::ensureDirectory(platform::configDir());
  // Both trace settings must be stored before the service starts, because the test later learns
  // from a line in trace.log that the bridge is up.
  ASSERT_TRUE(platform::ini::writeString(config, "Trace", "Mask", "0x800"));
  ASSERT_TRUE(platform::ini::writeString(config, "Trace", "Level", "2"));
  // User notices go to a stand-in of Samba's client that keeps each recipient and message;
  // a marker file says when the whole message is written.
  const auto notices = root.path() / "notices.txt";
  const auto noticeDone = root.path() / "notices.done";
  const auto smbClient = root.path() / "smbclient";
  // The script writes its first argument and a bar, then its standard input, and touches the
  // marker last. A notice therefore reads as "--message=PC9|The file ...", and the marker cannot
  // appear before the text is complete.
  std::ofstream(smbClient) << "#!/bin/sh\nprintf '%s|' \"$1\" >> '" << notices.string()
                           << "'\ncat >> '" << notices.string() << "'\ntouch '"
                           << noticeDone.string() << "'\n";
  std::filesystem::permissions(smbClient, perms::owner_all);
  ASSERT_TRUE(platform::ini::writeString(config, "NetMessage", "SmbClient", smbClient.string()));
  ASSERT_TRUE(platform::ini::writeString(config, "NetMessage", "SyslogSocket",
                                         (root.path() / "no-syslog").string()));
  // filerPort is where the peer sends scan requests as the connector; servicePort is where it
  // sends the engine's requests.
  const auto filerPort = rpc::testing_support::mapPort(5172);
  const auto servicePort = rpc::testing_support::mapPort(5168);
  auto filers = platform::RegistryKey::create(
      platform::RootKey::LocalMachine,
      u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\Engine\\Filers");
  ASSERT_TRUE(filers);
  // The Filers values are written before the service is installed, so they are in place when the
  // bridge starts.
  ASSERT_TRUE(filers->key.setDword(u"InitWaitTime", 10));
  // A loaded machine may take longer than the default 24 s for one scan; the time-out is not
  // what this test is about.
  ASSERT_TRUE(filers->key.setDword(u"ScanFilerTimeOut", 600));
  // Maps a UNC prefix to a local folder: \\svm\share\eicar.com becomes eicar.com in the share
  // folder made above. The completion call names the UNC path, while the log row checked further
  // down holds the local one.
  ASSERT_TRUE(filers->key.setMultiString(
      u"UncRoots", {u"\\\\svm\\share=" + platform::toUtf16(share.string())}));

  // The connector's completion interface.
  const auto portFile = root.path() / "shim.port";
  const auto calls = root.path() / "shim.txt";
  testing::ChildProgram shim(testing::kPython,
                             {VG_RPC_PEER_SCRIPT, "filer-accept", portFile.string(), calls.string()});
  // The peer picks its own port and reports it through the file, so the number can only be read
  // once the file exists.
  ASSERT_TRUE(shim.waitFor([&] { return std::filesystem::exists(portFile); }, 30000));
  const DWORD shimPort = static_cast<DWORD>(std::stoul(fileText(portFile)));

  testing::InstalledScanService service(root.path());
  ASSERT_EQ(service.installAndStart(), "");
  const auto trace = root.path() / "log" / "trace.log";
  // No request goes to the engine before this trace line shows up; until then the bridge may still
  // be in its initial wait.
  ASSERT_TRUE(becomes(
      [&] { return fileText(trace).find("The number of scan threads") != std::string::npos; },
      std::chrono::seconds(60)))
      << "the bridge started after its wait";
  // The subkey bears the same name as wszFilerName in the record below, and its port leads the
  // bridge to the peer. It has to exist before the add request, as the registration is sent to
  // that port.
  auto shimKey = filers->key.createSubkey(u"127.0.0.1");
  ASSERT_TRUE(shimKey);
  ASSERT_TRUE(shimKey->key.setDword(u"CompletionPort", shimPort));

  const auto keyText = rpc::detail::localNsKey();
  ASSERT_TRUE(keyText);
  const std::string key = hexOf(rpc::detail::keyBytes(*keyText));
  // The filer name stays plain text, while domain, user and password are encrypted. The domain "."
  // stands for the local host, where the account was made.
  engine::structFilerInfo record{};
  platform::copyToField(std::span<WCHAR>(record.wszFilerName), u"127.0.0.1");
  platform::copyToField(std::span<WCHAR>(record.wszLogonDomain), crypt("."));
  platform::copyToField(std::span<WCHAR>(record.wszLogonUser), crypt(user));
  platform::copyToField(std::span<WCHAR>(record.wszLogonPassword),
                        crypt(testing::kTestAccountPassword));
  // The record travels as its raw bytes, so the structure's memory layout is the message format
  // and a change to a field changes the request.
  const std::string recordHex =
      hexOf(std::span<const BYTE>(reinterpret_cast<const BYTE*>(&record), sizeof record));
  // Sends the same record under the given request code and returns the peer's report, "status 0"
  // and a newline on success. Below, 0xA0027 adds the filer and 0xA0028 removes it.
  const auto engineCall = [&](const char* code) {
    const auto out = root.path() / "packed.txt";
    const auto result = testing::runProgram(
        testing::kPython, {VG_RPC_PEER_SCRIPT, "packed", std::to_string(servicePort), key, code,
                           recordHex, std::to_string(sizeof record), out.string()});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    return fileText(out);
  };
  // Counts occurrences in the peer's call log, which grows through the whole test, so later
  // expectations are totals. The search resumes one character after a hit, so matches may overlap:
  // in "\n2\n2\n" the text "\n2\n" is found twice although both share the middle line break.
  const auto count = [&](const std::string& line) {
    const std::string text = fileText(calls);
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };

  ASSERT_EQ(engineCall("0xA0027"), "status 0\n") << fileText(trace);
  // Each log line starts with the call's number: 6 is the shim registration, here with arguments 5
  // and 9. The version after the bar is left out of the match.
  EXPECT_EQ(count("6 5 9 NorvaleSoft|"), 1u) << fileText(calls);

  const auto requestOut = root.path() / "request.txt";
  // The 7 is the request's id, which comes back in the completion call and in the client
  // information call. The path is sent in its long form, \\?\UNC\svm\share, but answered as
  // \\svm\share.
  const auto asked = testing::runProgram(
      testing::kPython, {VG_RPC_PEER_SCRIPT, "filer-request", std::to_string(filerPort), "7",
                         "\\\\?\\UNC\\svm\\share\\eicar.com", requestOut.string()});
  ASSERT_EQ(asked.exitCode, 0) << asked.out << asked.err;
  // The scan runs after the request has returned, so its result has to be polled for.
  ASSERT_TRUE(becomes([&] { return count("0 7 222200002 \\\\svm\\share\\eicar.com Virus ") == 1; },
                      std::chrono::minutes(4)))
      << fileText(calls) << fileText(trace);
  EXPECT_EQ(count("7 7 416,92,512,512,512"), 1u) << "the client information was asked";
  // Waits for the marker and not for notices.txt, which exists as soon as the script writes its
  // first argument.
  ASSERT_TRUE(becomes([&] { return std::filesystem::exists(noticeDone); }, std::chrono::minutes(2)));
  EXPECT_TRUE(fileText(notices).starts_with(
      "--message=PC9|The file [eicar.com] on filer [127.0.0.1] is infected with virus ["))
      << fileText(notices);

  // The infection row and, after the removal, its event, as dbfread reads the log.
  const std::string script = R"(
import sys
from dbfread import DBF
def text(raw):
    raw = raw.encode('latin-1')
    return (raw + b'\0' * (len(raw) % 2)).decode('utf-16-le').split('\0')[0]
for row in DBF(sys.argv[1], encoding='latin-1', char_decode_errors='strict'):
    print('%x|%d|%s' % (row['EV'], row['CA'], text(row['FP'])))
)";
  // Each call reads the log afresh while the service runs and prints one line per row: event in
  // hexadecimal, category in decimal, and the path up to its first null. The path field holds
  // UTF-16 bytes; latin-1 carries them through unchanged, and an odd length is padded to a whole
  // character.
  const auto rows = [&] {
    const auto run = testing::runPython(script, {(service.home() / "VglrLog" / "VglrLog.dbf").string()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    return run.out;
  };
  EXPECT_NE(rows().find("66|1|" + (share / "eicar.com").string()), std::string::npos) << rows();

  ASSERT_EQ(engineCall("0xA0028"), "status 0\n");
  // The shutdown call has no arguments, so its log line is just "2". The line breaks around it
  // keep the digit from matching inside other lines.
  EXPECT_EQ(count("\n2\n"), 1u) << "the connector is told of the shutdown";
  EXPECT_NE(rows().find("e0|4|127.0.0.1"), std::string::npos) << rows();

  // Added again, it is unregistered when the service stops.
  ASSERT_TRUE(filers->key.createSubkey(u"127.0.0.1")->key.setDword(u"CompletionPort", shimPort));
  ASSERT_EQ(engineCall("0xA0027"), "status 0\n");
  // Two in total: the first registration and this one.
  EXPECT_EQ(count("6 5 9 NorvaleSoft|"), 2u);
  ASSERT_EQ(service.stopAndRemove(), "");
  // One shutdown call came from the removal request, the second from stopping the service with the
  // filer still registered.
  EXPECT_EQ(count("\n2\n"), 2u) << fileText(calls);
}

}  // namespace
}  // namespace vg
