// Filers' files scanned by the real engine library (loaded by name, with the log keeper and the
// alert library) through the filter driver serving in this process: verdicts, infection rows read
// back by dbfread, the client information and the user's notice.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/engcore/eng_core.h"
#include "engine/engcore/eng_scan.h"
#include "filer/bridge.h"
#include "filer/filer_list.h"
#include "filer/rpc_endpoints.h"
#include "filer/tests/filer_test_support.h"
#include "filer/tests/recording_filer.h"
#include "filterdriver/driver_core.h"
#include "filterdriver/driver_server.h"
#include "filterdriver/testing/test_files.h"
#include "logstore/tests/home_setting.h"
#include "platform/core/error.h"
#include "platform/os/ini.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"
#include "testing/poll.h"
#include "testing/run_program.h"

namespace vg::filer::testing {
namespace {

namespace fd = vg::filterdriver;
using platform::rpc::RpcBinding;

std::string fileText(const std::filesystem::path& file) {
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  return text.str();
}

class FilerEngineScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(logstore::testing::storeHomeFolder(m_root.path()));
    std::filesystem::create_directories(m_home / "Virus");
    for (const char* name : {"qzx$pat.B23", "spwpat.105"})
      std::filesystem::copy_file(fd::test::testPatterns() / name, m_home / name);
    std::filesystem::create_directories(m_share);
    platform::ensureDirectory(platform::configDir());
    const auto config = platform::productConfigFile();
    // The entry is keyed by the port the code names and holds a free one, so the binding at the
    // end of SetUp can still name kScanRequestPort without two test runs fighting over a fixed
    // port.
    ASSERT_TRUE(platform::ini::writeString(config, "RpcPorts",
                                           std::to_string(wire::kScanRequestPort),
                                           std::to_string(vg::testing::freeTcpPort())));
    // Notices go to a stand-in of Samba's client that keeps each recipient and message.
    std::ofstream(m_smbClient) << "#!/bin/sh\nprintf '%s|' \"$1\" >> '" << m_notices.string()
                               << "'\ncat >> '" << m_notices.string() << "'\necho >> '"
                               << m_notices.string() << "'\n";
    // The script can run only once it is executable. Its stream was a temporary, so the file is
    // already closed here. For a notice it appends the first argument, a bar, standard input and a
    // line break: --message=PC9|text.
    std::filesystem::permissions(m_smbClient, std::filesystem::perms::owner_all);
    ASSERT_TRUE(platform::ini::writeString(config, "NetMessage", "SmbClient", m_smbClient.string()));
    ASSERT_TRUE(platform::ini::writeString(config, "NetMessage", "SyslogSocket",
                                           (m_root.path() / "no-syslog").string()));

    fd::DriverOptions options;
    options.scanner.workFolder = m_root.path() / "work";
    m_core = std::make_unique<fd::DriverCore>(options);
    m_server = std::make_unique<fd::DriverServer>(*m_core);
    ASSERT_TRUE(m_server->start());
    auto engine = platform::loadModule("EngCore");
    ASSERT_TRUE(engine) << engine.code();
    m_engine = *engine;
    // The channel to the driver without real-time scanning: files are scanned on request only.
    auto get = platform::moduleSymbol(m_engine, "ENG_GetRealTimeScanConfigInfo");
    auto set = platform::moduleSymbol(m_engine, "ENG_SetRealTimeScanConfigInfo");
    ASSERT_TRUE(get && set);
    engine::STRUCT_RealTimeConfigInfoEx settings;
    // The present settings are read first and a single field is changed, so that the set call
    // hands the rest back as the engine reported them.
    ASSERT_TRUE(reinterpret_cast<decltype(&ENG_GetRealTimeScanConfigInfo)>(*get)(&settings));
    settings.structRealTimeConfigInfo.bEnableRealTimeScan = 0;
    ASSERT_TRUE(reinterpret_cast<decltype(&ENG_SetRealTimeScanConfigInfo)>(*set)(&settings));
    auto init = platform::moduleSymbol(m_engine, "ENG_InitialRealTimeScan");
    ASSERT_TRUE(init);
    ASSERT_TRUE(reinterpret_cast<decltype(&ENG_InitialRealTimeScan)>(*init)())
        << std::hex << lastError();

