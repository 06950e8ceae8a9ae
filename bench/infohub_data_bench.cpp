// The information server's domain and server store with 10,000 servers in 200 domains: lookups
// by name, by address and through the name/address conversion (p99 as a counter) beside one
// registry key open; an Ex-add that moves a server beside one registry write; raw export and
// import of the whole store (bytes/s) beside the registry editor form of the same tree.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "infohub/data/reg_util.h"
#include "infohub/data/tests/data_test_support.h"
#include "platform/registry/registry_file.h"

namespace {

using vg::BYTE;
using vg::DWORD;
using namespace vg::infohub;

constexpr int kDomains = 200;
constexpr int kServersPerDomain = 50;

std::string ServerName(int domain, int server) {
  char text[32];
  std::snprintf(text, sizeof(text), "scan%03d-%02d", domain, server);
  return text;
}
// Every other server is stored under its address.
std::uint32_t ServerAddress(int domain, int server) {
  return 0x0A000000u | static_cast<std::uint32_t>(domain) << 8 | static_cast<std::uint32_t>(server);
}
std::string AddressText(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
         std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

// One populated store for all benchmarks of the run.
struct Populated {
  testing::DataFixture fixture;
  std::vector<std::string> byName, byAddress, converted;
  Populated() {
    auto& store = fixture.m_dataMan.ISStore();
    for (int d = 0; d < kDomains; ++d) {
      const std::string domain = "domain" + std::to_string(d);
      (void)store.CreateDomain(testing::Name(domain));
      for (int s = 0; s < kServersPerDomain; ++s) {
        const std::string name = ServerName(d, s);
        const std::uint32_t address = ServerAddress(d, s);
        fixture.m_resolver.Add(name, address);
        const std::string stored = s % 2 == 0 ? name : AddressText(address);
        (void)store.AddServerToDomain(testing::Name(domain), testing::Name(stored), false, false,
                                      nullptr);
        (s % 2 == 0 ? byName : byAddress).push_back(stored);
        if (s % 2 != 0) converted.push_back(name);
      }
    }
    store.ReloadKeys();
  }
};

Populated& Store() {
  static Populated populated;  // its host root is removed at exit
  return populated;
}

void Lookups(benchmark::State& state, const std::vector<std::string>& names) {
  auto& store = Store().fixture.m_dataMan.ISStore();
  std::vector<structServerName> records;
  for (const auto& n : names) records.push_back(testing::Name(n));
  std::mt19937 random(7);
  std::vector<double> nanos;
  nanos.reserve(1 << 20);
  char domain[52];
  for (auto _ : state) {
    const auto& record = records[random() % records.size()];
    const auto start = std::chrono::steady_clock::now();
    const DWORD result = store.FindServerDomain(record, domain);
    nanos.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    if (result != 0) {
      state.SkipWithError("a stored server was not found");
      break;
    }
  }
  if (nanos.empty()) return;
  std::sort(nanos.begin(), nanos.end());
  state.counters["p50_ns"] = nanos[nanos.size() / 2];
  state.counters["p99_ns"] = nanos[nanos.size() * 99 / 100];
}

void BM_FindByName(benchmark::State& state) { Lookups(state, Store().byName); }
BENCHMARK(BM_FindByName);
void BM_FindByAddress(benchmark::State& state) { Lookups(state, Store().byAddress); }
BENCHMARK(BM_FindByAddress);
// A host name whose server is stored under its address: the second search after a conversion.
void BM_FindByConvertedName(benchmark::State& state) { Lookups(state, Store().converted); }
BENCHMARK(BM_FindByConvertedName);

// Peer: one open of a stored server's key (a registry walk opens one per domain).
void BM_PeerRegistryKeyOpen(benchmark::State& state) {
  (void)Store();
  const std::string path = InformationServerKeyPath() + "\\domain7\\" + ServerName(7, 4) + "-0";
  for (auto _ : state) {
    auto key = vg::platform::RegistryKey::open(vg::platform::RootKey::LocalMachine,
                                               std::string_view(path));
    benchmark::DoNotOptimize(key.ok());
  }
}
BENCHMARK(BM_PeerRegistryKeyOpen);

// An Ex-add whose server is in another domain moves it there (test, pairing key, move).
void BM_ExAddMovesServer(benchmark::State& state) {
  auto& store = Store().fixture.m_dataMan.ISStore();
  const auto key = testing::NameKey(ServerName(3, 0), "0123456789ABCDEF0123456789ABCDEF");
  const structServerName domains[2] = {testing::Name("domain3"), testing::Name("domain4")};
  int next = 1;
  for (auto _ : state) {
    if (store.AddServerToDomainEx(domains[next], key, false) != 0) {
      state.SkipWithError("the move failed");
      break;
    }
    next ^= 1;
  }
}
BENCHMARK(BM_ExAddMovesServer)->Unit(benchmark::kMicrosecond);

// The move alone (copy the server's key, delete the old one).
void BM_MoveServer(benchmark::State& state) {
  auto& store = Store().fixture.m_dataMan.ISStore();
  const auto server = testing::Name(ServerName(6, 0));
  const structServerName domains[2] = {testing::Name("domain6"), testing::Name("domain8")};
  // The server stays where the previous run of this benchmark left it.
  char where[52] = {};
  (void)store.FindServerDomain(server, where);
  int from = std::string_view(where) == "domain6" ? 0 : 1;
  for (auto _ : state) {
    if (const DWORD moved = store.MoveServer(server, domains[from], domains[from ^ 1]); moved != 0) {
      state.SkipWithError(("the move failed: " + std::to_string(moved)).c_str());
      break;
    }
    from ^= 1;
  }
}
BENCHMARK(BM_MoveServer)->Unit(benchmark::kMicrosecond);

// Peer: one registry value write (one store transaction).
void BM_PeerRegistryWrite(benchmark::State& state) {
  (void)Store();
  auto key = vg::platform::RegistryKey::open(
      vg::platform::RootKey::LocalMachine,
      std::string_view(InformationServerKeyPath() + "\\domain5"));
  DWORD value = 0;
  for (auto _ : state) benchmark::DoNotOptimize(key->setDword(std::string_view("n"), ++value).ok());
}
BENCHMARK(BM_PeerRegistryWrite)->Unit(benchmark::kMicrosecond);

std::string FileIn(const char* name) {
  return (Store().fixture.m_root.path() / name).string();
}

void BM_RawExport(benchmark::State& state) {
  const std::string file = FileIn("raw.REG");
  for (auto _ : state) {
    if (CRegUtil::ExportRawFile(InformationServerKeyPath(), file) != 0) {
      state.SkipWithError("export failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(file)));
}
BENCHMARK(BM_RawExport)->Unit(benchmark::kMillisecond);

// Import into a copy of the tree (the restore's own path, without the roll-back).
void BM_RawImport(benchmark::State& state) {
  const std::string file = FileIn("raw.REG");
  (void)CRegUtil::ExportRawFile(InformationServerKeyPath(), file);
  for (auto _ : state) {
    if (CRegUtil::ImportRawFile(file, InformationServerKeyPath()) != 0) {
      state.SkipWithError("import failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(file)));
}
BENCHMARK(BM_RawImport)->Unit(benchmark::kMillisecond);

// Peers: the registry editor form of the same tree, out and in.
void BM_PeerEditorExport(benchmark::State& state) {
  const std::string file = FileIn("editor.reg");
  const std::u16string path = u"HKEY_LOCAL_MACHINE\\" + vg::platform::toUtf16(InformationServerKeyPath());
  for (auto _ : state) {
    if (!vg::platform::exportRegistryFile(path, file)) {
      state.SkipWithError("export failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(file)));
}
BENCHMARK(BM_PeerEditorExport)->Unit(benchmark::kMillisecond);

void BM_PeerEditorImport(benchmark::State& state) {
  const std::string file = FileIn("editor.reg");
  const std::u16string path = u"HKEY_LOCAL_MACHINE\\" + vg::platform::toUtf16(InformationServerKeyPath());
  (void)vg::platform::exportRegistryFile(path, file);
  for (auto _ : state) {
    if (!vg::platform::importRegistryFile(file)) {
      state.SkipWithError("import failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(file)));
}
BENCHMARK(BM_PeerEditorImport)->Unit(benchmark::kMillisecond);

}  // namespace
