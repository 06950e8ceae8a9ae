// The tool's main window.
#include "tools/remotesetup/remote_setup_dialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <set>

#include "console/bus/ui_wait.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/messages/user_prompts.h"
#include "nodelink/records.h"
#include "platform/core/text.h"
#include "platform/eventlog/message_catalogue.h"
#include "protocol/is_commands.h"
#include "tools/remotesetup/check_state_style.h"
#include "tools/remotesetup/install_records.h"
#include "tools/remotesetup/node_images.h"
#include "tools/remotesetup/texts.h"

namespace vg::remotesetup {
namespace {

using console::BoxButtons;
using console::BoxIcon;

// Lets the user pick a source server and tick target computers in a network tree, then installs on
// them from a background thread. The enumeration worker finds domains and computers on its own
// thread; Sink queues its results to the window's thread, which alone changes m_tree, m_items and
// the widgets. Clicks go to the TargetTree model first, and the items are then redrawn from it.
// Install Now checks the input, waits for checked domains that are not listed yet, and ends in
// continueInstall(), which starts the install thread; finishInstall() joins it. m_installing and
// m_installPending lock the controls meanwhile.
constexpr int kNodeRole = Qt::UserRole + 1;
constexpr int kUserNameChars = 52;
constexpr int kPasswordChars = 52;
constexpr int kAboutCommand = 16;
constexpr char kToolVersion[] = "1.1";

QString wide(const std::u16string& text) { return QString::fromStdU16String(text); }

// Greyed has no Qt counterpart and falls to Unchecked; addTreeNode() shows the difference by
// disabling the item.
Qt::CheckState qtState(CheckState state) {
  switch (state) {
    case CheckState::Checked:
      return Qt::Checked;
    case CheckState::Partial:
      return Qt::PartiallyChecked;
    default:
      return Qt::Unchecked;
  }
}

// Whether `at` (viewport coordinates) is on the item's check-state image, icon or label rather
// than on the empty rest of its row.
bool onItemContent(const QTreeWidget& tree, QTreeWidgetItem* item, QPoint at) {
  const QRect row = tree.visualItemRect(item);
  if (!row.contains(at)) return false;
  QStyleOptionViewItem option;
  option.initFrom(&tree);
  option.font = tree.font();
  const int side = tree.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &tree);
  option.decorationSize = tree.iconSize().isValid() ? tree.iconSize() : QSize(side, side);
  const QModelIndex index = tree.indexFromItem(item);
  // The delegate's size hint covers check image, icon and text, so it marks where the content
  // ends. With a row starting at x = 40 and a hint of 120, a click at 159 counts and one at 160
  // does not.
  const int width = tree.itemDelegateForIndex(index)->sizeHint(option, index).width();
  return at.x() < row.left() + width;
}

}  // namespace

// The enumeration thread's results, carried to the window's thread.
class RemoteSetupDialog::Sink : public EnumerationSink {
 public:
  explicit Sink(RemoteSetupDialog& dialog) : m_dialog(dialog) {}

