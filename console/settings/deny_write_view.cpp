// The deny-write list view's controls, reading and writing.
#include "console/settings/deny_write_view.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <tuple>
#include <utility>

#include "console/files/browse_dialog.h"
#include "console/frame/busy_count.h"
#include "console/messages/command_errors.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/resources/scan_view_strings.h"
#include "console/settings/controls.h"
#include "console/settings/extension_dialogs.h"
#include "console/settings/other_os_users.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using namespace protocol;

// Edits the folders into which writing is denied, the file types this covers and, in a separate
// dialog, the exceptions. View and dialog both read the first server only and write to every
// selected one, deleting a server's list before adding the shown rows. RefreshView fills
// m_pSelectedServers, on which the view's handlers depend; folder and type edits then stay in the
// widgets and m_extensions until onApply sends them. Reads stop at a cap, and writing after a
// capped read needs the user's consent, because entries past the cap would be lost.
constexpr int kHelpDenyWrite = 23;
constexpr int kAdd = 1092, kRemove = 1016, kList = 1193, kAllFiles = 1074, kSelectedFiles = 1075;
constexpr int kExtensionList = 1086, kUsers = 1207, kExceptions = 1208, kNetWareGroup = 1206;
constexpr int kApply = 1, kHelp = 1053;
// The longest extension list the view writes, in characters.
constexpr std::size_t kMaxExtensionText = 255;

QString text16(const std::u16string& text) {
  return QString::fromStdU16String(text);
}

}  // namespace

// Keeps the order of the result and, among paths that differ only in letter case, the first
// spelling. With markedOnly, a marked D:\Data, a marked d:\data and an unmarked E:\Tmp give just
// D:\Data; without it, E:\Tmp is kept too. The exclusion view relies on the same filter.
std::vector<std::u16string> keptBrowsedPaths(const std::vector<BrowsePath>& result,
                                             bool markedOnly) {
  std::vector<std::u16string> kept;
  for (const BrowsePath& item : result) {
    if (markedOnly && !item.includeSubfolders) continue;
    // The longest path kept has 254 characters; a longer one is dropped whole, since a shortened
    // path would name a different place.
    if (item.path.empty() || item.path.size() >= 255) continue;
    const QString path = text16(item.path);
    bool listed = false;
    // Comparing against the kept paths only means that a skipped entry can't suppress a later one.
    // The cost grows with the square of the list length.
    for (const std::u16string& have : kept)
      if (path.compare(text16(have), Qt::CaseInsensitive) == 0) listed = true;
    if (!listed) kept.push_back(item.path);
  }
  return kept;
}

namespace {

constexpr int kHelpDenyWriteExceptions = 88;

std::vector<std::u16string> rowsOf(const QListWidget* list) {
  std::vector<std::u16string> rows;
  for (int row = 0; row < list->count(); ++row)
    rows.push_back(list->item(row)->text().toStdU16String());
  return rows;
}

// Deleting a QListWidgetItem also takes it out of its list. The selection is copied first because
// it shrinks with each delete.
void removeSelected(QListWidget* list) {
  const QList<QListWidgetItem*> selected = list->selectedItems();
  for (QListWidgetItem* item : selected) delete item;
}

}  // namespace

