// EntUtil's agent message documents: building and writing a status-log message and a handler of
// 200 of them; queries on a 40 KB command document asked on the text (one parse per query) beside
// the same queries on one parsed object; and the parse of that text beside Python's xml.etree in
// the same run, and beside the XML library's bare DOM parse; the command document store beside a
// bare map under a mutex.
#include <benchmark/benchmark.h>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mgmt/agent/common/xml_parser_setup.h"
#include "mgmt/agent/entutil/entutil.h"
#include "platform/core/text.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace {

using namespace vg::agent;

constexpr const char* kGuid = "0123456789AB-CDEF0123-4567-89AB-CDEF";
constexpr int kProduct = 53;

std::u16string wide(const std::string& text) {
  return vg::platform::toUtf16(text);
}

// One status-log message: 28 parameters and 5 engine entries.
void addStatusMessage(EN_LogHandler* handler, int number) {
  EN_AddLogType(handler, u"SC_LOG_STATUS_REQUEST");
  for (int i = 0; i < 28; ++i) {
    const std::u16string name = wide("CLF_Parameter" + std::to_string(i));
    const std::u16string value =
        wide("value " + std::to_string(number) + " & <" + std::to_string(i) + ">");
    EN_AddLogParameter(handler, name.c_str(), value.c_str());
  }
  for (int i = 0; i < 5; ++i) {
    const std::u16string engine = wide("Engine" + std::to_string(i));
    EN_AddEngineInfo(handler, engine.c_str(), u"9.700.1001", u"2024-05-01 10:00:00");
  }
}

std::string retrieved(EN_LogHandler* handler) {
  const int size = EN_GetMessageSize(handler);
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  if (EN_RetrieveMessage(handler, text.data(), size) != size) return {};
  text.resize(static_cast<std::size_t>(size));
  return text;
}

void BM_StatusLogMessageBuiltAndWritten(benchmark::State& state) {
  for (auto _ : state) {
    EN_LogHandler* handler = EN_CreateHandlerWithGuid(kProduct, kGuid);
    addStatusMessage(handler, 0);
    benchmark::DoNotOptimize(retrieved(handler));
    EN_FreeHandler(handler);
  }
}
BENCHMARK(BM_StatusLogMessageBuiltAndWritten)->Unit(benchmark::kMicrosecond);

// Aim: a handler of 200 such messages written in 5 ms or less.
void BM_HandlerOf200MessagesWritten(benchmark::State& state) {
  EN_LogHandler* handler = EN_CreateHandlerWithGuid(kProduct, kGuid);
  for (int i = 0; i < 200; ++i) addStatusMessage(handler, i);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = retrieved(handler);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  EN_FreeHandler(handler);
}
BENCHMARK(BM_HandlerOf200MessagesWritten)->Unit(benchmark::kMillisecond);

// A command document of about 40 KB: root attributes, the command's ID and tracking ID, parameters
// directly in the MSG and in the receiving product's Group.
const std::string& commandDocument() {
  static const std::string text = [] {
    std::string body;
    body += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
    body += "<Document DstID=\"" + std::string(kGuid) +
            "\" DstType=\"SLF_PRODUCT_VIGILOR_NETAPP\" SrcID=\"AAAAAAAAAAAA-BBBBBBBB-CCCC-DDDD-"
            "EEEE\" SrcType=\"SLF_PRODUCT_KZDQ\" Version=\"2.0\"><MSG Type=\"EN_CMD_GENERIC_"
            "COMMAND_REQUEST\"><P Name=\"ID\" Value=\"4711\"/><P Name=\"ELF_TrackingID\" "
            "Value=\"T-0001\"/>";
    int i = 0;
    for (; body.size() < 20000; ++i)
      body += "<P Name=\"Setting" + std::to_string(i) + "\" Value=\"on &amp; off " +
              std::to_string(i) + "\"/>";
    body += "<Group Type=\"SLF_PRODUCT_VIGILOR_NETAPP\">";
    for (int j = 0; body.size() < 40000; ++j)
      body += "<P Name=\"Path" + std::to_string(j) + "\" Value=\"/vol/share/folder" +
              std::to_string(j) + "\"/>";
    body += "</Group></MSG></Document>";
    return body;
  }();
  return text;
}

