// The second-generation agent SDK's message sending: 10,000 small messages through the SDK to
// the fake management server, beside curl's library posting the same bodies over one kept-alive
// connection to the same kind of server in the same run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "mgmt/agent2/sdk/item_list.h"
#include "mgmt/agent2/sdk/sdk_binding.h"
#include "mgmt/agent2/testing/fake_ov_server.h"
#include "platform/sync/named_objects.h"
#include "testing/host_root.h"
#include "testing/poll.h"

namespace {

using namespace vg::agent2;

// Messages per iteration in both benchmarks, so their messages_per_s counters rest on equal work.
constexpr int kMessages = 10000;

// Waits until the server has counted enough requests to /message, or returns false after five
// minutes. The count runs from the server's creation, so a second iteration on the same server
// would be satisfied by the first one's messages.
bool waitForMessages(const testing::FakeOvServer& server, int count) {
  return vg::testing::becomes([&] { return server.count("/message") >= count; }, std::chrono::minutes(5));
}

void BM_SdkSendsMessages(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  testing::FakeOvServer server;
  const auto bin = vg::testing::buildBinDir();
  auto module = vg::platform::loadModule((bin / "libOVAgentSDK.so").string());
  if (!server.started() || !module) {
    state.SkipWithError("no fake server or SDK");
    return;
  }
  auto api = bindSdk(*module);
  // A manual-reset event stays signalled once set, so a wait that begins after the set still sees
  // it.
  auto stop =
      vg::platform::NamedEvent::create("VgTestProdLibStop", vg::platform::ResetMode::Manual);
  const auto folder = root.path() / "OVAgent";
  // The settings name the fake server's port and must be in the folder before agentInit is given
  // it.
  testing::writeAgentIni(folder, server.port());
  ::setenv("VG_PRODLIB_PATH", (bin / "libvg_test_prodlib.so").c_str(), 1);
  EnHandle agent = 0;
  // agentInit gets its own thread so that this one can send meanwhile; the thread is joined after
  // the stop event is set.
  std::thread runner([&] { (void)api->agentInit(folder.c_str(), &agent); });
  // A failed logon does not return here: the code below must still stop and join the runner, since
  // destroying a joinable thread ends the process.
  if (!server.waitFor("/state")) {
    state.SkipWithError("the agent did not log on");
  } else {
    EnHandle message = 0;
    (void)api->msgCreate(&message);
    (void)api->msgPushWString(message, 2064, u"tracking");
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      // Only an accepted message advances the count. A full buffer is retried after 1 ms, and any
      // other error ends the loop early, so the wait below comes up short.
      for (int sent = 0; sent < kMessages;) {
        const int result = api->msgSend(agent, message, 1503, 0);
        if (result == 0)
          ++sent;
        else if (result == kEnBufferFull)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else
          break;
      }
      // The clock runs until the server has received the messages, not just until the SDK has
      // accepted them.
      if (!waitForMessages(server, kMessages)) state.SkipWithError("messages were lost");
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      state.counters["messages_per_s"] = kMessages / seconds;
    }
    (void)api->msgFree(message);
  }
  (void)stop->set();
  // The join comes before the module is freed, because the runner executes code inside it.
  runner.join();
  ::unsetenv("VG_PRODLIB_PATH");
  (void)vg::platform::freeModule(*module);
}
BENCHMARK(BM_SdkSendsMessages)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Peer: libcurl posting the same body to the same path, one request after the other on one
// kept-alive connection.
void BM_CurlPostsKeepAlive(benchmark::State& state) {
  testing::FakeOvServer server;
  if (!server.started()) {
    state.SkipWithError("no fake server");
    return;
  }
  ItemList body;
  (void)body.push(2064, kItemWideText, wideValue(u"tracking"));
  const std::string bytes = body.encode();
  // The query repeats the 1503 and 0 that the SDK benchmark passes to msgSend.
  const std::string url =
      "http://127.0.0.1:" + std::to_string(server.port()) + "/message?kind=1503&sub=0";
  CURL* curl = curl_easy_init();
  struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
  // A header name with nothing after the colon keeps curl from sending "Expect: 100-continue",
  // which could add a wait before the body.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // curl keeps only this pointer, so bytes must outlive the transfers. The explicit size lets the
  // encoded body contain zero bytes.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, bytes.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(bytes.size()));
  // Discards the reply, which curl would otherwise write to standard output. Returning less than
  // the full size would abort the transfer.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION,
      +[](char*, size_t size, size_t count, void*) { return size * count; });
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int failures = 0;
    // Reusing the one handle is what lets curl keep the connection open between posts.
    for (int sent = 0; sent < kMessages; ++sent) {
      if (curl_easy_perform(curl) != CURLE_OK) ++failures;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["messages_per_s"] = kMessages / seconds;
    if (failures != 0) state.SkipWithError("posts failed");
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}
BENCHMARK(BM_CurlPostsKeepAlive)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
