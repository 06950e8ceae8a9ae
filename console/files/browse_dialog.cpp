// The drive and folder browser dialog.
#include "console/files/browse_dialog.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/bus/ui_wait.h"
#include "console/files/remote_files.h"
#include "console/files/scan_folders.h"
#include "console/messages/command_errors.h"
#include "console/messages/user_prompts.h"
#include "console/settings/controls.h"
#include "console/state/profile.h"
#include "console/text/console_trace.h"

namespace vg::console {
namespace {

constexpr int kTreeId = 1254;
constexpr int kEditId = 1187;
constexpr int kPromptId = 1196;
constexpr int kCaptionId = 1199;
constexpr int kPreviousId = 4;
constexpr int kNextId = 5;

QString text16(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The length is passed explicitly, so the terminating null is not copied and an embedded one does
// not cut the text.
std::u16string textOf(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<std::size_t>(text.size()));
}

// The search for the end is limited to the field's size, so a name that fills the field without a
// null is still read correctly.
QString serverName(const nodelink::structServerName& server) {
  return QString::fromLatin1(server.szServerName, static_cast<qsizetype>(qstrnlen(
                                                      server.szServerName, sizeof(server.szServerName))));
}

// Unticked and None both come out as unchecked; makeItem gives a None item no check box at all.
Qt::CheckState checkOf(Tick tick) {
  switch (tick) {
    case Tick::Ticked:
      return Qt::Checked;
    case Tick::Partly:
      return Qt::PartiallyChecked;
    default:
      return Qt::Unchecked;
  }
}

// makeItem stored the model item's address here. It stays valid only as long as m_model does,
// which is why showServer clears the tree before it replaces the model. A widget without the data
// gives null.
BrowseItem* itemOf(QTreeWidgetItem* widget) {
  return reinterpret_cast<BrowseItem*>(widget->data(0, Qt::UserRole).value<quintptr>());
}

}  // namespace

// Only creates the controls. Texts, visibility and content depend on settings made after
// construction and are filled in by exec().
CBrowseDirDlg::CBrowseDirDlg(QWidget* parent, int mode) : QDialog(parent), m_mode(mode) {
  setObjectName(QStringLiteral("214"));
  build();
}

CBrowseDirDlg::~CBrowseDirDlg() = default;

// Must come before exec(): initialise() sizes the per-server lists by this vector, and m_index has
// to stay inside it.
void CBrowseDirDlg::SetServers(const std::vector<nodelink::structServerName>& servers) {
  m_servers = servers;
  m_index = 0;
}

void CBrowseDirDlg::build() {
  setWindowTitle(tr("Add Drives and/or Directories"));
  auto* layout = new QVBoxLayout(this);
  m_prompt = makeLabel(this, kPromptId, tr("Server Name:"));
  layout->addWidget(m_prompt);
  m_edit = new QLineEdit(this);
  m_edit->setObjectName(QString::number(kEditId));
  m_edit->setMaxLength(260);
  layout->addWidget(m_edit);
  m_caption = makeLabel(this, kCaptionId, tr("&Selected Scan Folder:"));
  layout->addWidget(m_caption);
  m_tree = new QTreeWidget(this);
  m_tree->setObjectName(QString::number(kTreeId));
  m_tree->setHeaderHidden(true);
  m_tree->setUniformRowHeights(true);
  m_tree->setMinimumSize(360, 260);
  layout->addWidget(m_tree);
  // The captions' mnemonics lead to the controls below them.
  m_prompt->setBuddy(m_edit);
  m_caption->setBuddy(m_tree);
  auto* buttons = new QHBoxLayout;
  m_previous = makeButton(this, kPreviousId, tr("&Previous"));
  m_next = makeButton(this, kNextId, tr("&Next"));
  auto* ok = makeButton(this, IDOK, tr("OK"));
  auto* cancel = makeButton(this, IDCANCEL, tr("Cancel"));
  ok->setDefault(true);
  for (QPushButton* button : {m_previous, m_next, ok, cancel}) buttons->addWidget(button);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &CBrowseDirDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CBrowseDirDlg::reject);
  connect(m_previous, &QPushButton::clicked, this, [this] { move(-1); });
  connect(m_next, &QPushButton::clicked, this, [this] { move(1); });
  // itemChanged is also emitted for changes made by the dialog's own code, so the functions that
  // fill or refresh the tree set m_syncing to tell those from a user's tick.
  connect(m_tree, &QTreeWidget::itemExpanded, this, &CBrowseDirDlg::expandItem);
  connect(m_tree, &QTreeWidget::itemChanged, this, &CBrowseDirDlg::onChanged);
  connect(m_tree, &QTreeWidget::itemClicked, this, &CBrowseDirDlg::onClicked);
}