// Builds both lists with the same lambda, then fills them from the first server. Without servers
// the dialog opens with empty lists and onAdd does nothing.
CVGNWDenyWExcep::CVGNWDenyWExcep(QWidget* parent, std::vector<nodelink::structServerName> servers,
                                 DWORD readCap)
    : QDialog(parent), m_servers(std::move(servers)), m_readCap(readCap) {
  setObjectName(QStringLiteral("11174"));
  setWindowTitle(tr("Exception Settings For Deny Write Folder"));
  auto* layout = new QVBoxLayout(this);
  // Returns the list and its Add button, while the Remove button goes out through the reference
  // parameter, straight into the member that refreshButtons uses. The Add buttons are connected by
  // the caller, as each needs its own argument for onAdd.
  auto addList = [&](const QString& label, int listId, int addId, int removeId,
                     QPushButton*& remove) {
    layout->addWidget(new QLabel(label, this));
    auto* list = new QListWidget(this);
    list->setObjectName(QString::number(listId));
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(list);
    auto* row = new QHBoxLayout;
    QPushButton* add = makeButton(this, addId, tr("A&dd..."));
    remove = makeButton(this, removeId, tr("&Remove"));
    row->addWidget(add);
    row->addWidget(remove);
    row->addStretch();
    layout->addLayout(row);
    connect(list, &QListWidget::itemSelectionChanged, this, &CVGNWDenyWExcep::refreshButtons);
    // The lambda captures the list pointer by value, because the local variable is gone by the
    // time the button is clicked.
    connect(remove, &QPushButton::clicked, this, [this, list] {
      removeSelected(list);
      refreshButtons();
    });
    return std::pair{list, add};
  };
  QPushButton* addFolders = nullptr;
  QPushButton* addFiles = nullptr;
  std::tie(m_folders, addFolders) =
      addList(tr("&Exception directory list"), 1152, 1091, 1015, m_removeFolders);
  std::tie(m_files, addFiles) =
      addList(tr("E&xception file list"), 1192, 1088, 1013, m_removeFiles);
  connect(addFolders, &QPushButton::clicked, this, [this] { onAdd(false); });
  connect(addFiles, &QPushButton::clicked, this, [this] { onAdd(true); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  QPushButton* ok = makeButton(this, IDOK, tr("&OK"));
  QPushButton* cancel = makeButton(this, IDCANCEL, tr("&Cancel"));
  QPushButton* help = makeButton(this, kHelp, tr("&Help"));
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addWidget(help);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(help, &QPushButton::clicked, this,
          [this] { ShowHelpTopic(this, kHelpDenyWriteExceptions); });

  // Only the front server is asked. Its entries stand for all the servers, and accept later puts
  // them in place of whatever the others hold.
  if (!m_servers.empty()) {
    for (auto [code, list] : {std::pair{CMD_GET_DENY_WRITE_EXCEPTION_FOLDER, m_folders},
                              std::pair{CMD_GET_DENY_WRITE_EXCEPTION_FILE, m_files}}) {
      std::vector<ListEntry> entries;
      // The flag is only ever set here, not cleared, so one capped list out of the two is enough
      // for the notice and for the question in accept.
      if (readIndexedList(code, m_servers.front(), entries, m_readCap)) m_capped = true;
      for (const ListEntry& entry : entries) list->addItem(text16(entry.path));
    }
  }
  // Whether the notice is needed is known only after reading, when the layout is already filled,
  // hence the insertion at position 0.
  if (m_capped)
    layout->insertWidget(0, new QLabel(tr("The server holds more than %1 entries in a list; only "
                                          "the first %1 are shown.")
                                           .arg(m_readCap),
                                       this));
  refreshButtons();
}

std::vector<std::u16string> CVGNWDenyWExcep::folders() const {
  return rowsOf(m_folders);
}

std::vector<std::u16string> CVGNWDenyWExcep::files() const {
  return rowsOf(m_files);
}

void CVGNWDenyWExcep::refreshButtons() {
  m_removeFolders->setEnabled(!m_folders->selectedItems().isEmpty());
  m_removeFiles->setEnabled(!m_files->selectedItems().isEmpty());
}

// Adds to the present rows, unlike the view's own onAdd, which puts the browser's result in their
// place. The browser is given the first server only, the one the rows were read from.
void CVGNWDenyWExcep::onAdd(bool files) {
  if (m_servers.empty()) return;
  CBrowseDirDlg dialog(this, files ? kBrowseExcludeFiles : kBrowseExclude);
  dialog.SetServers({m_servers.front()});
  dialog.setDenyWrite(true);
  if (dialog.exec() != QDialog::Accepted) return;
  QListWidget* list = files ? m_files : m_folders;
  std::vector<BrowsePath> merged;
  // Present rows are marked as if they had been chosen, otherwise the markedOnly filter for
  // folders would drop them. They also go in before the new paths, so that a row Vol\A survives
  // when the browser returns vol\a.
  for (const std::u16string& row : rowsOf(list)) merged.push_back({row, true});
  for (const BrowsePath& path : dialog.result()) merged.push_back(path);
  list->clear();
  // Folders count only when marked in the browser, whereas files are taken without regard to the
  // mark.
  for (const std::u16string& path : keptBrowsedPaths(merged, !files)) list->addItem(text16(path));
  refreshButtons();
}

// Replaces both exception lists on every server. Answering No to the question about a capped read
// returns before anything is sent and leaves the dialog open.
void CVGNWDenyWExcep::accept() {
  UserPrompts& prompts = UserPrompts::current();
  if (m_capped &&
      prompts.messageBox(tr("Only the first %1 entries of a list of the server were read. Writing "
                            "replaces the lists of every selected server with these, and the "
                            "entries beyond them are deleted.\nWrite anyway?")
                             .arg(m_readCap),
                         {}, BoxIcon::Question, BoxButtons::YesNo) != IDYES)
    return;
  // Both lists are copied once before the loop, so every server gets the same rows.
  const std::vector<std::u16string> folderRows = folders();
  const std::vector<std::u16string> fileRows = files();
  DWORD lastCode = 0;
  // Points into m_servers, which doesn't change during the loop, so the pointer is still valid
  // when the error is shown.
  const nodelink::structServerName* lastServer = nullptr;
  for (const nodelink::structServerName& server : m_servers) {
    // Pairs each list's delete and add commands with its rows. The delete goes first, since after
    // the adds it would remove the new rows too.
    for (auto [deleteCode, addCode, rows] :
         {std::tuple{CMD_DELETE_ALL_DENY_WRITE_EXCEPTION_FOLDER,
                     CMD_ADD_DENY_WRITE_EXCEPTION_FOLDER, &folderRows},
          std::tuple{CMD_DELETE_ALL_DENY_WRITE_EXCEPTION_FILE, CMD_ADD_DENY_WRITE_EXCEPTION_FILE,
                     &fileRows}}) {
      (void)deleteAllEntries(deleteCode, server);
      for (const std::u16string& row : *rows)
        if (const DWORD code = addPathEntry(addCode, server, row); code != 0) {
          lastCode = code;
          lastServer = &server;
        }
    }
  }
  // One message at most is shown, for the last failure, and the dialog then closes in either case.
  if (lastCode != 0) ShowCommandError(prompts, lastCode, 0, lastServer);
  QDialog::accept();
}

CVGDenyWriteList::CVGDenyWriteList(QWidget* parent) : CVGFormViewEx(parent) {
  setObjectName(QStringLiteral("VGDenyWriteList"));  // template 11123
  buildControls();
}

// Runs once, from the constructor, and must create all the controls before RefreshView or
// refreshButtons touches them. Nothing is read from a server here.
void CVGDenyWriteList::buildControls() {
  auto* layout = new QVBoxLayout(this);
  m_readState = makeReadStateLabel(this);
  layout->addWidget(m_readState);

  auto* listGroup = new QGroupBox(tr("Deny write list"), this);
  auto* listLayout = new QVBoxLayout(listGroup);
  listLayout->addWidget(
      new QLabel(tr("Writing to the following directories will be denied."), listGroup));
  m_list = new QListWidget(listGroup);
  m_list->setObjectName(QString::number(kList));
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  listLayout->addWidget(m_list);
  auto* listButtons = new QHBoxLayout;
  m_add = makeButton(listGroup, kAdd, tr("A&dd"));
  m_remove = makeButton(listGroup, kRemove, tr("&Remove"));
  listButtons->addWidget(m_add);
  listButtons->addWidget(m_remove);
  listButtons->addStretch();
  listLayout->addLayout(listButtons);
  layout->addWidget(listGroup);

  auto* typeGroup = new QGroupBox(tr("Protected file type"), this);
  auto* typeLayout = new QHBoxLayout(typeGroup);
  m_types = new QButtonGroup(this);
  // The control ids double as button group ids, which lets checkedId() be compared directly with
  // kAllFiles and kSelectedFiles.
  m_types->addButton(makeRadio(typeGroup, kAllFiles, tr("All &files")), kAllFiles);
  m_types->addButton(makeRadio(typeGroup, kSelectedFiles, tr("&Selected files")), kSelectedFiles);
  typeLayout->addWidget(m_types->button(kAllFiles));
  typeLayout->addWidget(m_types->button(kSelectedFiles));
  m_extensionList = makeButton(typeGroup, kExtensionList, tr("E&xtension List..."));
  typeLayout->addWidget(m_extensionList);
  typeLayout->addStretch();
  layout->addWidget(typeGroup);

  m_netWare = new QGroupBox(tr("NetWare settings"), this);
  m_netWare->setObjectName(QString::number(kNetWareGroup));
  auto* netWareLayout = new QHBoxLayout(m_netWare);
  m_users = makeButton(m_netWare, kUsers, tr("&User Management..."));
  m_exceptions = makeButton(m_netWare, kExceptions, tr("&Exception Setting..."));
  netWareLayout->addWidget(m_users);
  netWareLayout->addWidget(m_exceptions);
  netWareLayout->addStretch();
  layout->addWidget(m_netWare);

  auto* buttons = new QHBoxLayout;
  m_apply = makeButton(this, kApply, tr("&Apply"));
  buttons->addStretch();
  buttons->addWidget(m_apply);
  QPushButton* help = makeButton(this, kHelp, tr("&Help"));
  buttons->addWidget(help);
  layout->addLayout(buttons);
  layout->addStretch();

  connect(m_list, &QListWidget::itemSelectionChanged, this, &CVGDenyWriteList::refreshButtons);
  connect(m_add, &QPushButton::clicked, this, &CVGDenyWriteList::onAdd);
  connect(m_remove, &QPushButton::clicked, this, &CVGDenyWriteList::onRemove);
  // idClicked comes from a click and not from setChecked, so the radio button that RefreshView
  // checks doesn't count as a user's change and Apply stays off.
  connect(m_types, &QButtonGroup::idClicked, this, [this] {
    refreshButtons();
    markChanged();
  });
  connect(m_extensionList, &QPushButton::clicked, this, &CVGDenyWriteList::onExtensionList);
  connect(m_users, &QPushButton::clicked, this, &CVGDenyWriteList::onUsers);
  connect(m_exceptions, &QPushButton::clicked, this, &CVGDenyWriteList::onExceptions);
  connect(m_apply, &QPushButton::clicked, this, &CVGDenyWriteList::onApply);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpDenyWrite); });
}

