// Real-time record and control mapping.
#include "console/settings/realtime_settings.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "console/settings/extension_list.h"
#include "platform/core/text.h"

namespace vg::console {

// Translates between the stored real-time record, the plain control values a view works with, and
// the profile record built from both. realtimeControlsFrom reads a record and also corrects the
// layer counts in it. applyRealtimeControls goes the other way and overwrites just the fields that
// have a control, so it works on a record that is already filled. buildRealtimeProfile takes the
// same control values, fills the rest from the record and leaves that record unchanged.
DWORD clampLayers(DWORD layers) {
  if (layers == 0) return 1;
  return std::min<DWORD>(layers, 5);
}

// The text is cut while still UTF-16, so the limit counts field characters, not UTF-8 bytes.
std::string extensionListText(const WCHAR (&field)[engine::kExtensionListChars]) {
  const std::u16string_view text = platform::fieldText(std::span<const char16_t>(field));
  return platform::toUtf8(platform::utf16Prefix(text, kMaxExtensionListChars + 1));
}

void setExtensionListField(WCHAR (&field)[engine::kExtensionListChars], const std::string& text) {
  // Clears the whole field first: the copy below is given just the first kMaxExtensionListChars +
  // 1 elements, and a shorter list must not leave the tail of an older one in the record.
  std::fill(std::begin(field), std::end(field), u'\0');
  const std::u16string wide = platform::toUtf16(text);
  (void)platform::copyToField(std::span<char16_t>(field, kMaxExtensionListChars + 1), wide);
}

RealtimeControls realtimeControlsFrom(engine::STRUCT_RealTimeConfigInfoEx& record) {
  auto& base = record.structRealTimeConfigInfo;
  auto& enhance = record.structRealTimeEnhance;
  RealtimeControls controls;
  const DWORD direction = base.dwScanDirection;
  // The record counts directions from 1 and the controls from 0: a stored 3 becomes 2 (both), a
  // stored 7 becomes -1.
  const bool directionKnown = direction >= 1 && direction <= 3;
  controls.direction = directionKnown ? static_cast<int>(direction) - 1 : -1;
  controls.enable = base.bEnableRealTimeScan != 0 && directionKnown;
  // TypeSure is tested first because it is stored with both flags set; testing bScanAllFileTypes
  // first would read it back as AllFiles.
  if (enhance.bTrueFileType != 0)
    controls.fileType = FileTypeChoice::TypeSure;
  else if (base.bScanAllFileTypes != 0)
    controls.fileType = FileTypeChoice::AllFiles;
  else
    controls.fileType = FileTypeChoice::SelectedFiles;
  controls.docSentry = base.bMacroCheck != 0;
  controls.floppyAtStartUp = base.bScanFloppyAtStartUp != 0;
  controls.floppyAtShutdown = base.bScanFloppyAtShutdown != 0;
  controls.bootArea = base.bScanBootArea != 0;
  controls.compressed = base.bScanCompressFile != 0;
  // Clamping comes before the cast to int, so a stored 0xFFFFFFFF becomes 5 and not a negative
  // slider position.
  base.dwDecompressLayer = clampLayers(base.dwDecompressLayer);
  controls.decompressLayer = static_cast<int>(base.dwDecompressLayer);
  controls.extensions = extensionListText(base.sSelectedFileExtentionList);
  controls.mappedDrive = enhance.bScanNetworkDrive != 0;
  controls.oleLayers = enhance.bScanOleLayers != 0;
  enhance.dwOleLayers = clampLayers(enhance.dwOleLayers);
  controls.oleLayerCount = static_cast<int>(enhance.dwOleLayers);
  controls.aftercare = base.bEnableRPE != 0;
  return controls;
}

void applyRealtimeControls(const RealtimeControls& controls,
                           engine::STRUCT_RealTimeConfigInfoEx& record) {
  auto& base = record.structRealTimeConfigInfo;
  auto& enhance = record.structRealTimeEnhance;
  base.bEnableRealTimeScan = controls.enable ? 1 : 0;
  // The two flags together encode the choice (scan all / true type): AllFiles 1/0, TypeSure 1/1,
  // SelectedFiles 0/0.
  base.bScanAllFileTypes = controls.fileType != FileTypeChoice::SelectedFiles ? 1 : 0;
  enhance.bTrueFileType = controls.fileType == FileTypeChoice::TypeSure ? 1 : 0;
  base.bMacroCheck = controls.docSentry ? 1 : 0;
  // With no direction chosen, -1 + 1 stores 0, which realtimeControlsFrom reads back as no
  // direction.
  base.dwScanDirection = static_cast<DWORD>(controls.direction + 1);
  base.bScanBootArea = controls.bootArea ? 1 : 0;
  base.bScanFloppyAtShutdown = controls.floppyAtShutdown ? 1 : 0;
  base.bScanFloppyAtStartUp = controls.floppyAtStartUp ? 1 : 0;
  base.bScanCompressFile = controls.compressed ? 1 : 0;
  // Stored without a clamp, so the controls must already hold 1 to 5.
  base.dwDecompressLayer = static_cast<DWORD>(controls.decompressLayer);
  setExtensionListField(base.sSelectedFileExtentionList, controls.extensions);
  enhance.bScanNetworkDrive = controls.mappedDrive ? 1 : 0;
  enhance.bScanOleLayers = controls.oleLayers ? 1 : 0;
  enhance.dwOleLayers = static_cast<DWORD>(controls.oleLayerCount);
  base.bEnableRPE = controls.aftercare ? 1 : 0;
}

protocol::RealtimeProfileRecord buildRealtimeProfile(
    const std::u16string& name, const RealtimeControls& controls,
    const engine::STRUCT_RealTimeConfigInfoEx& record) {
  // The zero start also clears the part of the extension field that the copy below does not reach.
  protocol::RealtimeProfileRecord profile{};
  const auto& base = record.structRealTimeConfigInfo;
  const std::u16string wide = platform::toUtf16(controls.extensions);
  (void)platform::copyToField(
      std::span<char16_t>(profile.SelectedFileExtentionList, kMaxExtensionListChars + 1), wide);
  profile.DecompressLayer = static_cast<DWORD>(controls.decompressLayer);
  profile.ScanCompressFile = controls.compressed ? 1 : 0;
  profile.ScanMacFileTypes = base.dwScanMacFileTypes;
  profile.ScanFloppyAtStartUp = controls.floppyAtStartUp ? 1 : 0;
  profile.ScanFloppyAtShutdown = controls.floppyAtShutdown ? 1 : 0;
  profile.ScanBootArea = controls.bootArea ? 1 : 0;
  profile.Enable = controls.enable ? 1 : 0;
  profile.ScanAllFileTypes = controls.fileType != FileTypeChoice::SelectedFiles ? 1 : 0;
  profile.DocSentry = controls.docSentry ? 1 : 0;
  profile.Direction = static_cast<DWORD>(controls.direction + 1);
  // The whole enhanced part is copied first and the control values go over it; the other order
  // would lose them.
  profile.RealTimeEnhance = record.structRealTimeEnhance;
  profile.RealTimeEnhance.bTrueFileType = controls.fileType == FileTypeChoice::TypeSure ? 1 : 0;
  profile.RealTimeEnhance.bScanNetworkDrive = controls.mappedDrive ? 1 : 0;
  profile.RealTimeEnhance.bScanOleLayers = controls.oleLayers ? 1 : 0;
  profile.RealTimeEnhance.dwOleLayers = static_cast<DWORD>(controls.oleLayerCount);
  profile.EnableRPE = controls.aftercare ? 1 : 0;
  // The controls hold no actions, so these words come from the record.
  setProfileActions(profile, base.structActionInfo);
  (void)platform::copyToField(std::span<char16_t>(profile.szProfileName), name);
  return profile;
}

}  // namespace vg::console
