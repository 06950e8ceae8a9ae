// Single-file scans through driver scan contexts, and small pass-through exports.
#include <algorithm>
#include <vector>

#include "engine/engcore/detail/canonical_path.h"
#include "engine/engcore/eng_pattern.h"
#include "engine/iot/iot.h"
#include "platform/core/error.h"

using namespace vg;
using namespace vg::engine;

namespace {

// The longest a single-file scan waits for its reports' callbacks after the driver answered.
constexpr DWORD kReportsHandledWaitMs = 30000;

// The driver answers once the pump has taken the file's reports; the scan returns once their
// callbacks ran, so the caller reads what its callback recorded for this file.
int afterReports(DriverContext context, int result) {
  const DWORD error = lastError();
  (void)IOT_WaitForContextReports(context, kReportsHandledWaitMs);
  setLastError(error);
  return result;
}

// The driver takes absolute paths in canonical form; -1 (last error 0xF02B) for any other.
template <typename Scan>
int scanCanonical(const WCHAR* path, Scan scan) {
  const auto canonical = path ? canonicalPath(path) : std::nullopt;
  if (!canonical) {
    setLastError(kIotInvalidArgument);
    return -1;
  }
  return scan(canonical->c_str());
}

}  // namespace

DriverContext ENG_InitializeManualScanContext(EngScanCallback callback, void* userValue) {
  return IOT_InitializeManualScanContext(callback, userValue);
}

int ENG_ScanAFile(DriverContext context, const WCHAR* path) {
  return scanCanonical(path, [&](const char16_t* file) {
    return afterReports(context, IOT_ScanAFile(context, file, -1));
  });
}

int ENG_ScanAFileEx(DriverContext context, const WCHAR* path, BYTE flag) {
  return scanCanonical(
      path, [&](const char16_t* file) {
        return afterReports(context, IOT_ScanAFileEx(context, file, -1, flag));
      });
}

BOOL ENG_StopScanAFile(DriverContext context) {
  return IOT_StopScanContext(context);
}

BOOL ENG_DeInitializeManualScanContext(DriverContext context) {
  return IOT_DeInitializeManualScanContext(context);
}

DWORD ENG_MapQorbeErrorToLibError(int driverCode) {
  return IOT_MapErrorToLibError(driverCode);
}

DWORD ENG_GetExtractFileSizeLimit(DriverContext context) {
  return IOT_GetExtractFileSizeLimit(context);
}
DWORD ENG_GetExtractFileCountLimit(DriverContext context) {
  return IOT_GetExtractFileCountLimit(context);
}
DWORD ENG_GetExtractFileRatioLimit(DriverContext context) {
  return IOT_GetExtractFileRatioLimit(context);
}

DWORD ENG_GetEngineDefaultExtList(WCHAR* buffer, DWORD* size) {
  if (!buffer || !size) return err::kInvalidParameter;
  const DWORD given = *size;
  if (given < 3) return kIotBufferTooSmall;
  DWORD result = 0;
  if (!IOT_GetEngineDefaultExtList(0, buffer, size)) {
    result = lastError();
    if (result == kIotBufferTooSmall) {
      // Too long for the caller: fetched whole, then cut to the caller's buffer.
      std::vector<WCHAR> whole(std::max<DWORD>(*size, given) + 1, 0);
      DWORD needed = static_cast<DWORD>(whole.size());
      if (IOT_GetEngineDefaultExtList(0, whole.data(), &needed)) {
        std::copy_n(whole.begin(), given, buffer);
        buffer[given - 1] = 0;
        result = 0;
      } else {
        result = lastError();
      }
    }
  }
  // The engine separates extensions with ";", the engine library's callers expect ".".
  for (DWORD i = given - 2; i >= 1; --i) {
    if (buffer[i] == u';') buffer[i] = u'.';
  }
  return result;
}

BOOL ENG_SetLdxDenyWrite(DWORD kind, const WCHAR* text) {
  switch (kind) {
    case 1:
    case 2: {
      const DWORD function = kind == 1 ? 0x1BA : 0x168;
      // An empty text lifts the file or folder setting: the request goes without a path.
      if (text == nullptr || *text == 0) return iotSetPathList(function, nullptr);
      return iotSetPath(function, text);
    }
    case 3:
      return iotSetPathList(0x1C0, text);
    case 4:
      return IOT_SetDeniedAccessFolderList(text);
    case 5:
      return IOT_SetExceptionExtension(text);
    case 6:
      return IOT_SetDeniedWriteExtensionList(text);
    default:
      setLastError(err::kInvalidParameter);
      return kFalse;
  }
}

int ENG_Test(int n) {
  return n + 2;
}
