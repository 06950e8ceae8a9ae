// The Set Action dialog and its recommended-actions list.
#include "console/settings/set_action_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "console/files/browse_dialog.h"
#include "console/messages/command_errors.h"
#include "console/messages/user_prompts.h"
#include "console/settings/controls.h"
#include "console/settings/scan_commands.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

// The field has a fixed size and may be full with no terminator, so the search stops at its end as
// well as at the first null. An empty field gives an empty string.
QString pathText(const WCHAR* field) {
  const auto* end = std::find(field, field + engine::kRecordPathChars, u'\0');
  return QString::fromUtf16(field, static_cast<qsizetype>(end - field));
}

// Clears the whole field first, so nothing of a longer old path stays behind the new one. At most
// kRecordPathChars - 1 characters are copied, which keeps a terminating null; a longer path is cut
// without a message.
void setPath(WCHAR* field, const std::u16string& path) {
  std::fill(field, field + engine::kRecordPathChars, u'\0');
  std::copy_n(path.begin(), std::min(path.size(), engine::kRecordPathChars - 1), field);
}

// The two don't-scan switches where the scan server's folder walk reads them: the backup folder's
// word at the start of the rename field, the quarantine folder's after it; the rest is kept.
void storeSkipWords(engine::structGlobalInfo& global, DWORD quarantine, DWORD backup) {
  // This order is the reverse of the flags arrays used with the commands, where the quarantine
  // switch comes first. Quarantine 1 and backup 0 arrive there as {1, 0} and are stored here as
  // {0, 1}. Callers pass 0 or 1, so narrowing to a WORD loses nothing.
  const WORD words[2] = {static_cast<WORD>(backup), static_cast<WORD>(quarantine)};
  std::memcpy(global.sRenameActionExtentionName, words, sizeof(words));
}

// An item's position is the index that actionIndexOfCode, actionCodeOfIndex and kIndexClean work
// with, so the order of the items must not change. Clean comes last, at position 4, so leaving it
// out for the clean-fail combos does not shift the other four.
QComboBox* actionCombo(QWidget* parent, int id, bool withClean) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QString::number(id));
  combo->addItems({QObject::tr(" Bypass"), QObject::tr(" Delete"), QObject::tr(" Rename"),
                   QObject::tr(" Quarantine")});
  if (withClean) combo->addItem(QObject::tr(" Clean"));
  return combo;
}

// Read-only because the text just mirrors a value: the folders change through the browse buttons,
// and the rename extension is not editable here.
QLineEdit* folderText(QWidget* parent, int id) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::number(id));
  edit->setReadOnly(true);
  return edit;
}

}  // namespace

// The two records are kept as references, so the caller must keep them alive as long as the
// dialog. The server list is the dialog's own copy. build() has to come before load(), which fills
// the widgets and already sends commands to the servers, so constructing the dialog can wait on
// the network.
CVGSetActionDlg::CVGSetActionDlg(QWidget* parent, int mode,
                                 std::vector<nodelink::structServerName> servers,
                                 engine::structActionInfo& actions, engine::structGlobalInfo& global)
    : QDialog(parent), m_mode(mode), m_servers(std::move(servers)), m_actions(actions),
      m_global(global) {
  setObjectName(QStringLiteral("11125"));
  build();
  load();
}

