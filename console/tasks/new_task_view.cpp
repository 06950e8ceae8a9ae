// The new-task view and the task creation dialogs.
#include "console/tasks/new_task_view.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/frame/busy_count.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/resources/scan_view_strings.h"
#include "console/resources/task_wizard_strings.h"
#include "console/state/console_state.h"
#include "console/tasks/existing_task_view.h"
#include "console/tasks/task_wizard.h"
#include "console/tasks/wizard_pages.h"

namespace vg::console {
namespace {

// The item-kind table in its fixed order.
constexpr DWORD kKindTable[7] = {1, 2, 4, 8, 16, 32, 64};
// Runs parallel to kKindTable: position 2, for example, pairs kind 4 with the deploy caption. List
// rows carry nothing but their caption, so accept() finds the kind by comparing texts. The
// captions must therefore differ, and because findEntry matches by prefix, none may begin with
// another. A new kind has to be added to both tables, and the loops over seven positions widened.
constexpr UINT kCaptionTable[7] = {kStrRealtimeScanSetting, 61597, kStrDeploy, kStrPurgeLogs,
                                   kStrExportLogs, kStrPrintLogs, kStrRunStatistics};
// An index into the tables, not a kind value; the kind at this position is 4.
constexpr int kDeployPosition = 2;

QString captionOf(int position) { return resString(kCaptionTable[position]); }

QPushButton* makeButton(QWidget* parent, int id, const QString& text) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::number(id));
  return button;
}

// The list-box string search: the first entry beginning with the text, letter case ignored.
int findEntry(const QListWidget* list, const QString& text) {
  // Rows are tried from the top, so the lowest matching row wins; -1 means that no entry matches.
  for (int row = 0; row < list->count(); ++row)
    if (list->item(row)->text().startsWith(text, Qt::CaseInsensitive)) return row;
  return -1;
}

// Moves the selected rows to the end of `target` in their order. The search restarts from the top
// after each removal because the rows below shift up. With A, B, C, D and B and D selected, B
// leaves from row 1 and D then from row 2, which is the row remembered.
void moveSelection(QListWidget* source, QListWidget* target) {
  int remembered = -1;
  while (true) {
    int first = -1;
    for (int row = 0; row < source->count(); ++row)
      if (source->item(row)->isSelected()) {
        first = row;
        break;
      }
    if (first < 0) break;
    remembered = first;
    // takeItem hands the item over to the caller, so it is deleted here once its text has been
    // copied into a new entry of the other list.
    QListWidgetItem* item = source->takeItem(first);
    target->addItem(item->text());
    delete item;
  }
  // Puts the current row near the last removal, clamped to the shorter list: in the example row 2
  // becomes row 1, which is C. NoUpdate moves the current row without selecting it, so the next
  // click on the move button does not take it along.
  if (source->count() > 0 && remembered >= 0)
    source->setCurrentRow(std::min(remembered, source->count() - 1), QItemSelectionModel::NoUpdate);
}

int selectedCount(const QListWidget* list) { return static_cast<int>(list->selectedItems().size()); }

}  // namespace

// ---- Create New Tasks -----------------------------------------------------------------------

