// The tool's main window.
#include "tools/quarantine/quarantine_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/bus/ui_wait.h"
#include "console/channel/command_channel.h"
#include "console/messages/user_prompts.h"
#include "console/state/console_state.h"
#include "platform/core/text.h"
#include "tools/quarantine/texts.h"

namespace vg::quarantine {
namespace {

using console::BoxButtons;
using console::BoxIcon;

// In the source tree this role holds a raw pointer to the item's SourceNode, which m_tree owns.
// The target list uses kTypeRole for the server's type number. Both are stored in column 0.
constexpr int kNodeRole = Qt::UserRole + 1;
constexpr int kTypeRole = Qt::UserRole + 2;
constexpr int kAboutCommand = 16;

Qt::CheckState qtState(Check state) {
  switch (state) {
    case Check::Checked: return Qt::Checked;
    case Check::Mixed: return Qt::PartiallyChecked;
    default: return Qt::Unchecked;
  }
}

// The object name is the control's id. Auto-default is switched off because a push button in a
// QDialog has it on by default, and Enter would then press whichever button has the focus.
QPushButton* button(QWidget* parent, const QString& text, int id) {
  auto* pushButton = new QPushButton(text, parent);
  pushButton->setObjectName(QString::number(id));
  pushButton->setAutoDefault(false);
  return pushButton;
}

}  // namespace

// The result of exec is the id of the pressed button. Escape ends the dialog with QDialog's own 0,
// which is none of the kAnswer values, so the run takes it as a skip.
CAskOverWrite::CAskOverWrite(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("130"));
  setWindowTitle(QString::fromStdString(text(kTextAskTitle)));
  auto* question = new QLabel(QString::fromStdString(text(kTextAskQuestion)), this);
  question->setObjectName(QStringLiteral("1016"));
  auto* buttons = new QHBoxLayout;
  const std::pair<const char*, int> choices[] = {{"&Over write", kAnswerOverwrite},
                                                 {"Over &write all", kAnswerOverwriteAll},
                                                 {"&Skip", kAnswerSkip},
                                                 {"Skip &all", kAnswerSkipAll}};
  for (const auto& [label, id] : choices) {
    QPushButton* choice = button(this, tr(label), id);
    if (id == kAnswerOverwrite) choice->setDefault(true);
    // The id is captured through an initialiser because a structured binding cannot be captured
    // directly before C++20.
    connect(choice, &QPushButton::clicked, this, [this, id = id] { done(id); });
    buttons->addWidget(choice);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(question);
  layout->addLayout(buttons);
}

// The run's observer: on the run's thread, it hands everything to the window's.
class QuarantineDialog::RunObserver final : public MoveRunObserver {
 public:
  explicit RunObserver(QuarantineDialog& dialog) : m_dialog(dialog) {}
  void sourceChanged(const std::string& name) override {
    // The call is queued because widgets may be touched only on the window's thread. The name is
    // captured by value, since the reference may be gone by the time the window handles the call.
    QMetaObject::invokeMethod(
        &m_dialog, [this, name] { m_dialog.m_sourceServer->setText(QString::fromStdString(name)); },
        Qt::QueuedConnection);
  }
  void statusChanged(const std::string& line) override {
    QMetaObject::invokeMethod(
        &m_dialog, [this, line] { m_dialog.m_status->setText(QString::fromStdString(line)); },
        Qt::QueuedConnection);
  }
  int askOverwrite(const std::string& targetPath) override {
    // The question is the window's to ask; the run waits for the answer, or for the window to
    // close (which skips).
    {
      std::lock_guard lock(m_dialog.m_answerMutex);
      // The previous answer must be cleared before the question is posted, or the wait below would
      // return at once with the answer given for an earlier file.
      m_dialog.m_answer.reset();
    }
    const QString path = QString::fromStdString(targetPath);
    QMetaObject::invokeMethod(
        &m_dialog,
        [this, path] {
          // The question is asked before the mutex is taken, so the mutex is not held for as long
          // as the user thinks about it.
          const int answer = m_dialog.askOverwrite(path);
          std::lock_guard lock(m_dialog.m_answerMutex);
          m_dialog.m_answer = answer;
          m_dialog.m_answered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(m_dialog.m_answerMutex);
    // The predicate is checked under the mutex, so an answer that arrives before the wait begins
    // is not missed.
    m_dialog.m_answered.wait(lock, [this] { return m_dialog.m_answer || m_dialog.m_closing; });
    // Without an answer the window is closing, and the file is skipped like one the user skipped.
    return m_dialog.m_answer.value_or(kAnswerSkip);
  }

 private:
  QuarantineDialog& m_dialog;
};

QuarantineDialog::QuarantineDialog(console::ConsoleState& state, console::CommandChannel& channel,
                                   console::UserPrompts& prompts, QWidget* parent)
    : QDialog(parent), m_state(state), m_channel(channel), m_prompts(prompts) {
  setObjectName(QStringLiteral("102"));
  setWindowTitle(message(kTextMainTitle));
  // Only Exit closes the window.
  setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint) &
                 ~Qt::WindowCloseButtonHint);
  setWindowIcon(style()->standardIcon(QStyle::SP_TrashIcon));
  // The system menu: a separator and About, no Close.
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  auto* about = new QAction(message(kTextAboutMenu), this);
  about->setObjectName(QString::number(kAboutCommand));
  connect(about, &QAction::triggered, this, &QuarantineDialog::showAbout);
  addAction(separator);
  addAction(about);
  setContextMenuPolicy(Qt::ActionsContextMenu);

