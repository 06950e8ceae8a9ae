// Converters between the manual-scan settings record of current and older Windows scan servers.
#include "infohub/data/record_converters.h"

#include <cstring>

namespace vg::infohub {
namespace {
constexpr DWORD kBlockBytes = kManualScanConfigOldBytes - kManualScanConfigNewWordOffset;
static_assert(kBlockBytes == 64);
}  // namespace

void ConvertManualScanConfigToOldNT(BYTE* record) {
  if (record == nullptr) return;
  std::memmove(record + kManualScanConfigNewWordOffset, record + kManualScanConfigNewWordOffset + 4,
               kBlockBytes);
  std::memset(record + kManualScanConfigOldBytes, 0, 4);
}

void ConvertManualScanConfigFromOldNT(BYTE* record) {
  if (record == nullptr) return;
  std::memmove(record + kManualScanConfigNewWordOffset + 4, record + kManualScanConfigNewWordOffset,
               kBlockBytes);
  std::memset(record + kManualScanConfigNewWordOffset, 0, 4);
}

}  // namespace vg::infohub