void CVGSetActionDlg::build() {
  setWindowTitle(tr("Set Action"));
  auto* layout = new QGridLayout(this);
  // The last widget placed on a grid line advances the row, so a new line can be inserted without
  // renumbering those below it.
  int row = 0;
  m_bootLabel = makeLabel(this, 1344, tr("Action:"));
  m_boot = new QComboBox(this);
  m_boot->setObjectName(QStringLiteral("1006"));
  m_boot->addItems({tr("Auto Clean"), tr("Bypass")});
  layout->addWidget(new QLabel(tr("Boot viruses"), this), row, 0);
  layout->addWidget(m_bootLabel, row, 1);
  layout->addWidget(m_boot, row++, 2);
  // This radio button and the customise one share the dialog as parent, so Qt makes them
  // exclusive. The rest of the code can therefore read "not customised" as "use AutoVerdict".
  m_autoVerdict = makeRadio(this, 1319, tr("&Use AutoVerdict -"));
  m_recommended = makeButton(this, 1336, tr("Match scan actions with the virus type (Recommended)"));
  m_recommended->setFlat(true);
  layout->addWidget(m_autoVerdict, row, 0);
  layout->addWidget(m_recommended, row++, 1, 1, 3);
  m_customise = makeRadio(this, 1320, tr("Custo&mize scan actions"));
  layout->addWidget(m_customise, row++, 0, 1, 4);
  auto* type = makeLabel(this, 1341, tr("Type"));
  // applyEnabling finds this label and the next one by their object names, 1166 and 1167, instead
  // of through members, so the ids must match in both places.
  auto* actionLabel = makeLabel(this, 1166, tr("Action"));
  auto* failLabel = makeLabel(this, 1167, tr("Action if cleaning fails"));
  layout->addWidget(type, row, 0);
  layout->addWidget(actionLabel, row, 1);
  layout->addWidget(failLabel, row++, 2);
  auto* fileLabel = makeLabel(this, 1324, tr("Virus/Spyware:"));
  m_file = actionCombo(this, 1141, true);
  m_fileFail = actionCombo(this, 1142, false);
  layout->addWidget(fileLabel, row, 0);
  layout->addWidget(m_file, row, 1);
  layout->addWidget(m_fileFail, row++, 2);
  auto* macroLabel = makeLabel(this, 1323, tr("Macro Viruses:"));
  m_macro = actionCombo(this, 1144, true);
  m_macroFail = actionCombo(this, 1148, false);
  layout->addWidget(macroLabel, row, 0);
  layout->addWidget(m_macro, row, 1);
  layout->addWidget(m_macroFail, row++, 2);
  m_customLabels = {type, fileLabel, macroLabel};
  m_backup = makeCheck(this, 1161, tr("Bac&kup infected file before cleaning"));
  layout->addWidget(m_backup, row++, 0, 1, 4);

  auto* quarantine = new QGroupBox(tr("Quarantine Directory"), this);
  auto* quarantineLayout = new QGridLayout(quarantine);
  m_quarantineFolder = folderText(quarantine, 1104);
  m_quarantineBrowse = makeButton(quarantine, 1103, tr(". . ."));
  m_skipQuarantine = makeCheck(quarantine, 1288, tr("E&xclude this directory for manual scan/task scan"));
  quarantineLayout->addWidget(m_quarantineFolder, 0, 0);
  quarantineLayout->addWidget(m_quarantineBrowse, 0, 1);
  quarantineLayout->addWidget(m_skipQuarantine, 1, 0, 1, 2);
  layout->addWidget(quarantine, row++, 0, 1, 4);
  auto* backup = new QGroupBox(tr("Backup Directory"), this);
  backup->setObjectName(QStringLiteral("1061"));
  auto* backupLayout = new QGridLayout(backup);
  m_backupFolder = folderText(backup, 1015);
  m_backupBrowse = makeButton(backup, 1052, tr(". . ."));
  m_skipBackup = makeCheck(backup, 1289, tr("Exc&lude this directory for manual scan/task scan"));
  backupLayout->addWidget(m_backupFolder, 0, 0);
  backupLayout->addWidget(m_backupBrowse, 0, 1);
  backupLayout->addWidget(m_skipBackup, 1, 0, 1, 2);
  layout->addWidget(backup, row++, 0, 1, 4);
  auto* rename = new QGroupBox(tr("Extension used to rename files"), this);
  auto* renameLayout = new QHBoxLayout(rename);
  renameLayout->addWidget(new QLabel(tr("*."), rename));
  m_extension = folderText(rename, 1105);
  renameLayout->addWidget(m_extension);
  layout->addWidget(rename, row++, 0, 1, 4);
  auto* kinds = new QGroupBox(tr("Scan type to be applied"), this);
  auto* kindsLayout = new QHBoxLayout(kinds);
  m_realTime = makeCheck(kinds, 1265, tr("&Real-time Scan"));
  m_scanNow = makeCheck(kinds, 1098, tr("&Scan now"));
  kindsLayout->addWidget(m_realTime);
  kindsLayout->addWidget(m_scanNow);
  layout->addWidget(kinds, row++, 0, 1, 4);
  auto* buttons = new QHBoxLayout;
  m_apply = makeButton(this, IDOK, tr("&Apply"));
  auto* cancel = makeButton(this, IDCANCEL, tr("&Cancel"));
  buttons->addStretch();
  buttons->addWidget(m_apply);
  buttons->addWidget(cancel);
  layout->addLayout(buttons, row, 0, 1, 4);

  connect(m_apply, &QPushButton::clicked, this, &CVGSetActionDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CVGSetActionDlg::reject);
  // Connected after the combos are filled: the first item added changes the current index, and
  // applyEnabling would then run while later widgets are still null pointers.
  for (QComboBox* combo : {m_file, m_fileFail, m_macro, m_macroFail})
    connect(combo, &QComboBox::currentIndexChanged, this, &CVGSetActionDlg::applyEnabling);
  // Switching between the two radio buttons toggles both, so applyEnabling runs twice. That is
  // harmless, since it works out the whole state afresh from the widgets.
  for (QAbstractButton* button : {static_cast<QAbstractButton*>(m_backup), static_cast<QAbstractButton*>(m_autoVerdict),
                                  static_cast<QAbstractButton*>(m_customise),
                                  static_cast<QAbstractButton*>(m_realTime),
                                  static_cast<QAbstractButton*>(m_scanNow)})
    connect(button, &QAbstractButton::toggled, this, &CVGSetActionDlg::applyEnabling);
  connect(m_quarantineBrowse, &QPushButton::clicked, this, [this] { browse(true); });
  connect(m_backupBrowse, &QPushButton::clicked, this, [this] { browse(false); });
  connect(m_recommended, &QPushButton::clicked, this, &CVGSetActionDlg::showRecommended);
}

