// The product commands' plug-in exports with their arguments from a command record.
#include "mgmt/agent/entmain/product_commands.h"

#include <algorithm>
#include <iterator>

#include "mgmt/agent/entmain/command_records.h"
#include "mgmt/agent/entmain/product_plugin.h"

namespace vg::agent {
namespace {

using R = const cmdParms&;
using P = ProductPlugin&;

// Ties each product command ID to its plug-in export and to the record fields that export takes.
// productCommandOf finds the entry, and the caller then runs its `call` with the bound plug-in and
// the command record. The lambdas capture nothing, so they convert to plain function pointers and
// the table can be constexpr. They call the plug-in's pointers without a null test and so rely on
// bindProductPlugin, which hands out only a complete set.
constexpr ProductCommand kCommands[] = {
    {1001, "EN_startScanNow",
     [](P p, R r) { return p.startScanNow(r.WaitingTime, r.ServerName, r.TrackingID); }},
    {1003, "EN_stopScanNow",
     [](P p, R r) { return p.stopScanNow(r.WaitingTime, r.ServerName, r.TrackingID); }},
    {1005, "EN_startRealtimeScan",
     [](P p, R r) { return p.startRealtimeScan(r.WaitingTime, r.TrackingID); }},
    {1007, "EN_stopRealtimeScan",
     [](P p, R r) { return p.stopRealtimeScan(r.WaitingTime, r.TrackingID); }},
    {1009, "EN_setBlockConfPair",
     [](P p, R r) {
       // Count and list come from the same record and must stay paired.
       return p.setBlockConfPair(r.WaitingTime, r.TotalConfCount, r.ConfInfoList, r.TrackingID);
     }},
    {1011, "EN_setScanNowConfPair",
     [](P p, R r) {
       return p.setScanNowConfPair(r.WaitingTime, r.TotalConfCount, r.ConfInfoList, r.TrackingID);
     }},
    {1013, "EN_setRealTimeConfPair",
     [](P p, R r) {
       return p.setRealTimeConfPair(r.WaitingTime, r.TotalConfCount, r.ConfInfoList, r.TrackingID);
     }},
    {1101, "EN_updatePattern",
     [](P p, R r) {
       // Four neighbouring arguments are texts, so the compiler would not notice a swap: the order
       // is pattern number, big pattern, small pattern, package.
       return p.updatePattern(r.WaitingTime, r.PatternNumber, r.BigPatternUrl, r.SmallPatternUrl,
                              r.PackageUrl, r.TrackingID);
     }},
    {1103, "EN_updateScanEngine",
     [](P p, R r) {
       return p.updateScanEngine(r.WaitingTime, r.TotalEngineCount, r.TotalEngineInfo, r.PackageUrl,
                                 r.TrackingID);
     }},
    {1105, "EN_upgradeProduct",
     [](P p, R r) {
       return p.upgradeProduct(r.WaitingTime, r.ProgramVersion, r.PackageUrl, r.TrackingID);
     }},
    {2111, "EN_startBeacon",
     [](P p, R r) { return p.startBeacon(r.WaitingTime, r.strCommandXML); }},
    {2113, "EN_stopBeacon", [](P p, R r) { return p.stopBeacon(r.WaitingTime, r.strCommandXML); }},
};

}  // namespace

// Only exact IDs match: 1101 finds EN_updatePattern, 1102 gives nullptr. The pointer leads into
// the constant table, so it stays valid and is not to be freed.
const ProductCommand* productCommandOf(std::uint32_t commandId) {
  const auto* found =
      std::find_if(std::begin(kCommands), std::end(kCommands),
                   [&](const ProductCommand& c) { return c.commandId == commandId; });
  return found == std::end(kCommands) ? nullptr : found;
}

}  // namespace vg::agent
