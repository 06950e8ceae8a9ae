// Versions of the loaded patterns.
#include <cstring>

#include "engine/engcore/detail/component_versions.h"
#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/eng_pattern.h"
#include "engine/iot/iot.h"
#include "filterdriver/pattern_version.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/sync/named_objects.h"

using namespace vg;
using namespace vg::engine;

namespace {

// Every pattern load and version read of the host waits for this mutex (the scan service makes it).
constexpr char kPatternMutex[] = "NameOfMutexForPatternOperation";
// A caller can be held up for 20 seconds; after that the version is reported as 0.
constexpr DWORD kPatternMutexWaitMs = 20000;

// Returns the characters kept, without the terminator. A text as long as the field or longer
// counts as kPatternVersionTextChars - 1, since the last place belongs to the terminator.
std::size_t copyText(WCHAR* buffer, std::u16string_view text) {
  platform::copyToField(std::span(buffer, kPatternVersionTextChars), text);
  return std::min(text.size(), kPatternVersionTextChars - 1);
}

}  // namespace

// Returns 0 when the mutex cannot be opened, when the wait does not end normally, and when the
// driver read fails, so 0 means "not known" to callers.
DWORD ENG_GetCurrentPatternVersionNew() {
  auto mutex = platform::NamedMutex::open(kPatternMutex);
  if (!mutex) return 0;
  filterdriver::IotPatternInfoEx info{};
  bool read = false;
  const DWORD waited = platform::waitOne(*mutex, kPatternMutexWaitMs);
  if (waited == platform::kWaitObject0) {
    read = IOT_GetPatternInfoEx(0, &info) != 0;
    // Releasing the mutex may change the last error, so the one left by the pattern read is kept
    // and put back.
    const DWORD error = lastError();
    (void)mutex->release();
    setLastError(error);
  } else if (waited == platform::kWaitAbandoned0) {
    (void)mutex->release();  // an abandoned pattern operation: nothing is read
  } else {
    engineTraceError("ENG_GetCurrentPatternVersionNew: the pattern mutex [%x]", waited);
  }
  if (!read) return 0;
  return std::min(info.version, filterdriver::kMaxPatternVersion);
}

WORD ENG_GetCurrentPatternVersion() {
  filterdriver::IotPatternInfo info{};
  if (!IOT_GetPatternInfo(0, &info)) return 0;
  return info.patternNumber;
}

// The buffer must hold kPatternVersionTextChars characters: only a bare pointer arrives, and
// copyText takes that size for granted.
BOOL ENG_GetSPYPatternVersion(WCHAR* text) {
  if (!text) {
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  const auto version = taskGetSpywarePatternVersion();
  if (!version) return kFalse;
  copyText(text, *version);
  return kTrue;
}

DWORD ENG_GetLPTPatternVersion(WCHAR* text) {
  if (!text) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  // A version of 0 is formatted like any other, so a failed read still gives the caller a text.
  const DWORD version = ENG_GetCurrentPatternVersionNew();
  return static_cast<DWORD>(copyText(text, platform::toUtf16(formatPatternVersionText(version))));
}