  m_targets = new QTreeWidget(this);
  m_targets->setObjectName(QStringLiteral("1001"));
  m_targets->setRootIsDecorated(false);
  m_targets->setSelectionMode(QAbstractItemView::SingleSelection);
  QStringList columns;
  for (const std::string& column : listColumns()) columns << QString::fromStdString(column);
  m_targets->setHeaderLabels(columns);
  const int widths[] = {110, 80, 70, 60};
  // The loop is bounded by both the column list and the four widths, so a different number of
  // column texts cannot index past the array.
  for (int i = 0; i < columns.size() && i < 4; ++i) m_targets->setColumnWidth(i, widths[i]);
  m_targets->header()->setStretchLastSection(true);
  // With sorting on, rows take their sorted place as they are filled, so the rest of the window
  // finds servers by item or by name and not by a fixed row number.
  m_targets->setSortingEnabled(true);
  m_targets->sortByColumn(0, Qt::AscendingOrder);
  connect(m_targets, &QTreeWidget::itemClicked, this, [this] { selectTarget(); });

  m_sourceTree = new QTreeWidget(this);
  m_sourceTree->setObjectName(QStringLiteral("1000"));
  m_sourceTree->setHeaderHidden(true);
  connect(m_sourceTree, &QTreeWidget::itemClicked, this,
          [this](QTreeWidgetItem* item, int) { clickSource(item); });

  m_targetName = new QLineEdit(this);
  m_targetName->setObjectName(QStringLiteral("1012"));
  m_targetName->setReadOnly(true);
  m_folder = new QLineEdit(this);
  m_folder->setObjectName(QStringLiteral("1011"));
  m_folder->setReadOnly(true);
  m_sourceServer = new QLineEdit(this);
  m_sourceServer->setObjectName(QStringLiteral("1002"));
  m_sourceServer->setReadOnly(true);
  m_status = new QLabel(this);
  m_status->setObjectName(QStringLiteral("1004"));
  m_status->setWordWrap(true);
  m_status->setMinimumHeight(32);
  m_progressLabel = new QLabel(tr("Progress:"), this);
  m_progressLabel->setObjectName(QStringLiteral("1006"));
  m_progress = new QProgressBar(this);
  m_progress->setObjectName(QStringLiteral("1003"));
  m_progress->setRange(0, 100);
  // Hidden and disabled, as the template has it.
  m_progressLabel->hide();
  m_progress->hide();
  m_progress->setEnabled(false);