// Decides whether the edit box takes a path or just shows the server's name; initialise,
// showServer and accept must agree on this, so they ask here.
bool CBrowseDirDlg::typedPathAllowed() const {
  return m_excludeUnc && (m_mode == kBrowseExclude || m_mode == kBrowseExcludeFiles ||
                          m_mode == kBrowseOneFile);
}

// The preparation, including its requests to the servers, is finished before the window is shown.
int CBrowseDirDlg::exec() {
  initialise();
  return QDialog::exec();
}

void CBrowseDirDlg::initialise() {
  // Only the value 1 turns the setting on; a missing entry reads as 0.
  m_excludeUnc = getProfileInt("ADMINServer", "ExcludeUNCPath", 0) == 1;
  if (m_mode == kBrowseScanNow) {
    m_lists.assign(m_servers.size(), {});
    m_listRead.assign(m_servers.size(), false);
    for (std::size_t i = 0; i < m_servers.size(); ++i) {
      std::vector<engine::structTargetFolderItem> records;
      const DWORD result = getScanNowFolders(m_servers[i], records);
      // Remembered per server because an empty list can mean either "no folders" or "could not be
      // read"; accept() writes back only the lists that were read.
      m_listRead[i] = result == 0;
      if (result == 0) m_lists[i] = pathsOf(records);
    }
  }
  // Gives each server an entry, so m_lists[m_index] is valid in the other modes too. Entries
  // already there are kept.
  m_lists.resize(m_servers.size());

  QString title = tr("Add Drives and/or Directories");
  QString caption = tr("&Selected Scan Folder:");
  QString prompt;
  if (m_mode == kBrowseExcludeFiles) caption = tr("&Select directories/files to scan:");
  // This caption lasts only in modes whose case below sets none, such as kBrowseDestination; the
  // others overwrite it.
  if (m_logFolder) caption = tr("&Selected Log Folder:");
  switch (m_mode) {
    case kBrowseScanNow:
    case kBrowseTaskFolders:
      caption = tr("Select driver(s) and/or directory(s):");
      break;
    case kBrowseDestination:
      title = tr("Select destination directory");
      break;
    case kBrowseExclude:
      title = m_denyWrite ? tr("Excluding Directories from Deny Write")
                          : tr("Exclude Directories from Scanning:");
      if (!m_denyWrite) caption = tr("Select driver(s) and/or directory(s) to exclude:");
      prompt = m_denyWrite ? tr("Exclude folders from Deny Write:")
                           : tr("Exclude folders from scanning:");
      break;
    case kBrowseDenyWrite:
      title = tr("Setting Directories as Deny Write");
      caption = tr("Select directory(s) to deny write capability:");
      prompt = tr("Set a drive or directory as Deny Write:");
      break;
    case kBrowseQuarantine:
      title = tr("Select destination directory");
      caption = tr("Select Quarantine Directory:");
      break;
    case kBrowseBackup:
      title = tr("Select destination directory");
      caption = tr("Select Backup Directory:");
      break;
    case kBrowseExcludeFiles:
      title = m_denyWrite ? tr("Excluding Files from Deny Write")
                          : tr("Exclude Files from Scanning:");
      if (!m_denyWrite) caption = tr("Select files/directories to exclude:");
      prompt = m_denyWrite ? tr("Exclude a file from Deny Write:")
                           : tr("Exclude a file from scanning:");
      break;
    case kBrowseOneFile:
      title = tr("Select File");
      caption = m_excludeUnc ? tr("Or &select the file from the browser tree below:")
                             : tr("&Selected Scan Folder:");
      prompt = tr("Type the filename that you want to select:");
      break;
    default:
      break;
  }
  setWindowTitle(title);
  m_caption->setText(caption);
  const bool typed = typedPathAllowed();
  if (typed) {
    m_prompt->setText(prompt);
    m_edit->setReadOnly(false);
    m_edit->clear();
  } else {
    m_prompt->setText(tr("Server Name:"));
    m_edit->setReadOnly(true);
  }
  // In these three modes one folder is picked by selecting its row, not by ticking boxes.
  const bool oneFolder = m_mode == kBrowseDestination || m_mode == kBrowseQuarantine ||
                         m_mode == kBrowseBackup;
  m_caption->setVisible(!(oneFolder && m_excludeUnc));
  const bool paging = (m_mode == kBrowseScanNow || m_mode == kBrowseTaskFolders) &&
                      m_servers.size() > 1;
  m_previous->setVisible(paging);
  m_next->setVisible(paging);
  // Without servers no model is created and the tree stays empty, so later code has to allow for a
  // null m_model.
  if (!m_servers.empty()) showServer();
}