    m_resolver.names["NAS1"] = {"127.0.0.1"};
    addFiler(u"NAS1");
    auto filers = *openFilersKey();
    ASSERT_TRUE(openFilerKey(u"NAS1")->setDword(kCompletionPortValue, m_filer.port()));
    // With this root, \\NAS1\vol\eicar.com is scanned as eicar.com in the share.
    ASSERT_TRUE(filers.setMultiString(
        u"UncRoots", {u"\\\\NAS1\\vol=" + platform::toUtf16(m_share.string())}));
    m_bridge.setProcessorCount([] { return 1u; });
    m_bridge.setStatusWatch(false);
    ASSERT_EQ(m_bridge.init(), 1u);
    g_FilerList().forEach([](CFiler& filer) { filer.m_nFilerScanType = kScanTypeSevenMode; });
    // Scans start once a 7-Mode filer counts as registered, so the scan type is set first; without
    // a registration the requests would wait in the queue until they time out.
    m_bridge.filerRegistered(false);
    m_binding = std::make_unique<RpcBinding>(platform::rpc::Protseq::Tcp, u"127.0.0.1",
                                             platform::toUtf16(std::to_string(wire::kScanRequestPort)));
  }
  // The bridge stops first so that its scan threads are done with the engine before the module is
  // unloaded. m_engine is tested because SetUp may have failed before loading it. The server goes
  // before the core on which it was built.
  void TearDown() override {
    m_bridge.cleanup();
    if (m_engine) {
      if (auto stop = platform::moduleSymbol(m_engine, "ENG_DeinitialRealTimeScan"))
        (void)reinterpret_cast<decltype(&ENG_DeinitialRealTimeScan)>(*stop)();
      (void)platform::freeModule(m_engine);
    }
    m_server.reset();
    m_core.reset();
  }

  // Asks for a scan of a file of the share and waits for its completion.
  std::string scan(DWORD id, const std::string& name) {
    // Counted before the request goes out: a completion arriving ahead of the count would be taken
    // for an old one, and the wait would run to its limit. calls[before] is then the first new
    // line, so requests have to be made one at a time. A time-out gives an empty string, as a
    // fatal assertion cannot stand in a function that returns a value.
    const std::size_t before = m_filer.callsOf(wire::kVsScanCompletion).size();
    EXPECT_TRUE(m_binding->call(wire::scanRequestInterface(), wire::kVsScanRequest,
                                wire::encodeScanRequest(
                                    id, u"\\\\NAS1\\vol\\" + platform::toUtf16(name))));
    EXPECT_TRUE(m_filer.waitForCalls(wire::kVsScanCompletion, before + 1));
    const auto calls = m_filer.callsOf(wire::kVsScanCompletion);
    return calls.size() > before ? calls[before] : std::string();
  }

  // Infection rows of the log (not the log keeper's copies): "<category>|<virus>|<path>".
  std::vector<std::string> infectionRows() {
    // The text columns hold UTF-16LE. Reading them as latin-1 keeps one character per byte, so
    // encoding back restores the raw bytes. dbfread strips trailing zeros, which cuts the high
    // byte of a last ASCII letter: com is 63 00 6F 00 6D 00 and arrives as five bytes, and the
    // padding makes it six again. The split then drops what follows the first zero character.
    const std::string script = R"(
import sys
from dbfread import DBF
def text(raw):
    raw = raw.encode('latin-1')
    return (raw + b'\0' * (len(raw) % 2)).decode('utf-16-le').split('\0')[0]
for row in DBF(sys.argv[1], encoding='latin-1', char_decode_errors='strict'):
    if row['EV'] == 0x66 and row['CA'] != 16:
        print('%d|%s|%s' % (row['CA'], text(row['VN']), text(row['FP'])))
)";
    const auto [code, seen, errors] =
        vg::testing::runPython(script, {(m_home / "VglrLog" / "VglrLog.dbf").string()});
    EXPECT_EQ(code, 0) << "dbfread failed (python3-dbfread installed?)\n" << seen << errors;
    return vg::testing::outputLines(seen);
  }

  vg::testing::TempHostRoot m_root;
  std::filesystem::path m_home = m_root.path() / "home";
  std::filesystem::path m_share = m_root.path() / "share";
  std::filesystem::path m_smbClient = m_root.path() / "smbclient";
  std::filesystem::path m_notices = m_root.path() / "notices.txt";
  TableResolver m_resolver;
  platform::ScopedResolver m_scoped{m_resolver};
  std::unique_ptr<fd::DriverCore> m_core;
  std::unique_ptr<fd::DriverServer> m_server;
  platform::ModuleHandle m_engine{};
  RecordingFiler m_filer;
  Bridge m_bridge;
  std::unique_ptr<RpcBinding> m_binding;
};

