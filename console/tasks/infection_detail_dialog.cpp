// The infection detail dialog: its texts, the file actions, restore, mail and submission.
#include "console/tasks/infection_detail_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "console/app/notice_dialog.h"
#include "console/datetime/date_time.h"
#include "console/lists/list_columns.h"
#include "console/messages/command_errors.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/resources/task_view_strings.h"
#include "console/settings/controls.h"
#include "console/settings/list_commands.h"
#include "console/state/profile.h"
#include "console/tasks/log_commands.h"
#include "console/tasks/mail_dialogs.h"
#include "console/tasks/scan_result_model.h"
#include "console/tasks/scan_result_view.h"

namespace vg::console {
namespace {

// Shows one infection record at a time and carries out the user's actions on its file through the
// commands of the infection detail model. load() fetches the record for m_row, derives m_state
// from it and fills the controls; each file action then sends a command, appends its outcome to
// the description, updates m_state and calls showButtons(), which alone sets what is enabled.
// Actions work on m_state.path, which follows the file when it is renamed, moved or restored.
// Stepping to another row calls load() again and replaces m_state, but m_succeeded stays set, so
// the hook that opens the dialog can report whether any action worked.
constexpr std::size_t kPathChars = 260;
constexpr int kHelpDetail = 71;
constexpr DWORD kNetworkDrive = 4;

QString qt(const std::u16string& text) {
  return QString::fromStdU16String(text);
}

template <std::size_t N>
QString narrow(const char (&field)[N]) {
  // strnlen stops at the end of the array, so a field filled to its last byte without a terminator
  // is not read past.
  return QString::fromUtf8(field, static_cast<qsizetype>(strnlen(field, N)));
}

// Copies the raw bytes of recordKey into the protocol's key type, so LogRecordKey must not be
// larger than recordKey.
protocol::LogRecordKey keyOf(const LogInfectionRecord& record) {
  protocol::LogRecordKey key{};
  std::memcpy(&key, &record.recordKey, sizeof key);
  return key;
}

}  // namespace

// Wraps the scan result view in callbacks so that the dialog does not depend on its model or list.
// The callbacks hold a reference to `view`, which must therefore outlive the returned rows.
DetailRows detailRowsOf(CVGServerStatus& view) {
  DetailRows rows;
  rows.count = [&view] { return view.model().rowCount(); };
  // Returns a pointer into the model's row rather than a copy, or null when there is no such row,
  // so callers have to check it.
  rows.at = [&view](int row) -> const LogInfectionRecord* {
    const ScanResultRow* found = view.model().rowAt(row);
    return found == nullptr ? nullptr : &found->record;
  };
  rows.markRead = [&view](int row) { view.model().setImage(row, 1); };
  rows.selectAdjacent = [&view](bool next) { SelectAdjacentItem(view.list(), next); };
  return rows;
}

CVGDetailInfectionDlg::CVGDetailInfectionDlg(QWidget* parent, DetailRows rows,
                                             const structServerNameEx& server, int row)
    : QDialog(parent), m_rows(std::move(rows)), m_server(server), m_row(row) {
  setObjectName(QStringLiteral("150"));
  setWindowTitle(tr("Detailed Log Information"));
  buildControls();
  // The width of 37 digits holds the file name.
  m_fileNameWidth =
      fontMetrics().horizontalAdvance(QStringLiteral("1234567890123456789012345678901234567"));
  // Falls back to the width of the file name field, which exists only because buildControls() has
  // already run.
  if (m_fileNameWidth <= 0) m_fileNameWidth = m_texts[4]->width();
  // Done before load(), which formats the record's date and time.
  RefreshDateTimeFormat();
  load();
}

// Creates the controls, with their numeric ids as object names, and connects them. The mail, close
// and help buttons are local because their enabled state is not changed afterwards.
void CVGDetailInfectionDlg::buildControls() {
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  // The order fixes the indexes of m_texts: load() writes the date to 0, the file name to 4 and
  // the virus type to 8, so a field inserted here shifts those numbers.
  const std::pair<int, QString> fields[9] = {{kDate, tr("Date:")},
                                             {kTime, tr("Time:")},
                                             {kUser, tr("User:")},
                                             {kServer, tr("Server:")},
                                             {kFileName, tr("File name:")},
                                             {kVirus, tr("Virus name:")},
                                             {kActionTaken, tr("Action taken:")},
                                             {kCleanable, tr("Cleanable?")},
                                             {kVirusType, tr("Virus type:")}};
  for (int i = 0; i < 9; ++i) {
    grid->addWidget(new QLabel(fields[i].second, this), i, 0);
    m_texts[i] = new QLineEdit(this);
    m_texts[i]->setObjectName(QString::number(fields[i].first));
    m_texts[i]->setReadOnly(true);
    grid->addWidget(m_texts[i], i, 1);
  }
  layout->addLayout(grid);
  m_description = new QPlainTextEdit(this);
  m_description->setObjectName(QString::number(kDescription));
  m_description->setReadOnly(true);
  layout->addWidget(m_description);

  // showButtons() addresses these hints by position, so their order must match its indexes.
  const std::pair<int, QString> hints[5] = {{kUpdatePattern, tr("Update pattern file")},
                                            {kSubmitHint, tr("Submit file for analysis")},
                                            {kScanHint, tr("Scan for viruses")},
                                            {kMailHint, tr("Send e-mail message")},
                                            {kActionHint, tr("Take action")}};
  auto* hintRow = new QHBoxLayout;
  for (int i = 0; i < 5; ++i) {
    m_hints[i] = makeLabel(this, hints[i].first, hints[i].second);
    hintRow->addWidget(m_hints[i]);
  }
  layout->addLayout(hintRow);

  auto* actions = new QHBoxLayout;
  m_clean = makeButton(this, kClean, tr("C&lean"));
  m_restore = makeButton(this, kRestore, tr("&Restore"));
  m_rename = makeButton(this, kRename, tr("Ren&ame"));
  m_delete = makeButton(this, kDelete, tr("&Delete"));
  m_move = makeButton(this, kMove, tr("&Move"));
  m_deleteBackup = makeButton(this, kDeleteBackup, tr("Delete &Backup"));
  m_submit = makeButton(this, kSubmit, tr("&Submit File..."));
  auto* mail = makeButton(this, kMail, tr("Send &E-mail..."));
  for (QPushButton* button :
       {m_clean, m_restore, m_rename, m_delete, m_move, m_deleteBackup, m_submit, mail})
    actions->addWidget(button);
  layout->addLayout(actions);
  connect(m_clean, &QPushButton::clicked, this, &CVGDetailInfectionDlg::onClean);
  connect(m_restore, &QPushButton::clicked, this, &CVGDetailInfectionDlg::onRestore);
  connect(m_rename, &QPushButton::clicked, this, &CVGDetailInfectionDlg::onRename);
  connect(m_delete, &QPushButton::clicked, this, &CVGDetailInfectionDlg::onDelete);
  connect(m_move, &QPushButton::clicked, this, &CVGDetailInfectionDlg::onMove);
  connect(m_deleteBackup, &QPushButton::clicked, this, &CVGDetailInfectionDlg::onDeleteBackup);
  connect(m_submit, &QPushButton::clicked, this, &CVGDetailInfectionDlg::onSubmit);
  connect(mail, &QPushButton::clicked, this, &CVGDetailInfectionDlg::onMail);

  auto* closing = new QHBoxLayout;
  m_previous = makeButton(this, kPrevious, tr("&Previous"));
  m_next = makeButton(this, kNext, tr("&Next"));
  auto* close = makeButton(this, IDOK, tr("&Close"));
  auto* help = makeButton(this, 3, tr("&Help"));
  for (QPushButton* button : {m_previous, m_next, close, help}) closing->addWidget(button);
  layout->addLayout(closing);
  connect(m_previous, &QPushButton::clicked, this, [this] { step(false); });
  connect(m_next, &QPushButton::clicked, this, [this] { step(true); });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpDetail); });
}

