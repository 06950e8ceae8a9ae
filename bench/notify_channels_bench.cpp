// Speed of the mail and printer channels: mails per second to a live aiosmtpd through the kit
// (one recipient) and through the mail channel (ten recipients), beside Python's smtplib sending
// the same messages over one connection each; the time of one printed alert job to a private
// cupsd.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/crypt_text.h"
#include "logstore/tests/home_setting.h"
#include "notify/notification.h"
#include "notify/tests/record_fields.h"
#include "platform/core/text.h"
#include "platform/nvnotify/nvnotify.h"
#include "platform/os/system_info.h"
#include "testing/cups_server.h"
#include "testing/host_root.h"
#include "testing/run_program.h"
#include "testing/smtp_sink.h"

namespace {

using namespace vg;
using namespace vg::notify;
using vg::notify::testing::setField;
using vg::notify::testing::setMultiString;

// Shared by the mail, Python and printer benchmarks, so they carry the same text. Lines end in CR
// LF, except the last, which has no line end.
constexpr char kBody[] =
    "Virus found\r\nScan: Real-time\r\nVirus: EICAR-Test-File\r\nFile: /srv/share/a.txt\r\n"
    "Computer: SCANHOST\r\nUser: alice\r\nAction: Deleted";
// One interpreter run sends this many mails, and the item count below is multiplied by it.
constexpr int kPythonMails = 50;

// Holds the servers for the whole program. The root comes first so that it is destroyed last,
// after the servers that keep their folders in it.
struct ChannelHost {
  vg::testing::TempHostRoot root;
  std::unique_ptr<vg::testing::SmtpSink> sink;
  std::unique_ptr<vg::testing::CupsServer> cups;
  ChannelHost() {
    (void)vg::logstore::testing::storeHomeFolder(root.path());
    ::setenv("LANG", "en_US.UTF-8", 1);
    sink = std::make_unique<vg::testing::SmtpSink>(root.path() / "smtp");
    // The queue name must match the one in alertPrinter() and in the waitForOutput calls.
    cups = std::make_unique<vg::testing::CupsServer>(root.path() / "cups",
                                                     std::vector<std::string>{"alerts"});
    cups->useAsLocalServer();
  }
};

// The private cupsd's "alerts" queue as this computer's printer.
NotifyPrinterConfig alertPrinter() {
  NotifyPrinterConfig config{};
  setField(config.szUserName, u"printer-user");
  // EncryptStringW writes through a bare pointer, so the string is given its full size beforehand.
  // Passing c_str() afterwards takes the text up to its terminator and leaves out the unused
  // zeros.
  std::u16string crypt(common::kWideCryptTextSize, u'\0');
  common::EncryptStringW(u"secret", crypt.data());
  setField(config.szPassword, crypt.c_str());
  // On a computer named SCANHOST this gives \\SCANHOST\alerts. The name is taken with value(), so
  // the computer name must be available.
  setField(config.szDeviceName,
           platform::toUtf16("\\\\" + platform::computerName().value() + "\\alerts"));
  return config;
}

// The first benchmark that calls this starts both servers, and later calls get the same object.
ChannelHost& host() {
  static ChannelHost channelHost;
  return channelHost;
}

void BM_KitMailOneRecipient(benchmark::State& state) {
  auto& h = host();
  if (!h.sink->started()) return state.SkipWithError("aiosmtpd did not start");
  // The record keeps a bare pointer to this text, so the string must live until the last send.
  const std::string server = h.sink->address();
  nvnotify::MailSendRecord record{};
  record.server = server.c_str();
  record.port = nvnotify::kDefaultSmtpPort;
  record.sender = "vigilor@scan.example";
  // The lengths are written by hand next to their texts: 20, 17 and 13 characters without the
  // terminator. A changed text needs its length changed as well.
  record.senderLength = 20;
  record.recipient = "admin@example.com";
  record.recipientLength = 17;
  record.subject = "Vigilor alert";
  record.subjectLength = 13;
  record.body = kBody;
  // The size of the array includes the terminating null, which is not part of the mail.
  record.bodyLength = sizeof kBody - 1;
  record.charset = record.senderCharset = record.recipientCharset = record.subjectCharset =
      record.bodyCharset = "ISO-8859-1";
  for (auto _ : state) {
    // The kit reports success as 0, unlike the NTF calls in the other benchmarks, which return
    // true.
    if (NVN_SendMail(&record, nullptr, nullptr, 0) != 0) return state.SkipWithError("send failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KitMailOneRecipient)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MailChannelTenRecipients(benchmark::State& state) {
  auto& h = host();
  if (!h.sink->started()) return state.SkipWithError("aiosmtpd did not start");
  // The configuration is filled once before the loop, so the text conversions are not measured.
  NotifyMailConfig config{};
  setField(config.szServer, platform::toUtf16(h.sink->address()));
  setField(config.szSubject, u"Vigilor alert");
  setField(config.szFrom, u"vigilor@scan.example");
  std::vector<std::u16string> to;
  for (int i = 0; i < 10; ++i) to.push_back(u"admin" + platform::toUtf16(std::to_string(i)) + u"@ex.com");
  setMultiString(config.szTo, to);
  const std::u16string alert = platform::toUtf16(kBody) + u"{//##//}1";
  for (auto _ : state) {
    if (!NTF_DoInternetMailNotify(&config, alert.c_str())) return state.SkipWithError("failed");
  }
  // One call is counted as ten items, one for each recipient, so the rate is in recipients served
  // and not in calls.
  state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_MailChannelTenRecipients)->Unit(benchmark::kMillisecond)->UseRealTime();

// Python's smtplib, one connection per mail, the same message; timed inside the interpreter.
void BM_PythonSmtplibPeer(benchmark::State& state) {
  auto& h = host();
  if (!h.sink->started()) return state.SkipWithError("aiosmtpd did not start");
  // The script takes port, count and body as arguments. Its clock starts after the imports, so
  // starting Python is not counted, and its one line of output is the elapsed seconds.
  const std::string script =
      "import smtplib, sys, time\n"
      "from email.message import EmailMessage\n"
      "port, count, body = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]\n"
      "start = time.perf_counter()\n"
      "for i in range(count):\n"
      "    m = EmailMessage()\n"
      "    m['From'] = 'vigilor@scan.example'; m['To'] = 'admin@example.com'\n"
      "    m['Subject'] = 'Vigilor alert'\n"
      "    m.set_content(body, charset='iso-8859-1', cte='base64')\n"
      "    with smtplib.SMTP('127.0.0.1', port) as s:\n"
      "        s.send_message(m)\n"
      "print(time.perf_counter() - start)\n";
  for (auto _ : state) {
    const auto run = vg::testing::runPython(
        script, {std::to_string(h.sink->port()), std::to_string(kPythonMails), kBody});
    if (run.exitCode != 0) return state.SkipWithError("smtplib failed");
    // The printed number becomes the iteration time, so the script must not print anything before
    // it.
    state.SetIterationTime(std::stod(run.out));
  }
  // Three iterations of 50 mails count as 150 items.
  state.SetItemsProcessed(state.iterations() * kPythonMails);
}
BENCHMARK(BM_PythonSmtplibPeer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// One alert printed through the printer channel: until CUPS took the job, and until its output
// file holds the text.
void BM_PrintedAlertJob(benchmark::State& state) {
  auto& h = host();
  if (!h.cups->started()) return state.SkipWithError("cupsd did not start");
  const NotifyPrinterConfig config = alertPrinter();
  int n = 0;
  for (auto _ : state) {
    // The number makes the text of each job in this run different, so its output can be told from
    // that of earlier jobs.
    const std::u16string text = platform::toUtf16(kBody) + u" #" +
                                platform::toUtf16(std::to_string(++n));
    if (!NTF_DoPrinterNotify(&config, text.c_str())) return state.SkipWithError("print failed");
    // The wait is kept out of the measured time, yet it still holds back the next job until this
    // one is printed or the wait gives up. The line end in the mark keeps #1 from matching #10.
    state.PauseTiming();
    (void)h.cups->waitForOutput("alerts", " #" + std::to_string(n) + "\n");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PrintedAlertJob)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same job as above but without pausing the clock, so the time runs on until the text is in
// the output file or the wait ends.
void BM_PrintedAlertJobUntilOutput(benchmark::State& state) {
  auto& h = host();
  if (!h.cups->started()) return state.SkipWithError("cupsd did not start");
  const NotifyPrinterConfig config = alertPrinter();
  int n = 1000;
  for (auto _ : state) {
    // The number is raised before use, so the first mark is #1001.
    const std::string mark = " #" + std::to_string(++n);
    const std::u16string text = platform::toUtf16(kBody + mark);
    if (!NTF_DoPrinterNotify(&config, text.c_str())) return state.SkipWithError("print failed");
    (void)h.cups->waitForOutput("alerts", mark + "\n");
  }
}
// The printing happens in the cupsd process, which this program's CPU time would not show, so wall
// time is used.
BENCHMARK(BM_PrintedAlertJobUntilOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
