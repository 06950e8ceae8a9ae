// The deny-write extension filter and the disabled virus signatures.
#include <cstring>
#include <string>
#include <vector>

#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/exception_key.h"
#include "engine/engcore/detail/settings_store.h"
#include "engine/engcore/eng_core.h"
#include "engine/iot/iot.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

using namespace vg;
using namespace vg::engine;

namespace vg::engine {
namespace {

// Keeps two settings in the "Exception" key and passes them to the driver: the extensions denied
// for writing and the virus signatures switched off. The setters change both the registry and the
// driver, while the getters read only the registry and so report what was stored, not what the
// driver does. Apart from the plain count query, the entry points hold exceptionKeyLock while they
// use the key. Failures come back as kFalse, and rejected arguments and registry errors also set
// the last error.
constexpr char16_t kFilterAllValue[] = u"FilterAllExtInDeniedAccessFolder";
constexpr char16_t kFilterExtensionsValue[] = u"FilterExtInDeniedAccessFolder";
constexpr char16_t kPatternCountValue[] = u"VirusPatternTotalItems";
constexpr char16_t kPatternListValue[] = u"VirusPatternList";
// One less than the caller's buffer, which leaves room for the closing zero.
constexpr std::size_t kMaxDeniedExtensionChars = kDeniedWriteExtensionChars - 1;

// Switches the signatures on or off one by one in the driver; stops at the first failure.
bool enableVirusPattern(std::span<const structDetectableVirusInfo> items, bool enable) {
  // An empty list counts as a failure, so callers test for it before they call.
  if (items.empty()) return false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    const std::u16string name =
        platform::toUtf16(platform::fieldText(std::span<const char>(item.sVirusName)));
    DWORD index = 0;
    // The driver switches signatures by index, so the name is looked up first. The virus number
    // serves only the trace.
    if (!IOT_FindSignature(0, name.c_str(), 0, &index) ||
        !IOT_EnableSignature(0, index, enable ? 1 : 0)) {
      engineTraceError("EnableVirusPattern: item[%u], dwVirusNumber[%u], error[%x]",
                       static_cast<DWORD>(i), item.dwVirusNumber, lastError());
      return false;
    }
  }
  return true;
}

Expected<std::vector<structDetectableVirusInfo>> storedPatterns(const platform::RegistryKey& key) {
  // A count that was never stored is a failure here, not an empty list.
  auto count = key.dwordValue(kPatternCountValue);
  if (!count) return fail(count.code());
  std::vector<structDetectableVirusInfo> items(*count);
  DWORD size = static_cast<DWORD>(items.size() * sizeof(structDetectableVirusInfo));
  // With a count of 0 the list value is not read and need not exist.
  if (size == 0) return items;
  DWORD type = 0;
  if (auto read = key.queryValue(kPatternListValue, &type, reinterpret_cast<BYTE*>(items.data()),
                                 &size);
      !read) {
    return fail(read.code());
  }
  // The count and the records are separate values. `size` now holds the bytes read, and a mismatch
  // is refused so that records left at zero are not handed out as stored ones.
  if (size != items.size() * sizeof(structDetectableVirusInfo)) return fail(err::kInvalidData);
  return items;
}

}  // namespace
}  // namespace vg::engine

BOOL ENG_SetNotAllowToWriteExtList(DWORD all, const WCHAR* extensions) {
  engineTrace("> ENG_SetNotAllowToWriteExtList, all[%x], [%s]", all,
              extensions ? std::u16string_view(extensions) : u"");
  // With `all` set the text is neither read nor stored, so null is accepted. Otherwise it is
  // required, and the null test must come before the length is taken.
  if (!all) {
    // The reader takes at most 256 characters: a longer text would be stored but never replayed.
    if (!extensions ||
        std::char_traits<char16_t>::length(extensions) > kMaxDeniedExtensionChars) {
      setLastError(err::kInvalidParameter);
      return kFalse;
    }
  }
  // Covers the registry write and the driver call together, so that two callers cannot store one
  // filter and leave the other in the driver.
  std::lock_guard lock(exceptionKeyLock());
  auto key = openExceptionKey();
  // openExceptionKey has already left the reason in the last error.
  if (!key) return kFalse;
  BOOL result = kFalse;
  if (auto written = key->setDword(kFilterAllValue, all); !written) {
    setLastError(written.code());
  } else if (all) {
    // The stored extension text is not touched, so an earlier list remains in the key beside the
    // flag.
    result = IOT_SetDeniedWriteExtensionList(u"*");
  }
  if (!all) {
    if (auto written = key->setString(kFilterExtensionsValue, extensions); !written) {
      setLastError(written.code());
      return kFalse;
    }
    result = IOT_SetDeniedWriteExtensionList(extensions);
  }
  return result;
}

