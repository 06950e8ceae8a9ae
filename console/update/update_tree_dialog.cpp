// The component tree dialog: building, ticking, and the targets of OK.
#include "console/update/update_tree_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>
#include <strings.h>

#include "console/bus/ui_wait.h"
#include "console/channel/command_channel.h"
#include "console/frame/busy_count.h"
#include "console/frame/form_view.h"
#include "console/messages/user_prompts.h"
#include "console/messages/wait_dialog.h"
#include "console/resources/resource_strings.h"
#include "console/resources/update_view_strings.h"
#include "console/settings/controls.h"
#include "console/state/console_state.h"
#include "console/tasks/reader_socket.h"
#include "console/text/console_trace.h"
#include "console/tree/server_tree.h"
#include "console/tree/server_tree_view.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

// Shows a checkable tree of the information server and the domains' servers, and turns the checked
// servers into update targets with an option word each. The constructor makes the controls, reads
// each reachable server's versions off the UI thread through buildTree, and only then sets the OK
// button. Every item keeps its image number and check state in its own data roles, and the later
// steps decide from those numbers, not from the icon. A click goes through excluded and
// propagateClick to updateOkButton; accept walks the tree once more and fills m_targets, which the
// caller reads after the dialog closes.
constexpr int kTreeControl = 1018;
constexpr int kBoxProgram = 1345, kBoxPattern = 1235, kBoxSpyware = 1236, kBoxEngine = 1237;
constexpr int kBoxTemplate = 1238, kBoxCleanupEngine = 1239, kBoxRootkit = 1240;
constexpr int kSocketTimeOutMs = 180000;
// Item data roles. addComponentRows also uses Qt::UserRole + 3 directly, so a further role has to
// start at Qt::UserRole + 4.
constexpr int kRoleImage = Qt::UserRole;
constexpr int kRoleCheck = Qt::UserRole + 1;
constexpr int kRoleRowData = Qt::UserRole + 2;
// Stored on rollback rows only, and read back by optionWord to pick the option bit of that row.
constexpr int kRowProgram = 11, kRowEngine = 12, kRowPattern = 13;

// The unreachable and no-rollback images are left out on purpose of the callers: an item that
// carries one is neither counted as a checked server nor made a target, whatever its parent's
// state.
bool isServerImage(int image) {
  return image == kTreeImageServer || image == kTreeImageServerSpx ||
         image == kTreeImageInformationServer || image == kTreeImageServerTcp;
}

// Reverses the image choice in buildTree: type 1 was drawn as kTreeImageServerSpx and type 3 as
// kTreeImageServerTcp, so the type of a target can be read from its tree item alone. Any image not
// listed gives 0.
BYTE typeOfImage(int image) {
  switch (image) {
    case kTreeImageServerSpx: return 1;
    case kTreeImageInformationServer: return 2;
    case kTreeImageServerTcp: return 3;
    default: return 0;
  }
}

// Case is ignored, so "SRV1" equals "srv1". Two empty names do not match, which keeps an unset
// computer name from passing for a listed server.
bool sameName(const std::string& a, const std::string& b) {
  return !a.empty() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Check box captions carry a mnemonic mark that a tree row must not show: "V&irus Scan Engine"
// becomes "Virus Scan Engine".
QString withoutAmpersand(QString text) {
  return text.remove(QLatin1Char('&'));
}

QString versionOf(const char (&field)[20]) {
  return QString::fromLatin1(protocol::fieldText(field).c_str());
}

// Several images share one picture: the default branch draws kTreeImageServer, kTreeImageServerSpx
// and kTreeImageServerTcp alike, so these can be told apart only by the number in kRoleImage.
QIcon styleIconOf(int image) {
  QStyle* style = QApplication::style();
  switch (image) {
    case kTreeImageDomain: return style->standardIcon(QStyle::SP_DirIcon);
    case kTreeImageInformationServer: return style->standardIcon(QStyle::SP_DriveNetIcon);
    case kTreeImageUnreachable: return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case kTreeImageNoRollback: return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case kTreeImageComponent:
    case kTreeImagePlainRow: return style->standardIcon(QStyle::SP_FileIcon);
    case kTreeImageRollbackRow: return style->standardIcon(QStyle::SP_BrowserReload);
    default: return style->standardIcon(QStyle::SP_ComputerIcon);
  }
}

}  // namespace

