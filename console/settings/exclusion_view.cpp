// The exclusion list view's controls, reading, export and writing.
#include "console/settings/exclusion_view.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "console/files/browse_dialog.h"
#include "console/frame/busy_count.h"
#include "console/messages/command_errors.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/resources/scan_view_strings.h"
#include "console/settings/controls.h"
#include "console/settings/deny_write_view.h"
#include "console/settings/extension_list.h"
#include "console/settings/other_os_dialogs.h"
#include "console/state/profile.h"
#include "platform/os/ini.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using namespace protocol;

// Shows the directories, files and extensions that the first selected server excludes from
// scanning and writes the edited lists to every selected server. RefreshView loads the lists,
// copies them to an ini file if the profile asks for it, and keeps the excluded viruses in a
// hidden list so that onApply can send them back. Handlers change only the list widgets, whose
// rows carry connection and expiry as item data, and entries and setEntries convert between rows
// and records. Parallel arrays, ordered as directories, files, extensions, hold the ids and
// commands for each list.
constexpr int kHelpExclusion = 75;
constexpr int kApply = 1, kHelp = 1053;
constexpr int kListIds[3] = {1152, 1192, 1193};
constexpr int kAddIds[3] = {1091, 1088, 1090};
constexpr int kRemoveIds[3] = {1015, 1013, 1016};
// Only two ids, since extensions have no such button; loops over three lists must therefore check
// the index before using m_netWare.
constexpr int kNetWareIds[2] = {1017, 1018};
constexpr int kVirusList = 1151, kVirusAdd = 1089, kVirusRemove = 1014;
// Per-row values that aren't displayed. Qt leaves the roles from Qt::UserRole upwards to the
// application.
constexpr int kConnectionRole = Qt::UserRole, kExpiryRole = Qt::UserRole + 1;
constexpr std::size_t kVirusEntry = 28;
// An extension entry's text is kept to this many characters.
constexpr std::size_t kMaxExtensionEntry = 127;

constexpr DWORD kGetCodes[3] = {CMD_GET_VIRUSSCAN_EXCEPTION_FOLDER,
                                CMD_GET_VIRUSSCAN_EXCEPTION_FILE,
                                CMD_GET_VIRUSSCAN_EXCEPTION_EXTENSION};
constexpr DWORD kDeleteCodes[3] = {CMD_DELETE_ALL_VIRUSSCAN_EXCEPTION_FOLDER,
                                   CMD_DELETE_ALL_VIRUSSCAN_EXCEPTION_FILE,
                                   CMD_DELETE_ALL_VIRUSSCAN_EXCEPTION_EXTENSION};
constexpr DWORD kAddCodes[3] = {CMD_ADD_VIRUSSCAN_EXCEPTION_FOLDER,
                                CMD_ADD_VIRUSSCAN_EXCEPTION_FILE,
                                CMD_ADD_VIRUSSCAN_EXCEPTION_EXTENSION};
// The extension message has no text of its own: the box shows the code's text.
constexpr UINT kAddFailedIds[3] = {kStrExceptionFolderAddFailed, kStrExceptionFileAddFailed, 61807};
// The placeholder takes the position of the entry in its own list, counted from 0.
constexpr const char* kExportKeys[3] = {"DirList%1", "FileList%1", "ExtensionList%1"};

QString text16(const std::u16string& text) {
  return QString::fromStdU16String(text);
}

// The length is bounded by the size of the field, so a name that fills it without a terminating
// zero isn't read past its end.
std::string serverName(const nodelink::structServerName& server) {
  return std::string(server.szServerName,
                     strnlen(server.szServerName, sizeof(server.szServerName)));
}

}  // namespace

// The validator matches the whole text, so neither * nor ? can be typed. Semicolons are allowed,
// as extensionsToAdd splits the text at them and several extensions can be entered at once.
CVGAddFileExcludeExtDlg::CVGAddFileExcludeExtDlg(QWidget* parent) : CAddExtensionDlg(parent) {
  setObjectName(QStringLiteral("207"));
  edit()->setMaxLength(48);
  edit()->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^*?]*")), edit()));
}

