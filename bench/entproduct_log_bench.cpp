// The product plug-in's work per scan-server log record, in this process:
// - an other-OS record (2192 bytes) converted to the management form, its event-code lookup and
//   its virus log document built and written out as text (aim: at most 20 us per record);
// - a management record (1888 bytes) as an event log document, the same way;
// - the 97-code event map alone;
// beside the peer: the agent utility library's own virus log document of the same texts, built
// and written out without the conversion (the floor the conversion adds to).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "mgmt/agent/entproduct/vglr_log.h"
#include "mgmt/agent/entutil/entutil.h"
#include "nodelink/records.h"

namespace {

namespace ep = vg::entproduct;
using vg::DWORD;

constexpr const char* kGuid = "1A0B0C0D0E0F-11223344-5566-7788-0002";
constexpr int kProduct = 53;

template <std::size_t N>
void put(char (&field)[N], const char* text) {
  std::strncpy(field, text, N - 1);
}

vg::protocol::OtherOsLogEntry otherOsRecord() {
  vg::protocol::OtherOsLogEntry record{};
  const vg::WORD time[6] = {2026, 12, 16, 9, 30, 5};
  std::memcpy(record.time, time, sizeof time);
  record.bias = -330;
  record.scanFunction = 102;
  record.severity = 300;
  put(record.computerName, "NETWARE-FS01");
  put(record.infectionSource, "SYS:/USERS/ADMIN");
  put(record.virusName, "Vigilor.Test.ClamTestFile");
  record.actionTaken = 2;
  record.actionResult = 12;
  put(record.fileName, "clam.exe");
  put(record.filePath, "SYS:/PUBLIC/INCOMING/");
  put(record.engineVersion, "9.500");
  put(record.patternNumber, "123456");
  return record;
}

vg::protocol::ManagementLogEntry eventRecord() {
  vg::protocol::ManagementLogEntry record{};
  std::u16string(u"2026-12-16 09:30:05").copy(record.generationTime, 31);
  std::u16string(u"SCAN1").copy(record.computerName, 31);
  std::u16string(u"5.80").copy(record.productVersion, 7);
  record.language = 1033;
  record.bias = -19800;
  record.severity = 200;
  record.logType = 3;
  record.functionOrEvent = 12;
  const std::u16string description = u"Real-time scanning was turned off by the administrator.";
  std::memcpy(reinterpret_cast<char*>(&record) + 176, description.data(),
              description.size() * sizeof(char16_t));
  return record;
}

vg::nodelink::structServerName serverName(vg::BYTE type) {
  vg::nodelink::structServerName server{};
  std::strncpy(server.szServerName, "SCAN1", sizeof server.szServerName - 1);
  server.ServerType = type;
  return server;
}

void BM_OtherOsRecordToVirusDocument(benchmark::State& state) {
  const vg::protocol::OtherOsLogEntry older = otherOsRecord();
  ep::VglrLog log(serverName(1), kGuid, 0);
  for (auto _ : state) {
    ep::ConvertKZDQtoOV(older, log.Record());
    benchmark::DoNotOptimize(ep::managementEventCode(log.Record().functionOrEvent));
    vg::agent::EN_LogHandler* handler = vg::agent::EN_CreateHandlerWithGuid(kProduct, kGuid);
    if (handler == nullptr || log.GenerateVirusLog(handler) != 0 ||
        vg::agent::EN_GetMessageSize(handler) <= 0)
      return state.SkipWithError("no document");
    vg::agent::EN_FreeHandler(handler);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OtherOsRecordToVirusDocument);

void BM_ManagementRecordToEventDocument(benchmark::State& state) {
  ep::VglrLog log(serverName(0), kGuid, 0);
  log.Record() = eventRecord();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ep::managementEventCode(log.Record().functionOrEvent));
    vg::agent::EN_LogHandler* handler = vg::agent::EN_CreateHandlerWithGuid(kProduct, kGuid);
    if (handler == nullptr || log.GenerateEventLog(handler) != 0 ||
        vg::agent::EN_GetMessageSize(handler) <= 0)
      return state.SkipWithError("no document");
    vg::agent::EN_FreeHandler(handler);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ManagementRecordToEventDocument);

void BM_EventCodeMap(benchmark::State& state) {
  DWORD code = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ep::managementEventCode(code));
    code = (code + 7) % 600;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventCodeMap);

// Peer: the utility library's document of the same virus record's texts, no conversion.
void BM_PeerVirusDocumentAlone(benchmark::State& state) {
  for (auto _ : state) {
    vg::agent::EN_LogHandler* handler = vg::agent::EN_CreateHandlerWithGuid(kProduct, kGuid);
    if (handler == nullptr ||
        vg::agent::EN_generateVirusLogEX(
            handler, u"NETWARE-FS01", u"5.7", 4, 0x656E0348, u"2026-12-16 9:30:5", -5, 1, 3, 9,
            nullptr, 0, 12, 1, u"Vigilor.Test.ClamTestFile", 0, 3, 121, 3, 22, u"clam.exe",
            u"SYS:/PUBLIC/INCOMING/", u"", u"SYS:/USERS/ADMIN", u"NETWARE-FS01", 16, u"9.500",
            u"123456", nullptr, nullptr) != 0 ||
        vg::agent::EN_AddLogParameter(handler, u"VLF_InternalPatternNumber", u"123456") != 0 ||
        vg::agent::EN_GetMessageSize(handler) <= 0)
      return state.SkipWithError("no document");
    vg::agent::EN_FreeHandler(handler);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerVirusDocumentAlone);

}  // namespace