// One server whose information the tree reads.
struct CUpdateTreeDlg::Server {
  nodelink::structServerName name{};
  // Not owned here. The item belongs to its parent item, and to the tree widget once buildTree has
  // inserted the top-level items.
  QTreeWidgetItem* item = nullptr;
  protocol::STRUCT_ProductInfo info{};
  protocol::STRUCT_ProductInfoEx infoEx{};
  protocol::STRUCT_ProductInfo rollback{};
  // Filled only when the dialog is a rollback; in a deploy it stays false and has no effect.
  bool hasRollback = false;
};

// The order of the steps matters. The check boxes must exist before buildTree, because
// addComponentRows takes its row labels from them, and m_ok must exist before updateOkButton runs.
CUpdateTreeDlg::CUpdateTreeDlg(ConsoleState& state, bool rollback, QWidget* parent)
    : QDialog(parent), m_state(state), m_bRollback(rollback) {
  setObjectName(rollback ? QStringLiteral("11208") : QStringLiteral("102"));
  setWindowTitle(rollback ? resString(kStrRollbackCaption) : tr("Deploy"));
  const InformationServer server = m_state.server();
  m_socket = std::make_unique<ReaderSocket>();
  if (m_socket->Initial(server.strISAddress, static_cast<int>(server.nISPort), kSocketTimeOutMs) !=
      0) {
    TracePrintf("Socket Initial error!!!\n");
    // A failed connection does not stop the dialog: the pointer goes back to null and buildTree
    // hands that null to IOCommand.
    m_socket.reset();
  }

  auto* layout = new QVBoxLayout(this);
  m_tree = new QTreeWidget(this);
  m_tree->setObjectName(QString::number(kTreeControl));
  m_tree->setHeaderHidden(true);
  m_tree->setUniformRowHeights(true);
  m_tree->setMinimumSize(360, 300);
  layout->addWidget(m_tree, 1);
  connect(m_tree, &QTreeWidget::itemClicked, this,
          [this](QTreeWidgetItem* item, int) { clickItem(item); });
  if (!rollback) {
    auto* group = new QGridLayout();
    const std::pair<int, QString> boxes[] = {
        {kBoxProgram, tr("Vigilor Program")},         {kBoxPattern, tr("&Virus Pattern")},
        {kBoxSpyware, tr("&Spyware Pattern")},        {kBoxEngine, tr("V&irus Scan Engine")},
        {kBoxTemplate, tr("Virus Cleanup &Template")}, {kBoxCleanupEngine, tr("Virus Cleanup &Engine")},
        {kBoxRootkit, tr("&Anti-rootkit Driver")},
    };
    group->addWidget(new QLabel(tr("Select component"), this), 0, 0, 1, 2);
    int at = 0;
    for (const auto& [id, text] : boxes) {
      QCheckBox* box = makeCheck(this, id, text);
      m_boxes.emplace_back(id, box);
      // Two boxes per grid row, below the label in row 0: box 0 goes to row 1, column 0, box 1 to
      // row 1, column 1, and box 6 to row 4, column 0.
      group->addWidget(box, 1 + at / 2, at % 2);
      ++at;
      // The clicked signal comes from the user's clicks, not from setChecked, so code that ticks a
      // box itself has to call updateOkButton afterwards, as the constructor does.
      connect(box, &QCheckBox::clicked, this, [this] { updateOkButton(); });
    }
    layout->addLayout(group);
  }
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  m_ok = makeButton(this, IDOK, rollback ? resString(kStrRollbackButton) : tr("&Deploy"));
  QPushButton* cancel = makeButton(this, IDCANCEL, tr("Cancel"));
  buttons->addWidget(m_ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(m_ok, &QPushButton::clicked, this, &CUpdateTreeDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CUpdateTreeDlg::reject);

  WaitDialog* wait = ShowWaitDialog();
  if (wait) wait->setWindowFlag(Qt::WindowStaysOnTopHint);
  buildTree();
  CloseWaitDialog(wait);
  if (!rollback) {
    // The program box stays clear, so a deploy carries the program only if the user ticks it.
    for (auto& [id, box] : m_boxes)
      if (id != kBoxProgram) box->setChecked(true);
  }
  // Has to come last, since it reads the finished tree, the server count and the boxes just
  // ticked.
  updateOkButton();
}

CUpdateTreeDlg::~CUpdateTreeDlg() = default;

// A null item gives -1, which is none of the image numbers, so callers need no null test before
// comparing.
int CUpdateTreeDlg::image(const QTreeWidgetItem* item) {
  return item ? item->data(0, kRoleImage).toInt() : -1;
}

// An item that never got a state reads as 0, which is kNoCheck, the same answer as for a null
// item.
int CUpdateTreeDlg::checkState(const QTreeWidgetItem* item) {
  return item ? item->data(0, kRoleCheck).toInt() : kNoCheck;
}

void CUpdateTreeDlg::setCheck(QTreeWidgetItem* item, int check) {
  // The isValid test is needed for new items: their missing role also reads as 0, equal to
  // kNoCheck, and without the test that first state would never be stored. Otherwise an unchanged
  // state is skipped to spare a change signal.
  if (item->data(0, kRoleCheck).toInt() == check && item->data(0, kRoleCheck).isValid()) return;
  item->setData(0, kRoleCheck, check);
  switch (check) {
    case kUnchecked: item->setData(0, Qt::CheckStateRole, Qt::Unchecked); break;
    case kChecked: item->setData(0, Qt::CheckStateRole, Qt::Checked); break;
    case kPartlyChecked: item->setData(0, Qt::CheckStateRole, Qt::PartiallyChecked); break;
    // An invalid QVariant removes the check box altogether, whereas Qt::Unchecked would draw an
    // empty one.
    default: item->setData(0, Qt::CheckStateRole, QVariant()); break;
  }
}

// The style's icons are looked up once per dialog: a thousand servers share a handful of images.
const QIcon& CUpdateTreeDlg::icon(int image) {
  auto found = m_icons.find(image);
  if (found == m_icons.end()) found = m_icons.emplace(image, styleIconOf(image)).first;
  // References into a std::map stay valid when other entries are added, so the caller may hold
  // this one across later lookups.
  return found->second;
}

// With a parent, the new item is owned by it at once. With a null parent nobody owns it until the
// caller puts it into the tree, as buildTree does with its topItems.
QTreeWidgetItem* CUpdateTreeDlg::addItem(QTreeWidgetItem* parent, const QString& text, int image,
                                         int check) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem();
  item->setText(0, text);
  // Qt::ItemIsUserCheckable is left out so that Qt does not toggle the box by itself; each change
  // goes through clickItem, which also updates children and parents.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  item->setData(0, kRoleImage, image);
  item->setIcon(0, icon(image));
  setCheck(item, check);
  return item;
}