TEST_F(FilerEngineScanTest, VerdictsRowsClientInformationAndNotices) {
  fd::test::writeFile(m_share / "eicar.com", fd::test::eicarText());
  fd::test::writeFile(m_share / "eicar2.com", fd::test::eicarText());
  fd::test::writeFile(m_share / "eicar3.com", fd::test::eicarText());
  fd::test::writeFile(m_share / "clean.txt", "nothing to see");

  EXPECT_EQ(scan(1, "clean.txt"), "0 1 0 vol\\clean.txt No Virus.");
  m_filer.setClient({u"S-1-5-21-1-2-3-1001", u"10.0.0.9", u"PC9"});
  const std::string found = scan(2, "eicar.com");
  EXPECT_TRUE(found.starts_with("0 2 1000 vol\\eicar.com Virus ")) << found;
  EXPECT_TRUE(found.ends_with(" Found!")) << found;
  // One call in all: request 2 asked with buffers of 416, 92 and 512 characters, while the clean
  // file's request 1 asked nothing.
  EXPECT_EQ(m_filer.callsOf(wire::kVsGetClientInfo), (std::vector<std::string>{"5 2 416 92 512"}));
  const auto rows = infectionRows();
  ASSERT_EQ(rows.size(), 1u) << ::testing::PrintToString(rows);
  // The log names the local file, not the UNC path the filer sent.
  EXPECT_TRUE(rows[0].ends_with("|" + (m_share / "eicar.com").string())) << rows[0];

  // The filer does not know VS_GetClientInfo: it is not asked again.
  m_filer.script(wire::kVsGetClientInfo, {1745});
  EXPECT_TRUE(scan(3, "eicar2.com").starts_with("0 3 1000 "));
  EXPECT_TRUE(scan(4, "eicar3.com").starts_with("0 4 1000 "));
  // Two calls in total, from requests 2 and 3; request 4 made none.
  EXPECT_EQ(m_filer.callsOf(wire::kVsGetClientInfo).size(), 2u);
  EXPECT_EQ(infectionRows().size(), 3u);

  // Only the first infection had a user to tell.
  ASSERT_TRUE(vg::testing::becomes([&] { return !fileText(m_notices).empty(); },
                                   std::chrono::seconds(30)));
  const std::string notices = fileText(m_notices);
  EXPECT_TRUE(notices.starts_with("--message=PC9|The file [eicar.com] on filer [NAS1] is infected "
                                  "with virus ["))
      << notices;
}

TEST_F(FilerEngineScanTest, AnArchiveWithAnInfectedMemberIsFound) {
  // The test text goes in as an argument, so the infected member exists on disk only inside the
  // archive. One infected member out of two is enough for the whole archive's verdict, and it
  // leaves one row, which names the archive.
  const std::string script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as archive:
    archive.writestr('readme.txt', 'nothing to see')
    archive.writestr('one.com', sys.argv[2])
)";
  const auto made =
      vg::testing::runPython(script, {(m_share / "a.zip").string(), fd::test::eicarText()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string found = scan(1, "a.zip");
  EXPECT_TRUE(found.starts_with("0 1 1000 vol\\a.zip Virus ")) << found;
  const auto rows = infectionRows();
  ASSERT_EQ(rows.size(), 1u) << ::testing::PrintToString(rows);
  EXPECT_TRUE(rows[0].ends_with("|" + (m_share / "a.zip").string())) << rows[0];
}

}  // namespace
}  // namespace vg::filer::testing