QString CVGDetailInfectionDlg::description() const {
  return m_description->toPlainText();
}

// Earlier outcomes are kept, so the description grows into a record of what was done to this file
// until load() replaces it.
void CVGDetailInfectionDlg::append(const QString& text) {
  m_description->setPlainText(m_description->toPlainText() + text);
}

// Fills the dialog from row m_row, asking the server for the detail and for the existence of the
// file. Used for the first display and again after each step.
void CVGDetailInfectionDlg::load() {
  const int count = m_rows.count ? m_rows.count() : 0;
  // The list may have changed since the row was chosen; an index outside it falls back to the
  // first row.
  if (m_row < 0 || m_row >= count) m_row = 0;
  for (QLineEdit* text : m_texts) text->clear();
  m_detail = {};
  const LogInfectionRecord* record = m_rows.at ? m_rows.at(m_row) : nullptr;
  if (record != nullptr &&
      getInfectionDetail(m_server.server, keyOf(*record), GetLogLanguageID(), m_detail) == 0) {
    // The row is marked only after its detail has arrived, so one that could not be fetched keeps
    // its image.
    if (m_rows.markRead) m_rows.markRead(m_row);
    std::string date;
    std::string time;
    // The upper 32 bits of the record key serve as the time, shown with the server's own bias.
    FormatServerDateAndTime(static_cast<LONG>(record->recordKey >> 32), &date, &time,
                            m_server.bias);
    m_texts[0]->setText(QString::fromStdString(date));
    m_texts[1]->setText(QString::fromStdString(time));
    m_texts[2]->setText(narrow(m_detail.infection.userName));
    m_texts[3]->setText(narrow(m_server.server.szServerName));
    m_texts[4]->setText(
        ShortenPathForWidth(fontMetrics(), narrow(m_detail.infection.filePath), m_fileNameWidth));
    // The field may show a shortened path; the tooltip carries the full one.
    m_texts[4]->setToolTip(narrow(m_detail.infection.filePath));
    m_texts[5]->setText(narrow(m_detail.infection.virusName));
    m_texts[6]->setText(narrow(m_detail.infection.actionResultText));
    m_texts[7]->setText(cleanableText(m_detail.cleanFlags));
    m_texts[8]->setText(virusTypeText(m_detail.virusType));
  } else {
    // Drops anything a failed call may have written. The empty paths then make remoteFileExists()
    // answer false without a command, which leaves all file actions greyed.
    m_detail = {};
  }
  QString text = resString(kStrDetailIntroduction);
  const auto server = m_server.server;
  // Run after a failed fetch too, so that m_state never keeps the flags of the row shown before.
  m_state = detailActionState(
      m_detail, server.ServerType == nodelink::kServerTypeWindows,
      [&server](const std::u16string& path) { return remoteFileExists(server, path); }, text);
  m_description->setPlainText(text);
  showButtons();
}