// Works in three steps: make the server items on the UI thread, read the versions in one
// background pass, then add the component rows and insert everything. It only appends to m_info
// and m_infoEx and is meant to run once per dialog.
void CUpdateTreeDlg::buildTree() {
  BusyScope busy;
  const std::string isName = m_state.server().strISName;
  const std::string computer = m_state.strComputerName;
  std::vector<Server> servers;

  // The items are made apart from the tree and handed to it in one insertion at the end: one
  // insertion per item had the view lay itself out again thousands of times.
  QTreeWidgetItem* root = addItem(nullptr, resString(kStrInformationServerRoot),
                                  kTreeImageDomain, kUnchecked);
  QList<QTreeWidgetItem*> topItems{root};
  // The information server starts unchecked while the domains below start checked, so the first
  // selection is every reachable scan server without the information server.
  QTreeWidgetItem* isNode = addItem(root, QString::fromStdString(isName),
                                    kTreeImageInformationServer, kUnchecked);
  Server self;
  protocol::setFieldText(self.name.szServerName, isName);
  // The same value typeOfImage gives for kTreeImageInformationServer, so requests and targets name
  // this server with one type.
  self.name.ServerType = 2;
  self.item = isNode;
  servers.push_back(self);
  // Counts the information server itself. Unreachable servers are added to the count below as
  // well, so it is the number of servers listed, not of those that can be chosen.
  m_nServers = 1;
  if (sameName(isName, computer)) m_bConsoleListed = true;

  // Without a server tree view the dialog still opens, but lists the information server alone.
  if (ServerTreeView* view = treeView()) {
    ServerTree& tree = view->treeModel().tree();
    for (auto& domain : tree.top()->children) {
      if (domain->kind() != kKindDomain) continue;
      // A domain starts checked even when it turns out empty or has only unreachable servers. That
      // does no harm to the OK button, because countCheckedServers counts servers and not domains.
      QTreeWidgetItem* domainItem =
          addItem(nullptr, QString::fromStdString(domain->text), kTreeImageDomain, kChecked);
      topItems.push_back(domainItem);
      for (auto& node : domain->children) {
        const int kind = node->kind();
        // The null test guards the dereference on the next line; nodes of other kinds are passed
        // over and not counted.
        if ((kind != kKindServer && kind != kKindServer64) || node->record == nullptr) continue;
        const structServerNodeInfo& record = *node->record;
        int image = kTreeImageServer;
        // Being unreachable outranks the server type. Such a server is shown without a check box
        // and is left out of `servers`, so it gets no requests and no component rows.
        if (!record.bReachable)
          image = kTreeImageUnreachable;
        else if (record.ServerName.ServerType == 1)
          image = kTreeImageServerSpx;
        else if (record.ServerName.ServerType == 3)
          image = kTreeImageServerTcp;
        QTreeWidgetItem* item =
            addItem(domainItem, QString::fromStdString(node->text), image,
                    image == kTreeImageUnreachable ? kNoCheck : kChecked);
        if (image != kTreeImageUnreachable) {
          Server server;
          server.name = record.ServerName;
          server.item = item;
          servers.push_back(server);
        }
        ++m_nServers;
        if (sameName(node->text, computer)) m_bConsoleListed = true;
      }
    }
  }

  // The requests run off the UI thread; the window paints meanwhile.
  ReaderSocket* socket = m_socket.get();
  const bool rollback = m_bRollback;
  // The call must not return before the lambda has ended, since `servers` is a local captured by
  // reference and is read right after. The lambda writes records only and leaves server.item
  // alone, because tree items belong to the UI thread.
  runKeepingUiAlive([&servers, socket, rollback] {
    for (Server& server : servers) {
      // The outcome of the two version requests is not looked at: rows are later built from
      // whatever the records hold, and those start zeroed.
      DWORD count = 0, result = 0;
      (void)IOCommand(protocol::CMD_PTWV_PRODUCT_INFO, socket, 1, &count,
                      {&server.name, sizeof(server.name)}, {}, {},
                      {&server.info, sizeof(server.info)}, {}, &result, 1, 0, 0);
      (void)IOCommand(protocol::CMD_PTWV_PRODUCT_INFOEX, socket, 1, &count,
                      {&server.name, sizeof(server.name)}, {}, {},
                      {&server.infoEx, sizeof(server.infoEx)}, {}, &result, 1, 0, 0);
      if (rollback) {
        const bool ok =
            IOCommand(protocol::CMD_PTWV_ROLLBACK_INFO, socket, 1, &count,
                      {&server.name, sizeof(server.name)}, {}, {},
                      {&server.rollback, sizeof(server.rollback)}, {}, &result, 1, 0,
                      0) != 0;
        const auto zero = [](const char (&field)[20]) { return field[0] == '0'; };
        // One version that does not begin with '0' is enough. With "0", "0" and "8.9" the server
        // can be rolled back; with "0" in all three fields, or after a failed request, it cannot.
        server.hasRollback = ok && !(zero(server.rollback.szPatternVersion) &&
                                     zero(server.rollback.szProgramVersion) &&
                                     zero(server.rollback.szEngineVersion));
      }
    }
  });

  // The window handles its events between batches of servers (input waits, as above).
  constexpr std::size_t kBatch = 250;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    addComponentRows(servers[i].item, servers[i]);
    // With 600 servers this runs twice, after index 249 and after index 499. User input stays out
    // because the items are not in the tree yet and the constructor is still running.
    if ((i + 1) % kBatch == 0) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  m_tree->addTopLevelItems(topItems);
  // Every node but the component rows is opened; the rows have no children of their own.
  m_tree->expandAll();
}

