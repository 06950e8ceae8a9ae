// The remote-operation state, its worker and its progress window.
#include "console/tree/remote_operation.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "common/crypt_text.h"
#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/frame/busy_count.h"
#include "console/messages/command_errors.h"
#include "console/messages/user_prompts.h"
#include "console/resources/is_log_strings.h"
#include "console/resources/resource_strings.h"
#include "console/state/console_state.h"
#include "console/text/console_trace.h"
#include "console/tree/move_dialogs.h"
#include "console/tree/service_account.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

// Runs a batch of remote operations, one target after another, on a worker thread while a progress
// window shows how far it is. start() stores the batch, creates the window and its bus endpoint
// and launches work(), which sends each target's command, writes the outcome into its entry and
// finally posts a notice to the tree. finish() then joins the worker, removes the window and hands
// the targets back; until it has run, start() refuses another batch. The members pass between the
// threads by thread start and join, while the endpoint is guarded by remoteOperationLock.
constexpr WPARAM kNoticeRemoteOperationDone = 26;
constexpr UINT kStrPleaseWait = 3408;
constexpr UINT kStrInstallFailed = 3479;
constexpr UINT kStrRebootTarget = 384;
constexpr UINT kStrRebootRemote = 3609;
constexpr UINT kStrSocketTimeOut = 3644;
constexpr DWORD kResultTimedOut = 10060;
constexpr DWORD kResultPatchOs = 0x20120305;
constexpr DWORD kResultRebootNeeded = 3010;
constexpr DWORD kResultMustReboot = 0x20120304;
constexpr DWORD kResultNeedsAccount = 0x20120302;
constexpr int kUpgradeKind = 32;
constexpr std::size_t kStatusTextChars = 256;
constexpr UINT kStrRemovingServer = 331;
constexpr UINT kStrMoveVersionMismatch = 3473;
constexpr DWORD kResultVersionMismatch = 0x20120301;

bool isOtherOs(int kind) { return kind == 45 || kind == 46; }

// The length is bounded by the field, so a name that fills it without a terminator is not read
// past its end.
std::string nameOf(const nodelink::structServerName& record) {
  return std::string(record.szServerName, strnlen(record.szServerName, sizeof(record.szServerName)));
}

}  // namespace

// 0 marks a kind that has no command; start() relies on it to refuse such a batch before anything
// is created.
DWORD remoteOperationCode(int kind) {
  switch (kind) {
    case 6:
      return protocol::CMD_REMOTE_INSTALL_VGLR;
    case 45:
    case 46:
      return protocol::CMD_REMOTE_INSTALL_VGLW;
    case kUpgradeKind:
      return protocol::CMD_UPGRADE_SERVER;
    case kMoveInformationServer:
      return protocol::CMD_AGENT_MOVE;
    default:
      return 0;
  }
}

std::string remoteTargetName(int kind, const protocol::RemoteOperationEntry& entry) {
  return nameOf(isOtherOs(kind) ? entry.otherOs.TargetAgain : entry.agent.Target);
}

// The field is zeroed first and filled only on success, so a false return leaves it all zero. The
// length must be below the capacity to keep a terminator: a field of 8 takes at most 7 enciphered
// characters.
bool encipherInto(const QString& password, char16_t* field, std::size_t capacity) {
  std::memset(field, 0, capacity * sizeof(char16_t));
  std::u16string plain = password.toStdU16String();
  WCHAR text[common::kWideCryptTextSize] = {};
  const int written = common::EncryptStringW(plain.c_str(), text);
  std::fill(plain.begin(), plain.end(), u'\0');
  const std::size_t length = std::char_traits<char16_t>::length(text);
  const bool fits = written != 0 && length < capacity;
  if (fits) std::memcpy(field, text, length * sizeof(char16_t));
  std::fill(std::begin(text), std::end(text), u'\0');
  return fits;
}

