// Speed of other-OS servers' infection alerts: 1,000 infection messages from 10 other-OS
// connections to the information server's listener, each mailed to a live aiosmtpd, beside the
// same 1,000 alerts raised for a Windows scan server through the alert library directly (its text
// built and mailed in the same way). Alerts per second, until the last mail was stored.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "infohub/data/data_manage.h"
#include "infohub/other_os_listener.h"
#include "infohub/other_os_messages.h"
#include "infohub/tests/client_support.h"
#include "logstore/tests/home_setting.h"
#include "notify/notification.h"
#include "platform/core/text.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/smtp_sink.h"

namespace {

using namespace vg;
using namespace vg::infohub;

// Both benchmarks use these counts: 10 sending threads with 100 alerts each make the 1,000 mails
// waited for and the 1,000 items reported per iteration.
constexpr int kServers = 10;
constexpr int kAlertsPerServer = 100;
constexpr int kAlerts = kServers * kAlertsPerServer;

// Takes the field by reference so that sizeof sees the whole array. Half the byte size is its
// length in 16-bit units, and a plain pointer passed here would give the wrong length.
template <typename Field>
void PutText(Field& field, std::u16string_view text) {
  (void)platform::copyToField(
      std::span<char16_t>(reinterpret_cast<char16_t*>(field), sizeof(field) / 2), text);
}

// Gives NW0 to NW9. The setup registers these names and the messages carry them, so both must come
// from here to match.
std::string ServerName(int i) {
  return "NW" + std::to_string(i);
}

// Members are destroyed in reverse order: the installed pointer goes before the DataManage it
// refers to, and the temporary root goes last.
struct Host {
  vg::testing::TempHostRoot root;
  std::unique_ptr<DataManage> dataMan;
  std::unique_ptr<ScopedDataMan> installed;
  std::unique_ptr<vg::testing::SmtpSink> sink;
  notify::NotifyMailConfig mail{};

