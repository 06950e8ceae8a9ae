// Small helpers: the module of an address for crash reports, the manual scan's default enhanced
// settings and the storage-scanner question.
#include <cstring>
#include <string>

#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/module.h"

using namespace vg;

// Fills memory that the caller owns with a module's path and base as text or with sixteen default
// settings, and answers one yes-or-no question with a constant zero.
int DUDU_GetExceptModuleBase(const void* address, char* buffer, int count) {
  // Nothing is written here, yet the result follows the same formula as on success: a count of 0
  // gives -1.
  if (buffer == nullptr || count <= 0) return count - 1;
  std::string path = "unknown";
  std::uintptr_t base = 0;
  if (const auto module = platform::moduleOfAddress(address)) {
    path = module->path.string();
    base = module->base;
  }
  const std::string text = platform::formatNarrow("%s (%#08x)", path, base);
  platform::copyToField(std::span<char>(buffer, static_cast<std::size_t>(count)), text);
  buffer[count - 1] = '\0';
  return count - 1;
}

// No size is passed, so the record must have room for sixteen DWORDs, 64 bytes.
DWORD DUDU_SetScanNowDefaultEnhanceSetting(DWORD* record) {
  static constexpr DWORD kDefaults[16] = {0xCC90CC90, 1, 500, 1, 99, 1, 10, 0,
                                          0,          0, 0,   1, 0,  0, 1,  5};
  if (record == nullptr) return err::kInvalidParameter;
  std::memcpy(record, kDefaults, sizeof(kDefaults));
  return err::kSuccess;
}

BOOL DUDU_IsEMCScanner() {
  return 0;
}