// The rows made here are more than display: optionWord later reads their number, and in a rollback
// their images, to decide what the server is sent.
void CUpdateTreeDlg::addComponentRows(QTreeWidgetItem* item, const Server& server) {
  m_info.push_back(server.info);
  m_infoEx.push_back(server.infoEx);
  // A position counted from 1 into m_info and m_infoEx, which grow in step: the first server gets
  // 1, and an item without a record reads as 0.
  item->setData(0, Qt::UserRole + 3, static_cast<int>(m_info.size()));
  // A server with nothing to go back to loses its check box and its server image. The new image
  // makes excluded refuse clicks on it and keeps it out of the count and the targets.
  if (m_bRollback && !server.hasRollback) {
    item->setData(0, kRoleImage, kTreeImageNoRollback);
    item->setIcon(0, icon(kTreeImageNoRollback));
    setCheck(item, kNoCheck);
  }
  // `earlier` and `data` matter for rollback rows only. `always` keeps a row in place even when
  // its version is empty.
  struct Row {
    QString label;
    QString version;
    QString earlier;
    int data;
    bool always;
  };
  const auto& info = server.info;
  const auto& ex = server.infoEx;
  const auto& back = server.rollback;
  std::vector<Row> rows;
  if (m_bRollback) {
    rows = {{resString(kStrProgramVersionLabel), versionOf(info.szProgramVersion),
             versionOf(back.szProgramVersion), kRowProgram, true},
            {resString(kStrEngineVersionLabel), versionOf(info.szEngineVersion),
             versionOf(back.szEngineVersion), kRowEngine, false},
            {resString(kStrPatternVersionLabel), versionOf(info.szPatternVersion),
             versionOf(back.szPatternVersion), kRowPattern, false}};
  } else {
    // Labels come from the check boxes, so a row and its box show the same component name. An
    // unknown number gives an empty label.
    auto label = [this](int id) {
      for (const auto& [box, widget] : m_boxes)
        if (box == id) return withoutAmpersand(widget->text());
      return QString();
    };
    rows = {{label(kBoxProgram), versionOf(info.szProgramVersion), {}, 0, true},
            {label(kBoxEngine), versionOf(info.szEngineVersion), {}, 0, false},
            {label(kBoxPattern), versionOf(info.szPatternVersion), {}, 0, false},
            {label(kBoxSpyware), versionOf(ex.szSpywarePatternVersion), {}, 0, false},
            {label(kBoxTemplate), versionOf(ex.szCleanupTemplateVersion), {}, 0, false},
            {label(kBoxCleanupEngine), versionOf(ex.szCleanupEngineVersion), {}, 0, false},
            {label(kBoxRootkit), versionOf(ex.szRootkitDriverVersion), {}, 0, false}};
  }
  for (const Row& row : rows) {
    // Components without a version get no row, so childCount tells how many components a server
    // reported. A server that gives only engine and pattern versions ends with 3 rows, one with
    // all versions with 7. Adding or dropping a row here changes the option bits chosen in
    // optionWord.
    if (!row.always && row.version.isEmpty()) continue;
    QString text = row.label + QLatin1Char(' ') + row.version;
    int image = kTreeImageComponent;
    if (m_bRollback) {
      // Applies the '0' test to this one component: a server may have an earlier engine but no
      // earlier pattern. Only rows that pass get kTreeImageRollbackRow, and only those become
      // option bits.
      const bool earlier = server.hasRollback && !row.earlier.isEmpty() &&
                           !row.earlier.startsWith(QLatin1Char('0'));
      image = earlier ? kTreeImageRollbackRow : kTreeImagePlainRow;
      if (earlier) text += QStringLiteral(" - ") + row.earlier;
    }
    QTreeWidgetItem* rowItem = addItem(item, text, image, kNoCheck);
    if (m_bRollback) rowItem->setData(0, kRoleRowData, row.data);
  }
}