// Has to be called after each change to m_state, because the buttons do not follow it by
// themselves.
void CVGDetailInfectionDlg::showButtons() {
  const DetailButtons buttons = detailButtons(m_state);
  m_clean->setEnabled(buttons.clean);
  m_restore->setEnabled(buttons.restore);
  m_rename->setEnabled(buttons.rename);
  m_delete->setEnabled(buttons.del);
  m_move->setEnabled(buttons.move);
  m_deleteBackup->setEnabled(buttons.deleteBackup);
  m_submit->setEnabled(buttons.submit);
  m_hints[0]->setEnabled(m_state.exists && !m_state.cleanable);
  m_hints[1]->setEnabled(m_state.exists && !m_state.cleanable);
  // The scan hint also needs `clean` to be still allowed, so it goes out once the file has been
  // cleaned.
  m_hints[2]->setEnabled(m_state.exists && m_state.cleanable && m_state.clean);
  m_hints[3]->setEnabled(true);
  m_hints[4]->setEnabled(m_state.exists);
  // With a single row, stepping would only load the same record again.
  const bool several = m_rows.count && m_rows.count() > 1;
  m_previous->setEnabled(several);
  m_next->setEnabled(several);
}

// Adds the record key and the action code to a block whose paths the caller has set, and sends it.
// On return the block holds the server's reply, which is where rename and move find the new path.
// m_succeeded is only ever set here, not cleared, so a later failure does not hide an earlier
// success.
bool CVGDetailInfectionDlg::act(DWORD code, protocol::FileActionBlock& block) {
  const LogInfectionRecord* record = m_rows.at ? m_rows.at(m_row) : nullptr;
  if (record != nullptr) block.key = keyOf(*record);
  block.dwActionCode = code;
  const bool ok = takeFileAction(m_server.server, block) == 0;
  if (ok) m_succeeded = true;
  return ok;
}

