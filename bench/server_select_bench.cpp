// "Select Information Server" against an information server's discovery responder on this host:
// the time from the dialog's opening until its list shows the answering server after the first
// pass (1 s of search time), beside one bare discovery pass of the same search time through the
// node link in the same run.
#include <QListWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/offscreen_application.h"
#include "console/app/server_select_dialog.h"
#include "infohub/agent_notify.h"
#include "infohub/tests/client_support.h"
#include "infohub/tests/discovery_support.h"
#include "nodelink/node_link.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/thread.h"
#include "testing/qt_process_until.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr vg::DWORD kFirstPassMs = 1000;
constexpr vg::DWORD kHangGuardMs = 20000;

// The information server's answering side on free discovery ports of this host.
struct Responder {
  vg::infohub::testing::ServerFixture server;
  std::shared_ptr<vg::platform::StopEvent> stop = std::make_shared<vg::platform::StopEvent>();
  std::unique_ptr<vg::infohub::CAgentNotify> notify;
  bool ready = false;

  Responder() {
    (void)vg::bench::offscreenApplication();
    const int base = vg::infohub::testing::FreeDiscoveryBase();
    vg::platform::ensureDirectory(vg::platform::configDir());
    const auto config = vg::platform::productConfigFile();
    if (base == 0 ||
        !vg::platform::ini::writeString(config, "NodeLink", "FirstDiscoveryPort",
                                        std::to_string(base)) ||
        !vg::platform::ini::writeString(config, "NodeLink", "BroadcastAddress", "127.0.0.1")) {
      return;
    }
    notify =
        std::make_unique<vg::infohub::CAgentNotify>(stop, static_cast<vg::DWORD>(server.Port()));
    notify->m_bAutoDelete = false;
    ready = notify->CreateThread() == 0 && notify->WaitBound(kHangGuardMs) != 0;
  }
  ~Responder() {
    stop->set();
    if (notify) (void)notify->Handle()->WaitFor(kHangGuardMs);
  }
};

Responder& responder() {
  static Responder instance;
  return instance;
}

void BM_FirstPassShown(benchmark::State& state) {
  if (!responder().ready) {
    state.SkipWithError("the discovery responder did not start");
    return;
  }
  for (auto _ : state) {
    vg::console::ServerSelectDialog dialog;
    const auto start = Clock::now();
    dialog.show();
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("1171"));
    const bool shown = vg::testing::processUntil(
        [&] { return dialog.passesShown() >= 1 && list != nullptr && list->count() >= 1; });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!shown) {
      state.SkipWithError("no server shown");
      break;
    }
  }
}
BENCHMARK(BM_FirstPassShown)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void BM_BareDiscoveryPass(benchmark::State& state) {
  if (!responder().ready) {
    state.SkipWithError("the discovery responder did not start");
    return;
  }
  for (auto _ : state) {
    char address[16] = {};
    vg::DWORD port = 0;
    if (!DUDU_SearchForAgent(kFirstPassMs, 0, 0) ||
        !DUDU_GetSearchForAgentInfo(0, nullptr, 0, nullptr, 0, address, 16, &port)) {
      state.SkipWithError("no server answered");
      break;
    }
  }
}
BENCHMARK(BM_BareDiscoveryPass)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
