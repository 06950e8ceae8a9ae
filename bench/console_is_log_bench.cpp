// The information server's log viewer loading 20,000 records from the information server program
// over loopback (the log written through the server's own log writer before it starts): the
// viewer to its full list, with the longest time its thread was kept from its events, and the
// Qt-free reader alone. Beside them in the same run: sqlite3 dumping the same records from a
// table, the log's own reader paging the same file in this process, and the same pages' bytes
// fetched over a plain loopback socket, one request each.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/offscreen_application.h"
#include "bench/ui_latency_probe.h"
#include "common/crypt_text.h"
#include "common/home_key_path.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/islog/is_log_dialog.h"
#include "console/islog/is_log_reader.h"
#include "console/state/console_state.h"
#include "infohub/data/agent_log.h"
#include "nodelink/node_link.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "testing/build_program.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace {

using namespace vg;

constexpr int kRecords = 20000;
constexpr int kPages = kRecords / 50 + 1;  // the last page comes with Result 38 and no records

void copyField(char16_t* field, std::size_t chars, const std::string& text) {
  const std::u16string wide = platform::toUtf16(text);
  std::memcpy(field, wide.data(), std::min(wide.size(), chars - 1) * sizeof(char16_t));
}

void copyField(char* field, std::size_t chars, const std::string& text) {
  std::memcpy(field, text.data(), std::min(text.size(), chars - 1));
}

// The n-th record: registrations, tasks and updates of a few consoles and servers.
infohub::AgentLogRecord sampleRecord(int index) {
  infohub::AgentLogRecord record{};
  static constexpr DWORD kCommands[] = {0x2, 0x3, 0x9006, 0xE006, 0x11};
  record.dwCommand = kCommands[index % 5];
  record.dwResult = index % 7 == 0 ? 0x20120414u : 0u;
  copyField(record.wszConsoleName, 16, "CON" + std::to_string(index % 13));
  copyField(record.Server1.szServerName, sizeof(record.Server1.szServerName),
            "SERVER" + std::to_string(index % 97));
  copyField(record.Server2.szServerName, sizeof(record.Server2.szServerName),
            "TARGET" + std::to_string(index));
  copyField(record.wszText, 48, "Task \"Weekly " + std::to_string(index % 31) + "\", all drives");
  return record;
}

// The information server program on free ports, run from a folder of its own whose ISLog/IS.dat
// holds kRecords records, and this process's console connection to it.
class Site {
 public:
  Site() {
    (void)offscreenApplication();
    if (!fillLog() || !startServer() || !connect()) return;
    // A first dialog outside the figures: the process's one-time Qt set-up (fonts, style).
    console::CViewISLog warmUp;
    while (!warmUp.readEnded()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ready = true;
  }
  ~Site() {
    console::CommandChannel::setInstance(nullptr);
    m_channel.reset();
    m_state.switchServer({}, nullptr);
    if (m_hub) (void)m_hub->stop(60000);
  }

  static QApplication& offscreenApplication() { return bench::offscreenApplication(); }

  bool ready = false;
  std::string failure;
  std::filesystem::path folder;
  std::filesystem::path table;  // the sqlite3 peer's database of the same records

 private:
  bool fail(std::string what) {
    failure = std::move(what);
    return false;
  }

  bool fillLog() {
    if (!platform::ensureDirectory(platform::configDir())) return fail("no settings folder");
    folder = platform::configDir().parent_path() / "program";
    std::filesystem::create_directories(folder / "ISLog");
    // The bounds the server reads at its start: no trim below 30,000 records.
    const std::u16string agentPath = std::u16string(common::kHomeKeyPath) + u"\\Agent";
    auto agent = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                               std::u16string_view(agentPath));
    char16_t crypt[common::kWideCryptTextSize] = {};
    if (!agent || common::EncryptStringW(u"hub-s3cret", crypt) == 0 ||
        !agent->key.setString(std::u16string_view(u"AgentPassword"), crypt) ||
        !agent->key.setDword(std::u16string_view(u"LogUpBound"), 30000) ||
        !agent->key.setDword(std::u16string_view(u"LogLowBound"), 25000))
      return fail("the server's settings could not be written");
    infohub::AgentLogStore log(folder / "ISLog");
    if (log.SetLogBound(25000, 30000) != 0) return fail("bounds refused");
    std::string rows;
    for (int index = 0; index < kRecords; ++index) {
      infohub::AgentLogRecord record = sampleRecord(index);
      if (log.Add(&record) != 0) return fail("the log writer refused a record");
      rows += std::to_string(record.dwTime) + "|CON" + std::to_string(index % 13) + "|SERVER" +
              std::to_string(index % 97) + "|TARGET" + std::to_string(index) + "|" +
              std::to_string(record.dwCommand) + "|" + std::to_string(record.dwResult) +
              "|Task \"Weekly " + std::to_string(index % 31) + "\", all drives\n";
    }
    // The peer's table: the same records' fields as columns.
    table = platform::configDir().parent_path() / "islog.sqlite";
    const auto made = vg::testing::runProgram(
        "sqlite3", {table.string(),
                    "CREATE TABLE log(time INTEGER, console TEXT, source TEXT, target TEXT,"
                    " command INTEGER, result INTEGER, text TEXT);"},
        {});
    const auto csv = platform::configDir().parent_path() / "islog.rows";
    {
      std::FILE* out = std::fopen(csv.c_str(), "wb");
      if (out == nullptr) return fail("rows file");
      std::fwrite(rows.data(), 1, rows.size(), out);
      std::fclose(out);
    }
    const auto imported = vg::testing::runProgram(
        "sqlite3", {table.string(), ".mode list", ".separator |", ".import " + csv.string() + " log"},
        {});
    if (made.exitCode != 0 || imported.exitCode != 0)
      return fail("sqlite3: " + made.err + imported.err);
    return true;
  }