// Ten queries as a command handler asks them: the command's identifiers, root attributes,
// parameters early and late in the MSG and in its Group.
struct Queries {
  std::vector<std::u16string> parameters{u"ID", u"Setting3", u"Setting200", u"Setting350"};
  std::vector<std::u16string> grouped{u"Path1", u"Path150", u"Path300"};
  std::vector<std::u16string> root{u"DstID", u"DstType"};
};

template <typename Ask>
void askTen(const Queries& queries, Ask&& ask) {
  char16_t buffer[256];
  for (const auto& name : queries.parameters) ask(0, name.c_str(), buffer);
  for (const auto& name : queries.grouped) ask(1, name.c_str(), buffer);
  for (const auto& name : queries.root) ask(2, name.c_str(), buffer);
  ask(3, nullptr, buffer);
}

void BM_TenQueriesOnTheText(benchmark::State& state) {
  const char* text = commandDocument().c_str();
  const Queries queries;
  for (auto _ : state) {
    askTen(queries, [&](int kind, const char16_t* name, char16_t* buffer) {
      std::uint32_t length = 256;
      int code = 0;
      if (kind == 0) code = EN_LookUpParameter(text, name, buffer, &length);
      if (kind == 1) code = EN_LookUpGroupParameter(text, name, buffer, &length);
      if (kind == 2) code = EN_Get_Msg_AttW(text, name, buffer, &length);
      if (kind == 3) code = EN_Get_ELF_TrackingIDW(text, buffer, &length);
      if (code != 0) state.SkipWithError("a query failed");
    });
  }
}
BENCHMARK(BM_TenQueriesOnTheText)->Unit(benchmark::kMicrosecond);

void BM_TenQueriesOnOneParse(benchmark::State& state) {
  const char* text = commandDocument().c_str();
  const Queries queries;
  for (auto _ : state) {
    CXMLAPI* object = EN_CreateXMLObject(text);
    askTen(queries, [&](int kind, const char16_t* name, char16_t* buffer) {
      std::uint32_t length = 256;
      int code = 0;
      if (kind == 0) code = EN_LookUpParameterEx(object, name, buffer, &length);
      if (kind == 1) code = EN_LookUpGroupParameterEx(object, name, buffer, &length);
      if (kind == 2) code = EN_Get_Msg_AttWEx(object, name, buffer, &length);
      if (kind == 3) code = EN_Get_ELF_TrackingIDWEx(object, buffer, &length);
      if (code != 0) state.SkipWithError("a query failed");
    });
    EN_FreeXMLObject(object);
  }
}
BENCHMARK(BM_TenQueriesOnOneParse)->Unit(benchmark::kMicrosecond);

// Aim: one query on a parsed object in 10 µs or less (the argument names the parameter's place:
// 0 the command's ID, first in the MSG; 1 a parameter in the middle; 2 one in the Group).
void BM_OneQueryOnAParsedObject(benchmark::State& state) {
  CXMLAPI* object = EN_CreateXMLObject(commandDocument().c_str());
  const char16_t* const names[] = {u"ID", u"Setting200", u"Path150"};
  const char16_t* name = names[state.range(0)];
  char16_t buffer[256];
  for (auto _ : state) {
    std::uint32_t length = 256;
    const int code = state.range(0) == 2 ? EN_LookUpGroupParameterEx(object, name, buffer, &length)
                                         : EN_LookUpParameterEx(object, name, buffer, &length);
    if (code != 0) state.SkipWithError("the query failed");
    benchmark::DoNotOptimize(buffer);
  }
  EN_FreeXMLObject(object);
}
BENCHMARK(BM_OneQueryOnAParsedObject)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Aim: the parse within twice xml.etree's time on the same text.
void BM_Parse40KText(benchmark::State& state) {
  const char* text = commandDocument().c_str();
  for (auto _ : state) {
    CXMLAPI* object = EN_CreateXMLObject(text);
    benchmark::DoNotOptimize(object);
    EN_FreeXMLObject(object);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(commandDocument().size()));
}
BENCHMARK(BM_Parse40KText)->Unit(benchmark::kMicrosecond);