std::vector<std::u16string> CVGDenyWriteList::folders() const {
  std::vector<std::u16string> out;
  for (int row = 0; row < m_list->count(); ++row)
    out.push_back(m_list->item(row)->text().toStdU16String());
  return out;
}

// Testing for the other button means that no checked button, where checkedId() is -1, counts as
// all types.
bool CVGDenyWriteList::allTypes() const {
  return m_types->checkedId() != kSelectedFiles;
}

void CVGDenyWriteList::setFolders(const std::vector<std::u16string>& folders) {
  m_list->clear();
  for (const std::u16string& folder : folders) m_list->addItem(text16(folder));
}

// The casts give the braced list a single element type. Apply is left out because it follows
// markChanged and RefreshView rather than the mere presence of servers.
void CVGDenyWriteList::enableAll(bool enabled) {
  for (QWidget* widget : {static_cast<QWidget*>(m_types->button(kAllFiles)),
                          static_cast<QWidget*>(m_types->button(kSelectedFiles)),
                          static_cast<QWidget*>(m_add), static_cast<QWidget*>(m_remove),
                          static_cast<QWidget*>(m_list), static_cast<QWidget*>(m_extensionList),
                          static_cast<QWidget*>(m_users), static_cast<QWidget*>(m_exceptions)})
    widget->setEnabled(enabled);
}