  bool startServer() {
    for (const auto& [section, key] : {std::pair{"RpcPorts", "3628"},
                                       std::pair{"NodeLink", "FirstConsolePort"},
                                       std::pair{"NodeLink", "FirstCallbackPort"}})
      if (!platform::ini::writeString(platform::productConfigFile(), section, key,
                                      std::to_string(vg::testing::freeTcpPort())))
        return fail("ports");
    // The program runs from the folder, whose ISLog it takes as its own.
    const auto program = vg::testing::installBuildProgram(folder, "InfoHub");
    m_hub.emplace(program.string(), std::vector<std::string>{"-debug"});
    if (!m_hub->started()) return fail("InfoHub did not start");
    m_port = static_cast<DWORD>(std::stoul(
        platform::ini::readString(platform::productConfigFile(), "NodeLink", "FirstConsolePort", "0")));
    if (!m_hub->waitForTcpPort(static_cast<std::uint16_t>(m_port)))
      return fail("InfoHub does not listen");
    return true;
  }

  bool connect() {
    // No callback listener: the viewer takes no events, and the registration and the requests
    // then name the same callback port (none) whichever copy of the node link code sends them.
    char16_t name[52] = {};
    if (DUDU_RegisterConsole("127.0.0.1", static_cast<int>(m_port), nodelink::kConsoleTypeProgram,
                             u"", 0, name, 52, 60000) != 0)
      return fail("console registration");
    auto socket = std::make_shared<console::CSendSocket>();
    if (socket->Initial("127.0.0.1", static_cast<int>(m_port), 60000) != 0) return fail("socket");
    m_state.switchServer({"IS", "is", "127.0.0.1", m_port}, socket);
    m_channel = std::make_unique<console::CommandChannel>(m_state, nullptr);
    console::CommandChannel::setInstance(m_channel.get());
    return true;
  }

  std::optional<vg::testing::ChildProgram> m_hub;
  DWORD m_port = 0;
  console::ConsoleState m_state;
  std::unique_ptr<console::CommandChannel> m_channel;
};

Site& site() {
  static Site instance;
  return instance;
}

bool usable(benchmark::State& state) {
  if (site().ready) return true;
  state.SkipWithError(site().failure.c_str());
  return false;
}