  m_quarantine = button(this, tr("&Quarantine Now"), 2);
  m_quarantine->setDefault(true);
  // The button helper switched auto-default off; it is restored here for the one button that Enter
  // should press.
  m_quarantine->setAutoDefault(true);
  m_exit = button(this, tr("&Exit"), 1);
  connect(m_quarantine, &QPushButton::clicked, this, &QuarantineDialog::onQuarantineNow);
  connect(m_exit, &QPushButton::clicked, this, &QuarantineDialog::onExit);

  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(tr("Please select the target server from the following list:"), this));
  left->addWidget(m_targets);
  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(tr("Select the servers that contain the quarantined files:"), this));
  right->addWidget(m_sourceTree);
  auto* lists = new QHBoxLayout;
  lists->addLayout(left, 1);
  lists->addLayout(right, 1);

  auto* information = new QGroupBox(tr("Quarantine information"), this);
  auto* informationGrid = new QGridLayout(information);
  informationGrid->addWidget(new QLabel(tr("Target server:"), information), 0, 0);
  informationGrid->addWidget(m_targetName, 0, 1);
  informationGrid->addWidget(new QLabel(tr("Quarantine folder:"), information), 1, 0);
  informationGrid->addWidget(m_folder, 1, 1);
  auto* report = new QGroupBox(tr("Status report"), this);
  auto* reportGrid = new QGridLayout(report);
  auto* sourceLabel = new QLabel(tr("Source server:"), report);
  sourceLabel->setObjectName(QStringLiteral("1005"));
  reportGrid->addWidget(sourceLabel, 0, 0);
  reportGrid->addWidget(m_sourceServer, 0, 1);
  reportGrid->addWidget(m_status, 1, 0, 1, 2);
  reportGrid->addWidget(m_progressLabel, 2, 0);
  reportGrid->addWidget(m_progress, 2, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_quarantine);
  buttons->addWidget(m_exit);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(lists, 1);
  layout->addWidget(information);
  layout->addWidget(report);
  layout->addLayout(buttons);
  resize(760, 520);
  // The template's states until the initialisation has run.
  m_sourceServer->setEnabled(false);
  m_status->setEnabled(false);
}

// The order matters. The closing flag is set under the mutex and announced before the join,
// because a run waiting in askOverwrite would otherwise never wake and the join would never
// return. The join itself is needed since destroying a joinable std::thread ends the program, and
// the run uses members of this window until it finishes.
QuarantineDialog::~QuarantineDialog() {
  (void)m_state.events.hStopEvent.set();
  {
    std::lock_guard lock(m_answerMutex);
    m_closing = true;
    m_answered.notify_all();
  }
  if (m_run.joinable()) m_run.join();
}

QString QuarantineDialog::message(int id) const { return QString::fromStdString(text(id)); }

// Returns true only when both lists are filled. An empty logOn function skips the logon, while one
// that returns false stops before any server is read.
bool QuarantineDialog::start(const std::function<bool()>& logOn) {
  if (logOn && !logOn()) return false;
  fillTargetList();
  if (m_targets->topLevelItemCount() == 0) {
    (void)m_prompts.messageBox(message(kTextNoServer), message(kTextApplicationTitle),
                               BoxIcon::Error, BoxButtons::Ok);
    return false;
  }
  // The list is sorted by its first column, so row 0 is the first name in order and not the first
  // server reported.
  QTreeWidgetItem* first = m_targets->topLevelItem(0);
  m_targets->setCurrentItem(first);
  first->setSelected(true);
  m_targets->setFocus();
  // Selecting an item in code sends no itemClicked signal, so the target's name and folder have to
  // be filled by a direct call.
  selectTarget();
  fillSourceTree();
  updateButtons();
  return true;
}

// Rows are appended without clearing the list, so a second call would show each server twice.
void QuarantineDialog::fillTargetList() {
  const auto domains =
      console::callKeepingUiAlive([this] { return readDomains(m_channel); });
  for (const ListedDomain& domain : domains) {
    for (const ListedServer& server : domain.servers) {
      const TargetRow row = targetRow(server);
      // Setting the text can move the row in the sorted list. The item pointer stays valid through
      // this, where a row number would not.
      auto* item = new QTreeWidgetItem(m_targets);
      item->setText(0, QString::fromStdString(row.name));
      item->setText(1, QString::fromStdString(row.program));
      item->setText(2, QString::fromStdString(row.engine));
      item->setText(3, QString::fromStdString(row.pattern));
      // The type is kept beside the name because a request needs both to build its server record.
      item->setData(0, kTypeRole, static_cast<int>(server.type));
    }
  }
}