// Returns only the new entries, in typing order. If TXT is listed and extensionEntryOf leaves the
// pieces of "txt;LOG;log" as they are, the result is LOG alone: txt is already listed and log
// repeats LOG, as letter case is ignored.
std::vector<std::u16string> extensionsToAdd(const std::vector<std::u16string>& listed,
                                            const QString& typed) {
  std::vector<std::u16string> added;
  auto in = [](const std::vector<std::u16string>& list, const QString& entry) {
    return std::any_of(list.begin(), list.end(), [&](const std::u16string& have) {
      return entry.compare(text16(have), Qt::CaseInsensitive) == 0;
    });
  };
  // Looks in the entries added so far as well, which is what catches a repetition within the typed
  // text.
  auto known = [&](const QString& entry) { return in(listed, entry) || in(added, entry); };
  for (const QString& piece : typed.split(QLatin1Char(';'))) {
    const QString entry = QString::fromStdString(extensionEntryOf(piece.toStdString()));
    if (entry.isEmpty() || known(entry)) continue;
    added.push_back(entry.toStdU16String());
  }
  return added;
}

// An empty path means that nothing is to be exported, and RefreshView tests for just that. The
// setting has to be exactly 1, and a relative file name is placed in the profile file's folder.
std::filesystem::path exclusionExportFile() {
  if (getProfileInt(kAdminServerSection, "ExportExcludedList", 0) != 1) return {};
  std::string name =
      getProfileString(kAdminServerSection, "ExportExcludedListFile", "ExcludedList.dat");
  if (name.size() > 260) name.resize(260);
  if (name.empty()) return {};
  return profileFile().parent_path() / name;
}

CVGExclusionList::CVGExclusionList(QWidget* parent) : CVGFormViewEx(parent) {
  setObjectName(QStringLiteral("VGExclusion"));  // template 209
  buildControls();
}

// Runs once, from the constructor. The three visible groups are alike and come from one loop; what
// differs, the Add and NetWare handlers, is connected after it.
void CVGExclusionList::buildControls() {
  auto* layout = new QVBoxLayout(this);
  m_readState = makeReadStateLabel(this);
  layout->addWidget(m_readState);
  const QString groups[3] = {tr("Excluded directory list"), tr("Excluded file list"),
                             tr("Excluded file extension list")};
  const QString labels[3] = {tr("The following directories will not be scanned:"),
                             tr("The following files will not be scanned:"),
                             tr("The files with the following extensions will not be scanned:")};
  for (int i = 0; i < 3; ++i) {
    auto* group = new QGroupBox(groups[i], this);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(new QLabel(labels[i], group));
    m_lists[i] = new QListWidget(group);
    m_lists[i]->setObjectName(QString::number(kListIds[i]));
    m_lists[i]->setSelectionMode(QAbstractItemView::ExtendedSelection);
    groupLayout->addWidget(m_lists[i]);
    auto* row = new QHBoxLayout;
    m_add[i] = makeButton(group, kAddIds[i], tr("Add"));
    m_remove[i] = makeButton(group, kRemoveIds[i], tr("Remove"));
    row->addWidget(m_add[i]);
    row->addWidget(m_remove[i]);
    if (i < 2) {
      m_netWare[i] = makeButton(group, kNetWareIds[i], tr("NetWare Option..."));
      row->addWidget(m_netWare[i]);
    }
    row->addStretch();
    groupLayout->addLayout(row);
    layout->addWidget(group);
    // The lambda below needs its own copy of the pointer, because the loop index no longer exists
    // when the button is clicked.
    QListWidget* list = m_lists[i];
    connect(list, &QListWidget::itemSelectionChanged, this, &CVGExclusionList::refreshButtons);
    connect(m_remove[i], &QPushButton::clicked, this, [this, list] { onRemove(list); });
  }
  connect(m_add[Directories], &QPushButton::clicked, this, [this] { onAddPaths(Directories); });
  connect(m_add[Files], &QPushButton::clicked, this, [this] { onAddPaths(Files); });
  connect(m_add[Extensions], &QPushButton::clicked, this, &CVGExclusionList::onAddExtensions);
  connect(m_netWare[Directories], &QPushButton::clicked, this,
          [this] { onNetWareOption(Directories); });
  connect(m_netWare[Files], &QPushButton::clicked, this, [this] { onNetWareOption(Files); });

  // The excluded viruses: read and written back, never shown.
  auto* virusGroup = new QGroupBox(tr("Excluded virus list"), this);
  auto* virusLayout = new QVBoxLayout(virusGroup);
  virusLayout->addWidget(new QLabel(tr("The following viruses will not be detected:"), virusGroup));
  // Serves as storage between RefreshView and onApply; excludedViruses reads the names back from
  // its rows.
  m_viruses = new QListWidget(virusGroup);
  m_viruses->setObjectName(QString::number(kVirusList));
  virusLayout->addWidget(m_viruses);
  virusLayout->addWidget(makeButton(virusGroup, kVirusAdd, tr("Add")));
  virusLayout->addWidget(makeButton(virusGroup, kVirusRemove, tr("Remove")));
  virusGroup->hide();
  layout->addWidget(virusGroup);

  auto* buttons = new QHBoxLayout;
  m_apply = makeButton(this, kApply, tr("&Apply"));
  buttons->addStretch();
  buttons->addWidget(m_apply);
  QPushButton* help = makeButton(this, kHelp, tr("&Help"));
  buttons->addWidget(help);
  layout->addLayout(buttons);
  connect(m_apply, &QPushButton::clicked, this, &CVGExclusionList::onApply);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpExclusion); });
}