void CVGDetailInfectionDlg::onClean() {
  protocol::FileActionBlock block{};
  setWideField(block.szPath, kPathChars, m_state.path);
  if (act(protocol::kFileActionClean, block)) {
    QString text = tr("\r\n\r\nThis infected file (%1) has been cleaned.").arg(qt(m_state.path));
    // Tested before the flags are cleared below; afterwards both would be false and the restore
    // text would always appear.
    if (!m_state.rename || !m_state.move)
      text +=
          tr("\r\n\r\nYou can restore this cleaned file to its original location. Just "
             "click the \"Restore\" button and the file will be moved back to its original "
             "location.");
    append(text);
    m_state.clean = m_state.move = m_state.del = m_state.rename = false;
    m_state.cleaned = true;
    m_state.deleteBackup = true;
  } else {
    // Unlike the other actions, a failed cleaning leaves its flag alone, so the button stays on
    // for another try.
    append(tr("\r\n\r\nCleaning failed."));
  }
  showButtons();
}

void CVGDetailInfectionDlg::onRename() {
  protocol::FileActionBlock block{};
  setWideField(block.szPath, kPathChars, m_state.path);
  if (act(protocol::kFileActionRename, block)) {
    const std::u16string renamed = wideField(block.szSecondPath, kPathChars);
    // The message needs the old path, so it is built before m_state.path changes.
    append(tr("\r\n\r\nThis file (%1) has been renamed to %2.").arg(qt(m_state.path), qt(renamed)));
    // From here on, the other actions and the restore address the file under its new name.
    m_state.path = renamed;
    m_state.restore = true;
  } else {
    append(tr("\r\n\r\nRenaming the file failed."));
  }
  // Cleared on failure as well, so renaming is offered once per loaded record.
  m_state.rename = false;
  showButtons();
}

void CVGDetailInfectionDlg::onMove() {
  protocol::FileActionBlock block{};
  setWideField(block.szPath, kPathChars, m_state.path);
  if (act(protocol::kFileActionMove, block)) {
    const std::u16string moved = wideField(block.szSecondPath, kPathChars);
    append(tr("\r\n\r\nThis file (%1) has been moved to %2.").arg(qt(m_state.path), qt(moved)));
    // The new location comes from the server's reply. Restoring later moves the file from here to
    // the record's first path.
    m_state.path = moved;
    m_state.restore = true;
  } else {
    append(tr("\r\n\r\nMoving the file failed."));
  }
  m_state.move = false;
  showButtons();
}

void CVGDetailInfectionDlg::onDelete() {
  protocol::FileActionBlock block{};
  setWideField(block.szPath, kPathChars, m_state.path);
  if (act(protocol::kFileActionDelete, block)) {
    append(tr("\r\n\r\nThis file (%1) has been deleted.").arg(qt(m_state.path)));
    // With the file gone, nothing that needs it at its path may stay on offer.
    m_state.restore = m_state.move = m_state.rename = m_state.clean = false;
  } else {
    append(tr("\r\n\r\nDeleting the file failed."));
  }
  m_state.del = false;
  showButtons();
}

void CVGDetailInfectionDlg::onDeleteBackup() {
  protocol::FileActionBlock block{};
  // Both paths come from the loaded record and not from m_state.path, which may have changed
  // through earlier actions.
  const std::u16string first = wideField(m_detail.filePathWide, kPathChars);
  setWideField(block.szPath, kPathChars, first);
  setWideField(block.szSecondPath, kPathChars, wideField(m_detail.remarkWide, kPathChars));
  if (act(protocol::kFileActionDeleteBackup, block))
    append(tr("\r\n\r\nThe backup copy of (%1) has been deleted.").arg(qt(first)));
  else
    append(tr("\r\n\r\nUnable to delete the backup copy of the file."));
  // Cleared whatever the outcome; only loading a record or a successful cleaning can turn it on
  // again.
  m_state.deleteBackup = false;
  showButtons();
}