void QuarantineDialog::fillSourceTree() {
  // The items and the map hold pointers to the model's nodes, so both are emptied before the model
  // is set up again.
  m_sourceTree->clear();
  m_items.clear();
  SourceNode& root = m_tree.setRoot(text(kTextRootNode));
  const auto domains =
      console::callKeepingUiAlive([this] { return readDomains(m_channel); });
  for (const ListedDomain& domain : domains) {
    SourceNode& node = m_tree.addDomain(domain.name);
    for (const ListedServer& server : domain.servers) m_tree.addServer(node, server.name, server.type);
  }
  // The model's order (sorted) is the tree's.
  const QIcon images[] = {style()->standardIcon(QStyle::SP_DriveNetIcon),
                          style()->standardIcon(QStyle::SP_DirIcon),
                          style()->standardIcon(QStyle::SP_ComputerIcon)};
  // The function calls itself for the children, so it needs a declared type: a lambda held in an
  // auto variable cannot name itself in its own body.
  std::function<void(const SourceNode&, QTreeWidgetItem*)> add =
      [&](const SourceNode& node, QTreeWidgetItem* parent) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_sourceTree);
        item->setText(0, QString::fromStdString(node.text));
        // The kind is used as the index, so the images above must stay in the order of the
        // SourceNode::Kind values, and a new kind needs an image of its own.
        item->setIcon(0, images[static_cast<int>(node.kind)]);
        // The const is cast away because the item data is a plain void pointer and clickSource
        // needs a node it can change. The node must stay at its address for as long as the item
        // exists.
        item->setData(0, kNodeRole, QVariant::fromValue(const_cast<void*>(static_cast<const void*>(&node))));
        // The user-checkable flag is left out on purpose, so Qt does not toggle the box by itself.
        // The box only shows the state the model holds.
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        item->setCheckState(0, qtState(node.state));
        if (node.kind == SourceNode::Kind::Domain)
          item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        m_items[&node] = item;
        // The map entry and the item exist before the children are added, so each child is created
        // under its finished parent.
        for (const auto& child : node.children) add(*child, item);
      };
  add(root, nullptr);
  m_sourceTree->expandAll();
}

// Gives null for a node that has no item in the tree.
QTreeWidgetItem* QuarantineDialog::itemOf(const SourceNode* node) const {
  const auto found = m_items.find(node);
  return found == m_items.end() ? nullptr : found->second;
}

// A click anywhere on an item counts, not only one on its box. Clicks during a run are ignored;
// the run works on its own copy of the chosen servers.
void QuarantineDialog::clickSource(QTreeWidgetItem* item) {
  if (item == nullptr || m_busy) return;
  auto* node = static_cast<SourceNode*>(item->data(0, kNodeRole).value<void*>());
  if (node == nullptr) return;
  m_tree.click(*node);
  // One click can change the state of parents and children as well, so each item is set again from
  // its node and not just the one clicked.
  for (const auto& [each, shown] : m_items) shown->setCheckState(0, qtState(each->state));
  updateButtons();
}

// Selects a target by its exact name in the first column and then does what a mouse click would
// do. An unknown name changes nothing.
void QuarantineDialog::clickTarget(const QString& name) {
  const auto found = m_targets->findItems(name, Qt::MatchExactly);
  if (found.isEmpty()) return;
  m_targets->setCurrentItem(found.front());
  selectTarget();
}

void QuarantineDialog::selectTarget() {
  const auto selected = m_targets->selectedItems();
  if (selected.isEmpty() || m_busy) return;
  const QString name = selected.front()->text(0);
  // Clicking the current target again returns here without a request, so its folder is read once
  // per change of target.
  if (name == m_targetText) return;
  m_targetText = name;
  m_targetName->setText(name);
  const nodelink::structServerName record =
      makeServerRecord(name.toStdString(), static_cast<BYTE>(selected.front()->data(0, kTypeRole).toInt()));
  std::u16string folder;
  const int read = console::callKeepingUiAlive([&] { return GetQuarantineFolder(record, folder); });
  // An unreadable folder and an empty one both leave the field blank, and onQuarantineNow refuses
  // to start a run while it is blank.
  m_folder->setText(read == 0 ? QString::fromStdU16String(folder) : QString());
}

// The states follow from m_busy and the checked sources alone, so this has to be called after
// either changes. During a run both buttons are off and the report fields are on; otherwise it is
// the reverse, with Quarantine Now also needing at least one checked server.
void QuarantineDialog::updateButtons() {
  m_quarantine->setEnabled(!m_busy && m_tree.anyChecked());
  m_exit->setEnabled(!m_busy);
  m_sourceServer->setEnabled(m_busy);
  m_status->setEnabled(m_busy);
}

// QDialog calls this for Escape, and its own version would close the window even during a run.
// Here the key does the same as the Quarantine Now button, which carries the id 2.
void QuarantineDialog::reject() { onQuarantineNow(); }

// Close requests from the window system are refused; onExit ends the dialog through done instead.
void QuarantineDialog::closeEvent(QCloseEvent* event) { event->ignore(); }

void QuarantineDialog::onExit() {
  if (m_busy) return;
  (void)m_state.events.hStopEvent.set();
  done(1);
}