// Tells which items neither take clicks nor follow their parent's check: unreachable servers,
// servers without a rollback, and the component rows of either mode.
bool CUpdateTreeDlg::excluded(const QTreeWidgetItem* item) const {
  const int img = image(item);
  if (img == kTreeImageUnreachable || img == kTreeImageNoRollback) return true;
  if (!m_bRollback && img == kTreeImageComponent) return true;
  return m_bRollback && (img == kTreeImageRollbackRow || img == kTreeImagePlainRow);
}

void CUpdateTreeDlg::clickItem(QTreeWidgetItem* item) {
  if (item == nullptr || excluded(item)) return;
  // One repaint for the whole change rather than one per item (a domain may hold thousands).
  {
    const QSignalBlocker blocker(m_tree->model());
    propagateClick(item);
  }
  // The blocked model told the view nothing about the new states, so the repaint has to be asked
  // for here; otherwise the old check marks could stay on screen.
  m_tree->viewport()->update();
  updateOkButton();
}

void CUpdateTreeDlg::propagateClick(QTreeWidgetItem* item) {
  // A partly checked item becomes checked, like an unchecked one; only a fully checked item is
  // cleared.
  const int check = checkState(item) == kChecked ? kUnchecked : kChecked;
  setCheck(item, check);
  // Walks down with its own stack. An excluded child is skipped together with its rows, so it
  // keeps having no check box.
  std::vector<QTreeWidgetItem*> pending{item};
  while (!pending.empty()) {
    QTreeWidgetItem* next = pending.back();
    pending.pop_back();
    for (int i = 0; i < next->childCount(); ++i) {
      QTreeWidgetItem* child = next->child(i);
      if (excluded(child)) continue;
      setCheck(child, check);
      pending.push_back(child);
    }
  }
  bool partly = false;
  // Works upwards. A parent is partly checked if any child with a check box differs from the new
  // state. With three checked servers, clearing one leaves the domain partly checked, and clearing
  // the other two makes it unchecked. Once one level is partly checked, all levels above it are
  // too, so their children need no look.
  for (QTreeWidgetItem* parent = item->parent(); parent != nullptr; parent = parent->parent()) {
    if (!partly) {
      for (int i = 0; i < parent->childCount(); ++i) {
        const int state = checkState(parent->child(i));
        if (state != kNoCheck && state != check) partly = true;
      }
    }
    setCheck(parent, partly ? kPartlyChecked : check);
  }
}

