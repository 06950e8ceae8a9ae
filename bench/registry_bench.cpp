// Registry store: values read and written per second (settings are re-read on hot paths).
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace {

using vg::platform::RegistryKey;
using vg::platform::RootKey;

constexpr std::u16string_view kHome = u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion";

RegistryKey engineKey() {
  auto made = RegistryKey::create(RootKey::LocalMachine,
                                  u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\Engine");
  RegistryKey key = made->key;
  (void)key.setDword(u"SkipUtilCPU", 1);
  std::vector<vg::BYTE> record(1640, 0x5A);
  (void)key.setBinary(u"RealTimeScanCfg", record);
  for (int i = 0; i < 50; ++i)
    (void)key.setDword(u"Filler" + std::u16string(1, char16_t(u'A' + i)), 1);
  return key;
}

void BM_QueryDwordOnOpenKey(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  RegistryKey key = engineKey();
  for (auto _ : state) benchmark::DoNotOptimize(key.dwordValue(u"SkipUtilCPU").valueOr(0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryDwordOnOpenKey);

void BM_QueryRecordOnOpenKey(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  RegistryKey key = engineKey();
  std::vector<vg::BYTE> buffer(1708);
  for (auto _ : state) {
    vg::DWORD size = static_cast<vg::DWORD>(buffer.size());
    benchmark::DoNotOptimize(
        key.queryValue(u"RealTimeScanCfg", nullptr, buffer.data(), &size).ok());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryRecordOnOpenKey);

void BM_OpenHomeSubkeyAndQuery(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  engineKey();
  const std::u16string path = std::u16string(kHome) + u"\\Engine";
  for (auto _ : state) {
    auto key = RegistryKey::open(RootKey::LocalMachine, std::u16string_view(path));
    benchmark::DoNotOptimize(key->dwordValue(u"SkipUtilCPU").valueOr(0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenHomeSubkeyAndQuery);

void BM_SetDword(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  RegistryKey key = engineKey();
  vg::DWORD n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(key.setDword(u"LastScanTime", ++n).ok());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetDword);

void BM_SetRecord(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  RegistryKey key = engineKey();
  std::vector<vg::BYTE> record(1640, 0x11);
  for (auto _ : state) {
    record[0]++;
    benchmark::DoNotOptimize(key.setBinary(u"RealTimeScanCfg", record).ok());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetRecord);

}  // namespace