// Resets everything to defaults, fetches the selection again and loads the first server's
// settings. Edits that were not applied are lost. The reset comes before the check for servers, so
// that an empty selection doesn't leave the previous server's data on show.
void CVGDenyWriteList::RefreshView() {
  m_list->clear();
  m_types->button(kAllFiles)->setChecked(true);
  m_extensions.clear();
  m_capped = false;
  m_readState->hide();
  m_pSelectedServers.clear();
  m_nSelectedServers = GetSelectedServers(m_pSelectedServers);
  m_netWare->setVisible(m_bHasOtherOS != 0);
  m_apply->setEnabled(false);
  if (m_pSelectedServers.empty()) {
    enableAll(false);
    return;
  }
  // Turns on more than may stay on; the refreshButtons call at the end narrows Remove and
  // Extension List to the actual state.
  enableAll(true);
  const nodelink::structServerName& first = m_pSelectedServers.front();
  std::vector<ListEntry> entries;
  m_capped = readIndexedList(CMD_GET_NOTALLOW_TOWRITE_FOLDER, first, entries, m_readCap);
  std::vector<std::u16string> paths;
  // Only the path of an entry is used here, the connection and expiry that ListEntry also carries
  // have no place in this view.
  for (const ListEntry& entry : entries) paths.push_back(entry.path);
  setFolders(paths);
  if (m_capped) {
    m_readState->setText(tr("The server holds more than %1 deny-write folders; only the first %1 "
                            "are shown, and Apply writes only those.")
                             .arg(m_readCap));
    m_readState->show();
  }
  structDenyWriteExtList block{};
  // A code other than 0 leaves the defaults set above: all files checked and no extensions.
  if (getDenyWriteTypes(first, block) == 0) {
    checkRadio(m_types, block.dwAllTypes != 0 ? kAllFiles : kSelectedFiles);
    std::u16string list = wideField(block.szExtList, std::size(block.szExtList));
    if (list.size() > 256) list.resize(256);
    // The text is held as UTF-8 in m_extensions and turned back into UTF-16 when it is written.
    m_extensions = text16(list).toStdString();
  }
  refreshButtons();
}