void QuarantineDialog::onQuarantineNow() {
  // This guard is needed although the button is disabled during a run, because Escape gets here
  // through reject.
  if (m_busy) return;
  const QString title = message(kTextApplicationTitle);
  const auto selected = m_targets->selectedItems();
  if (selected.isEmpty()) {
    (void)m_prompts.messageBox(message(kTextNoTarget), title, BoxIcon::Warning, BoxButtons::Ok);
    return;
  }
  const std::vector<MoveSource> sources = m_tree.checkedServers();
  if (sources.empty()) {
    (void)m_prompts.messageBox(message(kTextNoSource), title, BoxIcon::Warning, BoxButtons::Ok);
    return;
  }
  QStringList names;
  for (const MoveSource& source : sources) names << QString::fromStdString(source.name);
  // With SRV1 and SRV2 checked, the placeholder becomes "SRV1, SRV2".
  if (m_prompts.messageBox(message(kTextConfirm).replace(QStringLiteral("%s"), names.join(", ")),
                           title, BoxIcon::Question, BoxButtons::YesNo) != console::IDYES)
    return;
  // Without a folder the files would land at the root of the target's disk.
  if (m_folder->text().isEmpty()) {
    (void)m_prompts.messageBox(message(kTextNoTargetFolder), title, BoxIcon::Error,
                               BoxButtons::Ok);
    return;
  }
  // The record is built here and copied into the thread, since the run itself must not read the
  // widgets.
  const nodelink::structServerName target = makeServerRecord(
      m_targetText.toStdString(), static_cast<BYTE>(selected.front()->data(0, kTypeRole).toInt()));
  // Set before the thread starts, so the window already refuses clicks when the first message from
  // the run arrives.
  m_busy = true;
  updateButtons();
  // A finished thread stays joinable until it is joined, and assigning a new one to a joinable
  // std::thread would end the program. This wait is short, as the earlier run has already posted
  // its result.
  if (m_run.joinable()) m_run.join();
  m_run = std::thread([this, target, sources] {
    RunObserver observer(*this);
    const MoveRunResult result = MoveQuarantinedFiles(target, sources, observer);
    // Queued behind the run's earlier source and status updates, so those reach the window before
    // finishRun does. The result is copied because it is local to the thread.
    QMetaObject::invokeMethod(this, [this, result] { finishRun(result); }, Qt::QueuedConnection);
  });
}

// Runs on the window's thread as the last step of a run and is what makes the window usable again.
void QuarantineDialog::finishRun(const MoveRunResult& result) {
  const QString title = message(kTextApplicationTitle);
  if (result.end == MoveRunEnd::Completed) {
    (void)m_prompts.messageBox(QString::fromStdString(summaryText(result.summary)), title,
                               BoxIcon::None, BoxButtons::Ok);
  } else if (result.end == MoveRunEnd::TargetFolderEmpty) {
    (void)m_prompts.messageBox(message(kTextNoTargetFolder), title, BoxIcon::Error,
                               BoxButtons::Ok);
  }
  // Cleared only after the message box was answered. The box runs an event loop of its own, and
  // while it is open the flag still blocks a new run and Exit.
  m_busy = false;
  updateButtons();
  // Emitted last, so a receiver already finds the buttons in their idle state and can start
  // another run.
  emit runFinished();
}

int QuarantineDialog::askOverwrite(const QString& targetPath) {
  // When m_ask is set, it answers in place of the dialog. Either way the call blocks the window's
  // thread until there is an answer, while the run waits in its observer.
  if (m_ask) return m_ask(targetPath);
  CAskOverWrite ask(this);
  return ask.exec();
}

void QuarantineDialog::postStatus(const QString& line, int percent) {
  // Queued so that a caller on another thread never touches the widgets itself; the text and the
  // percentage travel as copies.
  QMetaObject::invokeMethod(
      this,
      [this, line, percent] {
        m_status->setText(line);
        m_progress->setValue(percent);
      },
      Qt::QueuedConnection);
}

void QuarantineDialog::showAbout() {
  // The dialog lives on the stack and exec returns only once it is closed, so it and its child
  // widgets are gone when the method ends.
  QDialog about(this);
  about.setObjectName(QStringLiteral("100"));
  about.setWindowTitle(message(kTextAboutTitle));
  auto* icon = new QLabel(&about);
  icon->setPixmap(windowIcon().pixmap(32, 32));
  auto* name = new QLabel(message(kTextAboutVersion), &about);
  name->setObjectName(QStringLiteral("name"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &about);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
  connect(buttons, &QDialogButtonBox::accepted, &about, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  row->addWidget(name, 1);
  auto* layout = new QVBoxLayout(&about);
  layout->addLayout(row);
  layout->addWidget(buttons);
  about.exec();
}

}  // namespace vg::quarantine