// Fills the form from the caller's records first, then from the servers. The signals are already
// connected, so the setters below run applyEnabling along the way, and the final enabling state
// has to be settled at the end.
void CVGSetActionDlg::load() {
  (m_mode == kScanActionModeRealTime ? m_realTime : m_scanNow)->setChecked(true);
  // Bypass is shown just for the pass code; other codes show as Auto Clean.
  m_boot->setCurrentIndex(m_actions.dwActionForBoot == engine::kScanActionPass ? 1 : 0);
  m_file->setCurrentIndex(actionIndexOfCode(m_actions.dwActionForFile));
  m_macro->setCurrentIndex(actionIndexOfCode(m_actions.dwActionForMacro));
  // The clean-fail combos have no Clean: a clean-fail code of clean shows nothing chosen.
  const int fileFail = actionIndexOfCode(m_actions.dwActionOnCleanFailForFile);
  const int macroFail = actionIndexOfCode(m_actions.dwActionOnCleanFailForMacro);
  m_fileFail->setCurrentIndex(fileFail == kIndexClean ? -1 : fileFail);
  m_macroFail->setCurrentIndex(macroFail == kIndexClean ? -1 : macroFail);
  m_backup->setChecked(m_actions.bBackupBeforeClean != 0);
  // The dialog opens on customised actions whatever the servers have stored, as their
  // use-AutoVerdict word is not read here.
  m_customise->setChecked(true);
  // A fixed text: the record's rename field is not shown, because its start holds the two skip
  // words.
  m_extension->setText(tr("VIR"));
  m_quarantineFolder->setText(pathText(m_global.wszMoveActionFullPath));
  m_backupFolder->setText(pathText(m_global.wszCleanBackupFullPath));
  if (!m_servers.empty()) {
    DWORD flags[2] = {0, 0};
    // The first server stands for the whole selection, and Apply later writes the boxes to all of
    // them. If the call fails, both boxes stay unticked and the words in the record are left as
    // they were.
    if (getDontScanFolderFlags(m_servers.front(), flags) == 0) {
      m_skipQuarantine->setChecked(flags[0] != 0);
      m_skipBackup->setChecked(flags[1] != 0);
      // Compared with zero before storing, because the words are 16 bits wide: a flag of 0x10000
      // would otherwise be cut to 0.
      storeSkipWords(m_global, flags[0] != 0, flags[1] != 0);
    }
  }
  const bool anyWindows =
      std::any_of(m_servers.begin(), m_servers.end(), [](const nodelink::structServerName& server) {
        return server.ServerType == nodelink::kServerTypeWindows;
      });
  bool listLoaded = false;
  if (anyWindows) {
    for (const auto& server : m_servers) {
      std::vector<std::byte> bytes;
      DWORD count = 0;
      // A server that fails or has no entries is passed over. The first one that reports entries
      // ends the search, even if parsing them gives an empty list, and its list then serves for
      // the whole selection.
      if (getAutoVerdictList(server, bytes, count) != 0 || count == 0) continue;
      m_list = parseAutoVerdictList(bytes, count);
      listLoaded = !m_list.empty();
      break;
    }
  } else {
    // Without a Windows server in the selection the boot virus action is greyed and no AutoVerdict
    // list is requested, so the AutoVerdict choice is greyed below as well.
    m_boot->setEnabled(false);
    m_bootLabel->setEnabled(false);
  }
  if (!listLoaded) {
    // applyEnabling does not touch this radio button, so it stays grey for the life of the dialog
    // and the customised choice stays selected.
    m_autoVerdict->setEnabled(false);
    m_recommended->setEnabled(false);
  }
  applyEnabling();
  // Must come last: applyEnabling turns Apply on as soon as a scan type is ticked, and the
  // caller's mode has ticked one above. Apply then stays grey until a connected control changes or
  // a folder is chosen.
  m_apply->setEnabled(false);
}