// Rebuilds the page for m_index from scratch. Ticks of the page being left are lost unless
// collectCurrent() has stored them before.
void CBrowseDirDlg::showServer() {
  m_syncing = true;
  // The tree and the map go first: both refer to items owned by the old model, which is destroyed
  // when m_model is assigned below.
  m_tree->clear();
  m_widgets.clear();
  m_syncing = false;
  // A copy, which the listing function also captures by value, since it is called again later as
  // folders are expanded.
  const nodelink::structServerName server = current();
  if (!typedPathAllowed()) m_edit->setText(serverName(server));
  m_model = std::make_unique<BrowseModel>(
      m_mode, [server](const std::u16string& folder, bool files, std::vector<RemoteEntry>& out) {
        return listRemoteFolder(server, folder, files, out);
      });
  // The request's result is not examined: the tree shows whatever drives were filled in, possibly
  // none. The total is used only for the trace.
  std::vector<RemoteDrive> drives;
  DWORD total = 0;
  (void)listRemoteDrives(server, drives, &total);
  if (total > kMaxRemoteDrives)
    TracePrintf("CBrowseDirDlg::AddDrives()-- More than max drives number(%d)! drive number=%d\n",
                 static_cast<int>(kMaxRemoteDrives), static_cast<int>(total));
  m_model->setDrives(drives);
  // Marking comes after the drives are set and before the widgets are made, so makeItem already
  // sees the final ticks and fill the folders listed along marked paths.
  if (m_mode == kBrowseScanNow || m_mode == kBrowseTaskFolders) {
    m_model->mark(m_lists[m_index]);
  } else if (m_mode == kBrowseExclude || m_mode == kBrowseDenyWrite ||
             m_mode == kBrowseExcludeFiles) {
    std::vector<BrowsePath> given;
    for (const std::u16string& path : m_given) given.push_back({path, true});
    m_model->mark(given);
  }
  // Building the rows sets check states, which must not be taken for ticks by the user.
  m_syncing = true;
  for (const auto& root : m_model->roots()) {
    QTreeWidgetItem* widget = makeItem(*root);
    m_tree->addTopLevelItem(widget);
    fill(widget, *root);
  }
  m_syncing = false;
}

// A widget for the item, not in the tree yet.
QTreeWidgetItem* CBrowseDirDlg::makeItem(BrowseItem& item) {
  auto* widget = new QTreeWidgetItem();
  widget->setText(0, text16(item.name));
  // The item's address is the link back from widget to model, read by itemOf(); the map entry
  // below is the link the other way.
  widget->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(&item)));
  if (item.tick != Tick::None) {
    widget->setFlags(widget->flags() | Qt::ItemIsUserCheckable);
    widget->setCheckState(0, checkOf(item.tick));
  } else {
    widget->setFlags(widget->flags() & ~Qt::ItemIsUserCheckable);
  }
  // Needed by sync() to refresh the row and by fill() to see that the item already has one.
  m_widgets[&item] = widget;
  return widget;
}