// The reverse of setEntries, which creates all rows of these lists and always sets both roles, so
// each row yields a complete record.
std::vector<ListEntry> CVGExclusionList::entries(List list) const {
  std::vector<ListEntry> out;
  QListWidget* widget = m_lists[list];
  for (int row = 0; row < widget->count(); ++row) {
    const QListWidgetItem* item = widget->item(row);
    out.push_back({item->text().toStdU16String(),
                   static_cast<WORD>(item->data(kConnectionRole).toUInt()),
                   static_cast<DWORD>(item->data(kExpiryRole).toUInt())});
  }
  return out;
}

// Empty rows are left out so that no blank name reaches writeExcludedViruses.
std::vector<std::string> CVGExclusionList::excludedViruses() const {
  std::vector<std::string> names;
  for (int row = 0; row < m_viruses->count(); ++row)
    if (const QString name = m_viruses->item(row)->text(); !name.isEmpty())
      names.push_back(name.toStdString());
  return names;
}

bool CVGExclusionList::listCapped() const {
  return m_capped[0] || m_capped[1] || m_capped[2];
}

// Replaces all rows, which also clears the selection; callers run refreshButtons afterwards.
// Passing the widget to the item's constructor appends the item and makes the list its owner.
void CVGExclusionList::setEntries(List list, const std::vector<ListEntry>& entries) {
  QListWidget* widget = m_lists[list];
  widget->clear();
  for (const ListEntry& entry : entries) {
    auto* item = new QListWidgetItem(text16(entry.path), widget);
    item->setData(kConnectionRole, static_cast<unsigned>(entry.connection));
    item->setData(kExpiryRole, static_cast<unsigned>(entry.expiry));
  }
}