// Has to run after each change of selection, rows or file type. Remove needs a selected row, and
// the extension list can be edited only while Selected files is checked, as it has no effect
// otherwise.
void CVGDenyWriteList::refreshButtons() {
  const bool any = !m_pSelectedServers.empty();
  m_remove->setEnabled(any && !m_list->selectedItems().isEmpty());
  m_extensionList->setEnabled(any && m_types->checkedId() == kSelectedFiles);
  m_users->setEnabled(any);
  m_exceptions->setEnabled(any);
}

// Called after user edits only. RefreshView and a successful onApply switch the button off again.
void CVGDenyWriteList::markChanged() {
  m_apply->setEnabled(!m_pSelectedServers.empty());
}

// The browser starts from the present folders and its result becomes the whole list, so a folder
// that the result no longer holds as marked disappears. Cancel leaves the list and Apply
// untouched.
void CVGDenyWriteList::onAdd() {
  if (m_pSelectedServers.empty()) return;
  // Lives until the method returns and therefore spans the whole modal dialog.
  BusyScope busy;
  CBrowseDirDlg dialog(this, kBrowseDenyWrite);
  dialog.SetServers(m_pSelectedServers);
  dialog.setDenyWrite(true);
  dialog.setGivenPaths(folders());
  if (dialog.exec() != QDialog::Accepted) return;
  setFolders(keptBrowsedPaths(dialog.result(), true));
  refreshButtons();
  markChanged();
}

void CVGDenyWriteList::onRemove() {
  const QList<QListWidgetItem*> selected = m_list->selectedItems();
  for (QListWidgetItem* item : selected) delete item;
  refreshButtons();
  markChanged();
}