// The narrow form enciphers the password's UTF-8 bytes, so a character outside ASCII counts as two
// or more of them.
bool encipherInto(const QString& password, char* field, std::size_t capacity) {
  std::memset(field, 0, capacity);
  std::string plain = password.toStdString();
  char text[common::kBareCryptTextSize] = {};
  const bool readable = common::EncryptStringA(plain.c_str(), text);
  std::fill(plain.begin(), plain.end(), '\0');
  const std::size_t length = strnlen(text, sizeof(text));
  const bool fits = readable && length < capacity;
  if (fits) std::memcpy(field, text, length);
  std::fill(std::begin(text), std::end(text), '\0');
  return fits;
}

RemoteOperation::RemoteOperation(ConsoleState& state, MessageBus& bus, Endpoint tree,
                                 QWidget* owner)
    : m_state(state), m_bus(bus), m_tree(tree), m_owner(owner) {}

// The join must come before the members go: the worker uses them, and destroying a thread that is
// still joinable ends the program.
RemoteOperation::~RemoteOperation() {
  if (m_worker.joinable()) m_worker.join();
  if (m_window) (void)finish();
}

bool RemoteOperation::start(int kind, std::vector<RemoteTarget> targets, bool noInteraction,
                            std::string chosenDomain, DWORD timeOutMs) {
  if (m_window || m_worker.joinable() || remoteOperationCode(kind) == 0) return false;
  m_kind = kind;
  m_targets = std::move(targets);
  m_noInteraction = noInteraction;
  m_chosenDomain = std::move(chosenDomain);
  m_timeOutMs = timeOutMs;
  {
    // The window, its endpoint and the entry in receivers change together under this lock, which
    // the worker also takes before it sends to the endpoint.
    std::lock_guard lock(m_state.receivers.remoteOperationLock);
    m_window = new CRemoteSetupStatusDlg(
        kind == kMoveInformationServer ? resString(kStrRemovingServer) : QString{}, m_owner);
    if (kind == kUpgradeKind) m_window->setWindowTitle(resString(kStrUpgradeProgress));
    // finish() closes the window and then deletes it. With delete-on-close left on, closing it
    // would leave m_window dangling and lead to a second deletion.
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_windowEndpoint =
        m_bus.registerWindow([this](const Message& message) { return handleWindowMessage(message); });
    m_state.receivers.remoteSetupStatusDialog = m_windowEndpoint;
  }
  // The size is settled before the move, because the centring uses the window's own rectangle and
  // the window has not been shown yet.
  if (QWidget* top = m_owner ? m_owner->window() : nullptr) {
    m_window->adjustSize();
    m_window->move(top->geometry().center() - m_window->rect().center());
  }
  m_window->show();
  // Balanced by the decrement in finish(), which happens only when a window exists, so each
  // started batch counts once.
  IncrementBusyCount();
  m_worker = std::thread([this] { work(); });
  return true;
}

LRESULT RemoteOperation::handleWindowMessage(const Message& message) {
  if (message.id() != WM_REMOTE_INSTALL_STATUS || !m_window) return 0;
  const auto bytes = message.data();
  std::u16string text;
  // The text needs the full 256 UTF-16 units, 512 bytes; shorter data shows an empty text. The
  // second resize cuts it at the first zero.
  if (bytes.size() >= kStatusTextChars * 2) {
    text.resize(kStatusTextChars);
    std::memcpy(text.data(), bytes.data(), kStatusTextChars * 2);
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
  }
  m_window->showStatus(static_cast<long long>(message.wParam()), QString::fromStdU16String(text));
  return 1;
}