CVGCreateNewTask::CVGCreateNewTask(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("145"));
  setWindowTitle(tr("Create New Tasks"));
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel(tr("Existing tasks:"), this), 0, 0);
  layout->addWidget(new QLabel(tr("Selected task(s):"), this), 0, 2);
  m_existing = new QListWidget(this);
  m_existing->setObjectName(QString::number(kExisting));
  m_existing->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_selected = new QListWidget(this);
  m_selected->setObjectName(QString::number(kSelected));
  m_selected->setSelectionMode(QAbstractItemView::ExtendedSelection);
  layout->addWidget(m_existing, 1, 0, 4, 1);
  layout->addWidget(m_selected, 1, 2, 4, 1);
  // The caption stays empty here because UpdateCreateTaskButtons writes it, with the number of the
  // next task item.
  m_add = makeButton(this, kAdd, QString());
  m_remove = makeButton(this, kRemove, tr("&Remove"));
  layout->addWidget(m_add, 1, 1);
  layout->addWidget(m_remove, 2, 1);
  m_up = makeButton(this, kUp, tr("Move up"));
  m_down = makeButton(this, kDown, tr("Move down"));
  layout->addWidget(m_up, 1, 3);
  layout->addWidget(m_down, 2, 3);
  m_schedule = new QCheckBox(tr("Create as a &scheduled task"), this);
  m_schedule->setObjectName(QString::number(kScheduled));
  layout->addWidget(m_schedule, 5, 0, 1, 3);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  m_ok = makeButton(this, kOk, tr("OK"));
  auto* cancel = makeButton(this, kCancel, tr("Cancel"));
  auto* help = makeButton(this, kHelp, tr("&Help"));
  buttons->addWidget(m_ok);
  buttons->addWidget(cancel);
  buttons->addWidget(help);
  layout->addLayout(buttons, 6, 0, 1, 4);
  connect(m_add, &QPushButton::clicked, this, &CVGCreateNewTask::add);
  connect(m_remove, &QPushButton::clicked, this, &CVGCreateNewTask::remove);
  connect(m_up, &QPushButton::clicked, this, &CVGCreateNewTask::moveUp);
  connect(m_down, &QPushButton::clicked, this, &CVGCreateNewTask::moveDown);
  connect(m_ok, &QPushButton::clicked, this, &CVGCreateNewTask::accept);
  connect(cancel, &QPushButton::clicked, this, &CVGCreateNewTask::reject);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, 49); });
  connect(m_existing, &QListWidget::itemDoubleClicked, this, [this] { add(); });
  connect(m_selected, &QListWidget::itemDoubleClicked, this, [this] { remove(); });
  connect(m_existing, &QListWidget::itemSelectionChanged, this, &CVGCreateNewTask::UpdateCreateTaskButtons);
  connect(m_selected, &QListWidget::itemSelectionChanged, this, &CVGCreateNewTask::UpdateCreateTaskButtons);
  // Selection and current row can change independently. Add and remove depend on the selection,
  // the move buttons on the current row, so both signals have to refresh the buttons.
  connect(m_selected, &QListWidget::currentRowChanged, this, &CVGCreateNewTask::UpdateCreateTaskButtons);
  // Must stay last: filling touches the lists, the check box and, through UpdateCreateTaskButtons,
  // the buttons created above.
  fill();
}

void CVGCreateNewTask::SetModifyMode(const std::vector<DWORD>& kinds, bool scheduled) {
  m_scheduled = scheduled;
  m_modify = true;
  m_kinds = kinds;
  // The constructor has already filled the lists, so without this reset fill() would return at
  // once and the dialog would keep the creation contents.
  m_filled = false;
  fill();
}

void CVGCreateNewTask::fill() {
  // Makes filling a one-time step, so the later call from showEvent does not throw away rows the
  // user has moved since.
  if (m_filled) return;
  m_filled = true;
  m_existing->clear();
  m_selected->clear();
  m_schedule->setChecked(m_scheduled);
  if (m_modify) {
    setWindowTitle(resString(kStrModifyTasks));
    m_ok->setText(resString(kStrModifyButton));
    // The outer loop runs over the kinds, so the rows keep the order of the task and not that of
    // the table. Kinds {64, 1} give the statistics row and then the real-time scan row, leaving
    // the kinds 2 to 32 for the other list. A value not in the table adds no row.
    for (DWORD kind : m_kinds)
      for (int position = 0; position < 7; ++position)
        if (kKindTable[position] == kind) m_selected->addItem(captionOf(position));
    for (int position = 0; position < 7; ++position)
      if (findEntry(m_selected, captionOf(position)) < 0) m_existing->addItem(captionOf(position));
  } else {
    for (int position = 0; position < 7; ++position) m_existing->addItem(captionOf(position));
  }
  UpdateCreateTaskButtons();
}

void CVGCreateNewTask::showEvent(QShowEvent* event) {
  fill();
  QDialog::showEvent(event);
}

void CVGCreateNewTask::add() {
  moveSelection(m_existing, m_selected);
  // Moved rows are appended and may land below the deploy entry, so it is put back at the end
  // before the button states are worked out from the new order.
  KeepDeployLast();
  UpdateCreateTaskButtons();
}

void CVGCreateNewTask::remove() {
  moveSelection(m_selected, m_existing);
  UpdateCreateTaskButtons();
}

// Holds the rule that deployment is the last item: deploy followed by purge becomes purge followed
// by deploy. Without a deploy row nothing changes.
void CVGCreateNewTask::KeepDeployLast() {
  const int row = findEntry(m_selected, captionOf(kDeployPosition));
  if (row < 0) return;
  delete m_selected->takeItem(row);
  m_selected->addItem(captionOf(kDeployPosition));
}

