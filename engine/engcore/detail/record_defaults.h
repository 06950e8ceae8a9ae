// Default scan records and the upgrade of the older record forms.
#pragma once

#include <span>
#include <string_view>

#include "engine/engcore/scan_records.h"

namespace vg::engine {

// The default extension list of both records: the "no extension" token "" first, then the
// extensions, each opened by a dot.
inline constexpr char16_t kDefaultExtensionList[] =
    u".\"\".BIN.COM.DOC.DOT.DRV.EXE.SYS.XLS.XLA.XLT.VBS.JS.HTML.HTM.CLA.CLASS.SCR.MDB.PPT.POT.DLL."
    u"OCX.OVL.ARJ.CAB.GZ.LZH.ZIP.RAR.Z.TAR.SHS.PIF.HLP.HTA.MPP.MPT.MSG.OFT.PPS.RTF.VSD.VST";

// The move (and backup) folder of a default record: the home folder and "Virus".
std::u16string defaultMoveFolder(std::u16string_view homeFolder);

structScanNowEnhance defaultScanNowEnhance();
structRealTimeEnhance defaultRealTimeEnhance();
// Zeroed, then the manual defaults with their enhanced part.
STRUCT_NewVirusScanDirectorEx defaultManualRecord(std::u16string_view homeFolder);
// Zeroed, then the real-time defaults; the scan direction is both ways where the storage vendor's
// virus-checker service is present, else incoming.
STRUCT_RealTimeConfigInfo defaultRealTimeRecord(std::u16string_view homeFolder,
                                                bool storageCheckerPresent);

// The 1688-byte form of a 1684-byte manual image: the enhanced part moves from 1620 to 1624 and
// bEnableRPE (1620) becomes 1; every other field keeps its value, the padding is zero.
STRUCT_NewVirusScanDirectorEx upgradeManualRecord(std::span<const BYTE, kManualRecordOldSize> old);
// The 1708-byte form of a 1704-byte real-time image (the 1636-byte record and its enhanced part):
// bEnableRPE (1636) becomes 1 and the enhanced part moves from 1636 to 1640.
STRUCT_RealTimeConfigInfoEx upgradeRealTimeRecordEx(
    std::span<const BYTE, kRealTimeRecordExOldSize> old);

}  // namespace vg::engine
