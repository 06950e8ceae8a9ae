// ProdLib's status logs for scan servers: 100,000 built by Pro_GenerateStatusLog beside the same
// items pushed with the SDK's raw item calls in the same run (the library's own cost on top of
// the SDK's), one after the other and then in turns.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

#include "bench/agent_generations.h"
#include "mgmt/agent2/prodlib/prodlib_frame.h"
#include "mgmt/agent2/prodlib/status_messages.h"
#include "mgmt/agent2/sdk/sdk_binding.h"
#include "testing/host_root.h"

namespace {

using namespace vg;
constexpr int kLogs = 100000;

// Builds a table of 200 UTF-16 units in which texts sit at fixed places and zeros fill the rest,
// so each text is zero-terminated. The places follow a step of 48: slot n has its version at 1 +
// 48n and its time at 17 + 48n. Slots 0, 1 and 3 are filled (1/17, 49/65, 145/161), and slot 2, at
// 97/113, stays empty.
std::u16string componentTable() {
  std::u16string table(200, u'\0');
  // The count replaced equals the text's length, here 9, so the table keeps its size and later
  // offsets do not shift.
  table.replace(1, 9, u"8.5001001");
  table.replace(17, 19, u"2026-01-02 03:04:05");
  table.replace(49, 3, u"9.1");
  table.replace(65, 19, u"2026-01-02 03:04:05");
  table.replace(145, 3, u"1.2");
  table.replace(161, 19, u"2026-01-02 03:04:05");
  return table;
}

// One set of values feeds both ways of building the message. Fields not assigned here, such as
// timeZone and statusCode, keep their defaults, and pushRawItems reads them from the same object.
// The component table is the exception: its texts are repeated as literals there, so a change to
// the table needs the same change in pushRawItems.
prodlib::StatusLogValues scanServerValues(const std::u16string& table) {
  prodlib::StatusLogValues values;
  values.sourceGuid = u"0F0E0D0C-0B0A-4908-8706-050403020100";
  values.productCode = 53;
  values.computerName = u"SCAN1";
  values.entityType = prodlib::kEntityScanServer;
  values.generationTime = u"2026-01-02 08:00:00";
  values.lastStartUpTime = u"2026-01-01 00:00:00";
  values.ipAddresses = u"127.0.0.1";
  values.macAddresses = u"00-11-22-33-44-55";
  values.productVersion = u"5.80";
  values.buildNumber = 1200;
  values.languageCode = 0x656E0348;
  values.patternVersion = u"1.234.00";
  values.patternTime = u"2026-01-02 03:04:05";
  values.pattern2Version = values.pattern3Version = u"1.0";
  values.pattern2Time = values.pattern3Time = values.patternTime;
  values.componentTable = table;
  values.domainName = u"ACME";
  return values;
}

void BM_StatusLogsByProdLib(benchmark::State& state) {
  testing::TempHostRoot root;
  const auto* api = bench::productLibrarySdk();
  if (api == nullptr) return state.SkipWithError("no SDK");
  const std::u16string table = componentTable();
  const prodlib::StatusLogValues values = scanServerValues(table);
  // Left at its defaults, as in prepareRawItems, so the message checked there is built from the
  // same input as the ones timed here.
  const prodlib::ComponentFiles files;
  for (auto _ : state) {
    // Creating and freeing the message is timed here and in the raw loop alike, so the difference
    // between them comes from filling it.
    for (int i = 0; i < kLogs; ++i) {
      agent2::EnHandle message = 0;
      (void)api->msgCreate(&message);
      benchmark::DoNotOptimize(prodlib::Pro_GenerateStatusLog(message, values, files));
      (void)api->msgFree(message);
    }
  }
  state.SetItemsProcessed(state.iterations() * kLogs);
}
BENCHMARK(BM_StatusLogsByProdLib)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same items in the same order with the same values, pushed directly (the UTC time given as
// text).
void pushRawItems(const agent2::SdkApi* api, agent2::EnHandle m, const prodlib::StatusLogValues& v,
                  const char16_t* utc) {
  // msgPushByte takes an address and a length, so the single zero byte needs a variable.
  const std::uint8_t zero = 0;
  // The order of the pushes matters, because sameItems compares the messages position by position.
  api->msgPushUInt32(m, 11, 1701);
  api->msgPushWString(m, 1001, v.sourceGuid.c_str());
  api->msgPushUInt32(m, 2021, v.productCode);
  api->msgPushUInt16(m, 2183, 1);
  api->msgPushUInt16(m, 2055, v.entityType);
  api->msgPushWString(m, 2008, v.computerName.c_str());
  // The UTC text arrives ready-made, so the raw side does not pay for a time conversion on each
  // message.
  api->msgPushWString(m, 2189, utc);
  api->msgPushWString(m, 2190, v.generationTime.c_str());
  api->msgPushInt16(m, 2191, v.timeZone);
  api->msgPushInt16(m, 2192, v.daylight);
  api->msgPushInt16(m, 2036, v.statusCode);
  api->msgPushByte(m, 2067, &zero, 1);
  api->msgPushWString(m, 2026, v.lastStartUpTime.c_str());
  api->msgPushUInt32(m, 2401, 0);
  // The last argument opens a group with 1 and closes it with 0. Groups nest, as 3001 does inside
  // 3018 here, and are closed from the inside out.
  api->msgPushGroup(m, 3018, 1);
  api->msgPushGroup(m, 3001, 1);
  api->msgPushWString(m, 2010, v.ipAddresses.c_str());
  api->msgPushWString(m, 2011, v.macAddresses.c_str());
  api->msgPushGroup(m, 3001, 0);
  api->msgPushGroup(m, 3018, 0);
  api->msgPushGroup(m, 3019, 1);
  api->msgPushGroup(m, 3001, 1);
  api->msgPushWString(m, 2014, v.productVersion.c_str());
  api->msgPushUInt32(m, 2015, v.buildNumber);
  api->msgPushUInt32(m, 2057, v.languageCode);
  api->msgPushUInt32(m, 2056, v.platformCode);
  // Empty texts and zero numbers are pushed too, since an omitted item would make the comparison
  // fail.
  api->msgPushWString(m, 2016, u"");
  api->msgPushUInt32(m, 2278, 0);
  api->msgPushWString(m, 2279, u"");
  api->msgPushUInt32(m, 2280, 0);
  api->msgPushGroup(m, 3001, 0);
  api->msgPushGroup(m, 3019, 0);
  // Pushes one component as a 3001 group of its own. The caller opens and closes the group around
  // it, 3002 or 3003.
  const auto component = [&](std::uint32_t type, const char16_t* version, const char16_t* time) {
    api->msgPushGroup(m, 3001, 1);
    api->msgPushUInt32(m, 2052, type);
    api->msgPushWString(m, 2053, version);
    api->msgPushWString(m, 2054, time);
    api->msgPushInt16(m, 2272, 1);
    api->msgPushGroup(m, 3001, 0);
  };
  api->msgPushGroup(m, 3002, 1);
  component(4, v.patternVersion.c_str(), v.patternTime.c_str());
  component(0x20000400, v.pattern2Version.c_str(), v.pattern2Time.c_str());
  component(0x800, v.pattern3Version.c_str(), v.pattern3Time.c_str());
  api->msgPushGroup(m, 3002, 0);
  api->msgPushGroup(m, 3003, 1);
  // These three repeat slots 0, 1 and 3 of componentTable; the empty slot 2 has no entry here.
  component(0x10, u"8.5001001", u"2026-01-02 03:04:05");
  component(0x21080000, u"9.1", u"2026-01-02 03:04:05");
  component(0x21000080, u"1.2", u"2026-01-02 03:04:05");
  api->msgPushGroup(m, 3003, 0);
  // Ten groups that are opened and closed with nothing between.
  for (std::uint32_t group :
       {3006u, 3021u, 3023u, 3024u, 3034u, 3035u, 3036u, 3041u, 3044u, 3045u}) {
    api->msgPushGroup(m, group, 1);
    api->msgPushGroup(m, group, 0);
  }
  api->msgPushWString(m, 2333, u"");
  api->msgPushWString(m, 2434, u"");
  api->msgPushWString(m, 2323, u"");
  api->msgPushInt16(m, 2402, 0);
  api->msgPushWString(m, 2022, u"");
  api->msgPushWString(m, 2403, u"");
  api->msgPushWString(m, 2003, u"");
  api->msgPushWString(m, 2004, u"");
  api->msgPushWString(m, 2005, u"");
  api->msgPushWString(m, 2012, v.domainName.c_str());
}

// True when both messages hold the same items (IDs, types and values) in the same order.
bool sameItems(const agent2::SdkApi* api, agent2::EnHandle a, agent2::EnHandle b) {
  // Popping consumes the items, so both messages are used up by the comparison and are good only
  // for freeing afterwards.
  for (;;) {
    std::uint32_t idA = 0, typeA = 0, sizeA = 0, idB = 0, typeB = 0, sizeB = 0;
    const void* valueA = nullptr;
    const void* valueB = nullptr;
    const int popA = api->msgPop(a, &idA, &typeA, &valueA, &sizeA);
    const int popB = api->msgPop(b, &idB, &typeB, &valueB, &sizeB);
    // Different results mean, for instance, that one message ended while the other still had an
    // item.
    if (popA != popB) return false;
    // Both stopped with the same code: that is a match at the end of the messages, while a shared
    // error counts as a difference.
    if (popA != agent2::kEnOk) return popA == agent2::kEnEndOfMessage;
    // Equal sizes are established first, so the memcmp below stays within both values.
    if (idA != idB || typeA != typeB || sizeA != sizeB) return false;
    if (sizeA != 0 && std::memcmp(valueA, valueB, sizeA) != 0) return false;
  }
}

// The UTC text of the values' generation time, and whether the raw items then build the
// library's message: the comparison holds only while both sides build the same one.
const char* prepareRawItems(const agent2::SdkApi* api, const prodlib::StatusLogValues& v,
                            char16_t (&utc)[32]) {
  // A result of 0 means failure. On success the text stays in the caller's array for use in its
  // timed loop.
  if (prodlib::LocalTimeToUTCTime(v.generationTime.c_str(), utc, 32) == 0)
    return "the generation time could not be converted";
  agent2::EnHandle byLibrary = 0;
  agent2::EnHandle byHand = 0;
  (void)api->msgCreate(&byLibrary);
  (void)api->msgCreate(&byHand);
  (void)prodlib::Pro_GenerateStatusLog(byLibrary, v, prodlib::ComponentFiles{});
  // Uses the same function as the timed loops, so what is verified here is what gets measured.
  pushRawItems(api, byHand, v, utc);
  const bool same = sameItems(api, byLibrary, byHand);
  (void)api->msgFree(byLibrary);
  (void)api->msgFree(byHand);
  // Null means success; otherwise the text goes straight to SkipWithError.
  return same ? nullptr : "the raw items differ from the library's";
}

void BM_StatusLogsByRawItems(benchmark::State& state) {
  testing::TempHostRoot root;
  const auto* api = bench::productLibrarySdk();
  if (api == nullptr) return state.SkipWithError("no SDK");
  const std::u16string table = componentTable();
  const prodlib::StatusLogValues v = scanServerValues(table);
  char16_t utc[32] = {};
  // Done once before timing starts, so neither the conversion nor the comparison counts towards
  // the result.
  if (const char* problem = prepareRawItems(api, v, utc)) return state.SkipWithError(problem);
  for (auto _ : state) {
    for (int i = 0; i < kLogs; ++i) {
      agent2::EnHandle m = 0;
      (void)api->msgCreate(&m);
      pushRawItems(api, m, v, utc);
      (void)api->msgFree(m);
    }
  }
  state.SetItemsProcessed(state.iterations() * kLogs);
}
BENCHMARK(BM_StatusLogsByRawItems)->Unit(benchmark::kMillisecond)->Iterations(1);

// Both again, in turns of 500 logs each (100,000 each in all), so that other work on a busy
// machine slows both alike: the two times and their ratio as counters.
void BM_StatusLogsInTurns(benchmark::State& state) {
  testing::TempHostRoot root;
  const auto* api = bench::productLibrarySdk();
  if (api == nullptr) return state.SkipWithError("no SDK");
  const std::u16string table = componentTable();
  const prodlib::StatusLogValues v = scanServerValues(table);
  const prodlib::ComponentFiles files;
  char16_t utc[32] = {};
  if (const char* problem = prepareRawItems(api, v, utc)) return state.SkipWithError(problem);
  // 100,000 logs in turns of 500 make 200 rounds. kLogs has to be a multiple of this, or the last
  // round would build more than the total.
  constexpr int kTurn = 500;
  using Clock = std::chrono::steady_clock;
  Clock::duration byLibrary{};
  Clock::duration byHand{};
  for (auto _ : state) {
    for (int done = 0; done < kLogs; done += kTurn) {
      const auto start = Clock::now();
      for (int i = 0; i < kTurn; ++i) {
        agent2::EnHandle message = 0;
        (void)api->msgCreate(&message);
        benchmark::DoNotOptimize(prodlib::Pro_GenerateStatusLog(message, v, files));
        (void)api->msgFree(message);
      }
      // One clock reading ends the library's turn and starts the raw one, so no time falls between
      // the two.
      const auto middle = Clock::now();
      for (int i = 0; i < kTurn; ++i) {
        agent2::EnHandle message = 0;
        (void)api->msgCreate(&message);
        pushRawItems(api, message, v, utc);
        (void)api->msgFree(message);
      }
      // Only the sums are kept; a slow spell longer than a round falls on both of them.
      byLibrary += middle - start;
      byHand += Clock::now() - middle;
    }
  }
  const auto ms = [](Clock::duration time) {
    return std::chrono::duration<double, std::milli>(time).count();
  };
  state.counters["prodlib_ms"] = ms(byLibrary);
  state.counters["raw_ms"] = ms(byHand);
  // Above 1 the library is slower: 300 ms against 200 ms gives 1.5. A raw time of zero yields 0
  // instead of a division by zero.
  state.counters["ratio"] = ms(byHand) > 0 ? ms(byLibrary) / ms(byHand) : 0;
}
// The time reported for this benchmark covers both sides together; the split is in the counters
// alone.
BENCHMARK(BM_StatusLogsInTurns)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
