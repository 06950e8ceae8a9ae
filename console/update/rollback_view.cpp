// The rollback view: the tree dialog in rollback mode, then one request that the information
// server relays to each chosen server.
#include "console/update/rollback_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <vector>

#include "console/bus/ui_wait.h"
#include "console/channel/command_channel.h"
#include "console/messages/command_errors.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/resources/update_view_strings.h"
#include "console/settings/controls.h"
#include "console/state/console_state.h"
#include "console/tasks/reader_socket.h"
#include "console/update/update_tree_dialog.h"
#include "console/update/update_view.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

// Sends one rollback request for the servers ticked in a tree dialog and reports those that
// failed. The view itself is a text and two buttons; the work is in onRollback, which runs in
// strict order: choose targets, connect, send, close the connection, report. Nothing is kept
// between clicks, since targets, socket and replies are locals of that one call.
constexpr int kRollback = 1098, kHelp = 1053;
constexpr int kHelpRollback = 39;
// Ten minutes, far longer than the cancel request of the download dialog gets, because a single
// reply covers the whole relay to the chosen servers.
constexpr int kRollbackTimeOutMs = 600000;

}  // namespace

CVGRollback::CVGRollback(ConsoleState& state, QWidget* parent)
    : CFormViewEx(parent), m_state(state) {
  setObjectName(QStringLiteral("VGRollback"));  // template 11144
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(tr("Return the chosen servers to their previous virus pattern, scan "
                             "engine or program version."),
                          this);
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* row = new QHBoxLayout();
  QPushButton* rollback = makeButton(this, kRollback, resString(kStrRollbackButton));
  row->addWidget(rollback);
  row->addStretch(1);
  QPushButton* help = makeButton(this, kHelp, tr("&Help"));
  row->addWidget(help);
  layout->addLayout(row);
  layout->addStretch(1);
  connect(rollback, &QPushButton::clicked, this, &CVGRollback::onRollback);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpRollback); });
}

// Leaves without a request when the tree dialog is not accepted. After the request there are two
// kinds of failure: the command as a whole (ok is false, one error from result) or single servers,
// listed from their reply entries.
void CVGRollback::onRollback() {
  std::vector<protocol::UpdateTarget> targets;
  {
    // The inner block destroys the dialog before the connection is opened, so the targets must be
    // copied out while it still exists.
    CUpdateTreeDlg tree(m_state, true, this);
    if (tree.exec() != QDialog::Accepted) return;
    targets = tree.targets();
  }
  const InformationServer server = m_state.server();
  ReaderSocket socket;
  if (socket.Initial(server.strISAddress, static_cast<int>(server.nISPort), kRollbackTimeOutMs) !=
      0)
    return;
  const auto count = static_cast<DWORD>(targets.size());
  // One reply slot for each target: the byte size given to IOCommand below is computed from the
  // same count, so the two must change together.
  std::vector<protocol::UpdateTargetResult> replies(count);
  // result starts as "not responding" so that a request failing before it stores a result still
  // gives ReportPatchWaveError a meaningful code.
  DWORD replyCount = 0, result = kResultNotResponding;
  // The request runs off the UI thread behind the "Please wait..." window.
  const BOOL ok = IOCommand(
      protocol::CMD_PTWV_ROLLBACK, &socket, count, &replyCount,
      {targets.data(), static_cast<DWORD>(count * sizeof(protocol::UpdateTarget))}, {}, {},
      {replies.data(), static_cast<DWORD>(count * sizeof(protocol::UpdateTargetResult))}, {},
      &result, 0, 1, 1);
  // Closed before any message box, so the connection is not held open while the user reads.
  socket.close();
  UserPrompts& prompts = UserPrompts::current();
  if (!ok) {
    ReportPatchWaveError(prompts, result);
    return;
  }
  const QString list = failedTargetList(replies);
  if (!list.isEmpty())
    (void)prompts.messageBox(resFormat(kStrRollbackFailedServers, list), resString(kStrAppTitle),
                             BoxIcon::Error, BoxButtons::Ok);
}

}  // namespace vg::console