void RemoteOperation::work() {
  const DWORD code = remoteOperationCode(m_kind);
  // A connection of its own, waiting as long as a remote operation may take; the shared one
  // when it cannot be had.
  const InformationServer server = m_state.server();
  auto own = std::make_unique<CSendSocket>();
  CSendSocket* socket = nullptr;
  if (own->Initial(server.strISAddress, static_cast<int>(server.nISPort),
                   static_cast<int>(m_timeOutMs)) == 0)
    socket = own.get();
  TracePrintf("RemoteOperation kind %d: %u target(s)", m_kind, static_cast<unsigned>(m_targets.size()));
  for (RemoteTarget& target : m_targets) {
    protocol::RemoteOperationEntry& entry = target.entry;
    const std::string name = remoteTargetName(m_kind, entry);
    // An upgrade leaves the older information server, when it comes last, as it is while any
    // of its servers could not be upgraded: it would lose the management of those.
    if (m_kind == kUpgradeKind && &target == &m_targets.back() &&
        name == nameOf(m_oldServer.server) &&
        std::any_of(m_targets.begin(), m_targets.end() - 1, [](const RemoteTarget& earlier) {
          // A target that only needs a reboot counts as upgraded. Earlier results 0 and 3010 let
          // the old server be upgraded too; 0 and 5 keep it as it is.
          return earlier.entry.Result != 0 && earlier.entry.Result != kResultRebootNeeded;
        })) {
      target.attempted = true;
      entry.Result = kResultOldServerKept;
      if (!m_noInteraction)
        (void)UserPrompts::current().messageBox(
            resFormat(kStrOldServerKept, QString::fromStdString(name)), {}, BoxIcon::Warning,
            BoxButtons::Ok);
      break;
    }
    {
      std::lock_guard lock(m_state.receivers.remoteOperationLock);
      if (m_bus.isWindow(m_windowEndpoint)) {
        // The buffer has the 512 bytes handleWindowMessage() asks for. At most 255 characters are
        // copied, so the last one stays zero as terminator.
        std::vector<std::byte> wait(kStatusTextChars * 2, std::byte{0});
        const std::u16string text = resString(kStrPleaseWait).toStdU16String();
        std::memcpy(wait.data(), text.data(), std::min(text.size(), kStatusTextChars - 1) * 2);
        const QString shown = QString::fromStdString(name);
        // Widgets may be touched only on the UI thread, so the call is queued there. It captures a
        // copy of the name, because the worker may have moved on by the time it runs.
        QMetaObject::invokeMethod(m_window, [window = m_window, shown] { window->setServer(shown); },
                                  Qt::QueuedConnection);
        (void)m_bus.send(m_windowEndpoint,
                         Message::withView(WM_REMOTE_INSTALL_STATUS, 0, 0, wait));
      }
    }
    // Set before the command goes out, so a target that fails still counts as attempted, while
    // those after a break keep the mark they came with.
    target.attempted = true;
    // The request is sent from the address of entry.agent for every kind, so otherOs has to begin
    // at that same address; only the size differs.
    const std::size_t size = isOtherOs(m_kind) ? sizeof(protocol::OtherOSInstallRequest)
                                               : sizeof(protocol::AgentMoveRequest);
    DWORD result = 0;
    const BOOL sent = IOCommand(code, socket, 0, nullptr,
                                {&entry.agent, static_cast<DWORD>(size)}, {}, {}, {}, {}, &result,
                                kFalse, kFalse, kFalse);
    // A command that failed without a code is recorded as timed out, so that 0 in Result can only
    // mean success. Not sent with result 0 gives 10060; not sent with result 5 gives 5.
    DWORD failure = sent ? 0 : (result == 0 ? kResultTimedOut : result);
    if (failure == kResultNeedsAccount) {
      // The information server lacks the service account for the source server: asked on the
      // UI thread (which is free while the batch runs), then the request once more.
      bool given = false;
      const nodelink::structServerName source =
          isOtherOs(m_kind) ? entry.otherOs.Source : entry.agent.Source;
      // The move needs the information server's own account.
      const bool own = m_kind == kMoveInformationServer;
      const QString shownName = QString::fromStdString(own ? server.strISName : nameOf(source));
      // The worker waits until the lambda has run, which is why it may capture locals by reference
      // and why given can be read right after. The UI thread must not be waiting for the worker at
      // this point, or neither would go on.
      QMetaObject::invokeMethod(
          m_window,
          [&] { given = EnsureImpersonateUser(own ? nullptr : &source, shownName, m_window); },
          Qt::BlockingQueuedConnection);
      if (given) {
        // Cleared so that the first attempt's code cannot pass for the second's. There is one
        // retry only: if the account is still missing, that code becomes the target's result.
        result = 0;
        failure = IOCommand(code, socket, 0, nullptr, {&entry.agent, static_cast<DWORD>(size)}, {},
                            {}, {}, {}, &result, kFalse, kFalse, kFalse)
                      ? 0
                      : (result == 0 ? kResultTimedOut : result);
      }
    }
    entry.Result = failure;
    TracePrintf("RemoteOperation [%s] result 0x%x", name.c_str(), entry.Result);
    if (entry.Result != 0 && !reportFailure(entry)) break;
  }
  if (own) (void)own->Close();
  (void)m_bus.post(m_tree, Message(WM_CONSOLE_NOTICE, kNoticeRemoteOperationDone, 0));
}