// Clears the view before fetching the selection, so nothing of an earlier server stays visible
// when no server is selected. Edits that were not applied are lost, and Apply is off until the
// next change.
void CVGExclusionList::RefreshView() {
  for (QListWidget* list : m_lists) list->clear();
  m_viruses->clear();
  m_capped = {};
  m_readState->hide();
  m_pSelectedServers.clear();
  m_nSelectedServers = GetSelectedServers(m_pSelectedServers);
  for (QPushButton* button : m_netWare) button->setVisible(m_bHasOtherOS != 0);
  m_apply->setEnabled(false);
  const bool any = !m_pSelectedServers.empty();
  for (int i = 0; i < 3; ++i) {
    m_lists[i]->setEnabled(any);
    m_add[i]->setEnabled(any);
    m_remove[i]->setEnabled(false);
  }
  for (QPushButton* button : m_netWare) button->setEnabled(any);
  // Everything below uses front(), which needs at least one server.
  if (!any) return;

  const nodelink::structServerName& first = m_pSelectedServers.front();
  const std::filesystem::path exportFile = exclusionExportFile();
  // The first server's name serves as section name, so exports of different servers stay apart in
  // the one file.
  const std::string section = serverName(first);
  if (!exportFile.empty())
    (void)platform::ini::writeString(exportFile, section, std::nullopt, std::nullopt);
  // Collects the keys of all three lists for a single write after the loop.
  std::vector<platform::ini::Entry> exported;
  QStringList capped;
  const QString names[3] = {tr("directories"), tr("files"), tr("file extensions")};
  for (int i = 0; i < 3; ++i) {
    std::vector<ListEntry> read;
    m_capped[i] = readIndexedList(kGetCodes[i], first, read, m_readCap);
    if (m_capped[i]) capped << names[i];
    setEntries(static_cast<List>(i), read);
    // Numbering starts again for each list: two directories and one extension become DirList0,
    // DirList1 and ExtensionList0. The exported keys hold paths only, without connection and
    // expiry.
    for (std::size_t n = 0; n < read.size(); ++n)
      exported.push_back({QString::fromLatin1(kExportKeys[i]).arg(n).toStdString(),
                          text16(read[n].path).toStdString()});
  }
  if (!exportFile.empty() && !exported.empty())
    (void)platform::ini::writeKeys(exportFile, section, exported);
  // The first arg call fills both places of %1 and the second one %2, for instance with
  // "directories, files" when those two lists were capped.
  if (!capped.isEmpty()) {
    m_readState->setText(tr("The server holds more than %1 excluded %2; only the first %1 are "
                            "shown, and Apply writes only those.")
                             .arg(m_readCap)
                             .arg(capped.join(QStringLiteral(", "))));
    m_readState->show();
  }

  DWORD count = 0;
  // The count has to be read first, because it is passed on to the call that reads the names. With
  // a count of 0 that second call is skipped.
  if (readExcludedVirusCount(first, count) == 0 && count > 0) {
    std::vector<std::string> names;
    if (readExcludedViruses(first, count, names) == 0)
      for (const std::string& name : names) m_viruses->addItem(QString::fromStdString(name));
  }
  // Overrides the enabling of the NetWare buttons done above: freshly loaded lists have no
  // selection, so these and the Remove buttons end up disabled.
  refreshButtons();
}

// Each list governs its own buttons, so a selection among the files doesn't enable Remove for the
// directories.
void CVGExclusionList::refreshButtons() {
  const bool any = !m_pSelectedServers.empty();
  for (int i = 0; i < 3; ++i) {
    const bool selected = any && !m_lists[i]->selectedItems().isEmpty();
    m_remove[i]->setEnabled(selected);
    if (i < 2) m_netWare[i]->setEnabled(selected);
  }
}

void CVGExclusionList::markChanged() {
  m_apply->setEnabled(!m_pSelectedServers.empty());
}

// The browser gets the present paths and its result becomes the complete list. Each row, including
// one that was there before, is created with connection 0 and kExpiryNever.
void CVGExclusionList::onAddPaths(List list) {
  if (m_pSelectedServers.empty()) return;
  BusyScope busy;
  CBrowseDirDlg dialog(this, list == Directories ? kBrowseExclude : kBrowseExcludeFiles);
  dialog.SetServers(m_pSelectedServers);
  std::vector<std::u16string> given;
  for (const ListEntry& entry : entries(list)) given.push_back(entry.path);
  dialog.setGivenPaths(std::move(given));
  if (dialog.exec() != QDialog::Accepted) return;
  std::vector<ListEntry> rebuilt;
  // The loop keeps the returned vector alive until it ends, so its strings can be moved out
  // instead of copied. Directories must be marked in the browser, files need not be.
  for (std::u16string& path : keptBrowsedPaths(dialog.result(), list == Directories))
    rebuilt.push_back({std::move(path), 0, kExpiryNever});
  setEntries(list, rebuilt);
  refreshButtons();
  markChanged();
}

// Works on a copy of the selection, since each delete takes a row out of the list. The servers
// keep their entries until Apply.
void CVGExclusionList::onRemove(QListWidget* list) {
  const QList<QListWidgetItem*> selected = list->selectedItems();
  for (QListWidgetItem* item : selected) delete item;
  refreshButtons();
  markChanged();
}

