// The remote install tool's tree: one domain of 500 computers listed and each tested for the
// product (CMD_TEST_NS, answered at once by the scripted information server) on the enumeration
// thread, and the window thread's share of it (inserting the 500 into the tree model and
// collecting the targets), beside smbclient's listing of one server repeated 500 times in the
// same run.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/testing/fake_info_server.h"
#include "nodelink/records.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "protocol/is_commands.h"
#include "testing/smb_server.h"
#include "tools/remotesetup/enumeration_worker.h"
#include "tools/remotesetup/install_records.h"

namespace {

using namespace vg::remotesetup;
constexpr int kHosts = 500;

class Domain500 : public NetworkSource {
 public:
  vg::DWORD list(const NetResource* parent, vg::DWORD, std::vector<NetResource>& entries) override {
    if (parent == nullptr || parent->displayType != kDisplayDomain) return 0;
    for (int i = 0; i < kHosts; ++i) {
      NetResource entry;
      entry.displayType = kDisplayServer;
      entry.remoteName = u"\\\\host" + vg::platform::toUtf16(std::to_string(1000 + i));
      entries.push_back(std::move(entry));
    }
    return 0;
  }
  vg::DWORD providerName(std::u16string& name) override {
    name = kWindowsNetworkProvider;
    return 0;
  }
};

class WaitingSink : public EnumerationSink {
 public:
  void rootFound(const std::u16string&) override {}
  void domainFound(const std::u16string&) override {}
  void providerNameFailed(vg::DWORD) override {}
  void domainsDone(vg::DWORD) override {}
  void domainListed(const std::u16string&, const std::vector<DomainComputer>& found) override {
    std::lock_guard lock(m_lock);
    computers = found;
    m_done = true;
    m_wake.notify_all();
  }
  std::vector<DomainComputer> wait() {
    std::unique_lock lock(m_lock);
    m_wake.wait(lock, [this] { return m_done; });
    m_done = false;
    return computers;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_done = false;
  std::vector<DomainComputer> computers;
};

struct Site {
  Site() {
    (void)state.events.create();
    fake.on(vg::protocol::CMD_TEST_NS, [](const vg::console::testing::FakeRequest& request) {
      return vg::console::testing::FakeReply::answer(
          std::strncmp(reinterpret_cast<const char*>(request.payload.data()), "host10", 6) == 0
              ? 0u
              : 0x20120426u);
    });
    vg::console::InformationServer server;
    server.strISAddress = fake.address();
    server.nISPort = fake.port();
    state.switchServer(server, nullptr);
    (void)socket.Initial(fake.address(), static_cast<int>(fake.port()), 180000);
  }
  vg::DWORD test(const std::u16string& name) {
    auto record = serverRecord(name, 0);
    vg::console::CommandRequest request;
    request.code = vg::protocol::CMD_TEST_NS;
    request.socket = &socket;
    request.count = 1;
    request.in[0] = {&record, sizeof(record)};
    return channel.execute(request).result;
  }
  vg::console::testing::FakeInfoServer fake;
  vg::console::ConsoleState state;
  vg::console::CommandChannel channel{state, nullptr};
  vg::console::CSendSocket socket;
  Domain500 network;
};

Site& site() {
  static Site instance;
  return instance;
}

// The enumeration thread's listing with 500 tests, as the window waits for it.
void BM_DomainListingWith500Tests(benchmark::State& state) {
  Site& bench = site();
  WaitingSink sink;
  EnumerationWorker worker(
      bench.network, [&](const std::u16string& name) { return bench.test(name); }, sink, {});
  worker.start();
  std::size_t greyed = 0;
  for (auto _ : state) {
    worker.listDomain(u"SALES");
    const auto computers = sink.wait();
    greyed = 0;
    for (const auto& computer : computers) greyed += computer.runsProduct ? 1 : 0;
  }
  state.counters["computers"] = kHosts;
  state.counters["greyed"] = static_cast<double>(greyed);
}
BENCHMARK(BM_DomainListingWith500Tests)->Unit(benchmark::kMillisecond)->UseRealTime();

// The window thread's share: 500 computers inserted under a checked domain, the targets taken.
void BM_WindowFillOf500(benchmark::State& state) {
  std::vector<DomainComputer> computers;
  for (int i = 0; i < kHosts; ++i)
    computers.push_back({u"host" + vg::platform::toUtf16(std::to_string(1000 + i)), i < 100});
  std::size_t targets = 0;
  for (auto _ : state) {
    TargetTree tree;
    tree.setRoot(kWindowsNetworkProvider);
    TargetNode* domain = tree.addDomain(u"SALES");
    (void)tree.click(*domain, HitPart::Label);
    tree.fillDomain(*domain, computers);
    targets = tree.collectTargets({}).size();
  }
  state.counters["targets"] = static_cast<double>(targets);
}
BENCHMARK(BM_WindowFillOf500)->Unit(benchmark::kMillisecond);

// The peer: smbclient's listing of one server, 500 times.
void BM_SmbclientListing500Times(benchmark::State& state) {
  static vg::testing::SmbServer server(vg::platform::hostRoot() / "remotesetup-bench", {"data"},
                                       {{}, true});
  int failed = 0;
  for (auto _ : state) {
    failed = 0;
    for (int i = 0; i < kHosts; ++i) failed += server.listShares().exitCode != 0 ? 1 : 0;
  }
  state.counters["failed"] = failed;
}
BENCHMARK(BM_SmbclientListing500Times)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