// Runs on the worker thread and returns whether the batch goes on. The order of the checks decides
// what m_noInteraction silences: a time-out is shown even then, and so is a version mismatch of a
// move.
bool RemoteOperation::reportFailure(const protocol::RemoteOperationEntry& entry) {
  UserPrompts& prompts = UserPrompts::current();
  const DWORD result = entry.Result;
  const QString name = QString::fromStdString(remoteTargetName(m_kind, entry));
  if (result == kResultTimedOut) {
    (void)prompts.messageBox(resString(kStrSocketTimeOut), {}, BoxIcon::Warning, BoxButtons::Ok);
    return true;
  }
  // No message here; the code stays in the entry, where the caller finds it in the targets
  // finish() returns.
  if (result == kResultPatchOs) return true;
  if (result == kResultRebootNeeded) {
    if (!m_noInteraction)
      (void)prompts.messageBox(resString(kStrRebootRemote), {}, BoxIcon::Information,
                               BoxButtons::Ok);
    return true;
  }
  if (m_kind == kMoveInformationServer) {
    if (result == kResultVersionMismatch)
      (void)prompts.messageBox(resString(kStrMoveVersionMismatch), {}, BoxIcon::Error,
                               BoxButtons::Ok);
    else if (!m_noInteraction)
      ShowCommandError(prompts, result);
    return true;
  }
  // This comes before the check that can stop the batch. With kind 6 and kResultMustReboot, a
  // batch without interaction therefore goes on to the next target, while an interactive one shows
  // the message and ends.
  if (m_noInteraction) return true;
  if (m_kind == 6 && result == kResultMustReboot) {
    (void)prompts.messageBox(
        resString(kStrRebootTarget) + QStringLiteral("\r\n") + resFormat(kStrTargetServer, name),
        {}, BoxIcon::Error, BoxButtons::Ok);
    return false;
  }
  const nodelink::structServerName record =
      isOtherOs(m_kind) ? entry.otherOs.TargetAgain : entry.agent.Target;
  ShowCommandError(prompts, result, m_kind == kUpgradeKind ? kStrUpgradeFailed : kStrInstallFailed,
                   &record);
  return true;
}

// To be called on the UI thread once the done notice has arrived: an earlier join would block that
// thread while the worker may be waiting for it to ask for an account. Without a window the
// outcome is empty, so a second call returns nothing.
RemoteOperationResult RemoteOperation::finish() {
  if (m_worker.joinable()) m_worker.join();
  RemoteOperationResult outcome;
  if (!m_window) return outcome;
  {
    std::lock_guard lock(m_state.receivers.remoteOperationLock);
    // The endpoint is withdrawn before the window is deleted, all under the lock, so whoever takes
    // the lock finds either a live window or kNoEndpoint.
    m_state.receivers.remoteSetupStatusDialog = kNoEndpoint;
    m_bus.unregisterWindow(m_windowEndpoint);
    m_windowEndpoint = kNoEndpoint;
    m_window->close();
    delete m_window;
    m_window = nullptr;
  }
  DecrementBusyCount();
  outcome.kind = m_kind;
  outcome.targets = std::move(m_targets);
  outcome.chosenDomain = std::move(m_chosenDomain);
  outcome.oldServer = std::exchange(m_oldServer, {});
  // A moved-from vector has no specified content, so it is emptied explicitly.
  m_targets.clear();
  return outcome;
}

}  // namespace vg::console