bool CVGDetailInfectionDlg::onNetworkDrive(const std::u16string& path) {
  if (!m_drivesFetched) {
    // Set before the request, so the drives are asked for once per dialog and a failed request is
    // not repeated.
    m_drivesFetched = true;
    (void)listRemoteDrives(m_server.server, m_drives);
  }
  // The drive a path lies on is the mount point with the longest root above it.
  const RemoteDrive* on = nullptr;
  // With the roots "/", "/mnt" and "/mnt/nas", the path "/mnt/nas/a.txt" lies under all three, and
  // "/mnt/nas" wins as the longest. Without any matching root the answer is false.
  for (const RemoteDrive& drive : m_drives) {
    const bool holds = drive.root == u"/" || remotePathsEqual(drive.root, path) ||
                       remotePathAbove(drive.root, path);
    if (holds && (on == nullptr || drive.root.size() > on->root.size())) on = &drive;
  }
  return on != nullptr && on->type == kNetworkDrive;
}

// Moves the file from where it is now back to the record's first path. The notice is skipped for a
// cleaned file; otherwise any answer but 1 ends the command with nothing changed.
void CVGDetailInfectionDlg::onRestore() {
  if (!m_state.cleaned &&
      ShowNoticeOnce(kAdminServerSection, "ShowRestoreInfo", kStrRestoreNotice, true) != 1)
    return;
  const std::u16string first = wideField(m_detail.filePathWide, kPathChars);
  const std::u16string from = m_state.path;
  // An empty path, or a file already at its first path, sends no command and is reported as a
  // failed restore.
  if (!from.empty() && !first.empty() && from != first &&
      moveRemoteFile(m_server.server, from, first) == 0) {
    append(tr("\r\n\r\nThis file (%1) has been restored to %2.").arg(qt(from), qt(first)));
    m_state.path = first;
    m_succeeded = true;
  } else {
    QString text = tr("\r\n\r\nRestoring the file failed.");
    // The drive list is fetched only after a failure, to explain it; a successful restore does not
    // cost that request.
    if (!first.empty() && onNetworkDrive(first))
      text +=
          tr("Failed to restore the file because Vigilor does not have the privileges to "
             "restore it back to a network folder. Please manually restore it.");
    append(text);
  }
  m_state.restore = false;
  showButtons();
}

void CVGDetailInfectionDlg::onSubmit() {
  SubmitSuspiciousFile(m_server.server, m_state.path, this);
}

void CVGDetailInfectionDlg::onMail() {
  // Any answer but 1 to the notice cancels the mail before its dialog opens.
  if (ShowNoticeOnce(kAdminServerSection, "DisplayEmailInfo", kStrMailNotice, true) != 1) return;
  CSendEMail dialog(m_state.cleaned && m_state.exists, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // Uses the file's present path, so a mail sent after a rename or move names the new location.
  const protocol::SendMailRecord record = detailMailRecord(dialog, m_state.path);
  if (const DWORD result = sendMailRecord(m_server.server, record); result != 0)
    ShowCommandError(result, 0, &m_server.server);
}

// Moves the list's selection and the dialog's own row separately; the row is not read back from
// the list.
void CVGDetailInfectionDlg::step(bool next) {
  const int count = m_rows.count ? m_rows.count() : 0;
  if (count <= 1) return;
  if (m_rows.selectAdjacent) m_rows.selectAdjacent(next);
  // Wraps at both ends. With 5 rows, Next from row 4 gives 5 % 5 = 0, and Previous from row 0
  // gives 4 % 5 = 4. Adding count - 1 instead of subtracting 1 keeps the left side from going
  // negative.
  m_row = next ? (m_row + 1) % count : (m_row + count - 1) % count;
  load();
}

// Registers the function that opens this dialog for a row of the scan result view. The dialog is
// modal, so the references to the view are used only while the call runs.
void installInfectionDetailHook() {
  setTakeActionHook([](CVGServerStatus& view, const structServerNameEx& server, int row) {
    CVGDetailInfectionDlg dialog(&view, detailRowsOf(view), server, row);
    (void)dialog.exec();
    // True if an action succeeded on any row visited while the dialog was open, not just the last
    // one.
    return dialog.actionSucceeded();
  });
}

}  // namespace vg::console