bool CVGSetActionDlg::useAutoVerdict() const {
  return m_autoVerdict->isChecked();
}

// Looks at the box of the mode the dialog was opened for, so the caller can tell whether its own
// kind of scan was among those applied.
bool CVGSetActionDlg::modeBoxTicked() const {
  return (m_mode == kScanActionModeRealTime ? m_realTime : m_scanNow)->isChecked();
}

// Derives the enabled state of the dependent controls from the current choices. It changes no
// selection or tick, so it does not trigger itself through the signals connected in build().
void CVGSetActionDlg::applyEnabling() {
  const bool custom = m_customise->isChecked();
  m_recommended->setEnabled(!custom && !m_list.empty());
  for (QWidget* label : m_customLabels) label->setEnabled(custom);
  const ActionNeeds needs =
      actionNeeds(!custom, m_list, m_file->currentIndex(), m_macro->currentIndex(),
                  m_fileFail->currentIndex(), m_macroFail->currentIndex(), m_backup->isChecked());
  // The folder paths can be edited for a single server, matching accept(), which sends the folder
  // record just in that case. The exclude boxes go to all servers and so do not depend on the
  // number selected.
  const bool one = m_servers.size() == 1;
  m_quarantineFolder->setEnabled(one && needs.quarantine);
  m_quarantineBrowse->setEnabled(one && needs.quarantine);
  m_skipQuarantine->setEnabled(needs.quarantine);
  m_extension->setEnabled(needs.rename);
  m_backupFolder->setEnabled(one && needs.backup);
  m_backupBrowse->setEnabled(one && needs.backup);
  m_skipBackup->setEnabled(needs.backup);
  m_backup->setEnabled(needs.clean);
  for (QWidget* widget : {static_cast<QWidget*>(m_file), static_cast<QWidget*>(m_macro),
                          findChild<QWidget*>(QStringLiteral("1166")),
                          findChild<QWidget*>(QStringLiteral("1167"))})
    widget->setEnabled(custom);
  // A second action matters only when the first is Clean. With Quarantine chosen for files, for
  // example, the index is 3, not kIndexClean, and the clean-fail combo is grey.
  m_fileFail->setEnabled(custom && m_file->currentIndex() == kIndexClean);
  m_macroFail->setEnabled(custom && m_macro->currentIndex() == kIndexClean);
  // With neither scan type ticked there would be no kind of scan to write the actions to.
  m_apply->setEnabled(m_realTime->isChecked() || m_scanNow->isChecked());
}