  void rootFound(const std::u16string& provider) override {
    post([this, provider] {
      // The items and m_items hold plain pointers to the model's nodes, so a new root means
      // dropping both before the first node is added again.
      TargetNode& root = m_dialog.m_tree.setRoot(provider);
      m_dialog.m_networkTree->clear();
      m_dialog.m_items.clear();
      m_dialog.addTreeNode(root, nullptr);
    });
  }
  void domainFound(const std::u16string& domain) override {
    post([this, domain] {
      if (TargetNode* node = m_dialog.m_tree.addDomain(domain))
        m_dialog.addTreeNode(*node, m_dialog.itemOf(m_dialog.m_tree.root()));
    });
  }
  void providerNameFailed(DWORD error) override {
    post([this, error] {
      (void)m_dialog.m_prompts.messageBox(
          QStringLiteral("WNetGetProviderName() error: %1").arg(error),
          m_dialog.message(kTextApplicationTitle), BoxIcon::Error, BoxButtons::Ok);
    });
  }
  void domainsDone(DWORD /*error*/) override {
    post([this] {
      if (QTreeWidgetItem* root = m_dialog.itemOf(m_dialog.m_tree.root())) root->setExpanded(true);
      m_dialog.setControlsState();
      emit m_dialog.treeChanged();
    });
  }
  // Both arguments are references owned by the worker's call, so the posted lambda captures
  // copies. The domain is looked up by name when the lambda runs, and a name the tree does not
  // hold is ignored.
  void domainListed(const std::u16string& domain,
                    const std::vector<DomainComputer>& computers) override {
    post([this, domain, computers] {
      TargetNode* node = m_dialog.m_tree.findDomain(domain);
      if (node == nullptr) return;
      // Taken before fillDomain() adds the children. A domain that already had children gets no
      // second set of items when it is listed again.
      const bool empty = node->children.empty();
      m_dialog.m_tree.fillDomain(*node, computers);
      QTreeWidgetItem* item = m_dialog.itemOf(node);
      if (empty && item != nullptr) {
        for (auto& child : node->children) m_dialog.addTreeNode(*child, item);
        // Ends the forced expand button from addTreeNode(), so a domain that turned out to have no
        // computers loses it.
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
        item->setExpanded(true);
      }
      m_dialog.refreshTreeStates();
      m_dialog.setControlsState();
      emit m_dialog.treeChanged();
      // With domains A and B both checked and unlisted, A's result still finds B outstanding and
      // does nothing here; B's result empties the list and resumes the install.
      if (m_dialog.m_installPending && m_dialog.m_tree.unlistedCheckedDomains().empty())
        m_dialog.continueInstall();
    });
  }

 private:
  template <typename Call>
  void post(Call call) {
    // A queued call runs in the window's event loop, so the worker does not wait for it, and
    // results are handled in the order they were posted.
    QMetaObject::invokeMethod(&m_dialog, std::move(call), Qt::QueuedConnection);
  }
  RemoteSetupDialog& m_dialog;
};