int CUpdateTreeDlg::countCheckedServers() const {
  int count = 0;
  std::vector<const QTreeWidgetItem*> pending;
  for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* top = m_tree->topLevelItem(i);
    // An unchecked top item can be skipped whole, because propagateClick never leaves a checked
    // server below it. A partly checked one has to be searched.
    if (checkState(top) != kUnchecked) pending.push_back(top);
  }
  while (!pending.empty()) {
    const QTreeWidgetItem* next = pending.back();
    pending.pop_back();
    for (int i = 0; i < next->childCount(); ++i) {
      const QTreeWidgetItem* child = next->child(i);
      if (isServerImage(image(child))) {
        // Items with a server image are either checked or unchecked, as those that lose their
        // check box also get another image. The test therefore never counts an item without a box.
        if (checkState(child) != kUnchecked) ++count;
      } else {
        pending.push_back(child);
      }
    }
  }
  return count;
}

void CUpdateTreeDlg::updateOkButton() {
  // The list must hold at least two servers, the information server and one more, and at least one
  // must be checked. A deploy also needs a ticked component; a rollback has no boxes to ask.
  bool enable = countCheckedServers() > 0 && m_nServers >= 2;
  if (enable && !m_bRollback) {
    bool any = false;
    for (const auto& [id, box] : m_boxes) any = any || box->isChecked();
    enable = any;
  }
  m_ok->setEnabled(enable);
}