// The chosen path goes into the caller's record at once, not at Apply, so cancelling this dialog
// afterwards does not take it back. Cancelling the folder browser changes nothing.
void CVGSetActionDlg::browse(bool quarantine) {
  CBrowseDirDlg dialog(this, quarantine ? kBrowseQuarantine : kBrowseBackup);
  dialog.SetServers(m_servers);
  if (dialog.exec() != QDialog::Accepted) return;
  if (quarantine) {
    setPath(m_global.wszMoveActionFullPath, dialog.chosenPath());
    // Read back from the record, so the box shows the path as stored, including a possible cut.
    m_quarantineFolder->setText(pathText(m_global.wszMoveActionFullPath));
  } else {
    setPath(m_global.wszCleanBackupFullPath, dialog.chosenPath());
    m_backupFolder->setText(pathText(m_global.wszCleanBackupFullPath));
  }
  // The folder boxes are not connected to applyEnabling, so it is called here to turn Apply on
  // after a new choice.
  applyEnabling();
}

// Reached while AutoVerdict is selected and m_list has entries, since applyEnabling greys the
// button otherwise. The window is modal and lives on the stack, and its child widgets go with it
// on return.
void CVGSetActionDlg::showRecommended() {
  QDialog dialog(this);
  dialog.setObjectName(QStringLiteral("199"));
  dialog.setWindowTitle(tr("Norvale Soft Recommended Scan Actions"));
  auto* layout = new QVBoxLayout(&dialog);
  auto* list = new QTreeWidget(&dialog);
  list->setObjectName(QStringLiteral("1342"));
  list->setRootIsDecorated(false);
  list->setHeaderLabels({tr("Virus Type"), tr("File Virus Action")});
  for (const AutoVerdictEntry& entry : m_list) {
    // Each row joins the first action and the one for a failed cleaning with a slash. Both are
    // passed to a single arg() call, so a percent sign in the first name cannot be taken for a
    // placeholder.
    const QString actions = QStringLiteral("%1/%2").arg(
        QString::fromLatin1(autoVerdictActionName(entry.first)),
        QString::fromLatin1(autoVerdictActionName(entry.onCleanFail)));
    new QTreeWidgetItem(list, {QString::fromLatin1(entry.virusType.c_str()), actions});
  }
  layout->addWidget(list);
  auto* close = makeButton(&dialog, IDOK, tr("Close"));
  connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
  layout->addWidget(close);
  dialog.resize(420, 300);
  list->header()->resizeSection(0, list->viewport()->width() / 3);
  dialog.exec();
}

// Reads each server's whole record, changes one word and writes it back, so the other settings are
// kept. accept() calls this after setScanActions has succeeded, so the record read back is the one
// with the new actions.
void CVGSetActionDlg::writeUseAutoVerdict(bool realTime) {
  const BOOL value = useAutoVerdict() ? 1 : 0;
  for (const auto& server : m_servers) {
    DWORD result = 0;
    if (realTime) {
      engine::STRUCT_RealTimeConfigInfoEx record{};
      result = getRealtimeRecord(server, record);
      if (result == 0) {
        record.structRealTimeEnhance.bUseRemedySet = value;
        result = setRealtimeRecord(server, record);
      }
    } else {
      engine::STRUCT_NewVirusScanDirectorEx record{};
      result = getScanNowRecord(server, record);
      if (result == 0) {
        record.structScanNowEnhance.bUseRemedySet = value;
        result = setScanNowRecord(server, record);
      }
    }
    // The result is that of the read or, if that worked, of the write. An error is shown for the
    // server concerned and the loop goes on; it does not count as a failure in accept().
    if (result != 0) ShowCommandError(result, 0, &server);
  }
}