RemoteSetupDialog::RemoteSetupDialog(console::ConsoleState& state,
                                     console::CommandChannel& channel,
                                     console::UserPrompts& prompts, NetworkSource& network,
                                     QWidget* parent)
    : QDialog(parent),
      m_state(state),
      m_channel(channel),
      m_prompts(prompts),
      m_network(network),
      m_sink(std::make_unique<Sink>(*this)),
      m_testSocket(std::make_unique<console::CSendSocket>()) {
  setObjectName(QStringLiteral("102"));
  setWindowTitle(tr("Remote Install for Vigilor 5.8"));
  // Only Exit closes the window.
  setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint) &
                 ~Qt::WindowCloseButtonHint);
  setWindowIcon(toolIcon());
  // The image numbers are used directly as indexes into m_nodeIcons, which has four slots. A
  // further image needs a larger array there.
  for (int image = kImageRoot; image <= kImageProductComputer; ++image)
    m_nodeIcons[static_cast<std::size_t>(image)] = QIcon(nodeImage(image));
  // The system menu: a separator and About, no Close.
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  auto* about = new QAction(tr("&About RemoteSetup..."), this);
  about->setObjectName(QString::number(kAboutCommand));
  connect(about, &QAction::triggered, this, [this] { systemCommand(kAboutCommand); });
  addAction(separator);
  addAction(about);
  // With this policy Qt builds the context menu from the widget's own actions, in the order they
  // were added above.
  setContextMenuPolicy(Qt::ActionsContextMenu);

  m_sources = new QTreeWidget(this);
  m_sources->setObjectName(QStringLiteral("1001"));
  m_sources->setRootIsDecorated(false);
  m_sources->setSelectionMode(QAbstractItemView::SingleSelection);
  QStringList columns;
  for (const std::string& column : sourceColumns()) columns << QString::fromStdString(column);
  m_sources->setHeaderLabels(columns);
  // The dialog units' widths (80, 50, 50, 40) in pixels; the last column takes the rest.
  const int widths[] = {110, 80, 70, 60};
  // Both bounds are needed: columns come from sourceColumns(), while widths has exactly four
  // entries.
  for (int i = 0; i < columns.size() && i < 4; ++i) m_sources->setColumnWidth(i, widths[i]);
  m_sources->header()->setStretchLastSection(true);

  m_networkTree = new QTreeWidget(this);
  m_networkTree->setObjectName(QStringLiteral("1000"));
  m_networkTree->setHeaderHidden(true);
  auto* checkStyle = new CheckStateStyle;
  // QWidget::setStyle() does not take ownership, so the style is given the tree as its parent to
  // be deleted with it.
  checkStyle->setParent(m_networkTree);
  m_networkTree->setStyle(checkStyle);
  // itemClicked carries no position, so the test uses m_treeClickAt, which eventFilter() stored
  // from the same mouse release just before the view handled it.
  connect(m_networkTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
    if (onItemContent(*m_networkTree, item, m_treeClickAt)) clickItem(item);
  });
  m_networkTree->viewport()->installEventFilter(this);
  connect(m_networkTree, &QTreeWidget::itemExpanded, this,
          [this](QTreeWidgetItem* item) { expandItem(item); });

  m_user = new QLineEdit(this);
  m_user->setObjectName(QStringLiteral("1007"));
  m_user->setMaxLength(kUserNameChars);
  m_password = new QLineEdit(this);
  m_password->setObjectName(QStringLiteral("1008"));
  m_password->setMaxLength(kPasswordChars);
  m_password->setEchoMode(QLineEdit::Password);
  m_drive = new QComboBox(this);
  m_drive->setObjectName(QStringLiteral("1010"));
  // Adds "C:" to "Z:", 24 entries. A combo box selects the first item it is given, so "C:" is the
  // initial choice.
  for (char letter = 'C'; letter <= 'Z'; ++letter)
    m_drive->addItem(QString(QChar(letter)) + QLatin1Char(':'));

  m_install = new QPushButton(tr("Install Now"), this);
  m_install->setObjectName(QStringLiteral("2"));
  m_install->setDefault(true);
  m_install->setAutoDefault(true);
  m_exit = new QPushButton(tr("Exit"), this);
  m_exit->setObjectName(QStringLiteral("1"));
  m_exit->setAutoDefault(false);
  connect(m_install, &QPushButton::clicked, this, &RemoteSetupDialog::onInstallNow);
  connect(m_exit, &QPushButton::clicked, this, &RemoteSetupDialog::onExit);

  m_target = new QLabel(this);
  m_target->setObjectName(QStringLiteral("1002"));
  m_status = new QLabel(this);
  m_status->setObjectName(QStringLiteral("1004"));
  m_status->setWordWrap(true);
  m_progressLabel = new QLabel(tr("Progress:"), this);
  m_progressLabel->setObjectName(QStringLiteral("1006"));
  m_progress = new QProgressBar(this);
  m_progress->setObjectName(QStringLiteral("1003"));
  m_progress->setRange(0, 100);
  m_progress->setValue(0);

  auto* account = new QGridLayout;
  account->addWidget(new QLabel(tr("User name:"), this), 0, 0);
  account->addWidget(m_user, 0, 1);
  account->addWidget(new QLabel(tr("Password:"), this), 1, 0);
  account->addWidget(m_password, 1, 1);
  account->addWidget(new QLabel(tr("Install drive:"), this), 2, 0);
  account->addWidget(m_drive, 2, 1);

  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(tr("Source server:"), this));
  left->addWidget(m_sources);
  left->addLayout(account);
  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(tr("Target servers:"), this));
  right->addWidget(m_networkTree);
  auto* lists = new QHBoxLayout;
  lists->addLayout(left, 1);
  lists->addLayout(right, 1);

  auto* progress = new QGridLayout;
  progress->addWidget(new QLabel(tr("Target server:"), this), 0, 0);
  progress->addWidget(m_target, 0, 1);
  progress->addWidget(new QLabel(tr("Status:"), this), 1, 0);
  progress->addWidget(m_status, 1, 1);
  progress->addWidget(m_progressLabel, 2, 0);
  progress->addWidget(m_progress, 2, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_install);
  buttons->addWidget(m_exit);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(lists);
  layout->addLayout(progress);
  layout->addLayout(buttons);
  resize(760, 480);
  setControlsState();
}

