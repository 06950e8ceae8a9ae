// A scan report of the filter driver as the engine's callbacks receive it (the callbacks of
// ENG_InitializeManualScanContext included): the record from its kind field on, pointers already
// relocated by the driver client. Fields are read by copy, so the record's alignment does not
// matter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "filterdriver/iot_protocol.h"
#include "platform/core/types.h"

namespace vg::engine {

// Report kinds the engine tells apart; any other kind is a boot-sector report.
inline constexpr DWORD kReportKindFile = filterdriver::kReportScannedFile;
inline constexpr DWORD kReportKindDeniedWrite = filterdriver::kReportDeniedWrite;

class ScanReport {
 public:
  // `report` points at the record's kind field (as the driver client calls back).
  explicit ScanReport(const void* report) : m_base(static_cast<const std::byte*>(report)) {}

  const void* raw() const { return m_base; }
  DWORD kind() const { return read<DWORD>(filterdriver::report::kKind); }
  std::int32_t status() const { return read<std::int32_t>(filterdriver::report::kReportStatus); }
  const char16_t* fileName() const { return text(filterdriver::report::kFileName); }
  const char16_t* virusName() const { return text(filterdriver::report::kVirusName); }
  const char16_t* newPathName() const { return text(filterdriver::report::kNewPathName); }
  // The member name of archive layer `layer` (0 = the outermost member), or null.
  const char16_t* nameInArchive(std::size_t layer) const {
    if (layer >= filterdriver::report::kMaxArchiveNames) return nullptr;
    return text(filterdriver::report::kNamesInArchive + 8 * layer);
  }
  std::int32_t compressLayer() const {
    return read<std::int32_t>(filterdriver::report::kCompressLayer);
  }
  BYTE virusType() const { return read<BYTE>(filterdriver::report::kVirusType); }
  DWORD action() const { return read<DWORD>(filterdriver::report::kAction); }
  bool actionOk() const { return read<BYTE>(filterdriver::report::kActionOk) != 0; }
  DWORD secondAction() const { return read<DWORD>(filterdriver::report::kSecondAction); }
  bool secondActionOk() const { return read<BYTE>(filterdriver::report::kSecondActionOk) != 0; }
  DWORD cleanFlag() const { return read<DWORD>(filterdriver::report::kCleanFlag); }
  // The user's identity as the driver sends it ("S-1-22-1-<uid>"), or null.
  const char16_t* sidText() const { return text(filterdriver::report::kSid); }
  // A boot-sector report: the boot-virus record where a file report has its file name.
  filterdriver::IotBootVirus bootRecord() const {
    filterdriver::IotBootVirus record{};
    std::memcpy(&record, m_base + (filterdriver::report::kFileName - filterdriver::report::kKind),
                sizeof record);
    return record;
  }

 private:
  template <typename T>
  T read(std::size_t recordOffset) const {
    T value{};
    std::memcpy(&value, m_base + (recordOffset - filterdriver::report::kKind), sizeof value);
    return value;
  }
  const char16_t* text(std::size_t recordOffset) const {
    return reinterpret_cast<const char16_t*>(read<std::uintptr_t>(recordOffset));
  }

  const std::byte* m_base;
};

}  // namespace vg::engine