void CVGCreateNewTask::moveUp() {
  const int row = m_selected->currentRow();
  if (m_selected->count() <= 1 || row <= 0) return;
  // The same item is taken out and put back, so ownership returns to the list. Making it current
  // again lets repeated clicks carry one row further up.
  QListWidgetItem* item = m_selected->takeItem(row);
  m_selected->insertItem(row - 1, item);
  m_selected->setCurrentRow(row - 1);
  m_selected->setFocus();
  UpdateCreateTaskButtons();
}

void CVGCreateNewTask::moveDown() {
  const int row = m_selected->currentRow();
  if (m_selected->count() <= 1 || row < 0 || row + 1 >= m_selected->count()) return;
  QListWidgetItem* item = m_selected->takeItem(row);
  // After the removal the following rows have moved up by one, so inserting at row + 1 lands just
  // below the former neighbour: A, B, C with row 0 becomes B, A, C.
  m_selected->insertItem(row + 1, item);
  m_selected->setCurrentRow(row + 1);
  m_selected->setFocus();
  UpdateCreateTaskButtons();
}

void CVGCreateNewTask::UpdateCreateTaskButtons() {
  m_add->setEnabled(selectedCount(m_existing) > 0);
  m_remove->setEnabled(selectedCount(m_selected) > 0);
  m_ok->setEnabled(m_selected->count() > 0);
  const int count = m_selected->count();
  const int current = m_selected->currentRow();
  bool up = false;
  bool down = false;
  // Moving needs two rows and a valid current row, which is -1 when there is none; otherwise both
  // buttons stay disabled.
  if (count >= 2 && current >= 0 && current < count) {
    up = current > 0;
    down = current + 1 < count;
    const QString deploy = captionOf(kDeployPosition);
    // The deploy row cannot move, and the row right above it cannot move down past it. With deploy
    // at row 2 of three, row 1 may only go up. moveUp and moveDown do not test this themselves, so
    // these disabled buttons are what keeps the order.
    if (m_selected->item(current)->text() == deploy) up = down = false;
    if (current == count - 2 && m_selected->item(count - 1)->text() == deploy) down = false;
  }
  m_up->setEnabled(up);
  m_down->setEnabled(down);
  // The number is the position the next added item would take: 1 for an empty list, 4 when three
  // are chosen.
  m_add->setText(resString(kStrAddTaskItem).replace(QLatin1String("%d"), QString::number(count + 1)));
}

// Turns the rows back into kind values from top to bottom, so m_kinds holds the order in which the
// items are listed. The list is not tested for being empty, since the OK button is disabled while
// it has no rows.
void CVGCreateNewTask::accept() {
  m_scheduled = m_schedule->isChecked();
  m_kinds.clear();
  for (int row = 0; row < m_selected->count(); ++row)
    for (int position = 0; position < 7; ++position)
      if (m_selected->item(row)->text().compare(captionOf(position), Qt::CaseInsensitive) == 0)
        m_kinds.push_back(kKindTable[position]);
  QDialog::accept();
}

// ---- Modify Task ----------------------------------------------------------------------------

CVGModifyTaskDlg::CVGModifyTaskDlg(QWidget* parent, bool definitionAllowed) : QDialog(parent) {
  setObjectName(QStringLiteral("11162"));
  setWindowTitle(tr("Modify Task"));
  auto* layout = new QVBoxLayout(this);
  m_definition = new QCheckBox(tr("Modify task &definition"), this);
  m_definition->setObjectName(QString::number(kDefinition));
  // When the definition may not be changed, the box stays unchecked and choosing the servers is
  // the only way to enable OK.
  m_definition->setEnabled(definitionAllowed);
  m_servers = new QCheckBox(tr("Modify target &server(s)"), this);
  m_servers->setObjectName(QString::number(kServers));
  layout->addWidget(m_definition);
  layout->addWidget(m_servers);
  auto* buttons = new QHBoxLayout;
  m_ok = makeButton(this, kOk, tr("OK"));
  auto* cancel = makeButton(this, kCancel, tr("Cancel"));
  auto* help = makeButton(this, kHelp, tr("&Help"));
  buttons->addStretch(1);
  buttons->addWidget(m_ok);
  buttons->addWidget(cancel);
  buttons->addWidget(help);
  layout->addLayout(buttons);
  connect(m_definition, &QCheckBox::clicked, this, &CVGModifyTaskDlg::update);
  connect(m_servers, &QCheckBox::clicked, this, &CVGModifyTaskDlg::update);
  connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, 78); });
  update();
}

bool CVGModifyTaskDlg::definition() const { return m_definition->isChecked(); }
bool CVGModifyTaskDlg::servers() const { return m_servers->isChecked(); }

