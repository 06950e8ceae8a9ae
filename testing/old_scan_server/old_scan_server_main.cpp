// vg_old_scan_server: a scan server of the previous generation for tests, on the host root of
// VIGILOR_ROOT. Serves the old interface on its pipe "\pipe\kobrawel" and, with --tcp-port, on
// that port too (where other hosts reach the pipe); stops on SIGTERM.
//   --name NAME          the computer name it reports (default OLDSRV)
//   --drive C=/folder    a drive (repeatable)
//   --schedule-running   the "Schedule" service runs from the start
//   --vanish-after-jobs N  stops serving once N jobs were scheduled (an uninstall)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/core/text.h"
#include "platform/rpc/runtime/nv_rpc_io.h"
#include "platform/rpc/runtime/server.h"
#include "testing/old_scan_server/old_scan_server.h"
#include "testing/stop_signals.h"

int main(int argc, char** argv) {
  vg::testing::StopSignals stop;
  vg::testing::OldScanServerOptions options;
  std::string tcpPort;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--name" && hasValue) {
      options.computerName = vg::platform::toUtf16(argv[++i]);
    } else if (argument == "--drive" && hasValue) {
      const std::string value = argv[++i];
      if (value.size() < 3 || value[1] != '=') return 2;
      options.drives.emplace_back(value[0], value.substr(2));
    } else if (argument == "--schedule-running") {
      options.scheduleRunning = true;
    } else if (argument == "--vanish-after-jobs" && hasValue) {
      options.vanishAfterJobs = std::atoi(argv[++i]);
    } else if (argument == "--tcp-port" && hasValue) {
      tcpPort = argv[++i];
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argument.c_str());
      return 2;
    }
  }
  auto server = std::make_unique<vg::platform::rpc::RpcServer>();
  std::thread vanisher;
  options.vanish = [&] {
    // Not from inside the call: stopping waits for the calls under way.
    vanisher = std::thread([&] { server->stop(); });
  };
  vg::testing::OldScanServer old(std::move(options));
  auto registered = server->registerInterface(
      vg::platform::rpc::oldRpcInterface(), vg::platform::rpc::kOldRpcProcedureCount,
      [&old](vg::WORD opnum, std::span<const vg::BYTE> stub,
             const vg::platform::rpc::CallContext&) { return old.handle(opnum, stub); });
  if (!registered) return 3;
  if (!server->listen(vg::platform::rpc::Protseq::NamedPipe, u"\\pipe\\kobrawel")) return 4;
  if (!tcpPort.empty() &&
      !server->listen(vg::platform::rpc::Protseq::Tcp, vg::platform::toUtf16(tcpPort)))
    return 5;
  (void)stop.wait();
  server->stop();
  if (vanisher.joinable()) vanisher.join();
  return 0;
}