// Copies the choices into the caller's action record, then sends them in steps: the actions for
// each ticked scan type, the exclude switches and, for one server, the folder record. A failed
// step does not stop the later ones. With no servers the dialog closes with OK and leaves the
// caller's records untouched by this method.
void CVGSetActionDlg::accept() {
  if (m_servers.empty()) {
    QDialog::accept();
    return;
  }
  // Holds the latest failure: if the real-time step and the exclude step both fail, the message
  // names the exclude step and its code.
  DWORD failure = 0;
  QString failureText;
  // The boot codes start at 2: Auto Clean gives 2 and Bypass gives 3. With nothing selected the
  // index is -1, which max() raises to 0, so the result is again 2.
  m_actions.dwActionForBoot = 2 + static_cast<DWORD>(std::max(0, m_boot->currentIndex()));
  m_actions.dwActionForFile = actionCodeOfIndex(m_file->currentIndex());
  m_actions.dwActionForMacro = actionCodeOfIndex(m_macro->currentIndex());
  m_actions.dwActionOnCleanFailForFile = actionCodeOfIndex(m_fileFail->currentIndex());
  m_actions.dwActionOnCleanFailForMacro = actionCodeOfIndex(m_macroFail->currentIndex());
  m_actions.bBackupBeforeClean = m_backup->isChecked() ? 1 : 0;
  if (m_realTime->isChecked()) {
    const DWORD result = setScanActions(protocol::CMD_SET_REALTIME_SCAN_ACTION, m_servers, m_actions);
    if (result != 0) {
      failure = result;
      failureText = tr("Error: Failed to set the configuration for Real-time Scan.");
    } else {
      // Written only after the actions were accepted, so a failed request does not switch this
      // kind of scan to or from AutoVerdict.
      writeUseAutoVerdict(true);
    }
  }
  if (m_scanNow->isChecked()) {
    const DWORD result = setScanActions(protocol::CMD_SET_SCAN_NOW_ACTION, m_servers, m_actions);
    if (result != 0) {
      failure = result;
      failureText = tr("Error: Failed to set the scan-now configuration.");
    } else {
      writeUseAutoVerdict(false);
    }
  }
  // Quarantine first, then backup, the order in which load() reads them.
  const DWORD flags[2] = {m_skipQuarantine->isChecked() ? 1u : 0u,
                          m_skipBackup->isChecked() ? 1u : 0u};
  if (const DWORD result = setDontScanFolderFlags(m_servers, flags); result != 0) {
    failure = result;
    failureText = tr("Error: Failed to set the scan-global configuration.");
  }
  // The rename field carries the two switches as words, never the rename text shown here.
  storeSkipWords(m_global, flags[0], flags[1]);
  // The record holds one pair of folder paths, so sending it to several servers would give them
  // all the same folders. For one server it also carries the skip words just stored, in agreement
  // with the flags sent above.
  if (m_servers.size() == 1) {
    const DWORD result = setScanGlobalInfo(m_servers.front(), m_global);
    if (result != 0) {
      failure = result;
      failureText = tr("Error: Failed to set the scan-global configuration.");
    }
  }
  if (failure != 0) {
    (void)UserPrompts::current().messageBox(
        failureText + QStringLiteral("\n") + commandErrorText(failure, nullptr), {},
        BoxIcon::Error, BoxButtons::Ok);
  }
  // Closes with OK even after a failure, so the caller cannot tell from the dialog result whether
  // every step worked.
  QDialog::accept();
}

}  // namespace vg::console