RemoteSetupDialog::~RemoteSetupDialog() {
  (void)m_state.events.hStopEvent.set();
  // The worker goes first, while m_sink, m_testSocket and the callbacks it was given still exist.
  m_worker.reset();
  // Destroying a std::thread that is still joinable terminates the process, and the install thread
  // uses this window and m_channel until it ends.
  if (m_installThread.joinable()) m_installThread.join();
}

QString RemoteSetupDialog::message(int id) const { return QString::fromStdString(text(id)); }

// Runs on the window's thread, before the dialog's own loop in CRemoteSetupApp::Run(). The order
// matters: the source list is read over the channel after the logon, and the worker starts last,
// so after a false return there is no worker and the network tree stays empty.
bool RemoteSetupDialog::start(const std::function<bool()>& logOn) {
  if (logOn && !logOn()) return false;
  fillSourceList();
  if (m_sources->topLevelItemCount() == 0) {
    (void)m_prompts.messageBox(message(kTextNoSource), message(kTextApplicationTitle),
                               BoxIcon::Error, BoxButtons::Ok);
    return false;
  }
  m_sources->setCurrentItem(m_sources->topLevelItem(0));
  m_sources->setFocus();
  // The worker calls testComputer() on its own thread, and the last callback is how it learns that
  // it should stop.
  m_worker = std::make_unique<EnumerationWorker>(
      m_network, [this](const std::u16string& name) { return testComputer(name); }, *m_sink,
      [this] { return m_state.stopRequested(); });
  m_worker->start();
  setControlsState();
  return true;
}

void RemoteSetupDialog::fillSourceList() {
  // The query runs through callKeepingUiAlive() because the window is already shown and has to go
  // on handling events while the server answers.
  m_sourceServers = console::callKeepingUiAlive(
      [this] { return readSourceServers(m_channel); });
  for (std::size_t i = 0; i < m_sourceServers.size(); ++i) {
    const SourceRow row = sourceRow(m_sourceServers[i]);
    auto* item = new QTreeWidgetItem(m_sources);
    item->setText(0, QString::fromStdString(row.name));
    item->setText(1, QString::fromStdString(row.program));
    item->setText(2, QString::fromStdString(row.engine));
    item->setText(3, QString::fromStdString(row.pattern));
    // In this list the role holds the row's index in m_sourceServers; in the network tree the same
    // role holds a TargetNode pointer.
    item->setData(0, kNodeRole, static_cast<qulonglong>(i));
  }
}

// Returns the server's result for one computer. A failed connection and a failed exchange both
// come back as kResultNotResponding, so the caller sees one kind of failure for either.
DWORD RemoteSetupDialog::testComputer(const std::u16string& name) {
  // On the enumeration thread: its own connection, made at the first test.
  const console::InformationServer server = m_state.server();
  // Initial() returns 0 on success. A socket that is not connected is tried again at the next
  // test, so one failed attempt does not settle the later ones.
  if (!m_testSocket->connected() &&
      m_testSocket->Initial(server.strISAddress, static_cast<int>(server.nISPort),
                            console::kMainSocketTimeOutMs) != 0)
    return console::kResultNotResponding;
  nodelink::structServerName record = serverRecord(name, nodelink::kServerTypeWindows);
  console::CommandRequest request;
  request.code = protocol::CMD_TEST_NS;
  request.socket = m_testSocket.get();
  request.count = 1;
  // The request only points at record, which therefore has to live until execute() returns.
  request.in[0] = {&record, sizeof(record)};
  request.retryOnTimeout = true;
  const console::CommandOutcome outcome = m_channel.execute(request);
  // The result field is used only when the exchange took place.
  return outcome.exchanged ? outcome.result : console::kResultNotResponding;
}

QTreeWidgetItem* RemoteSetupDialog::itemOf(const TargetNode* node) const {
  const auto found = m_items.find(node);
  return found == m_items.end() ? nullptr : found->second;
}