// Peer: the XML library's own DOM parse of the same bytes with its default settings, a new parser
// each time as the object makes one.
void BM_Parse40KTextBareXercesPeer(benchmark::State& state) {
  const XmlPlatformUse platform;
  const std::string& text = commandDocument();
  for (auto _ : state) {
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(),
                                      "", false);
    xercesc::XercesDOMParser parser;
    parser.parse(source);
    benchmark::DoNotOptimize(parser.getDocument());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Parse40KTextBareXercesPeer)->Unit(benchmark::kMicrosecond);

// Peer: xml.etree.ElementTree.fromstring (expat) on the same bytes, timed inside Python (best of
// five runs of 200 parses), reported as the time of one parse.
void BM_Parse40KTextEtreePeer(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  const auto file = root.path() / "command.xml";
  std::ofstream(file, std::ios::binary) << commandDocument();
  const auto run = vg::testing::runPython(
      "import sys, timeit, xml.etree.ElementTree as ET\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "best = min(timeit.repeat(lambda: ET.fromstring(data), number=200, repeat=5))\n"
      "print(best / 200)\n",
      {file.string()});
  if (run.exitCode != 0) {
    state.SkipWithError(("python3 failed: " + run.err).c_str());
    return;
  }
  const double seconds = std::strtod(run.out.c_str(), nullptr);
  for (auto _ : state) state.SetIterationTime(seconds);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(commandDocument().size()));
}
BENCHMARK(BM_Parse40KTextEtreePeer)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// The command document store with 10,000 tracking IDs held: one save, get and erase of a further
// ID, alone and from 25 threads at once, beside a bare map under a mutex doing the same.
constexpr int kStoredCommands = 10000;
const std::string kCommandDocument(600, 'c');

void fillCommandStore() {
  static const bool filled = [] {
    for (int i = 0; i < kStoredCommands; ++i)
      EN_SaveCommandXML(("TRACK-" + std::to_string(i)).c_str(), kCommandDocument.c_str());
    return true;
  }();
  (void)filled;
}

void BM_CommandStoreSaveGetErase(benchmark::State& state) {
  fillCommandStore();
  const std::string id = "BENCH-" + std::to_string(state.thread_index());
  std::vector<char> text(kCommandDocument.size() + 1);
  for (auto _ : state) {
    EN_SaveCommandXML(id.c_str(), kCommandDocument.c_str());
    int length = static_cast<int>(text.size());
    benchmark::DoNotOptimize(EN_GetCommandXML(id.c_str(), text.data(), &length));
    EN_EraseCommandXML(id.c_str());
  }
  state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_CommandStoreSaveGetErase)->Threads(1)->Threads(25)->UseRealTime();

void BM_CommandStoreBareMapPeer(benchmark::State& state) {
  static std::mutex lock;
  static std::map<std::string, std::string> map = [] {
    std::map<std::string, std::string> made;
    for (int i = 0; i < kStoredCommands; ++i) made["TRACK-" + std::to_string(i)] = kCommandDocument;
    return made;
  }();
  const std::string id = "BENCH-" + std::to_string(state.thread_index());
  std::vector<char> text(kCommandDocument.size() + 1);
  for (auto _ : state) {
    {
      std::lock_guard guard(lock);
      map[id] = kCommandDocument;
    }
    {
      std::lock_guard guard(lock);
      const std::string& found = map.find(id)->second;
      std::memcpy(text.data(), found.c_str(), found.size() + 1);
    }
    {
      std::lock_guard guard(lock);
      map.erase(id);
    }
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_CommandStoreBareMapPeer)->Threads(1)->Threads(25)->UseRealTime();

}  // namespace
