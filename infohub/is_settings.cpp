// Values of the information server's settings key and the limits derived from them.
#include "infohub/is_settings.h"

#include <algorithm>

#include "infohub/home_key.h"
#include "infohub/thread_base.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"

namespace vg::infohub {
namespace {

constexpr DWORD kDefaultNwListen = 100;
constexpr DWORD kLeastNwListen = 50;
// Caps a configured value only. Half the listen limit is not capped: a listen limit of 300 with no
// working value gives 150.
constexpr DWORD kMostNwWorking = 100;

}  // namespace

// Opens without creating, so that reading a setting never adds the key to the registry.
Expected<platform::RegistryKey> InformationServerKey() {
  auto home = OpenHomeKey();
  if (!home) return fail(home.code());
  auto key = home->openSubkey(std::u16string_view(u"InformationServer"));
  if (!key) return fail(key.code());
  return std::move(*key);
}

// A missing key and a missing or unreadable value all give the same empty result, which lets the
// limit functions treat them as one case.
std::optional<DWORD> ReadInformationServerDword(std::u16string_view name) {
  auto key = InformationServerKey();
  if (!key) return std::nullopt;
  auto value = key->dwordValue(name);
  if (!value) return std::nullopt;
  return *value;
}

std::vector<std::string> ReadInformationServerStrings(std::u16string_view name) {
  auto key = InformationServerKey();
  if (!key) return {};
  std::vector<std::string> out;
  // The multi-text form is tried first; a plain text value then becomes a list of one.
  if (auto many = key->multiStringValue(name)) {
    for (const auto& text : *many) out.push_back(platform::toUtf8(text));
  } else if (auto one = key->stringValue(name)) {
    out.push_back(platform::toUtf8(*one));
  }
  return out;
}

// 0 is tested before the floor, so it gives 100 and not 50. 30 becomes 50, 80 stays 80, and 500
// stays 500 since there is no upper bound.
DWORD NwListenLimitFromValue(std::optional<DWORD> value) {
  if (!value || *value == 0) return kDefaultNwListen;
  if (*value < kLeastNwListen) return kLeastNwListen;
  return *value;
}

DWORD NwWorkingLimitFromValue(std::optional<DWORD> value, DWORD listenLimit) {
  if (!value || *value == 0) return listenLimit / 2;
  if (*value > kMostNwWorking) return kMostNwWorking;
  return *value;
}

// The static is set at the first call, so a changed registry value counts only from the next
// process start.
DWORD GetMaxNWListenThread() {
  static const DWORD limit =
      NwListenLimitFromValue(ReadInformationServerDword(u"MaxNwListenThread"));
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "GetMaxNWListenThread() = %d",
                        static_cast<int>(limit));
  return limit;
}

// The first call also fixes the listen limit, as it supplies the default.
DWORD GetMaxNWThread() {
  static const DWORD limit = NwWorkingLimitFromValue(
      ReadInformationServerDword(u"MaxNwWorkingThread"), GetMaxNWListenThread());
  return limit;
}

// A missing value is folded into 0 and takes the default. There is no lower bound: 1 stays 1,
// while 200000 becomes 120000.
DWORD ConsoleConnectTimeoutMs() {
  const DWORD value = ReadInformationServerDword(u"ConsoleConnectTimeout").value_or(0);
  if (value == 0) return kDefaultConsoleConnectTimeoutMs;
  return std::min(value, kMostConsoleConnectTimeoutMs);
}

}  // namespace vg::infohub