// Creates the item for one model node and registers it in m_items. The node must already be in the
// model under its parent, since the item's position is taken from there. A null parent makes a
// top-level item.
void RemoteSetupDialog::addTreeNode(TargetNode& node, QTreeWidgetItem* parent) {
  auto* item = parent == nullptr ? new QTreeWidgetItem(m_networkTree) : new QTreeWidgetItem();
  item->setText(0, wide(node.name));
  item->setData(0, kNodeRole, QVariant::fromValue(static_cast<void*>(&node)));
  // ItemIsUserCheckable is left out on purpose of the model: Qt draws the check image but does not
  // toggle it, so a state changes only through clickItem() and TargetTree.
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  if (node.state == CheckState::Greyed) flags &= ~Qt::ItemIsEnabled;
  item->setFlags(flags);
  item->setCheckState(0, qtState(node.state));
  if (node.image >= kImageRoot && node.image <= kImageProductComputer)
    item->setIcon(0, m_nodeIcons[static_cast<std::size_t>(node.image)]);
  // An unlisted domain has no child items, so without the forced indicator there would be no
  // button to expand it, and expanding is what requests the listing.
  if (node.kind == NodeKind::Domain && node.itemValue == kItemNotListed)
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  if (parent != nullptr) {
    // The model's order (sorted) is the tree's.
    const TargetNode* owner = node.parent;
    // Finds the node's place among its siblings: for the third child the loop stops at 2. The
    // std::min below covers siblings that have no item yet, because insertChild() ignores an index
    // beyond the child count and the item would not appear.
    int index = 0;
    for (; owner != nullptr && index < static_cast<int>(owner->children.size()); ++index)
      if (owner->children[static_cast<std::size_t>(index)].get() == &node) break;
    parent->insertChild(std::min(index, parent->childCount()), item);
  }
  m_items[&node] = item;
}

// Rewrites every item that is not greyed instead of tracking which ones changed, since one click
// can affect nodes other than the one clicked.
void RemoteSetupDialog::refreshTreeStates() {
  for (const auto& [node, item] : m_items)
    if (node->state != CheckState::Greyed) item->setCheckState(0, qtState(node->state));
}

void RemoteSetupDialog::clickItem(QTreeWidgetItem* item) {
  if (item == nullptr) return;
  auto* node = static_cast<TargetNode*>(item->data(0, kNodeRole).value<void*>());
  if (node == nullptr) return;
  // The model decides whether the click changes anything; the widgets are touched only when it
  // reports StateChanged.
  if (m_tree.click(*node, HitPart::Label) == ClickOutcome::StateChanged) {
    refreshTreeStates();
    setControlsState();
  }
}

// Also reached when Sink expands an item from code, because itemExpanded is emitted then too. The
// model's answer decides whether a listing is requested.
void RemoteSetupDialog::expandItem(QTreeWidgetItem* item) {
  if (item == nullptr) return;
  auto* node = static_cast<TargetNode*>(item->data(0, kNodeRole).value<void*>());
  if (node == nullptr) return;
  if (m_tree.click(*node, HitPart::ExpandButton) == ClickOutcome::ListDomain && m_worker)
    m_worker->listDomain(node->name);
}

// Call this after any change to m_installing, m_installPending or the tree. The input fields and
// Exit are the inverse of the progress controls. When idle, Install Now follows the root: a
// partial or full check enables it, and with no root yet it keeps the state it had.
void RemoteSetupDialog::setControlsState() {
  const bool busy = m_installing || m_installPending;
  m_exit->setEnabled(!busy);
  m_user->setEnabled(!busy);
  m_password->setEnabled(!busy);
  m_drive->setEnabled(!busy);
  m_target->setEnabled(busy);
  m_status->setEnabled(busy);
  m_progress->setEnabled(busy);
  m_progressLabel->setEnabled(busy);
  if (busy) {
    m_install->setEnabled(false);
  } else if (const CheckState* root = m_tree.rootState()) {
    m_install->setEnabled(*root != CheckState::Unchecked);
  }
}

