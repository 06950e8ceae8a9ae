// The scan-control, update and configuration-pair command handlers: the frame with each family's
// values, put into the dispatch table.
#include "mgmt/agent/entmain/agent_log.h"
#include "mgmt/agent/entmain/command_frame.h"
#include "mgmt/agent/entmain/message_loop.h"

namespace vg::agent {
namespace {

// Describes each command as a constant CommandFamily and binds it to a small handler for the
// dispatch table. A family gives the frame the request id, the trace name, the document's room,
// the text parameters to read, the kind of Group and the address rewriting; the frame does all the
// work. The trace functions format the filled record just before it is queued, and show absent
// texts as empty. The id in a family and the id its handler is registered under have to agree,
// because the frame checks the message's Type against the family's id.
const char* text(const char* value) {
  return value ? value : "";
}

// The cast gives formatText() the int that %d expects, whatever integer type the field has.
int id(const cmdParms& r) {
  return static_cast<int>(r.CommandID);
}

// Serves both start and stop; CommandID in the line tells them apart.
std::string scanNowTrace(const cmdParms& r) {
  return formatText("CommandID=%d, TrackingID='%s', WaitingTime=%d, ServerName=%s", id(r),
                    text(r.TrackingID), r.WaitingTime, text(r.ServerName));
}
// Lists no further texts because the realtime families have an empty parameter table.
std::string realtimeTrace(const cmdParms& r) {
  return formatText("CommandID=%d, TrackingID='%s', WaitingTime=%d", id(r), text(r.TrackingID),
                    r.WaitingTime);
}
// Shows the number of pairs and the address of the array, not the pairs themselves. The cast is
// there because %p takes a void pointer.
std::string pairsTrace(const cmdParms& r) {
  return formatText(
      "CommandID=%d, TrackingID='%s', WaitingTime=%d, TotalConfCount=%d, ConfInfoList=%p", id(r),
      text(r.TrackingID), r.WaitingTime, r.TotalConfCount, static_cast<void*>(r.ConfInfoList));
}
// Every text goes through text(), since a parameter that the message left out may be null and %s
// must not be given null. Without a PatternNumber the line would read PatternNumber=''.
std::string patternTrace(const cmdParms& r) {
  return formatText(
      "CommandID=%d, TrackingID='%s', WaitingTime=%d, PackageUrl='%s', "
      "PatternNumber='%s', BigPatternUrl='%s', SmallPatternUrl='%s'",
      id(r), text(r.TrackingID), r.WaitingTime, text(r.PackageUrl), text(r.PatternNumber),
      text(r.BigPatternUrl), text(r.SmallPatternUrl));
}
// The engine entries appear only as count and address; run() traces the versions one by one, but
// only on the direct path.
std::string engineTrace(const cmdParms& r) {
  return formatText(
      "CommandID=%d, TrackingID='%s', WaitingTime=%d, PackageUrl='%s', "
      "TotalEngineCount=%d, TotalEngineInfo=%p",
      id(r), text(r.TrackingID), r.WaitingTime, text(r.PackageUrl), r.TotalEngineCount,
      static_cast<void*>(r.TotalEngineInfo));
}
std::string programTrace(const cmdParms& r) {
  return formatText(
      "CommandID=%d, TrackingID='%s', WaitingTime=%d, PackageUrl='%s', ProgramVersion='%s'", id(r),
      text(r.TrackingID), r.WaitingTime, text(r.PackageUrl), text(r.ProgramVersion));
}

// Each entry pairs a P element's Name with the record member it fills. The arrays have static
// storage because a family keeps only a span over them and does not copy them.
constexpr TextParameter kScanNowParameters[] = {{"ServerName", &cmdParms::ServerName}};
// The three addresses in this table are the ones that PackageAndPatterns rewrites on the direct
// path.
constexpr TextParameter kPatternParameters[] = {{"PatternNumber", &cmdParms::PatternNumber},
                                                {"BigPatternUrl", &cmdParms::BigPatternUrl},
                                                {"SmallPatternUrl", &cmdParms::SmallPatternUrl},
                                                {"PackageUrl", &cmdParms::PackageUrl}};
// Engine types and versions are not listed here, because readEngines() takes them from the Group.
constexpr TextParameter kEngineParameters[] = {{"PackageUrl", &cmdParms::PackageUrl}};
constexpr TextParameter kProgramParameters[] = {{"ProgramVersion", &cmdParms::ProgramVersion},
                                                {"PackageUrl", &cmdParms::PackageUrl}};

// The initializers follow the member order of CommandFamily, so a new member placed in the middle
// would shift the values after it.
const CommandFamily kStartScanNow{1001,
                                  "dealStartScanNowRequest",
                                  kCommandDocumentCapacity,
                                  kScanNowParameters,
                                  CommandGroup::None,
                                  AddressRewrite::None,
                                  scanNowTrace};
// Differs from the start family only in id and trace name; the id is what selects another export
// and another reply name.
const CommandFamily kStopScanNow{1003,
                                 "dealStopScanNowRequest",
                                 kCommandDocumentCapacity,
                                 kScanNowParameters,
                                 CommandGroup::None,
                                 AddressRewrite::None,
                                 scanNowTrace};
// With an empty table only WaitingTime and ELF_TrackingID are read from the P elements.
const CommandFamily kStartRealtime{1005,
                                   "dealStartRealtimeScanRequest",
                                   kCommandDocumentCapacity,
                                   {},
                                   CommandGroup::None,
                                   AddressRewrite::None,
                                   realtimeTrace};
const CommandFamily kStopRealtime{1007,
                                  "dealStopRealtimeScanRequest",
                                  kCommandDocumentCapacity,
                                  {},
                                  CommandGroup::None,
                                  AddressRewrite::None,
                                  realtimeTrace};
// Pairs makes the frame ask for the product code while reading the groups instead of at the start.
// A matching Group with 3 P elements gives TotalConfCount 3.
const CommandFamily kBlockConf{1009,      "dealBlockConfRequest", kCommandDocumentCapacity,
                               {},        CommandGroup::Pairs,    AddressRewrite::None,
                               pairsTrace};
const CommandFamily kScanNowConf{1011,      "dealScanNowConfRequest", kCommandDocumentCapacity,
                                 {},        CommandGroup::Pairs,      AddressRewrite::None,
                                 pairsTrace};
const CommandFamily kRealtimeConf{
    1013,      "dealRealTimeScanConfRequest", kCommandDocumentCapacity,
    {},        CommandGroup::Pairs,           AddressRewrite::None,
    pairsTrace};
// The only family that also rewrites the pattern addresses; they take the host found for
// PackageUrl.
const CommandFamily kUpdatePattern{1101,
                                   "dealUpdatePatternRequest",
                                   kCommandDocumentCapacity,
                                   kPatternParameters,
                                   CommandGroup::None,
                                   AddressRewrite::PackageAndPatterns,
                                   patternTrace};
// Has twice the room of the other families, 81920 bytes against 40960. The closing NUL counts, so
// the longest text is 81919 bytes.
const CommandFamily kUpdateEngine{1103,
                                  "dealUpdateEngineRequest",
                                  kEngineDocumentCapacity,
                                  kEngineParameters,
                                  CommandGroup::Engines,
                                  AddressRewrite::Package,
                                  engineTrace};
// Package is enough here, as the table reads no pattern addresses.
const CommandFamily kUpdateProduct{1105,
                                   "dealUpdateProductRequest",
                                   kCommandDocumentCapacity,
                                   kProgramParameters,
                                   CommandGroup::None,
                                   AddressRewrite::Package,
                                   programTrace};

// This and the handlers below are plain functions because the table stores handlers that take only
// the message; each one adds its family.
int dealStartScanNowRequest(Recv_Msg* m) {
  return runCommandFrame(m, kStartScanNow);
}
int dealStopScanNowRequest(Recv_Msg* m) {
  return runCommandFrame(m, kStopScanNow);
}
int dealStartRealtimeScanRequest(Recv_Msg* m) {
  return runCommandFrame(m, kStartRealtime);
}
int dealStopRealtimeScanRequest(Recv_Msg* m) {
  return runCommandFrame(m, kStopRealtime);
}
int dealBlockConfRequest(Recv_Msg* m) {
  return runCommandFrame(m, kBlockConf);
}
int dealScanNowConfRequest(Recv_Msg* m) {
  return runCommandFrame(m, kScanNowConf);
}
int dealRealTimeScanConfRequest(Recv_Msg* m) {
  return runCommandFrame(m, kRealtimeConf);
}
int dealUpdatePatternRequest(Recv_Msg* m) {
  return runCommandFrame(m, kUpdatePattern);
}
int dealUpdateEngineRequest(Recv_Msg* m) {
  return runCommandFrame(m, kUpdateEngine);
}
int dealUpdateProductRequest(Recv_Msg* m) {
  return runCommandFrame(m, kUpdateProduct);
}

}  // namespace

// Each id must be the one in the handler's family: dealStopScanNowRequest under 1001 would expect
// the name of 1003 and refuse the start command. A new command needs a family, a handler and a
// line here.
void setCommandHandlers() {
  setMessageHandler(1001, dealStartScanNowRequest);
  setMessageHandler(1003, dealStopScanNowRequest);
  setMessageHandler(1005, dealStartRealtimeScanRequest);
  setMessageHandler(1007, dealStopRealtimeScanRequest);
  setMessageHandler(1009, dealBlockConfRequest);
  setMessageHandler(1011, dealScanNowConfRequest);
  setMessageHandler(1013, dealRealTimeScanConfRequest);
  setMessageHandler(1101, dealUpdatePatternRequest);
  setMessageHandler(1103, dealUpdateEngineRequest);
  setMessageHandler(1105, dealUpdateProductRequest);
}

}  // namespace vg::agent