// Hides QWidget::update(), so calling update() on this type sets the OK button and does not
// request a repaint. The constructor's call starts the dialog with OK disabled, as neither box is
// checked.
void CVGModifyTaskDlg::update() { m_ok->setEnabled(definition() || servers()); }

// ---- The view -------------------------------------------------------------------------------

CVGNewTask::CVGNewTask(ConsoleState& state, QWidget* parent) : CVGFormViewEx(parent), m_state(state) {
  setObjectName(QStringLiteral("VGNewTask"));
  auto* layout = new QVBoxLayout(this);
  auto* purpose = new QLabel(tr("A task is a sequence of operations (real-time scan settings, scan now, "
                                "deployment, log purge, export and print, statistics) that the "
                                "selected scan servers perform at once or on a schedule."),
                             this);
  purpose->setWordWrap(true);
  auto* how = new QLabel(tr("Select the target servers in the server tree, then click \"Create...\". "
                            "The task wizard will guide you through the rest."),
                         this);
  how->setWordWrap(true);
  m_create = makeButton(this, kCreate, tr("&Create..."));
  auto* help = makeButton(this, kHelp, tr("&Help"));
  layout->addWidget(purpose);
  layout->addWidget(how);
  auto* row = new QHBoxLayout;
  row->addWidget(m_create);
  row->addWidget(help);
  row->addStretch(1);
  layout->addLayout(row);
  layout->addStretch(1);
  connect(m_create, &QPushButton::clicked, this, &CVGNewTask::onCreate);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, 4); });
}

void CVGNewTask::RefreshView() {
  ++m_refreshes;
  // Creation needs at least one target, so the button follows the server selection on every
  // refresh.
  m_create->setEnabled(GetSelectedServerCount() > 0);
}

void CVGNewTask::onCreate() {
  // Stays in scope until the method returns, so it spans both modal dialogs as well as the early
  // exits.
  BusyScope busy;
  m_pSelectedServers.clear();
  // The selection is read again and not taken from the last refresh, and the copy is what the task
  // gets, so the targets are settled before the dialogs open.
  m_nSelectedServers = GetSelectedServers(m_pSelectedServers);
  if (m_nSelectedServers <= 0) {
    (void)UserPrompts::current().messageBox(resString(kStrSelectTargetServers), {}, BoxIcon::Warning,
                                            BoxButtons::Ok);
    return;
  }
  CVGCreateNewTask create(this);
  if (create.exec() != QDialog::Accepted) return;
  TaskEntry entry;
  entry.itemKinds = create.chosenKinds();
  entry.targets = m_pSelectedServers;
  entry.schedule.bScheduled = create.scheduled() ? 1 : 0;
  CWZSequence wizard(entry, false, &m_state, this);
  // Only a finished wizard signals the task refresh; leaving it in another way ends without the
  // event.
  if (wizard.exec() == CWZSequence::kFinished) (void)m_state.events.hTaskRefreshEvent.set();
}

// The definition dialog's function keeps a reference to `state`, so the console state must outlive
// the returned object.
TaskModifyDialogs taskModifyDialogs(ConsoleState& state) {
  TaskModifyDialogs dialogs;
  // An empty optional means the user cancelled, which differs from a choice whose flags are false.
  dialogs.chooseModify = [](QWidget* parent, bool definitionAllowed) -> std::optional<TaskModifyDialogs::Choice> {
    CVGModifyTaskDlg dialog(parent, definitionAllowed);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return TaskModifyDialogs::Choice{dialog.servers(), dialog.definition()};
  };
  dialogs.modifyDefinition = [&state](QWidget* parent, TaskEntry& entry) {
    CVGCreateNewTask create(parent);
    create.SetModifyMode(entry.itemKinds, entry.schedule.bScheduled != 0);
    if (create.exec() != QDialog::Accepted) return false;
    // The copy is taken before the first change, since the kinds and the schedule flag are written
    // into the caller's entry ahead of the wizard. If the wizard is not finished, the entry is
    // restored whole, including what the wizard may have changed, and false is returned.
    const TaskEntry before = entry;
    entry.itemKinds = create.chosenKinds();
    entry.schedule.bScheduled = create.scheduled() ? 1 : 0;
    CWZSequence wizard(entry, true, &state, parent);
    if (wizard.exec() == CWZSequence::kFinished) return true;
    entry = before;
    return false;
  };
  return dialogs;
}

}  // namespace vg::console