void RemoteSetupDialog::systemCommand(int id) {
  // kAboutCommand is 16, the lowest accepted number; 15 and 32 are both ignored.
  if (id < 16 || id > 31) return;
  QDialog box(this);
  box.setObjectName(QStringLiteral("100"));
  box.setWindowTitle(tr("About RemoteSetup"));
  box.setWindowIcon(toolIcon());
  auto* picture = new QLabel(&box);
  picture->setPixmap(toolIcon().pixmap(32, 32));
  auto* name = new QLabel(tr("RemoteSetup Version %1").arg(QLatin1String(kToolVersion)), &box);
  name->setObjectName(QStringLiteral("name"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
  connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addWidget(picture);
  row->addWidget(name, 1);
  auto* layout = new QVBoxLayout(&box);
  layout->addLayout(row);
  layout->addWidget(buttons);
  box.exec();
}

// Qt calls this for Esc. The base version would close the dialog, so it is not called.
void RemoteSetupDialog::reject() { onInstallNow(); }

// Only records the position and passes the event on; returning true here would keep the click from
// the tree.
bool RemoteSetupDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_networkTree->viewport() && event->type() == QEvent::MouseButtonRelease)
    m_treeClickAt = static_cast<QMouseEvent*>(event)->position().toPoint();
  return QDialog::eventFilter(watched, event);
}

// Close requests from the window system also arrive here, and are refused until onExit() has set
// m_exiting.
void RemoteSetupDialog::closeEvent(QCloseEvent* event) {
  if (m_exiting)
    event->accept();
  else
    event->ignore();
}

void RemoteSetupDialog::onExit() {
  if (m_installing || m_installPending) return;
  m_exiting = true;
  (void)m_state.events.hStopEvent.set();
  // Ends the exec() that CRemoteSetupApp::Run() is waiting in, with 1 as its result.
  done(1);
}

void RemoteSetupDialog::onInstallNow() {
  // Esc arrives through reject() without passing the button, so the disabled state has to be
  // checked here as well.
  if (!m_install->isEnabled() || m_installing || m_installPending) return;
  const QString title = message(kTextApplicationTitle);
  if (m_sources->currentItem() == nullptr) {
    (void)m_prompts.messageBox(message(kTextSelectSource), title, BoxIcon::Warning, BoxButtons::Ok);
    return;
  }
  // An empty password is let through; only the user name and the drive are required.
  if (m_user->text().isEmpty() || m_drive->currentText().isEmpty()) {
    (void)m_prompts.messageBox(message(kTextFillBlanks), title, BoxIcon::Warning, BoxButtons::Ok);
    return;
  }
  if (!passwordFits(m_password->text().toStdU16String())) {
    (void)m_prompts.messageBox(message(kTextPasswordTooLong), title, BoxIcon::Warning,
                               BoxButtons::Ok);
    return;
  }
  // Checked domains never expanded are listed first (on the enumeration thread).
  const std::vector<std::u16string> unlisted = m_tree.unlistedCheckedDomains();
  if (!unlisted.empty() && m_worker) {
    // Set before the listings are requested, so the controls are locked while they run.
    // Sink::domainListed() calls continueInstall() once no checked domain is left unlisted.
    m_installPending = true;
    setControlsState();
    for (const std::u16string& domain : unlisted) m_worker->listDomain(domain);
    return;
  }
  continueInstall();
}