// Builds the option bits of one server. In a rollback they come from the server's own rows, in a
// deploy from the shared check boxes, narrowed by how many rows the server has.
WORD CUpdateTreeDlg::optionWord(const QTreeWidgetItem* server) const {
  WORD option = 0;
  if (m_bRollback) {
    for (int i = 0; i < server->childCount(); ++i) {
      const QTreeWidgetItem* row = server->child(i);
      // Plain rows have no earlier version and add nothing, so two servers in the same rollback
      // can get different words.
      if (image(row) != kTreeImageRollbackRow) continue;
      switch (row->data(0, kRoleRowData).toInt()) {
        case kRowProgram: option |= protocol::kOptionProgram; break;
        case kRowEngine: option |= protocol::kOptionEngine3; break;
        case kRowPattern: option |= protocol::kOptionPattern3; break;
        default: break;
      }
    }
    return option;
  }
  const int rows = server->childCount();
  auto checked = [this](int id) {
    for (const auto& [box, widget] : m_boxes)
      if (box == id) return widget->isChecked();
    return false;
  };
  if (checked(kBoxProgram)) option |= protocol::kOptionProgram;
  // The row count selects the bit. With pattern and engine ticked, a server with 3 rows gets
  // kOptionPattern3 and kOptionEngine3, one with 7 rows gets kOptionPattern and kOptionEngine.
  if (checked(kBoxPattern))
    option |= rows == 3 ? protocol::kOptionPattern3 : protocol::kOptionPattern;
  if (checked(kBoxEngine)) option |= rows == 3 ? protocol::kOptionEngine3 : protocol::kOptionEngine;
  // Servers with fewer than four rows never get these bits, even when the boxes are ticked.
  if (rows != 3 && rows >= 4) {
    if (checked(kBoxSpyware)) option |= protocol::kOptionSpyware;
    if (checked(kBoxTemplate)) option |= protocol::kOptionCleanupTemplate;
    if (checked(kBoxCleanupEngine)) option |= protocol::kOptionCleanupEngine;
  }
  // Needs the full set of seven rows, so a server missing any one of them gets no driver bit.
  if (rows == 7 && checked(kBoxRootkit)) option |= protocol::kOptionRootkitDriver;
  return option;
}

// Calls itself for domains and other non-server items. The reference arguments gather results over
// all calls, so the caller has to set them up once, before the first top-level item.
void CUpdateTreeDlg::collectTargets(QTreeWidgetItem* parent, QString& programList,
                                    bool& consoleProgram, bool& informationServerNode) {
  const std::string isName = m_state.server().strISName;
  for (int i = 0; i < parent->childCount(); ++i) {
    QTreeWidgetItem* item = parent->child(i);
    const int img = image(item);
    if (!isServerImage(img)) {
      collectTargets(item, programList, consoleProgram, informationServerNode);
      continue;
    }
    if (checkState(item) == kUnchecked) continue;
    const std::string name = item->text(0).toStdString();
    // This relies on the order of the tree: the information server sits under the first top-level
    // item, so its flag is already set when a scan server with the same name is met in a domain.
    if (img == kTreeImageInformationServer)
      informationServerNode = true;
    else if (informationServerNode && sameName(name, isName))
      m_bISTwice = true;
    protocol::UpdateTarget target{};
    protocol::setFieldText(target.Server.szServerName, name);
    target.Server.ServerType = typeOfImage(img);
    target.wOptions = optionWord(item);
    m_targets.push_back(target);
    if (target.wOptions & protocol::kOptionProgram) {
      if (!programList.isEmpty()) programList += QStringLiteral(", ");
      programList += item->text(0);
      // Remembers that the machine running the console gets the program too, which spares the user
      // the notice in accept.
      if (m_bConsoleListed && sameName(name, m_state.strComputerName)) consoleProgram = true;
    }
  }
}

void CUpdateTreeDlg::accept() {
  // The dialog can stay open after an OK without targets, so each attempt starts from an empty
  // result.
  m_targets.clear();
  m_bISTwice = false;
  QString programList;
  bool consoleProgram = false, informationServerNode = false;
  for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* top = m_tree->topLevelItem(i);
    if (checkState(top) == kUnchecked) continue;
    collectTargets(top, programList, consoleProgram, informationServerNode);
  }
  UserPrompts& prompts = UserPrompts::current();
  if (m_targets.empty()) {
    (void)prompts.messageBox(resString(kStrSelectTarget), QString(), BoxIcon::None,
                             BoxButtons::Ok);
    // Returns without calling QDialog::accept, which keeps the dialog open for another choice.
    return;
  }
  // Only a notice with a single button: the program goes to some servers but not to the console's
  // own machine, and the dialog is accepted all the same.
  if (!programList.isEmpty() && !consoleProgram)
    (void)prompts.messageBox(resFormat(kStrConsoleNotUpdated, programList), QString(),
                             BoxIcon::None, BoxButtons::Ok);
  QDialog::accept();
}

// Compares beginnings and respects case, so "SRV1" may return "SRV10" if that item comes first.
QTreeWidgetItem* CUpdateTreeDlg::findItem(const QString& text) const {
  QTreeWidgetItemIterator it(m_tree);
  for (; *it; ++it)
    if ((*it)->text(0).startsWith(text)) return *it;
  return nullptr;
}

}  // namespace vg::console