// The buffer must hold kDeniedWriteExtensionChars characters, as no size is passed. Both outputs
// are written only after every check has passed.
BOOL ENG_GetNotAllowToWriteExtList(DWORD* all, WCHAR* buffer) {
  if (!all || !buffer) {
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  std::lock_guard lock(exceptionKeyLock());
  auto key = openExceptionKey();
  if (!key) return kFalse;
  auto flag = key->dwordValue(kFilterAllValue);
  auto text = key->stringValue(kFilterExtensionsValue);
  if (!flag || !text) {
    setLastError(!flag ? flag.code() : text.code());
    return kFalse;
  }
  // A text that is too long is refused rather than cut, since a cut list could end in the middle
  // of an extension.
  if (text->size() > kMaxDeniedExtensionChars) {
    setLastError(err::kMoreData);
    return kFalse;
  }
  *all = *flag;
  platform::copyToField(std::span(buffer, kDeniedWriteExtensionChars), *text);
  return kTrue;
}

// Replaces the whole list; a count of 0 clears it.
BOOL ENG_SetExceptionVirusPatternList(const structDetectableVirusInfo* items, DWORD count) {
  engineTrace("> ENG_SetExceptionVirusPatternList, count[%u]", count);
  if (count > 0 && !items) {
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  std::lock_guard lock(exceptionKeyLock());
  auto key = openExceptionKey();
  if (!key) return kFalse;
  // The old signatures are switched on before the new ones go off, otherwise those dropped from
  // the list would stay off. With A and B stored and B and C wanted, A and B go on, then B and C
  // off, which leaves A on.
  if (auto stored = storedPatterns(*key); stored && !stored->empty()) {
    enableVirusPattern(*stored, true);
  }
  const std::span<const structDetectableVirusInfo> wanted(items, count);
  // The count is tested first because enableVirusPattern reports failure for an empty list, which
  // would make clearing impossible.
  if (count != 0 && !enableVirusPattern(wanted, false)) return kFalse;
  // Reached only when the driver took the whole new list, so a refused one never replaces what is
  // stored.
  if (auto written = key->setDword(kPatternCountValue, count); !written) {
    setLastError(written.code());
    return kFalse;
  }
  if (auto written = key->setValue(kPatternListValue, platform::kRegBinary,
                                   reinterpret_cast<const BYTE*>(items),
                                   static_cast<DWORD>(count * sizeof(structDetectableVirusInfo)));
      !written) {
    setLastError(written.code());
    return kFalse;
  }
  return kTrue;
}

// Gives the capacity, in records, that ENG_GetExceptionVirusPatternList needs.
BOOL ENG_GetExceptionVirusPatternListNumber(DWORD* count) {
  if (!count) {
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  auto key = openExceptionKey();
  if (!key) return kFalse;
  auto stored = key->dwordValue(kPatternCountValue);
  if (!stored) {
    setLastError(stored.code());
    return kFalse;
  }
  *count = *stored;
  return kTrue;
}

// The capacity counts records, not bytes.
BOOL ENG_GetExceptionVirusPatternList(structDetectableVirusInfo* items, DWORD capacity) {
  if (!items) {
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  std::lock_guard lock(exceptionKeyLock());
  auto key = openExceptionKey();
  if (!key) return kFalse;
  auto stored = storedPatterns(*key);
  if (!stored) {
    setLastError(stored.code());
    return kFalse;
  }
  // Nothing is copied when the buffer is too small.
  if (stored->size() > capacity) {
    setLastError(err::kInsufficientBuffer);
    return kFalse;
  }
  std::memcpy(items, stored->data(), stored->size() * sizeof(structDetectableVirusInfo));
  return kTrue;
}
