// The SNMP trap channel: settings, the text made one line, a trap per receiver through the kit.
#include "notify/snmp_channel.h"

#include <memory>
#include <string>

#include "notify/alert_text.h"
#include "notify/notification.h"
#include "notify/notify_trace.h"
#include "notify/settings.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/nvnotify/nvnotify.h"

namespace vg::notify {
namespace {

// What trace lines show in place of the community.
constexpr char kMaskedCommunity[] = "*****";

// Cuts after the conversion, because the limits count UTF-8 bytes: a character may take several,
// so fewer characters than the limit can remain.
std::string utf8Cut(std::u16string_view text, std::size_t bytes) {
  return std::string(platform::utf8Prefix(platform::toUtf8(text), bytes));
}

}  // namespace

BOOL sendSnmpTraps(const NotifySnmpConfig* settings, std::u16string_view text, DWORD eventId) {
  std::unique_ptr<NotifySnmpConfig> stored;
  // When settings is null, stored owns the record that is read, so it must live until the last
  // trap is sent.
  auto record = givenOrStored(settings, kConfigSnmp, stored);
  if (!record) {
    notifyTrace(kTraceFailure, "%s: Get config fail", "SNMPNo:DoSNMPNotify");
    setLastError(record.code());
    return kFalse;
  }
  settings = *record;
  if (text.empty()) {
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  std::u16string line(text);
  // Replaces character by character, so the length stays the same and "A\r\nB" becomes "A  B" with
  // two spaces.
  for (char16_t& c : line) {
    if (c == u'\r' || c == u'\n') c = u' ';
  }
  const std::string message = utf8Cut(line, kTrapTextBytes);
  const auto communityText = platform::fieldText(std::span<const char16_t>(settings->szCommunity));
  // Checked before the loop, so an empty community stops the call before a trap is sent.
  if (communityText.empty()) {
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  const std::string community = utf8Cut(communityText, kTrapCommunityBytes);
  for (const auto& receiverName : splitMultiString(settings->szReceivers)) {
    const std::string receiver = utf8Cut(receiverName, kTrapReceiverBytes);
    notifyTrace(kTraceProgress, "SendSNMPTrap(%s, %s, %s)", receiver, kMaskedCommunity, message);
    const DWORD code =
        NVN_SendSnmpTrap(receiver.c_str(), eventId, community.c_str(), message.c_str(), 0);
    // A failed receiver is traced and the loop goes on, so one unreachable machine does not keep
    // the alert from the others.
    if (code != err::kSuccess) {
      notifyTrace(kTraceFailure, "SendSNMPTrap(%s) failed [%u]", receiver, code);
    }
  }
  // The result is true even if sends failed or the list was empty; failed sends show up just in
  // the trace.
  setLastError(err::kSuccess);
  return kTrue;
}

}  // namespace vg::notify

VG_EXTERN_C_EXPORT vg::BOOL NTF_DoSNMPNotify(const vg::notify::NotifySnmpConfig* settings,
                                             const vg::WCHAR* alertText) {
  using namespace vg::notify;
  // A null text becomes an empty one here, and sendSnmpTraps refuses empty text. Null settings are
  // passed on, which makes it use the stored record.
  std::u16string text = alertText == nullptr ? std::u16string() : std::u16string(alertText);
  const vg::DWORD eventId = takeAlertEventId(text);
  notifyTrace(kTraceProgress, "SNMP: trap event ID=%d", eventId);
  return sendSnmpTraps(settings, text, eventId);
}