// Edits the current row only, even when several are selected. The dialog starts from the values
// stored in the row, and OK puts the new ones back there for onApply to send.
void CVGExclusionList::onNetWareOption(List list) {
  QListWidgetItem* item = m_lists[list]->currentItem();
  if (item == nullptr) return;
  BusyScope busy;
  CVGNWException dialog(this, static_cast<WORD>(item->data(kConnectionRole).toUInt()),
                        static_cast<DWORD>(item->data(kExpiryRole).toUInt()));
  if (dialog.exec() != QDialog::Accepted) return;
  item->setData(kConnectionRole, static_cast<unsigned>(dialog.connection()));
  item->setData(kExpiryRole, static_cast<unsigned>(dialog.expiry()));
  markChanged();
}

void CVGExclusionList::onAddExtensions() {
  CVGAddFileExcludeExtDlg dialog(this);
  if (dialog.exec() != QDialog::Accepted) return;
  std::vector<ListEntry> list = entries(Extensions);
  std::vector<std::u16string> listed;
  for (const ListEntry& entry : list) listed.push_back(entry.path);
  // The comparison needs the listed paths alone, whereas list goes on carrying the full records to
  // which the new ones are appended.
  for (std::u16string& added : extensionsToAdd(listed, dialog.text()))
    list.push_back({std::move(added), 0, kExpiryNever});
  // Every entry gets a fresh record.
  for (ListEntry& entry : list) {
    // An entry of 130 characters, for example, keeps its first 127. The cut comes after the check
    // for duplicates, which compares the full texts.
    if (entry.path.size() > kMaxExtensionEntry) entry.path.resize(kMaxExtensionEntry);
    entry.connection = 0;
    entry.expiry = kExpiryNever;
  }
  setEntries(Extensions, list);
  refreshButtons();
  markChanged();
}

// Works in two passes over the servers, first the three lists and then the viruses, so a failed
// list entry doesn't keep the viruses from being written.
void CVGExclusionList::onApply() {
  UserPrompts& prompts = UserPrompts::current();
  if (m_pSelectedServers.empty()) {
    (void)prompts.messageBox(resString(kStrSelectTargetServers), {}, BoxIcon::Warning,
                             BoxButtons::Ok);
    return;
  }
  // One capped list is enough to ask, since all three are replaced together. Any answer but Yes
  // returns before the first delete.
  if (listCapped() &&
      prompts.messageBox(tr("Only the first %1 entries of a list of the server were read. Applying "
                            "replaces the lists of every selected server with these, and the "
                            "entries beyond them are deleted.\nApply anyway?")
                             .arg(m_readCap),
                         {}, BoxIcon::Question, BoxButtons::YesNo) != IDYES)
    return;
  bool failed = false;
  DWORD lastCode = 0;
  UINT lastMessage = 0;
  const nodelink::structServerName* lastServer = nullptr;
  // Read from the widgets once, so each server receives the same entries. The order must match
  // kDeleteCodes, kAddCodes and kAddFailedIds, which share the index i.
  std::array<std::vector<ListEntry>, 3> lists = {entries(Directories), entries(Files),
                                                 entries(Extensions)};
  for (const nodelink::structServerName& server : m_pSelectedServers) {
    for (int i = 0; i < 3; ++i) {
      (void)deleteAllEntries(kDeleteCodes[i], server);
      // The delete above precedes the adds so that it can't remove the new entries. A failed add
      // is noted and the loop goes on with the next entry.
      for (const ListEntry& entry : lists[i]) {
        if (const DWORD code = addExceptionEntry(kAddCodes[i], server, entry); code != 0) {
          lastCode = code;
          lastMessage = kAddFailedIds[i];
          lastServer = &server;
        }
      }
    }
  }
  // A single message for the whole first pass, about its last failure; a bad connection would
  // otherwise raise one box for each entry.
  if (lastCode != 0) {
    failed = true;
    ShowCommandError(prompts, lastCode, lastMessage, lastServer);
  }
  const std::vector<std::string> viruses = excludedViruses();
  for (const nodelink::structServerName& server : m_pSelectedServers) {
    // The names read from the first server go to all of them. Here each failing server gets its
    // own message, as there is just one write per server.
    if (const DWORD code = writeExcludedViruses(server, viruses); code != 0) {
      failed = true;
      ShowCommandError(prompts, code, kStrExceptionPatternSetFailed, &server);
    }
  }
  // After any failure Apply stays enabled for another try; after full success it waits for the
  // next markChanged.
  m_apply->setEnabled(failed);
}

}  // namespace vg::console
