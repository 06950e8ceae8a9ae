// Listing a server of 2,000 shares as the console asks for it (30 entries, then the total the
// information server reported) through the information server's network work thread and the
// share layer, beside smbclient's listing of the same smbd in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/crypt_text.h"
#include "infohub/wnet_thread.h"
#include "nodelink/records.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "protocol/is_commands.h"
#include "testing/smb_server.h"

namespace {

namespace fs = std::filesystem;
// Times two ways of listing the same shares, both against the one server that site() builds on
// first use. The first benchmark sends packages built by request() and feeds the Count of one
// reply into the next request as its entry limit; the second runs the server helper's own listing.
// Either one gives up through SkipWithError as soon as a listing fails, so a broken run yields no
// timing.
constexpr int kShares = 2000;

std::vector<std::string> shareNames() {
  std::vector<std::string> names;
  for (int i = 0; i < kShares; ++i) names.push_back("s" + std::to_string(10000 + i));
  return names;
}

// folder must stay declared before server: members initialise in declaration order, and server's
// path is built from folder.
struct Site {
  fs::path folder = vg::platform::hostRoot() / "browse-bench";
  vg::testing::SmbServer server{folder / "server", shareNames(), {{}, true}};
};

// The static is built once and lives until the program exits. Both benchmarks call this before
// their loops, so the setup is not timed.
Site& site() {
  static Site instance;
  return instance;
}

// A 0xB002 package for \\127.0.0.1 with the account.
std::vector<vg::BYTE> request(vg::DWORD maxEntries) {
  vg::protocol::NetCredentialBlock account{};
  const std::u16string user = vg::platform::toUtf16(site().server.user());
  // Sizes are in bytes, two per UTF-16 unit. The terminator is not copied; the zeroed block
  // provides it.
  std::memcpy(account.UserName, user.data(), user.size() * 2);
  const std::u16string password = vg::platform::toUtf16(vg::testing::SmbServer::password());
  (void)vg::common::EncryptStringW(password.c_str(), account.Password);
  vg::protocol::NetBrowseRecord record{};
  record.NetType = vg::protocol::kNetTypeWindows;
  const std::u16string name = u"\\\\127.0.0.1";
  std::memcpy(record.RemoteName, name.data(), name.size() * 2);
  vg::nodelink::structCommandHeader header{};
  header.CheckID = vg::nodelink::CMD_CHECK_ID;
  header.Command = vg::protocol::CMD_WNetEnumResource2;
  // Layout: header, account, record, then a 4-byte entry limit at the very end. TotalSize covers
  // all four, so it is set before the header is copied in.
  std::vector<vg::BYTE> package(sizeof(header) + sizeof(account) + sizeof(record) + 4);
  header.TotalSize = static_cast<vg::DWORD>(package.size());
  std::memcpy(package.data(), &header, sizeof(header));
  std::memcpy(package.data() + sizeof(header), &account, sizeof(account));
  std::memcpy(package.data() + sizeof(header) + sizeof(account), &record, sizeof(record));
  std::memcpy(package.data() + package.size() - 4, &maxEntries, 4);
  return package;
}

void BM_ListSharesThroughInfoHub(benchmark::State& state) {
  if (!site().server.started()) return state.SkipWithError("smbd is not there");
  for (auto _ : state) {
    vg::DWORD total = 0;
    for (vg::DWORD maxEntries : {vg::DWORD{30}, vg::DWORD{0}}) {
      // Here 0 means "use the total from the pass before": the limits sent are 30, then 2000.
      const auto package = request(maxEntries == 0 ? total : maxEntries);
      std::vector<vg::BYTE> reply;
      if (vg::infohub::RunWNetThread(package.data(), static_cast<vg::DWORD>(package.size()),
                                     nullptr, &reply) != 0 ||
          reply.size() < sizeof(vg::nodelink::structCommandHeader)) {
        return state.SkipWithError("the work thread failed");
      }
      vg::nodelink::structCommandHeader header{};
      std::memcpy(&header, reply.data(), sizeof(header));
      total = header.Count;
      // Only the second pass is judged; the first one's Result is ignored and its Count merely
      // sizes the second.
      if (maxEntries == 0 && (header.Result != 0 || total != kShares)) {
        return state.SkipWithError("not every share was listed");
      }
    }
  }
  // An iteration counts as 2000 items although it makes two requests, so the rate is per complete
  // listing.
  state.SetItemsProcessed(state.iterations() * kShares);
}
// Wall time is needed because work done in other threads or processes would not show in this
// thread's CPU time.
BENCHMARK(BM_ListSharesThroughInfoHub)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ListSharesSmbclient(benchmark::State& state) {
  if (!site().server.started()) return state.SkipWithError("smbd is not there");
  for (auto _ : state) {
    const auto run = site().server.listShares();
    if (run.exitCode != 0) return state.SkipWithError("smbclient failed");
  }
  state.SetItemsProcessed(state.iterations() * kShares);
}
BENCHMARK(BM_ListSharesSmbclient)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