  Host() {
    (void)vg::logstore::testing::storeHomeFolder(root.path());
    ::setenv("LANG", "en_US.UTF-8", 1);
    DataManagePaths paths{root.path() / "program", root.path() / "home"};
    std::filesystem::create_directories(paths.programFolder);
    dataMan = std::make_unique<DataManage>(paths);
    installed = std::make_unique<ScopedDataMan>(*dataMan);
    (void)dataMan->InitRegistryKeys(false, false);
    // The sink has to exist before the mail settings are filled, because its address becomes their
    // server.
    sink = std::make_unique<vg::testing::SmtpSink>(root.path() / "smtp");
    PutText(mail.szServer, platform::toUtf16(sink->address()));
    PutText(mail.szSubject, u"Virus");
    PutText(mail.szFrom, u"vigilor@scan.example");
    PutText(mail.szTo, u"admin@scan.example");
    // Each server name gets the same mail settings, so the alerts of all ten end up in one sink.
    for (int i = 0; i < kServers; ++i) {
      (void)dataMan->NWNotify().SetInitValue(ServerName(i).c_str());
      structServerName server{};
      // Copies no terminator; the zero-initialised structure supplies it.
      std::memcpy(server.szServerName, ServerName(i).data(), ServerName(i).size());
      server.ServerType = 3;
      (void)dataMan->NWNotify().CommandDispatcher(server, 0x30506, reinterpret_cast<BYTE*>(&mail),
                                                  sizeof(mail));
      DWORD mask = 8;
      (void)dataMan->NWNotify().CommandDispatcher(server, 0x30510, reinterpret_cast<BYTE*>(&mask),
                                                  4);
    }
  }
};

// Built on the first call and shared by both benchmarks, so the sink's mail count carries over
// from one to the next.
Host& TheHost() {
  static Host host;
  return host;
}

// Builds one message in a zeroed buffer: the server name at offset 0, the file path at 232 (224 +
// 8) and the virus name at 1792 (224 + 1568). The strings are copied without terminators and rely
// on the zero fill.
std::vector<BYTE> InfectionPayload(const std::string& server, int n) {
  std::vector<BYTE> payload(sizeof(OtherOsSenderBlock) + kOtherOsInfectionRecord, 0);
  std::memcpy(payload.data(), server.data(), server.size());
  const std::string file = "SYS:\\DATA\\FILE" + std::to_string(n) + ".EXE";
  std::memcpy(payload.data() + 224 + 8, file.data(), file.size());
  std::memcpy(payload.data() + 224 + 1568, "EICAR", 5);
  return payload;
}

void BM_OtherOsInfectionAlertsOverTheListener(benchmark::State& state) {
  Host& host = TheHost();
  if (!host.sink->started()) return state.SkipWithError("aiosmtpd did not start");
  // This event lives outside the function, so it is reset before the listener thread is created.
  ServiceStopEvent()->reset();
  CNSTCPListenThread listener;
  int port = vg::testing::freeTcpPort();
  if (listener.CreateListenPort(&port) != 0 || listener.CreateThread() != 0)
    return state.SkipWithError("no listener");
  for (auto _ : state) {
    // The wait is relative to this count: with 1,000 mails already stored, it ends at 2,000.
    const std::size_t before = host.sink->count();
    std::vector<std::thread> servers;
    for (int s = 0; s < kServers; ++s) {
      // One thread is one connection, sending its 100 messages in sequence. The loop index is
      // captured by value because it changes while the threads run.
      servers.emplace_back([s, port] {
        infohub::testing::RawClient client(port);
        for (int n = 0; n < kAlertsPerServer; ++n)
          (void)client.Send(
              infohub::testing::Package(kOtherOsInfection, InfectionPayload(ServerName(s), n)));
        // Sent last on the same connection, as a zero-padded 32-byte name. The result is ignored,
        // since the stored mails decide success.
        std::vector<BYTE> name(32, 0);
        std::memcpy(name.data(), ServerName(s).data(), ServerName(s).size());
        (void)client.Exchange(infohub::testing::Package(0x1F0015, name));
      });
    }
    // Joining only shows that the messages were sent; the iteration ends once the sink has the
    // mails, or fails after 300 seconds.
    for (auto& thread : servers) thread.join();
    if (!host.sink->waitForMails(before + kAlerts, std::chrono::seconds(300)))
      return state.SkipWithError("mails missing");
  }
  // The listener is a local object, so its thread gets up to 20 seconds to end before the function
  // returns. This lies outside the timed loop.
  listener.StopListening();
  (void)listener.Handle()->WaitFor(20000);
  state.SetItemsProcessed(state.iterations() * kAlerts);
}
// Wall time is used because the work runs on other threads, which the CPU time of the benchmark
// thread would miss.
BENCHMARK(BM_OtherOsInfectionAlertsOverTheListener)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The peer: a Windows scan server's alerts, the text built and mailed by the alert library.
void BM_WindowsServerInfectionAlertsThroughTheLibrary(benchmark::State& state) {
  Host& host = TheHost();
  if (!host.sink->started()) return state.SkipWithError("aiosmtpd did not start");
  // The doubled backslash leaves a backslash and the letter n in the template, not a line break;
  // the alert library receives it that way.
  const std::u16string templateText = u"Virus: %V\\nFile: %P\\nComputer: %S";
  for (auto _ : state) {
    const std::size_t before = host.sink->count();
    std::vector<std::thread> servers;
    for (int s = 0; s < kServers; ++s) {
      // The host and the template are captured by reference, which holds because every thread is
      // joined within the iteration.
      servers.emplace_back([&, s] {
        for (int n = 0; n < kAlertsPerServer; ++n) {
          notify::StructNotifyVirusInfectionEvent event{};
          PutText(event.sFilePath, platform::toUtf16("/srv/data/file" + std::to_string(n)));
          PutText(event.sVirusName, u"EICAR");
          notify::NotifyServerStamp stamp{};
          PutText(stamp.szServerName, platform::toUtf16("WIN" + std::to_string(s)));
          // The size passed with this buffer counts characters, not bytes, and must stay equal to
          // its length of 2048.
          std::vector<WCHAR> text(2048, 0);
          (void)NTF_GetInfectionString(&event, templateText.c_str(), text.data(), 2048, &stamp,
                                       nullptr);
          (void)NTF_DoInternetMailNotify(&host.mail, text.data());
        }
      });
    }
    for (auto& thread : servers) thread.join();
    if (!host.sink->waitForMails(before + kAlerts, std::chrono::seconds(300)))
      return state.SkipWithError("mails missing");
  }
  state.SetItemsProcessed(state.iterations() * kAlerts);
}
// Same unit, clock and single iteration as the listener benchmark, so the two rates can be
// compared directly.
BENCHMARK(BM_WindowsServerInfectionAlertsThroughTheLibrary)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