// The dialog works on a copy of the text. OK stores the result in m_extensions, and no server sees
// it before onApply.
void CVGDenyWriteList::onExtensionList() {
  BusyScope busy;
  CFileExtensionDlg dialog(QString::fromStdString(m_extensions), QString(), this, true);
  dialog.setShowDefault(false);
  dialog.setDenyWriteMode(true);
  if (dialog.exec() != QDialog::Accepted) return;
  m_extensions = dialog.GetExtensionList().toStdString();
  markChanged();
}

void CVGDenyWriteList::onUsers() {
  if (m_pSelectedServers.empty()) return;
  BusyScope busy;
  CVGNWUser dialog(this, m_pSelectedServers);
  (void)dialog.exec();
}

// The exceptions are sent by the dialog's own accept, so there is nothing left for Apply and
// markChanged isn't called.
void CVGDenyWriteList::onExceptions() {
  if (m_pSelectedServers.empty()) return;
  BusyScope busy;
  CVGNWDenyWExcep dialog(this, m_pSelectedServers);
  (void)dialog.exec();
}

// Replaces the folder list and the type settings on every selected server. Servers are handled one
// after the other and a failure on one doesn't keep the next from being written.
void CVGDenyWriteList::onApply() {
  UserPrompts& prompts = UserPrompts::current();
  if (m_pSelectedServers.empty()) {
    (void)prompts.messageBox(resString(kStrSelectTargetServers), {}, BoxIcon::Warning,
                             BoxButtons::Ok);
    return;
  }
  // The shown rows may be just the beginning of the first server's list. Any answer but Yes
  // returns before the first delete.
  if (m_capped && prompts.messageBox(
                      tr("Only the first %1 deny-write folders of the server were read. Applying "
                         "replaces the folder list of every selected server with these, and "
                         "the folders beyond them are deleted.\nApply anyway?")
                          .arg(m_readCap),
                      {}, BoxIcon::Question, BoxButtons::YesNo) != IDYES)
    return;
  // Built once and sent unchanged to each server. The extensions go along even when all types are
  // protected, so switching back to Selected files later finds them again.
  structDenyWriteExtList block{};
  block.dwAllTypes = allTypes() ? 1 : 0;
  std::u16string extensions = QString::fromStdString(m_extensions).toStdU16String();
  // Cuts by characters and not at an entry boundary: a text of 300 characters is written as its
  // first 255, and the last extension may be split.
  if (extensions.size() > kMaxExtensionText) extensions.resize(kMaxExtensionText);
  setWideField(block.szExtList, std::size(block.szExtList), extensions);
  const std::vector<std::u16string> list = folders();
  DWORD lastCode = 0;
  UINT lastMessage = 0;
  const nodelink::structServerName* lastServer = nullptr;
  for (const nodelink::structServerName& server : m_pSelectedServers) {
    (void)deleteAllEntries(CMD_DELETE_ALL_NOTALLOW_TOWRITE_FOLDER, server);
    // With two servers and three folders the loops send two deletes, six adds and two type
    // settings.
    for (const std::u16string& folder : list) {
      if (const DWORD code = addPathEntry(CMD_ADD_NOTALLOW_TOWRITE_FOLDER, server, folder);
          code != 0) {
        lastCode = code;
        lastMessage = kStrDenyWriteFolderAddFailed;
        lastServer = &server;
      }
    }
    // Runs after the folders of the same server, so if both fail, the message shown is the one
    // about the types.
    if (const DWORD code = setDenyWriteTypes(server, block); code != 0) {
      lastCode = code;
      lastMessage = kStrDenyWriteTypesSetFailed;
      lastServer = &server;
    }
  }
  // Only the last failure is shown. Apply stays available so that the user can try again; a repeat
  // starts with the deletes, so folders already added aren't meant to pile up.
  if (lastCode != 0) {
    ShowCommandError(prompts, lastCode, lastMessage, lastServer);
    m_apply->setEnabled(true);
    return;
  }
  m_apply->setEnabled(false);
}

}  // namespace vg::console
