// Network messages: the pluggable sender, NTF_DoMessageBoxNotify and the direct messages of an
// infection alert.
#include "notify/net_message.h"

#include <mutex>

#include "notify/alert_text.h"
#include "notify/notification.h"
#include "notify/notify_trace.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "platform/os/syslog.h"

namespace vg::notify {
namespace {

constexpr char kSyslogTag[] = "vigilor-alert";

// Guards the pointer only; no message is sent while it is held.
std::mutex g_senderLock;
std::shared_ptr<NetMessageSender> g_sender;

// Creates the default sender on first use or after a reset to null. The caller gets its own
// reference, so a sender replaced during a send lives until that send returns.
std::shared_ptr<NetMessageSender> currentSender() {
  std::lock_guard lock(g_senderLock);
  if (!g_sender) g_sender = std::make_shared<PopupMessageSender>();
  return g_sender;
}

// Runs Samba's client for one WinPopup message: 0, kNetMessageNameNotFound, or 50 when the
// program is not installed.
DWORD sendWinPopup(const PopupMessageSender::Options& options, const std::string& recipient,
                   const std::string& text) {
  platform::StartOptions start;
  // The text goes to the client's standard input, not into its arguments; -N keeps the client from
  // asking for a password.
  start.input = text;
  auto process =
      platform::Process::start(options.smbClient, {"--message=" + recipient, "-N"}, start);
  if (!process) {
    // A missing program is told apart from a failed delivery, so the caller can see that this host
    // has no way to send.
    if (process.code() == err::kFileNotFound) return err::kNotSupported;
    notifyTrace(kTraceFailure, "NetMessage: %s could not be started [%u]", options.smbClient,
                process.code());
    return kNetMessageNameNotFound;
  }
  // A client that outlasts the timeout is terminated, and the recipient counts as not reached.
  if (process->wait(options.timeoutMs) != err::kSuccess) {
    (void)process->terminate(err::kWaitTimeout);
    return kNetMessageNameNotFound;
  }
  auto exitCode = process->exitCode();
  return exitCode && *exitCode == 0 ? err::kSuccess : kNetMessageNameNotFound;
}

}  // namespace

// Leaves timeoutMs at its default of 10 s, as no setting is read for it.
PopupMessageSender::Options PopupMessageSender::optionsFromSettings() {
  const auto file = platform::productConfigFile();
  Options options;
  options.syslogSocket =
      platform::ini::readString(file, "NetMessage", "SyslogSocket", platform::kSystemSyslogSocket);
  options.smbClient = platform::ini::readString(file, "NetMessage", "SmbClient", "smbclient");
  return options;
}

DWORD PopupMessageSender::send(std::u16string_view recipient, std::u16string_view text) {
  if (recipient.empty()) return err::kInvalidParameter;
  const Options options = m_options ? *m_options : optionsFromSettings();
  const std::string name = platform::toUtf8(recipient);
  const std::string body = platform::toUtf8(text);
  // The line is written before delivery is tried, and a failure here is only traced: the result
  // depends on the WinPopup step alone. With no client configured the answer is kNotSupported even
  // though the line was logged.
  if (!options.syslogSocket.empty()) {
    const auto logged = platform::sendSyslogLine(
        options.syslogSocket, platform::kSyslogFacilityUser, platform::kSyslogSeverityWarning,
        kSyslogTag, "message to " + name + ": " + body);
    if (!logged.ok()) {
      notifyTrace(kTraceFailure, "NetMessage: syslog line not written [%u]", logged.code());
    }
  }
  if (options.smbClient.empty()) return err::kNotSupported;
  return sendWinPopup(options, name, body);
}

// Null takes effect at the next currentSender call, which then builds a new PopupMessageSender.
void setNetMessageSender(std::shared_ptr<NetMessageSender> sender) {
  std::lock_guard lock(g_senderLock);
  g_sender = std::move(sender);
}

DWORD sendNetMessage(std::u16string_view recipient, std::u16string_view text) {
  const DWORD code = currentSender()->send(recipient, text);
  notifyTrace(code == err::kSuccess ? kTraceProgress : kTraceFailure,
              "NetMessageBufferSend to %s return %d", recipient, code);
  return code;
}

void messageConnectedComputers(std::u16string_view text,
                               std::span<const std::u16string> computers) {
  DWORD mask = 0;
  // A mask that cannot be read counts as the channel being off.
  if (GetNotifyConfig(kConfigChannelMask, &mask) != err::kSuccess ||
      (mask & kChannelMessageBox) == 0) {
    return;
  }
  auto servers = std::make_unique<NotifyServerList>();
  // Without the stored list there is no telling which computers the queue already serves, so
  // nothing is sent.
  if (GetNotifyConfig(kConfigServerList, servers.get()) != err::kSuccess) return;
  const auto names = splitMultiString(servers->szServerList);
  for (const auto& computer : computers) {
    bool listed = false;
    // Names are compared without regard to case: with "SRV1" stored, the computers "srv1" and
    // "PC2" lead to one message, to "PC2". A failed send does not stop the loop.
    for (const auto& name : names) listed = listed || platform::equalsNoCase(name, computer);
    if (listed) continue;
    const DWORD code = sendNetMessage(computer, text);
    notifyTrace(kTraceProgress, "NetMessageBufferSend to %s [%d]", computer, code);
  }
}

}  // namespace vg::notify

VG_EXTERN_C_EXPORT vg::BOOL NTF_DoMessageBoxNotify(const vg::notify::NotifyServerList* servers,
                                                   const vg::WCHAR* text) {
  using namespace vg;
  using namespace vg::notify;
  notifyTrace(kTraceProgress, ">NTF_DoMessageBoxNotify");
  // Owns the stored record for the whole call, because servers points into it when the caller
  // passed null.
  std::unique_ptr<NotifyServerList> stored;
  if (servers == nullptr) {
    stored = std::make_unique<NotifyServerList>();
    const DWORD code = GetNotifyConfig(kConfigServerList, stored.get());
    if (code != err::kSuccess) {
      notifyTrace(kTraceFailure, "<NTF_DoMessageBoxNotify: Can not get config.");
      setLastError(code);
      return kFalse;
    }
    servers = stored.get();
  }
  // A string_view must not be built from a null pointer, so a null text is sent as an empty
  // message.
  const std::u16string_view message = text == nullptr ? std::u16string_view() : text;
  for (const auto& name : splitMultiString(servers->szServerList)) {
    (void)sendNetMessage(name, message);
  }
  notifyTrace(kTraceProgress, "<NTF_DoMessageBoxNotify: OK");
  // Set after the loop, so the caller sees success whatever the single sends returned.
  setLastError(err::kSuccess);
  return kTrue;
}