// Widgets for the item's listed children (a given path may have listed folders on its way), and
// the expand button where more can be listed.
void CBrowseDirDlg::fill(QTreeWidgetItem* widget, BrowseItem& item) {
  // Set even for a folder not listed yet: without the expand button the user could not open it,
  // and opening it is what loads its children.
  widget->setChildIndicatorPolicy(item.hasChildren ? QTreeWidgetItem::ShowIndicator
                                                   : QTreeWidgetItem::DontShowIndicator);
  if (!item.loaded) return;
  // The new children go to the tree a batch at a time (one insertion each had the view laid out
  // again for every entry of a large folder), and the window handles its events between batches
  // (input waits, so nothing else reaches the model).
  constexpr qsizetype kBatch = 500;
  QList<QTreeWidgetItem*> added;
  for (auto& child : item.children) {
    // Makes a repeated fill harmless: expanding a folder again adds no second row for a child that
    // already has one.
    if (m_widgets.count(child.get()) != 0) continue;
    QTreeWidgetItem* childWidget = makeItem(*child);
    // Done while the child is still outside the tree, so its subtree is inserted together with it.
    fill(childWidget, *child);
    added.push_back(childWidget);
    // With 1200 new entries the rows go in as 500 and 500 here, and the last 200 after the loop.
    if (added.size() == kBatch) {
      widget->addChildren(added);
      added.clear();
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
  }
  widget->addChildren(added);
}

void CBrowseDirDlg::expandItem(QTreeWidgetItem* widget) {
  BrowseItem* item = itemOf(widget);
  if (item == nullptr || item->file) return;
  // A folder is listed once; later expansions reuse the loaded children.
  if (!item->loaded) {
    // Only a warning; the folder is still listed.
    if (m_model->fullPath(*item).size() > kMaxBrowsePath) warnLong({m_model->fullPath(*item)});
    // A folder is listed one request per entry: the window keeps painting meanwhile (input
    // waits, so nothing else reaches the model).
    runKeepingUiAlive([&] { m_model->load(*item); });
  }
  // Covers the events handled between fill's batches as well, so onChanged stays out until the
  // rows are complete.
  m_syncing = true;
  fill(widget, *item);
  m_syncing = false;
}

// Copies the model's ticks to the widgets, all of them, because one toggle may alter the state of
// other items too. Items without a tick are skipped, as setting a state would give them a check
// box.
void CBrowseDirDlg::sync() {
  m_syncing = true;
  for (const auto& [item, widget] : m_widgets)
    if (item->tick != Tick::None) widget->setCheckState(0, checkOf(item->tick));
  m_syncing = false;
}

void CBrowseDirDlg::onChanged(QTreeWidgetItem* widget) {
  if (m_syncing) return;
  BrowseItem* item = itemOf(widget);
  if (item == nullptr || item->tick == Tick::None) return;
  // itemChanged does not say what changed. If the box still agrees with the model, the user did
  // not tick it and there is nothing to toggle.
  if (checkOf(item->tick) == widget->checkState(0)) return;
  // The model decides the new state; sync() then puts it on the widgets, replacing what the click
  // had set.
  m_model->toggle(*item);
  // The tick stays after the warning; the path is left out when the ticks are collected.
  if (item->tick == Tick::Ticked && m_model->fullPath(*item).size() > kMaxBrowsePath)
    warnLong({m_model->fullPath(*item)});
  sync();
}

void CBrowseDirDlg::onClicked(QTreeWidgetItem* widget) {
  if (m_mode != kBrowseOneFile) return;
  BrowseItem* item = itemOf(widget);
  // Clicking a folder leaves the earlier choice as it was.
  if (item == nullptr || !item->file) return;
  m_chosen = m_model->fullPath(*item);
  m_edit->setText(text16(m_chosen));
}

void CBrowseDirDlg::message(const QString& text, bool error) {
  (void)UserPrompts::current().messageBox(text, {}, error ? BoxIcon::Error : BoxIcon::Warning,
                                          BoxButtons::Ok);
}

// Paths too long for a folder record are left out (a cut path would name another folder).
bool CBrowseDirDlg::warnLong(const std::vector<std::u16string>& paths) {
  // An empty list shows nothing, so callers can pass their result without testing it.
  if (paths.empty()) return false;
  QString text =
      tr("The file name(s) are too long for the destination folder.You can shorten the\nfile "
         "name(s) or path and try again; total path limit is 256 characters.");
  text += QStringLiteral("\n");
  for (const std::u16string& path : paths) text += QStringLiteral("\n") + text16(path);
  (void)UserPrompts::current().messageBox(text, tr("Destination path too long"), BoxIcon::Warning,
                                          BoxButtons::Ok);
  return true;
}

// Stores the shown page's ticks under m_index, so it must run before the index changes or the
// model is replaced.
void CBrowseDirDlg::collectCurrent() {
  if (m_model == nullptr || m_servers.empty()) return;
  std::vector<std::u16string> tooLong;
  std::vector<BrowsePath> list = m_model->collectTicked(&tooLong);
  (void)warnLong(tooLong);
  m_lists[m_index] = std::move(list);
}

void CBrowseDirDlg::move(int step) {
  if (m_servers.size() < 2) return;
  collectCurrent();
  const std::size_t count = m_servers.size();
  // The count is added before the cast so that a step of -1 stays positive. With 3 servers, going
  // back from 0 gives (0 + 3 + 2) % 3 = 2, and going on from 2 gives (2 + 3 + 4) % 3 = 0.
  m_index = (m_index + count + static_cast<std::size_t>(step + static_cast<int>(count))) % count;
  showServer();
}

// A return leaves the dialog open for correction; a break goes on to QDialog::accept and closes
// it.
void CBrowseDirDlg::accept() {
  switch (m_mode) {
    case kBrowseScanNow:
    case kBrowseTaskFolders: {
      // The page on screen is the only one not yet in m_lists; move() stored the others when they
      // were left.
      collectCurrent();
      if (m_mode == kBrowseTaskFolders) {
        for (std::size_t i = 0; i < m_servers.size(); ++i) {
          // Each server needs at least one folder. The first without any is named in the message,
          // and the dialog stays on its current page.
          if (!m_lists[i].empty()) continue;
          message(tr("Error: Failed to perform a scanning option right now. You need to select at "
                     "least one folder for the server [%1] before performing a scanning job.")
                      .arg(serverName(m_servers[i])),
                  true);
          return;
        }
        break;
      }
      for (std::size_t i = 0; i < m_servers.size(); ++i) {
        // A list that could not be read is not written over with an empty one.
        if (!m_listRead[i]) continue;
        const DWORD result = setScanNowFolders(m_servers[i], folderRecords(m_lists[i]));
        // A failure is shown for its server and the loop goes on with the rest; the dialog closes
        // afterwards either way.
        if (result == 0) continue;
        TracePrintf("CMD_SET_SCAN_NOW_DIRECTORY Error!\n");
        ShowCommandError(result, 0, &m_servers[i]);
      }
      break;
    }
    case kBrowseDestination:
    case kBrowseQuarantine:
    case kBrowseBackup: {
      QTreeWidgetItem* widget = m_tree->currentItem();
      BrowseItem* item = widget == nullptr ? nullptr : itemOf(widget);
      if (item == nullptr) {
        message(tr("Select a file (folder) before continuing."), false);
        return;
      }
      // The path is converted first because the length limit applies to the form that is stored in
      // m_chosen.
      const std::u16string path = remoteStoredPath(m_model->fullPath(*item));
      if (path.size() > kMaxBrowsePath) {
        (void)warnLong({path});
        return;
      }
      m_chosen = path;
      break;
    }
    case kBrowseExclude:
    case kBrowseDenyWrite:
    case kBrowseExcludeFiles: {
      // Stays empty when typing is not allowed, since the edit box then holds the server's name
      // and not a path.
      std::u16string typed;
      if (typedPathAllowed() && m_mode != kBrowseDenyWrite) {
        typed = textOf(m_edit->text());
        // Refused before anything is collected, so m_result is unchanged while the dialog stays
        // open.
        if (typed.find(u'*') != std::u16string::npos) {
          message(tr("Warning. '*' character is not supported!"), false);
          return;
        }
      }
      if (m_model == nullptr) break;
      std::vector<std::u16string> tooLong;
      // Paths that are too long are reported, but the dialog still closes with the others.
      m_result = m_model->collectResult(typed, &tooLong);
      (void)warnLong(tooLong);
      break;
    }
    case kBrowseOneFile: {
      const std::u16string typed = textOf(m_edit->text());
      if (typed.find(u'*') != std::u16string::npos) {
        message(tr("Warning. '*' character is not supported!"), false);
        return;
      }
      // When typing is not allowed the box shows the server's name until a file is clicked, so a
      // non-empty text alone proves nothing; m_chosen shows that a file was picked.
      if (typed.empty() || (!typedPathAllowed() && m_chosen.empty())) {
        message(tr("Select a file (folder) before continuing."), false);
        return;
      }
      if (typed.size() > kMaxBrowsePath) {
        (void)warnLong({typed});
        return;
      }
      // The box's text is the result in both cases: onClicked writes the picked path into it, and
      // where typing is allowed the user may edit that.
      m_chosen = typed;
      break;
    }
    default:
      break;
  }
  QDialog::accept();
}

}  // namespace vg::console