// The viewer opened until its list holds every record; the longest gap between the UI thread's
// 10 ms ticks meanwhile.
void BM_ViewerLoad20000(benchmark::State& state) {
  if (!usable(state)) return;
  double longestGap = 0;
  int rows = 0;
  int pages = 0;
  DWORD result = 0;
  for (auto _ : state) {
    bench::UiLatencyProbe probe;
    console::CViewISLog viewer;
    while (!viewer.readEnded()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QApplication::processEvents();
    rows = viewer.model()->rowCount();
    pages = viewer.readSummary().pages;
    result = viewer.readSummary().result;
    longestGap = std::max(longestGap, static_cast<double>(probe.longestGapMs()));
  }
  if (rows != kRecords || pages != kPages) {
    const std::string what = "the list is not whole: " + std::to_string(rows) + " rows, " +
                             std::to_string(pages) + " pages, result " + std::to_string(result);
    state.SkipWithError(what.c_str());
  }
  state.counters["rows"] = rows;
  state.counters["pages"] = pages;
  state.counters["ui_gap_ms"] = longestGap;
}
BENCHMARK(BM_ViewerLoad20000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The Qt-free reader and the rows' texts alone, on this thread.
void BM_ReaderLoad20000(benchmark::State& state) {
  if (!usable(state)) return;
  const console::IsLogResultTexts texts = console::consoleResultTexts();
  std::atomic<bool> closing{false};
  int rows = 0;
  for (auto _ : state) {
    std::vector<console::IsLogRow> all;
    const auto summary = console::readIsLog(
        console::channelIsLogSend(), closing, texts, [&](std::vector<console::IsLogRow> page) {
          all.insert(all.end(), std::make_move_iterator(page.begin()),
                     std::make_move_iterator(page.end()));
        });
    rows = static_cast<int>(all.size());
    if (summary.pages != kPages) {
      const std::string what = "pages missing: " + std::to_string(summary.pages) + ", result " +
                               std::to_string(summary.result);
      state.SkipWithError(what.c_str());
    }
  }
  state.counters["rows"] = rows;
}
BENCHMARK(BM_ReaderLoad20000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Peer: sqlite3 (the program) dumping the same records from a table.
void BM_PeerSqlite3Dump20000(benchmark::State& state) {
  if (!usable(state)) return;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto dump = vg::testing::runProgram("sqlite3", {site().table.string(), "SELECT * FROM log;"});
    if (dump.exitCode != 0) state.SkipWithError("sqlite3 failed");
    bytes = dump.out.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PeerSqlite3Dump20000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Peer: the log's own reader paging the same file in this process.
void BM_PeerLogOwnReader20000(benchmark::State& state) {
  if (!usable(state)) return;
  infohub::AgentLogStore log(site().folder / "ISLog");
  auto page = std::make_unique<infohub::AgentLogPage>();
  int records = 0;
  for (auto _ : state) {
    records = 0;
    DWORD result = log.FindFirstLog(page.get());
    records += static_cast<int>(page->dwCount);
    while (result == 0) {
      result = log.FindNextLog(page.get());
      records += static_cast<int>(page->dwCount);
    }
    (void)log.CloseLog(page->dwHandle);
  }
  if (records != kRecords) state.SkipWithError("records missing");
  state.counters["rows"] = records;
}
BENCHMARK(BM_PeerLogOwnReader20000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Peer: the same pages' bytes over a loopback TCP connection, a small request for each.
void BM_PeerLoopbackPages(benchmark::State& state) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    state.SkipWithError("listen");
    ::close(listener);
    return;
  }
  const std::size_t pageBytes = sizeof(console::AgentLogPage);
  std::thread server([&] {
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::vector<char> page(pageBytes, 'p');
    std::uint32_t request = 0;
    while (::recv(peer, &request, sizeof(request), MSG_WAITALL) == sizeof(request)) {
      std::size_t sent = 0;
      while (sent < page.size()) {
        const ssize_t n = ::send(peer, page.data() + sent, page.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    }
    ::close(peer);
  });
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    state.SkipWithError("connect");
  std::vector<char> page(pageBytes);
  for (auto _ : state) {
    for (std::uint32_t index = 0; index < kPages; ++index) {
      (void)::send(client, &index, sizeof(index), MSG_NOSIGNAL);
      if (::recv(client, page.data(), page.size(), MSG_WAITALL) != static_cast<ssize_t>(pageBytes)) {
        state.SkipWithError("short page");
        break;
      }
    }
  }
  ::close(client);
  server.join();
  ::close(listener);
  state.counters["pages"] = kPages;
}
BENCHMARK(BM_PeerLoopbackPages)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