// Reached directly from onInstallNow() or later from Sink. Clearing the pending flag first means
// that each early return below leaves the window usable again.
void RemoteSetupDialog::continueInstall() {
  m_installPending = false;
  const QString title = message(kTextApplicationTitle);
  std::vector<std::u16string> targets = m_tree.collectTargets({});
  setControlsState();
  if (targets.empty()) {
    (void)m_prompts.messageBox(message(kTextNoTarget), title, BoxIcon::Warning, BoxButtons::Ok);
    return;
  }
  if (m_prompts.messageBox(QString::fromStdString(confirmText(targets)), title, BoxIcon::Question,
                           BoxButtons::YesNo) != console::IDYES)
    return;
  // Read again here, because the event loop has run since onInstallNow() checked the selection.
  QTreeWidgetItem* row = m_sources->currentItem();
  if (row == nullptr) return;
  InstallCommon common;
  common.sourceServer = row->text(0).toStdU16String();
  // Only the letter is sent: "D:" becomes 'D'.
  common.driveLetter = m_drive->currentText().isEmpty()
                           ? u'C'
                           : static_cast<char16_t>(m_drive->currentText().at(0).unicode());
  common.userName = m_user->text().toStdU16String();
  std::u16string password = m_password->text().toStdU16String();
  common.passwordText = installPasswordText(password);
  // The plain copy is wiped as soon as the converted text exists.
  wipe(password);
  common.languageId = platform::systemDefaultLanguage();
  // Shared ownership keeps the record alive for the install thread after this method has returned.
  auto record = std::make_shared<protocol::AgentMoveRequest>(makeInstallRecord(common));

  const DWORD account = console::callKeepingUiAlive([&] {
    return setSourceAccount(m_channel, common.sourceServer, common.userName, common.passwordText);
  });
  // Wiped before the result is examined, so the success and failure paths both pass through it. On
  // failure the record, built from the same data, is wiped too.
  wipe(common.passwordText);
  if (account != 0) {
    wipe(*record);
    (void)m_prompts.messageBox(
        QString::fromStdString(sourceLogonFailureText(row->text(0).toStdString(), account)),
        title, BoxIcon::Error, BoxButtons::Ok);
    return;
  }
  // Set before setControlsState() and before the thread starts, so a second install cannot be
  // started from the button or the keyboard.
  m_installing = true;
  m_progress->setValue(0);
  m_status->clear();
  setControlsState();
  // Assigning to a std::thread that is still joinable terminates the process, so an earlier run is
  // joined first.
  if (m_installThread.joinable()) m_installThread.join();
  m_installThread = std::thread([this, record, targets = std::move(targets)] {
    // runInstall() calls back on the install thread, where widgets must not be touched; the target
    // name and the summary are therefore queued to the window's thread.
    const InstallSummary summary = runInstall(m_channel, *record, targets, [this](const std::u16string& name) {
      QMetaObject::invokeMethod(this, [this, name] { showTarget(name); }, Qt::QueuedConnection);
    });
    QMetaObject::invokeMethod(this, [this, summary] { finishInstall(summary); },
                              Qt::QueuedConnection);
  });
}

void RemoteSetupDialog::finishInstall(const InstallSummary& summary) {
  // This runs on the window's thread as the install thread's last posted call, so the join waits
  // only for that thread to return.
  if (m_installThread.joinable()) m_installThread.join();
  const QString box = QString::fromStdString(summaryText(summary));
  const bool failed = !summary.failed.empty();
  (void)m_prompts.messageBox(box, message(kTextApplicationTitle),
                             failed ? BoxIcon::Warning : BoxIcon::Information, BoxButtons::Ok);
  // Cleared after the summary box is dismissed, which keeps the controls locked while it is open,
  // and before installFinished(), so receivers see installing() as false.
  m_installing = false;
  setControlsState();
  emit installFinished();
}

void RemoteSetupDialog::showTarget(const std::u16string& name) {
  m_target->setText(wide(name));
}

void RemoteSetupDialog::postStatus(const protocol::EventRemoteInstallStatusPayload& status) {
  // The payload is captured by value because the caller's reference may be gone by the time the
  // queued call runs.
  QMetaObject::invokeMethod(this, [this, status] { showStatus(status); }, Qt::QueuedConnection);
}

void RemoteSetupDialog::showStatus(const protocol::EventRemoteInstallStatusPayload& status) {
  // length() counts up to the first zero unit, so Text has to be zero-terminated.
  std::u16string text(status.Text, std::char_traits<char16_t>::length(status.Text));
  m_status->setText(wide(text));
  // A percentage above 100 is shown as 100, because QProgressBar ignores values outside its range.
  m_progress->setValue(std::min<int>(status.Percent, 100));
}

}  // namespace vg::remotesetup
