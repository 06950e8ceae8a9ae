// The task wizard: its frame, its pages and its Finish.
#include "console/tasks/task_wizard.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "console/files/browse_dialog.h"
#include "console/messages/command_errors.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/resources/scan_view_strings.h"
#include "console/resources/task_wizard_strings.h"
#include "console/settings/extension_dialogs.h"
#include "console/settings/other_os_dialogs.h"
#include "console/settings/scan_actions.h"
#include "console/settings/scan_commands.h"
#include "console/state/console_state.h"
#include "console/tasks/profile_dialog.h"
#include "console/tasks/table_print.h"
#include "console/tasks/task_commands.h"
#include "console/tasks/task_item_rows.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using namespace wizard;
using protocol::RealtimeProfileRecord;
using protocol::ScanNowProfileRecord;

constexpr UINT kStrFillBlanks = 3255;
constexpr UINT kStrOperationFailed = 3292;
constexpr UINT kStrProfileSaveFailed = 3267;
constexpr UINT kStrTaskPerformFailed = 3268;

// The length is passed explicitly, so the view needs no terminating null. The QString holds its
// own copy, so the source buffer may go away afterwards.
QString wide(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Copies the text out by length, because the pointer from QString::utf16() stays valid only while
// that QString is alive and unchanged.
std::u16string utf16(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<std::size_t>(text.size()));
}

// A control's object name is its number in decimal: 1074 becomes "1074". Numbers repeat between
// pages (1142 is a check box on the real-time page, a combo box on the actions page and an edit on
// the export page), so a lookup has to start from the right page.
QString idName(int id) { return QString::number(id); }

template <typename T>
T* control(QWidget* page, int id) {
  // findChild searches all descendants, so controls inside a group box, such as 1207 within 1206,
  // are found from the page itself. It gives nullptr when there is no page, no such number, or a
  // control of another type under that number.
  return page == nullptr ? nullptr : page->findChild<T*>(idName(id));
}

QCheckBox* check(QWidget* page, QLayout* layout, int id, const QString& text) {
  auto* box = new QCheckBox(text, page);
  box->setObjectName(idName(id));
  layout->addWidget(box);
  return box;
}

// The value becomes the button's id in its group, so checkedId() is directly the number kept in
// the page's record. One call per option, all with the same group, makes the options exclusive.
QRadioButton* radio(QWidget* page, QLayout* layout, QButtonGroup* group, int id, int value,
                    const QString& text) {
  auto* button = new QRadioButton(text, page);
  button->setObjectName(idName(id));
  group->addButton(button, value);
  layout->addWidget(button);
  return button;
}

// A limit of zero leaves Qt's own maximum length in place; the printer name is added that way. An
// empty label adds no caption.
QLineEdit* edit(QWidget* page, QLayout* layout, int id, int most, const QString& label = {}) {
  if (!label.isEmpty()) layout->addWidget(new QLabel(label, page));
  auto* line = new QLineEdit(page);
  line->setObjectName(idName(id));
  if (most > 0) line->setMaxLength(most);
  layout->addWidget(line);
  return line;
}

QComboBox* combo(QWidget* page, QLayout* layout, int id, const QStringList& items) {
  auto* box = new QComboBox(page);
  box->setObjectName(idName(id));
  box->addItems(items);
  layout->addWidget(box);
  return box;
}

QPushButton* button(QWidget* page, QLayout* layout, int id, const QString& text) {
  auto* push = new QPushButton(text, page);
  push->setObjectName(idName(id));
  layout->addWidget(push);
  return push;
}

// The layout must be a QBoxLayout, since it is cast to one without a check; the pages pass a
// QVBoxLayout. The bar and its number label share one row.
QSlider* slider(QWidget* page, QLayout* layout, int id, int labelId) {
  auto* row = new QHBoxLayout;
  auto* bar = new QSlider(Qt::Horizontal, page);
  bar->setObjectName(idName(id));
  // Setting the range moves the bar from 0 to 1 before the label is connected, so the label starts
  // empty. Setting the bar to 1 later emits no change either, which is why loadPage writes the
  // label itself as well.
  bar->setRange(1, 5);
  auto* value = new QLabel(page);
  value->setObjectName(idName(labelId));
  QObject::connect(bar, &QSlider::valueChanged, value, [value](int v) { value->setNum(v); });
  row->addWidget(bar);
  row->addWidget(value);
  static_cast<QBoxLayout*>(layout)->addLayout(row);
  return bar;
}

QTreeWidget* attributeList(QWidget* page, QLayout* layout, int id) {
  auto* list = new QTreeWidget(page);
  list->setObjectName(idName(id));
  list->setRootIsDecorated(false);
  // The captions come from one comma-separated string. Its first two parts are used and further
  // parts are dropped; with fewer than two, the built-in pair takes over.
  const QStringList columns = resString(61635).split(QLatin1Char(','));
  list->setHeaderLabels(columns.size() >= 2 ? columns.mid(0, 2)
                                            : QStringList{QObject::tr("Attribute Name"), QObject::tr("Value")});
  list->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  layout->addWidget(list);
  return list;
}

// Takes the number of one radio button of the group, by habit the first, and reads the group
// through it. A missing button, a missing group and a group with nothing checked (Qt reports -1)
// all read as 0, the same as the first option.
int groupValue(QWidget* page, int firstId) {
  auto* first = control<QRadioButton>(page, firstId);
  if (first == nullptr || first->group() == nullptr) return 0;
  return std::max(first->group()->checkedId(), 0);
}

// A value for which the group has no button leaves the selection as it was. Checking a button from
// code does not emit idClicked, so the enabling of dependent controls does not follow until
// refreshEnabling runs.
void setGroupValue(QWidget* page, int firstId, int value) {
  auto* first = control<QRadioButton>(page, firstId);
  if (first == nullptr || first->group() == nullptr) return;
  if (QAbstractButton* chosen = first->group()->button(value)) chosen->setChecked(true);
}

// A page without this check box is passed over silently. The shared log-type table relies on that,
// because 1352 is made only on the purge page.
void setChecked(QWidget* page, int id, bool on) {
  if (auto* box = control<QCheckBox>(page, id)) box->setChecked(on);
}

bool isChecked(QWidget* page, int id) {
  auto* box = control<QCheckBox>(page, id);
  return box != nullptr && box->isChecked();
}

// Looks the controls up as plain QWidget, so one list can mix edits, labels, sliders, buttons and
// group boxes. Numbers the page does not have are skipped.
void enable(QWidget* page, std::initializer_list<int> ids, bool on) {
  for (int id : ids)
    if (auto* widget = control<QWidget>(page, id)) widget->setEnabled(on);
}

QString lineText(QWidget* page, int id) {
  auto* line = control<QLineEdit>(page, id);
  return line == nullptr ? QString() : line->text();
}

void setLineText(QWidget* page, int id, const QString& text) {
  if (auto* line = control<QLineEdit>(page, id)) line->setText(text);
}

// The position in the list is the stored action value: 0 bypass, 1 delete, 2 rename, 3 quarantine,
// 4 clean. Clean stays last so that the shorter list for failed cleaning keeps the same numbers,
// and refreshEnabling tests for 4. Reordering the items would change the meaning of stored
// settings.
QStringList actionItems(bool withClean) {
  QStringList items{QObject::tr(" Bypass"), QObject::tr(" Delete"), QObject::tr(" Rename"),
                    QObject::tr(" Quarantine")};
  if (withClean) items << QObject::tr(" Clean");
  return items;
}

// The position is stored as the range of the export, print and statistics pages, so the order is
// part of the data and not just of the display.
QStringList rangeItems() {
  return {QObject::tr("All dates"), QObject::tr("Past 24 hours"), QObject::tr("Past 7 days"),
          QObject::tr("Past One month")};
}

// Log-type checks of the purge, export and print pages: id and member.
struct LogCheck {
  int id;
  // Placeholder
  bool LogTypes::*member;
};
// One table serves both showing and reading, so the two directions cannot drift apart. A type
// whose check box the page lacks reads as false: spyware on the export and print pages.
constexpr LogCheck kLogChecks[] = {
    {1028, &LogTypes::virus},  {1352, &LogTypes::spyware}, {1029, &LogTypes::summary},
    {1033, &LogTypes::system}, {1030, &LogTypes::update},  {1031, &LogTypes::alert},
    {1032, &LogTypes::task},   {1124, &LogTypes::submit}};

void addLogChecks(QWidget* page, QLayout* layout, bool purge) {
  check(page, layout, 1028, purge ? QObject::tr("&Virus/Malware") : QObject::tr("&Infections"));
  if (purge) check(page, layout, 1352, QObject::tr("&Spyware/Grayware"));
  check(page, layout, 1029, QObject::tr("S&can summary"));
  check(page, layout, 1033, QObject::tr("S&ystem"));
  check(page, layout, 1030, QObject::tr("&Update"));
  check(page, layout, 1031, QObject::tr("&Alert"));
  check(page, layout, 1032, QObject::tr("&Task"));
  // The box is hidden but still exists, so showLogTypes puts the stored value into it and
  // readLogTypes takes the same value back. Leaving the box out would turn the submit type to
  // false on the first store.
  check(page, layout, 1124, QObject::tr("Sub&mit"))->setVisible(false);
}

void showLogTypes(QWidget* page, const LogTypes& types) {
  for (const LogCheck& entry : kLogChecks) setChecked(page, entry.id, types.*entry.member);
}

LogTypes readLogTypes(QWidget* page) {
  LogTypes types;
  for (const LogCheck& entry : kLogChecks) types.*entry.member = isChecked(page, entry.id);
  return types;
}

// The printer browse list: Enter on an entry takes it, and the page stays (the wizard's Next
// does not see the key).
class PrinterList final : public QListWidget {
 public:
  using QListWidget::QListWidget;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Without a current entry the key goes on to the base class. With one, accepting the event
    // keeps it from reaching the dialog, whose default button is Next.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem() != nullptr) {
      emit itemActivated(currentItem());
      event->accept();
      return;
    }
    QListWidget::keyPressEvent(event);
  }
};

// Runs parallel to kUpdateBits and to the captions in buildPages: entry c of all three belongs
// together, so a change of order has to be made in all of them.
constexpr int kUpdateChecks[7] = {1235, 1236, 1237, 1358, 1360, 1359, 1361};

// Whole records of a profile list, as bytes for the reply readers.
std::vector<std::byte> joinedRecords(const std::vector<std::vector<std::byte>>& records) {
  // The records are laid end to end with nothing between them; the number of records travels
  // separately as the count given to the reply readers.
  std::vector<std::byte> bytes;
  for (const auto& record : records) bytes.insert(bytes.end(), record.begin(), record.end());
  return bytes;
}

template <typename T>
std::span<const std::byte> bytesOf(const T& record) {
  // This is a view and not a copy, so the record must be a named object that outlives the span.
  // That is why buildRecords keeps each value in a local before copying its bytes.
  return std::as_bytes(std::span(&record, 1));
}

}  // namespace

// The pages' values and the profiles the profile pages fetched.
struct CWZSequence::Pages {
  // Parallel to m_plan.pages: widget i shows plan entry i. The other members hold the values
  // between pages; storePage moves them in from the controls, loadPage moves them out, and
  // buildRecords works from them alone.
  std::vector<QWidget*> widgets;
  SchedulePage schedule;
  ScanNowItem scan;
  RealtimeItem realtime;
  DWORD updateBits = kDefaultUpdateBits;
  PurgePage purge;
  ExportPage exportLog;
  PrintPage print;
  StatisticsPage statistics;
  // Refilled by fetchProfiles whenever a profile page is shown. A row of the sorted list is
  // matched to these records by name, never by position.
  std::vector<ScanNowProfileRecord> scanProfiles;
  std::vector<RealtimeProfileRecord> realtimeProfiles;
  QString name;
  QString owner;
  bool perform = false;
  bool defaultTask = false;
};

// Settles the values first, then the plan, the frame and the pages, since buildPages loads each
// page from values that must already be there. The entry is held by reference and finish() writes
// to it, so it must outlive the wizard; m_original keeps a copy from before any change.
CWZSequence::CWZSequence(TaskEntry& entry, bool modify, ConsoleState* state, QWidget* parent)
    : QDialog(parent), m_entry(entry), m_original(entry), m_modify(modify), m_state(state),
      m_pages(std::make_unique<Pages>()) {
  setObjectName(QStringLiteral("CWZSequence"));
  setWindowTitle(tr("Wizard"));
  // Both flags can be set when the targets are mixed. They decide which options the pages enable
  // or show: m_windows gates the options that need such a target, m_otherOs the group box 1206.
  for (const auto& target : entry.targets) {
    if (target.ServerType == nodelink::kServerTypeWindows) m_windows = true;
    if (target.ServerType == 1 || target.ServerType == 3) m_otherOs = true;
  }
  const std::u16string defaults = utf16(resString(kStrDefaultExtensions));
  m_pages->scan = newScanNowItem(defaults);
  m_pages->realtime = newRealtimeItem(defaults);
  // There is one folder list per target, at the same index as the target. The browse dialog and
  // the check for a target without folders both depend on this pairing.
  m_pages->scan.target.folders.resize(entry.targets.size());
  // A changed task starts from its stored records. A kind with no stored record keeps the defaults
  // set above, so its page still opens with usable values.
  if (modify) {
    const StoredTask stored = readStoredTask(nullptr, m_entry);
    if (stored.scheduleRead) m_pages->schedule = scheduleOfRecord(m_entry.schedule);
    for (const auto& [kind, record] : stored.items) {
      switch (kind) {
        case 1: {
          // The struct starts zeroed and no more than its own size is copied. A shorter record
          // therefore leaves the remaining fields zero, and a longer one is cut, without reading
          // or writing past either end.
          STRUCT_RealTimeConfigInfoEx value{};
          std::memcpy(&value, record.data(), std::min(record.size(), sizeof(value)));
          m_pages->realtime = realtimeItemOfRecord(value, defaults);
          break;
        }
        case 2: {
          STRUCT_NewTimedVirusScanDirector value{};
          std::memcpy(&value, record.data(), std::min(record.size(), sizeof(value)));
          m_pages->scan = scanNowItemOfRecord(value, defaults);
          m_pages->scan.target.folders = stored.folders;
          // The stored task may bring more or fewer folder lists than there are targets, so the
          // count is brought back to one per target. Added lists are empty.
          m_pages->scan.target.folders.resize(entry.targets.size());
          break;
        }
        case 4: {
          DWORD bits = 0;
          std::memcpy(&bits, record.data(), std::min<std::size_t>(record.size(), 4));
          m_pages->updateBits = bits;
          break;
        }
        case 8: {
          common::TaskLogRange range{};
          std::memcpy(&range, record.data(), std::min(record.size(), sizeof(range)));
          m_pages->purge = purgePageOf(range);
          break;
        }
        // Export and print records go to their readers as whole byte vectors and not through a
        // fixed struct, so here the length is the reader's concern.
        case 16: m_pages->exportLog = exportPageOf(record); break;
        case 32: m_pages->print = printPageOf(record); break;
        case 64: {
          common::structOutputTaskRunStatisticInfo value{};
          std::memcpy(&value, record.data(), std::min(record.size(), sizeof(value)));
          m_pages->statistics = statisticsPageOf(value);
          break;
        }
        default: break;
      }
    }
    m_pages->name = wide(platform::fieldText(std::span<const char16_t>(entry.header.Name)));
    m_pages->owner = wide(platform::fieldText(std::span<const char16_t>(entry.header.Owner)));
    // The flag is inverted: 0 marks a default task, and anything else does not. finish() writes it
    // back the same way, as 0 or 1.
    m_pages->defaultTask = entry.header.OptionFlag == 0;
  }
  // The page sequence follows from the item kinds and from whether the task is scheduled. Page
  // indexes used later, including those captured by the signal handlers, refer to this plan, so it
  // must not change once the pages are built.
  m_plan = planPages(m_entry.itemKinds, m_entry.schedule.bScheduled != 0);

  auto* layout = new QVBoxLayout(this);
  m_band = new QLabel(this);
  m_band->setObjectName(idName(kTitle));
  m_band->setMinimumHeight(28);
  m_band->setAutoFillBackground(true);
  m_band->setStyleSheet(QStringLiteral("background: white; color: rgb(0, 0, 255); padding-left: 20px;"));
  layout->addWidget(m_band);
  m_stack = new QStackedWidget(this);
  layout->addWidget(m_stack, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  m_backButton = button(this, buttons, kBack, tr("< &Back"));
  m_nextButton = button(this, buttons, kNext, tr("&Next >"));
  m_finishButton = button(this, buttons, kFinish, tr("Finish"));
  button(this, buttons, kCancel, tr("Cancel"));
  button(this, buttons, kHelp, tr("&Help"));
  layout->addLayout(buttons);
  // With auto-default off, a frame button that merely has the focus does not take Enter away from
  // Next. This runs before buildPages, so it reaches the frame's buttons and not those on the
  // pages.
  for (auto* push : findChildren<QPushButton*>()) push->setAutoDefault(false);
  m_nextButton->setDefault(true);
  connect(m_backButton, &QPushButton::clicked, this, &CWZSequence::back);
  connect(m_nextButton, &QPushButton::clicked, this, &CWZSequence::next);
  connect(m_finishButton, &QPushButton::clicked, this, &CWZSequence::finish);
  // Cancel goes through this class's reject(), which has to report a task that was removed during
  // a failed save. Escape takes the same way in a QDialog.
  connect(control<QPushButton>(this, kCancel), &QPushButton::clicked, this, &CWZSequence::reject);
  // The pages must exist before the first one is shown, because show() selects it in the stack and
  // then reads its controls.
  buildPages();
  show(0);
  resize(560, 460);
}

CWZSequence::~CWZSequence() = default;

int CWZSequence::pageCount() const { return static_cast<int>(m_plan.pages.size()); }

// An index outside the built pages gives nullptr, which loadPage, refreshEnabling and storePage
// test for. It counts the widgets and not the plan, so during buildPages a page can be found only
// after it has been added.
QWidget* CWZSequence::page(int index) const {
  if (index < 0 || index >= static_cast<int>(m_pages->widgets.size())) return nullptr;
  return m_pages->widgets[static_cast<std::size_t>(index)];
}

QString CWZSequence::bandTitle() const { return m_band->text(); }

// Works in two passes. The first makes each planned page, registers it and loads its values; the
// second connects the buttons for extensions, NetWare options and compressed-file limits, which
// the real-time and manual scan pages have in common.
void CWZSequence::buildPages() {
  for (std::size_t index = 0; index < m_plan.pages.size(); ++index) {
    const PagePlanEntry& entry = m_plan.pages[index];
    auto* page = new QWidget(m_stack);
    auto* layout = new QVBoxLayout(page);
    // The handlers capture this copy by value, since the loop variable is gone by the time a
    // signal arrives.
    const int i = static_cast<int>(index);
    switch (entry.page) {
      case PageKind::Welcome: {
        page->setObjectName(QStringLiteral("11169"));
        auto* line = new QLabel(tr("The Norvale Soft Task Wizard will guide you through the following steps:"), page);
        line->setObjectName(idName(1208));
        line->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
        layout->addWidget(line);
        auto* columns = new QHBoxLayout;
        for (int id : {1199, 1200}) {
          auto* column = new QLabel(page);
          column->setObjectName(idName(id));
          column->setAlignment(Qt::AlignTop | Qt::AlignLeft);
          column->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
          column->setText(QString::fromStdString(id == 1199 ? m_plan.leftColumn : m_plan.rightColumn).trimmed());
          columns->addWidget(column);
        }
        layout->addLayout(columns);
        break;
      }
      case PageKind::Schedule: {
        page->setObjectName(QStringLiteral("11154"));
        auto* frequency = combo(page, layout, 1148,
                                {tr(" Monthly"), tr(" Weekly"), tr(" Daily"), tr(" Hourly")});
        combo(page, layout, 1149, {tr(" Sunday"), tr(" Monday"), tr(" Tuesday"), tr(" Wednesday"),
                                   tr(" Thursday"), tr(" Friday"), tr(" Saturday")});
        edit(page, layout, 1157, 2, tr("Day:"));
        edit(page, layout, 1151, 2, tr("Hour:"));
        edit(page, layout, 1153, 2, tr("Minute:"));
        auto* half = new QButtonGroup(page);
        radio(page, layout, half, 1155, 0, tr("&AM "));
        radio(page, layout, half, 1156, 1, tr("&PM "));
        // Unlike a button's clicked signal, currentIndexChanged is also emitted when loadPage sets
        // the index, so refreshEnabling can run in the middle of loading. It changes only the
        // enabled state on this page, so that does no harm to the values.
        connect(frequency, &QComboBox::currentIndexChanged, this, [this, i] { refreshEnabling(i); });
        break;
      }
      case PageKind::SelectProfile: {
        page->setObjectName(QStringLiteral("120"));
        auto* choice = new QButtonGroup(page);
        radio(page, layout, choice, 1074, 0, tr("&Select a setting profile from the existing list"));
        auto* list = new QListWidget(page);
        list->setObjectName(idName(1076));
        // Sorting breaks the link between row number and record, so the list must be read by the
        // text of a row.
        list->setSortingEnabled(true);
        layout->addWidget(list);
        attributeList(page, layout, 1077);
        radio(page, layout, choice, 1075, 1, tr("&I want to choose my own scan options"));
        connect(choice, &QButtonGroup::idClicked, this, [this, i] { refreshEnabling(i); });
        connect(list, &QListWidget::currentRowChanged, this, [this, i] { showProfileDetails(i); });
        break;
      }
      case PageKind::Realtime: {
        page->setObjectName(QStringLiteral("11155"));
        auto* on = check(page, layout, 102, tr("&Enable Real-time Scan"));
        check(page, layout, 1348, tr("Enable &Aftercare Services"));
        auto* direction = new QButtonGroup(page);
        radio(page, layout, direction, 1081, 0, tr("&Incoming"));
        radio(page, layout, direction, 1082, 1, tr("&Outgoing"));
        radio(page, layout, direction, 1234, 2, tr("Incoming && ou&tgoing"));
        auto* types = new QButtonGroup(page);
        radio(page, layout, types, 1074, 0, tr("All &files"));
        radio(page, layout, types, 1343, 1, tr("&Use TypeSure - Use true file type identification (Recommended)"));
        radio(page, layout, types, 1075, 2, tr("&Selected files"));
        button(page, layout, 1086, tr("E&xtension List..."));
        check(page, layout, 1142, tr("Scan flo&ppy at startup"));
        check(page, layout, 1140, tr("Scan floppy at shutdo&wn"));
        check(page, layout, 1139, tr("Scan f&loppy boot area"));
        check(page, layout, 1000, tr("&DocSentry"));
        check(page, layout, 1311, tr("Scan mapped networ&k drive"));
        auto* ole = check(page, layout, 1126, tr("Scan OLE la&yers:"));
        slider(page, layout, 1160, 1148);
        auto* compressed = check(page, layout, 1125, tr("Scan &compressed files"));
        slider(page, layout, 1159, 1147);
        button(page, layout, 1312, tr("Ad&vanced settings"));
        // The button sits inside group box 1206 so that hiding the box hides it too;
        // refreshEnabling shows the box when m_otherOs is set.
        auto* group = new QGroupBox(page);
        group->setObjectName(idName(1206));
        auto* groupLayout = new QVBoxLayout(group);
        button(group, groupLayout, 1207, tr("NetWa&re Options..."));
        layout->addWidget(group);
        // clicked is emitted for the user's action and not for setChecked, so loading the page
        // does not fire these. show() calls refreshEnabling once itself to cover that case.
        for (QAbstractButton* clicked : std::initializer_list<QAbstractButton*>{on, ole, compressed})
          connect(clicked, &QAbstractButton::clicked, this, [this, i] { refreshEnabling(i); });
        connect(types, &QButtonGroup::idClicked, this, [this, i] { refreshEnabling(i); });
        break;
      }
      case PageKind::ScanNowTarget: {
        page->setObjectName(QStringLiteral("119"));
        auto* choice = new QButtonGroup(page);
        radio(page, layout, choice, 1009, 0, tr("&All drives"));
        radio(page, layout, choice, 1010, 1, tr("&Scan selected drives/directories only"));
        auto* browse = button(page, layout, 1011, tr("B&rowse..."));
        connect(choice, &QButtonGroup::idClicked, this, [this, i] { refreshEnabling(i); });
        connect(browse, &QPushButton::clicked, this, [this, i] { browseFolders(i); });
        break;
      }
      case PageKind::ScanNowOptions: {
        page->setObjectName(QStringLiteral("11142"));
        auto* types = new QButtonGroup(page);
        radio(page, layout, types, 1074, 0, tr("All &files"));
        radio(page, layout, types, 1343, 1, tr("&Use TypeSure - Use true file type identification (Recommended)"));
        radio(page, layout, types, 1075, 2, tr("&Selected files"));
        button(page, layout, 1086, tr("E&xtension List..."));
        auto* ole = check(page, layout, 1127, tr("Scan OLE la&yers:"));
        slider(page, layout, 1160, 1148);
        auto* compressed = check(page, layout, 1125, tr("Scan &compressed files"));
        slider(page, layout, 1159, 1147);
        button(page, layout, 1327, tr("Ad&vanced..."));
        auto* priority = new QButtonGroup(page);
        radio(page, layout, priority, 1062, 0, tr("&Low"));
        radio(page, layout, priority, 1063, 1, tr("&Middle"));
        radio(page, layout, priority, 1064, 2, tr("H&igh"));
        auto* timed = check(page, layout, 1307, tr("Enable &timed scan"));
        // Three characters may be typed although the accepted range is 1 to 99: 100 can be entered
        // and is then answered with the range message on Next.
        edit(page, layout, 1008, 3, tr("Stop after"));
        layout->addWidget(new QLabel(tr("hour(s) later."), page));
        auto* group = new QGroupBox(page);
        group->setObjectName(idName(1206));
        auto* groupLayout = new QVBoxLayout(group);
        button(group, groupLayout, 1207, tr("&NetWare Option..."));
        layout->addWidget(group);
        check(page, layout, 1349, tr("Enable &Aftercare Services"));
        for (QAbstractButton* clicked : std::initializer_list<QAbstractButton*>{ole, compressed, timed})
          connect(clicked, &QAbstractButton::clicked, this, [this, i] { refreshEnabling(i); });
        connect(types, &QButtonGroup::idClicked, this, [this, i] { refreshEnabling(i); });
        break;
      }
      case PageKind::Actions: {
        page->setObjectName(QStringLiteral("11141"));
        combo(page, layout, 1006, {tr("Auto Clean"), tr("Bypass")});
        // The recommended choice is 0 and the custom one is 1; the four action lists below matter
        // to the page only with 1.
        auto* choice = new QButtonGroup(page);
        radio(page, layout, choice, 1319, 0, tr("Use &recommended scan actions"));
        auto* link = button(page, layout, 1336, tr("Recommended scan actions..."));
        connect(link, &QPushButton::clicked, this, &CWZSequence::showRecommendedActions);
        radio(page, layout, choice, 1320, 1, tr("&Customize scan actions"));
        auto* file = combo(page, layout, 1141, actionItems(true));
        combo(page, layout, 1142, actionItems(false));
        auto* macro = combo(page, layout, 1144, actionItems(true));
        combo(page, layout, 1148, actionItems(false));
        check(page, layout, 1161, tr("Bac&kup the infected file before cleaning"));
        connect(choice, &QButtonGroup::idClicked, this, [this, i] { refreshEnabling(i); });
        connect(file, &QComboBox::currentIndexChanged, this, [this, i] { refreshEnabling(i); });
        connect(macro, &QComboBox::currentIndexChanged, this, [this, i] { refreshEnabling(i); });
        break;
      }
      case PageKind::OptionList: {
        page->setObjectName(QStringLiteral("123"));
        attributeList(page, layout, 1079);
        auto* save = button(page, layout, 1081, tr("&Save as Profile..."));
        connect(save, &QPushButton::clicked, this, [this, i] { saveAsProfile(i); });
        break;
      }
      case PageKind::Update: {
        page->setObjectName(QStringLiteral("149"));
        layout->addWidget(new QLabel(tr("Configure a deployment task to keep Vigilor effective against the latest virus threats"), page));
        const QString captions[7] = {tr("&Virus pattern"),        tr("V&irus Scan engine"),
                                     tr("Vigilor Program"),       tr("&Spyware pattern"),
                                     tr("Virus Cleanup &Engine"), tr("Virus &Cleanup Template"),
                                     tr("&Anti-rootkit Driver")};
        for (int c = 0; c < 7; ++c) check(page, layout, kUpdateChecks[c], captions[c]);
        break;
      }
      case PageKind::Purge: {
        page->setObjectName(QStringLiteral("11157"));
        addLogChecks(page, layout, true);
        edit(page, layout, 1037, 5, tr("&Purge logs that are older than: "));
        layout->addWidget(new QLabel(tr("days"), page));
        break;
      }
      case PageKind::Export: {
        page->setObjectName(QStringLiteral("11156"));
        addLogChecks(page, layout, false);
        combo(page, layout, 1067, rangeItems());
        edit(page, layout, 1142, 120, tr("&Exported CSV file name:"));
        layout->addWidget(new QLabel(tr("(This file will be saved into the Vigilor home directory and will overwrite the file with the same name.)"), page));
        break;
      }
      case PageKind::Print:
      case PageKind::Statistics: {
        const bool statistics = entry.page == PageKind::Statistics;
        page->setObjectName(statistics ? QStringLiteral("11159") : QStringLiteral("11158"));
        // Both pages share the printer controls at the end. The print page puts them directly on
        // itself, the statistics page into group box 1205, so that they can be disabled together
        // when the output is a file.
        QWidget* printerParent = page;
        QLayout* printerLayout = layout;
        if (statistics) {
          combo(page, layout, 1067, rangeItems());
          auto* output = new QButtonGroup(page);
          radio(page, layout, output, 1140, 0, tr("&Print out statistics"));
          radio(page, layout, output, 1141, 1, tr("&Export statistics to CSV file"));
          edit(page, layout, 1142, 120, tr("File na&me:"));
          layout->addWidget(new QLabel(tr("(The CSV file will be saved into the Vigilor home directory and overwrite the existing file with the same name.)"), page));
          auto* group = new QGroupBox(page);
          group->setObjectName(idName(1205));
          printerLayout = new QVBoxLayout(group);
          layout->addWidget(group);
          printerParent = group;
          connect(output, &QButtonGroup::idClicked, this, [this, i] { refreshEnabling(i); });
        } else {
          addLogChecks(page, layout, false);
          combo(page, layout, 1067, rangeItems());
        }
        edit(printerParent, printerLayout, 1171, 0, tr("Printer:"));
        auto* printers = new PrinterList(printerParent);
        printers->setObjectName(idName(1181));
        // The printers are listed once, when the page is built; one added while the wizard is open
        // does not appear.
        for (const std::string& name : printerNames()) printers->addItem(QString::fromStdString(name));
        printerLayout->addWidget(printers);
        // Activating an entry copies its name into edit 1171, and that edit, not the list, is what
        // storePage reads. A printer that is not listed can therefore be typed in.
        connect(printers, &QListWidget::itemActivated, this, [page](QListWidgetItem* item) {
          if (item != nullptr && !item->text().isEmpty()) setLineText(page, 1171, item->text());
        });
        edit(printerParent, printerLayout, 1083, 47, tr("U&sername:"));
        edit(printerParent, printerLayout, 1084, 47, tr("Pass&word:"))->setEchoMode(QLineEdit::Password);
        break;
      }
      case PageKind::Final: {
        page->setObjectName(QStringLiteral("124"));
        // 47 characters leave room for the terminating null in the 48-character header field that
        // finish() fills. The owner edit below has the same limit.
        auto* name = edit(page, layout, 1082, 47, tr("Task name:"));
        // A task being changed keeps its name. The disabled edit still carries the text, so
        // storePage reads the same name back from it.
        name->setEnabled(!m_modify);
        edit(page, layout, 1083, 47, tr("Task owner:"));
        check(page, layout, 1086, tr("Perform task now"));
        check(page, layout, 1299, tr("Created as default task"));
        break;
      }
    }
    layout->addStretch(1);
    m_stack->addWidget(page);
    // The page has to be registered before loadPage(i), which finds it through page(i) and would
    // otherwise return without filling anything.
    m_pages->widgets.push_back(page);
    loadPage(i);
  }
  // The browse buttons that open the shared dialogs.
  for (std::size_t index = 0; index < m_plan.pages.size(); ++index) {
    QWidget* page = m_pages->widgets[index];
    const int i = static_cast<int>(index);
    // The same control numbers occur on the real-time and the manual scan pages, so the item kind
    // of the plan entry decides whose values a dialog edits.
    const bool realtime = m_plan.pages[index].kind == common::ZQ41_TASK_ITEM_TYPE_SET_REALTIME_CFG;
    if (auto* list = control<QPushButton>(page, 1086)) {
      connect(list, &QPushButton::clicked, this, [this, i, page, realtime] {
        (void)storePage(i, false);
        // A reference into the page values, so that accepting the dialog changes the stored list
        // at once. The extension list has no control on the page, and therefore storePage never
        // touches it.
        std::u16string& extensions =
            realtime ? m_pages->realtime.settings.extensions : m_pages->scan.options.extensions;
        CFileExtensionDlg dialog(wide(extensions), resString(kStrDefaultExtensions), this, false);
        if (dialog.exec() == QDialog::Accepted) extensions = utf16(dialog.GetExtensionList());
        (void)page;
      });
    }
    if (auto* mac = control<QPushButton>(page, 1207)) {
      connect(mac, &QPushButton::clicked, this, [this, realtime] {
        DWORD& mode = realtime ? m_pages->realtime.settings.macMode : m_pages->scan.options.macMode;
        CVGNWMAC dialog(this, mode);
        if (dialog.exec() == QDialog::Accepted) mode = dialog.mode();
      });
    }
    // The button is 1312 on the real-time page and 1327 on the manual scan page. The other number
    // is not found there and is skipped.
    for (int advancedId : {1312, 1327}) {
      auto* advanced = control<QPushButton>(page, advancedId);
      if (advanced == nullptr) continue;
      connect(advanced, &QPushButton::clicked, this, [this, realtime] {
        CompressedLimits& limits =
            realtime ? m_pages->realtime.settings.limits : m_pages->scan.options.limits;
        CCompFileAdv dialog(this);
        dialog.setMode(realtime ? kCompressedModeRealTime : kCompressedModeScanNow);
        // The three limits are passed as switch and value pairs in the order count, ratio, size,
        // matching indexes 0, 1 and 2. Switches of true, false, true become 1, 0, 1, each followed
        // by its value, and the accepted result is unpacked in the same order.
        dialog.setLimits({limits.on[0] ? 1 : 0, limits.value[0], limits.on[1] ? 1 : 0,
                          limits.value[1], limits.on[2] ? 1 : 0, limits.value[2]});
        if (dialog.exec() != QDialog::Accepted) return;
        const CompressedFileLimits& chosen = dialog.limits();
        limits.on = {chosen.countSwitch != 0, chosen.ratioSwitch != 0, chosen.sizeSwitch != 0};
        limits.value = {chosen.countLimit, chosen.ratioLimit, chosen.sizeLimitMb};
      });
    }
  }
}

// Copies values to controls and does not settle which of them are enabled; that is left to
// refreshEnabling. Controls are used without a null test because buildPages makes them for the
// same page kind, so a number changed there must be changed here too.
void CWZSequence::loadPage(int index) {
  QWidget* page = this->page(index);
  if (page == nullptr) return;
  const PagePlanEntry& entry = m_plan.pages[static_cast<std::size_t>(index)];
  const bool realtime = entry.kind == common::ZQ41_TASK_ITEM_TYPE_SET_REALTIME_CFG;
  Pages& v = *m_pages;
  switch (entry.page) {
    case PageKind::Schedule: {
      control<QComboBox>(page, 1148)->setCurrentIndex(v.schedule.frequency);
      control<QComboBox>(page, 1149)->setCurrentIndex(v.schedule.weekday);
      setLineText(page, 1157, QString::number(v.schedule.day));
      setLineText(page, 1151, QString::number(v.schedule.hour));
      setLineText(page, 1153, QString::number(v.schedule.minute));
      setGroupValue(page, 1155, v.schedule.pm ? 1 : 0);
      break;
    }
    case PageKind::Realtime: {
      const RealtimePage& r = v.realtime.settings;
      setChecked(page, 102, r.enabled);
      setChecked(page, 1348, r.aftercare);
      setGroupValue(page, 1081, r.direction);
      setGroupValue(page, 1074, r.fileTypes);
      setChecked(page, 1142, r.floppyStartup);
      setChecked(page, 1140, r.floppyShutdown);
      setChecked(page, 1139, r.floppyBoot);
      setChecked(page, 1000, r.docSentry);
      setChecked(page, 1311, r.networkDrive);
      setChecked(page, 1126, r.scanOle);
      control<QSlider>(page, 1160)->setValue(r.oleLayers);
      // Written explicitly because the slider emits valueChanged only on a real change: a value of
      // 1 on a fresh slider would leave the label blank.
      control<QLabel>(page, 1148)->setNum(r.oleLayers);
      setChecked(page, 1125, r.compressed);
      // A stored level outside the slider's range is brought to the nearest end for both bar and
      // label, so 0 shows as 1 and 9 as 5. The next storePage then keeps the number shown.
      control<QSlider>(page, 1159)->setValue(std::clamp(r.level, 1, 5));
      control<QLabel>(page, 1147)->setNum(std::clamp(r.level, 1, 5));
      break;
    }
    case PageKind::ScanNowTarget:
      setGroupValue(page, 1009, v.scan.target.choice);
      break;
    case PageKind::ScanNowOptions: {
      const ScanNowOptionsPage& o = v.scan.options;
      setGroupValue(page, 1074, o.fileTypes);
      setChecked(page, 1127, o.scanOle);
      control<QSlider>(page, 1160)->setValue(o.oleLayers);
      control<QLabel>(page, 1148)->setNum(o.oleLayers);
      setChecked(page, 1125, o.compressed);
      control<QSlider>(page, 1159)->setValue(std::clamp(o.level, 1, 5));
      control<QLabel>(page, 1147)->setNum(std::clamp(o.level, 1, 5));
      setGroupValue(page, 1062, o.priority);
      setChecked(page, 1307, o.timed);
      setLineText(page, 1008, QString::number(o.hours));
      setChecked(page, 1349, o.aftercare);
      break;
    }
    case PageKind::Actions: {
      const ActionPage& a = realtime ? v.realtime.actions : v.scan.actions;
      control<QComboBox>(page, 1006)->setCurrentIndex(a.boot);
      setGroupValue(page, 1319, a.choice);
      control<QComboBox>(page, 1141)->setCurrentIndex(a.file);
      control<QComboBox>(page, 1142)->setCurrentIndex(a.fileFail);
      control<QComboBox>(page, 1144)->setCurrentIndex(a.macro);
      control<QComboBox>(page, 1148)->setCurrentIndex(a.macroFail);
      setChecked(page, 1161, a.backup);
      break;
    }
    case PageKind::SelectProfile:
      // Choosing one's own options is the starting state. The choice is not kept in Pages, so
      // going Back from this page, which reloads it, returns to this state as well.
      setGroupValue(page, 1074, 1);
      break;
    case PageKind::Update:
      // A box is checked when its bit is set in the mask; bits without a box are not shown.
      for (int c = 0; c < 7; ++c) setChecked(page, kUpdateChecks[c], (v.updateBits & kUpdateBits[c]) != 0);
      break;
    case PageKind::Purge:
      showLogTypes(page, v.purge.types);
      setLineText(page, 1037, wide(v.purge.days));
      break;
    case PageKind::Export:
      showLogTypes(page, v.exportLog.types);
      control<QComboBox>(page, 1067)->setCurrentIndex(v.exportLog.range);
      setLineText(page, 1142, wide(v.exportLog.file));
      break;
    case PageKind::Print:
      showLogTypes(page, v.print.types);
      control<QComboBox>(page, 1067)->setCurrentIndex(v.print.range);
      setLineText(page, 1171, wide(v.print.printer));
      setLineText(page, 1083, wide(v.print.user));
      setLineText(page, 1084, wide(v.print.password.edit));
      break;
    case PageKind::Statistics:
      control<QComboBox>(page, 1067)->setCurrentIndex(v.statistics.range);
      setGroupValue(page, 1140, v.statistics.output);
      setLineText(page, 1142, wide(v.statistics.file));
      setLineText(page, 1171, wide(v.statistics.printer));
      setLineText(page, 1083, wide(v.statistics.user));
      setLineText(page, 1084, wide(v.statistics.password.edit));
      break;
    case PageKind::Final:
      setLineText(page, 1082, v.name);
      setLineText(page, 1083, v.owner);
      setChecked(page, 1086, v.perform);
      setChecked(page, 1299, v.defaultTask);
      break;
    default:
      break;
  }
}

// Decides from what the controls show now and not from the stored values, so it gives the right
// picture while the user is still editing. It runs after each show() and from the handlers set up
// in buildPages.
void CWZSequence::refreshEnabling(int index) {
  QWidget* page = this->page(index);
  if (page == nullptr) return;
  const PagePlanEntry& entry = m_plan.pages[static_cast<std::size_t>(index)];
  switch (entry.page) {
    case PageKind::Schedule: {
      const int frequency = control<QComboBox>(page, 1148)->currentIndex();
      // The combo positions are 0 monthly, 1 weekly, 2 daily and 3 hourly. Weekly opens the
      // weekday, monthly the day of the month, and hourly closes hour and AM/PM so that only the
      // minute counts. The minute edit stays enabled throughout.
      enable(page, {1149}, frequency == 1);
      enable(page, {1157}, frequency == 0);
      enable(page, {1151, 1155, 1156}, frequency != 3);
      break;
    }
    case PageKind::SelectProfile: {
      auto* list = control<QListWidget>(page, 1076);
      const bool any = list->count() > 0;
      enable(page, {1074}, any);
      // With no profiles to pick, the second choice is forced. This has to precede the next line,
      // which reads the choice to enable the list and its details.
      if (!any) setGroupValue(page, 1075, 1);
      const bool chosen = any && groupValue(page, 1074) == 0;
      enable(page, {1076, 1077}, chosen);
      break;
    }
    case PageKind::Realtime: {
      const bool on = isChecked(page, 102);
      // Switching the scan off disables the page's other options but not check 102 itself, or it
      // could not be switched on again. This line covers options open to every server type; the
      // next adds the condition that a Windows target is present.
      enable(page, {1081, 1082, 1234, 1074, 1075, 1000, 1125}, on);
      enable(page, {1139, 1140, 1142, 1311, 1343, 1126, 1348}, on && m_windows);
      enable(page, {1086}, on && groupValue(page, 1074) == 2);
      const bool compressed = on && isChecked(page, 1125);
      enable(page, {1147, 1159}, compressed);
      enable(page, {1312}, compressed && m_windows);
      // The layer slider needs three things at once: scanning on, a Windows target, and the OLE
      // check set. The OLE check itself needs the first two.
      enable(page, {1148, 1160}, on && m_windows && isChecked(page, 1126));
      enable(page, {1207}, on);
      control<QWidget>(page, 1206)->setVisible(m_otherOs);
      break;
    }
    case PageKind::ScanNowTarget:
      enable(page, {1011}, groupValue(page, 1009) == 1);
      break;
    case PageKind::ScanNowOptions: {
      enable(page, {1086}, groupValue(page, 1074) == 2);
      const bool compressed = isChecked(page, 1125);
      enable(page, {1147, 1159}, compressed);
      enable(page, {1327}, compressed && m_windows);
      enable(page, {1148, 1160}, isChecked(page, 1127) && m_windows);
      enable(page, {1008}, isChecked(page, 1307));
      control<QWidget>(page, 1206)->setVisible(m_otherOs);
      // Comes last because the lines above may just have enabled some of these from their check
      // boxes: a checked 1307 enables 1008. The three checks are also cleared, so the next
      // storePage records them as off instead of keeping a setting that cannot be seen to apply.
      if (!m_windows) {
        setChecked(page, 1127, false);
        setChecked(page, 1349, false);
        setChecked(page, 1307, false);
        enable(page, {1307, 1127, 1148, 1160, 1327, 1343, 1349, 1008}, false);
      }
      break;
    }
    case PageKind::Actions: {
      const bool custom = groupValue(page, 1319) == 1;
      enable(page, {1336}, !custom);
      enable(page, {1141, 1144}, custom);
      const int file = control<QComboBox>(page, 1141)->currentIndex();
      const int macro = control<QComboBox>(page, 1144)->currentIndex();
      // Backup makes sense only before cleaning, so it needs clean (position 4) as the file or the
      // macro action. Likewise each follow-up list opens only when its own first action is clean:
      // file 4 and macro 1 enable 1161 and 1142 but not 1148.
      enable(page, {1161}, custom && (file == 4 || macro == 4));
      enable(page, {1142}, custom && file == 4);
      enable(page, {1148}, custom && macro == 4);
      // Placed after the custom test because that test may have enabled 1336. Without a Windows
      // target the recommended choice, its link and list 1006 are disabled.
      if (!m_windows) enable(page, {1319, 1336, 1006}, false);
      break;
    }
    case PageKind::Statistics: {
      const bool exportFile = groupValue(page, 1140) == 1;
      enable(page, {1142}, exportFile);
      // The printer controls are named along with their group box, so their own enabled flags
      // follow the output choice too.
      enable(page, {1205, 1171, 1083, 1084, 1181}, !exportFile);
      break;
    }
    default:
      break;
  }
}

// Moves controls into the stored values and returns false when the page must not be left. With
// forward false nothing is checked and the result is true on all paths, which is why back() and
// finish() ignore it. Except on the schedule page, values are stored before they are checked, so a
// refusal does not undo them.
bool CWZSequence::storePage(int index, bool forward) {
  QWidget* page = this->page(index);
  if (page == nullptr) return true;
  const PagePlanEntry& entry = m_plan.pages[static_cast<std::size_t>(index)];
  const bool realtime = entry.kind == common::ZQ41_TASK_ITEM_TYPE_SET_REALTIME_CFG;
  Pages& v = *m_pages;
  // Shows the message, if any, and yields false, so a case can return its result directly. The
  // message number doubles as the number of the string to load.
  auto refuse = [&](int number, const QString& argument = {}) {
    if (number == kMsgIntegerRange) return false;  // shown by the caller with its bounds
    message(argument.isEmpty() ? resString(static_cast<UINT>(number))
                               : resFormat(static_cast<UINT>(number), argument));
    return false;
  };
  switch (entry.page) {
    case PageKind::Schedule: {
      // Works on a copy and commits it at the end, so a refused number leaves the whole stored
      // schedule unchanged, including a new frequency.
      SchedulePage s = v.schedule;
      s.frequency = control<QComboBox>(page, 1148)->currentIndex();
      s.weekday = control<QComboBox>(page, 1149)->currentIndex();
      s.pm = groupValue(page, 1155) == 1;
      struct Field {
        int id;
        int* member;
        int low, high;
      } fields[] = {{1157, &s.day, 1, 31}, {1151, &s.hour, 1, 12}, {1153, &s.minute, 0, 59}};
      // On Next, text that is no integer is refused, and so is a number out of bounds: hour 13
      // fails against 1 to 12. On Back, unreadable text keeps the earlier number, while a readable
      // one is taken without the range test and meets it at the next Next. The frequency plays no
      // part here, so disabled fields are read too.
      for (const Field& field : fields) {
        bool ok = false;
        const int value = lineText(page, field.id).trimmed().toInt(&ok);
        if (!ok) {
          if (forward) return refuse(kMsgEnterInteger);
          continue;
        }
        if (forward && (value < field.low || value > field.high)) {
          QString text = resString(kStrIntegerRange);
          message(text.arg(field.low).arg(field.high));
          return false;
        }
        *field.member = value;
      }
      v.schedule = s;
      return true;
    }
    case PageKind::Realtime: {
      RealtimePage& r = v.realtime.settings;
      r.enabled = isChecked(page, 102);
      r.aftercare = isChecked(page, 1348);
      r.direction = groupValue(page, 1081);
      r.fileTypes = groupValue(page, 1074);
      // Not a separate control: the flag is derived from the second file-type option and has to be
      // set together with fileTypes.
      r.typeSure = r.fileTypes == 1;
      r.floppyStartup = isChecked(page, 1142);
      r.floppyShutdown = isChecked(page, 1140);
      r.floppyBoot = isChecked(page, 1139);
      r.docSentry = isChecked(page, 1000);
      r.networkDrive = isChecked(page, 1311);
      r.scanOle = isChecked(page, 1126);
      r.oleLayers = control<QSlider>(page, 1160)->value();
      r.compressed = isChecked(page, 1125);
      r.level = control<QSlider>(page, 1159)->value();
      return true;
    }
    case PageKind::ScanNowTarget: {
      v.scan.target.choice = groupValue(page, 1009);
      if (!forward) return true;
      // The check yields the index of a target that has no folder, and that target's name goes
      // into the message. It runs after the choice is stored, since the choice is part of what it
      // examines.
      if (const auto missing = targetWithoutFolder(v.scan.target, m_entry.targets.size()))
        return refuse(kMsgNoFolderFor, QString::fromUtf8(m_entry.targets[*missing].szServerName));
      return true;
    }
    case PageKind::ScanNowOptions: {
      ScanNowOptionsPage& o = v.scan.options;
      o.fileTypes = groupValue(page, 1074);
      o.typeSure = o.fileTypes == 1;
      o.scanOle = isChecked(page, 1127);
      o.oleLayers = control<QSlider>(page, 1160)->value();
      o.compressed = isChecked(page, 1125);
      o.level = control<QSlider>(page, 1159)->value();
      o.priority = groupValue(page, 1062);
      o.timed = isChecked(page, 1307);
      o.aftercare = isChecked(page, 1349);
      const std::u16string hours = utf16(lineText(page, 1008));
      // Going back shows no message. leaveOptionsBack gets the typed hours and may settle the
      // timed switch and the hours in the record, so both are written back to the controls to keep
      // page and record equal.
      if (!forward) {
        leaveOptionsBack(o, hours);
        setChecked(page, 1307, o.timed);
        setLineText(page, 1008, QString::number(o.hours));
        return true;
      }
      const int refused = leaveOptionsForward(o, hours);
      // The range message needs its two bounds filled in, so it is built here; refuse() stays
      // silent for this number. Other nonzero results are message numbers it can show as they are.
      if (refused == kMsgIntegerRange) {
        message(resString(kStrIntegerRange).arg(1).arg(99));
        return false;
      }
      if (refused != 0) return refuse(refused);
      return true;
    }
    case PageKind::Actions: {
      ActionPage& a = realtime ? v.realtime.actions : v.scan.actions;
      a.boot = control<QComboBox>(page, 1006)->currentIndex();
      a.choice = groupValue(page, 1319);
      a.file = control<QComboBox>(page, 1141)->currentIndex();
      a.fileFail = control<QComboBox>(page, 1142)->currentIndex();
      a.macro = control<QComboBox>(page, 1144)->currentIndex();
      a.macroFail = control<QComboBox>(page, 1148)->currentIndex();
      a.backup = isChecked(page, 1161);
      return true;
    }
    case PageKind::Update: {
      // The mask is built anew from the seven boxes, so a bit without a box that came with a
      // stored task is not carried over.
      DWORD bits = 0;
      for (int c = 0; c < 7; ++c)
        if (isChecked(page, kUpdateChecks[c])) bits |= kUpdateBits[c];
      v.updateBits = bits;
      if (forward && checkUpdate(bits) != 0) return refuse(checkUpdate(bits));
      return true;
    }
    case PageKind::Purge: {
      v.purge.types = readLogTypes(page);
      v.purge.days = utf16(lineText(page, 1037));
      // Needed only as the output of the check. The page keeps the typed text, and buildRecords
      // converts it again when the record is made.
      DWORD days = 0;
      if (forward) {
        const int refused = checkPurge(v.purge, days);
        if (refused != 0) return refuse(refused);
      }
      return true;
    }
    case PageKind::Export: {
      v.exportLog.types = readLogTypes(page);
      v.exportLog.range = control<QComboBox>(page, 1067)->currentIndex();
      v.exportLog.file = utf16(lineText(page, 1142));
      if (forward && checkExport(v.exportLog) != 0) return refuse(checkExport(v.exportLog));
      return true;
    }
    case PageKind::Print: {
      v.print.types = readLogTypes(page);
      v.print.range = control<QComboBox>(page, 1067)->currentIndex();
      v.print.printer = utf16(lineText(page, 1171));
      v.print.user = utf16(lineText(page, 1083));
      v.print.password.edit = utf16(lineText(page, 1084));
      if (forward && checkPrint(v.print) != 0) return refuse(checkPrint(v.print));
      return true;
    }
    case PageKind::Statistics: {
      v.statistics.range = control<QComboBox>(page, 1067)->currentIndex();
      v.statistics.output = groupValue(page, 1140);
      v.statistics.file = utf16(lineText(page, 1142));
      v.statistics.printer = utf16(lineText(page, 1171));
      v.statistics.user = utf16(lineText(page, 1083));
      v.statistics.password.edit = utf16(lineText(page, 1084));
      if (forward && checkStatistics(v.statistics) != 0) return refuse(checkStatistics(v.statistics));
      return true;
    }
    // Name and owner are taken unchecked; finish() tests them, as this page is left by Finish and
    // not by Next.
    case PageKind::Final:
      v.name = lineText(page, 1082);
      v.owner = lineText(page, 1083);
      v.perform = isChecked(page, 1086);
      v.defaultTask = isChecked(page, 1299);
      return true;
    default:
      return true;
  }
}

// Returns how many pages Next moves on: 1 normally, 2 or 4 to skip pages that do not apply. It
// must run after storePage, because it reads the real-time switch from the stored values and not
// from the check box.
int CWZSequence::jumpFrom(int index) {
  const PagePlanEntry& entry = m_plan.pages[static_cast<std::size_t>(index)];
  QWidget* page = this->page(index);
  // With real-time scanning off, the page that follows is skipped.
  if (entry.page == PageKind::Realtime && !m_pages->realtime.settings.enabled) return 2;
  if (entry.page == PageKind::SelectProfile && groupValue(page, 1074) == 0) {
    auto* list = control<QListWidget>(page, 1076);
    QListWidgetItem* chosen = list->currentItem();
    // With no row selected there is nothing to apply, so the wizard goes on as if the user had
    // chosen their own options.
    if (chosen == nullptr) return 1;
    // The list is sorted; the records keep the server's order: the row's name picks the record.
    const std::u16string name = utf16(chosen->text());
    if (entry.kind == common::ZQ41_TASK_ITEM_TYPE_SET_REALTIME_CFG) {
      for (const auto& profile : m_pages->realtimeProfiles)
        if (profileName(profile.szProfileName) == name) {
          applyProfile(profile, m_pages->realtime);
          break;
        }
    } else {
      for (const auto& profile : m_pages->scanProfiles)
        if (profileName(profile.szProfileName) == name) {
          applyProfile(profile, m_pages->scan);
          break;
        }
    }
    // The profile changed the stored values, so the controls of the three skipped pages are
    // refreshed: from index 2 these are 3, 4 and 5, and the jump lands on 6. Without this, leaving
    // one of them later would store its old controls over the profile.
    for (int later = index + 1; later < index + 4 && later < pageCount(); ++later) loadPage(later);
    return 4;
  }
  return 1;
}

// The index must lie within the plan. Next and Finish exclude each other: Finish is enabled on the
// last page and Next on the pages before it.
void CWZSequence::show(int index) {
  m_current = index;
  m_stack->setCurrentIndex(index);
  const PagePlanEntry& entry = m_plan.pages[static_cast<std::size_t>(index)];
  m_band->setText(QString::fromStdString(entry.title));
  m_backButton->setEnabled(index > 0);
  m_nextButton->setEnabled(index + 1 < pageCount());
  m_finishButton->setEnabled(index + 1 == pageCount());
  // Profiles and summary are filled before refreshEnabling, which looks at the number of profiles
  // listed. Both are refilled at each showing, so the summary reflects changes made on earlier
  // pages, and the profile list reflects what the server holds now.
  if (entry.page == PageKind::SelectProfile) fetchProfiles(index);
  if (entry.page == PageKind::OptionList) fillSummary(index);
  refreshEnabling(index);
}

// The order matters: storePage may refuse and keep the page, jumpFrom reads what was stored, and
// m_history is told of the jump so that back() can consult it. The target is capped at the last
// page in case a jump would run past the end.
void CWZSequence::next() {
  if (m_current + 1 >= pageCount()) return;
  if (!storePage(m_current, true)) return;
  const int jump = jumpFrom(m_current);
  show(std::min(m_history.next(m_current, jump), pageCount() - 1));
}

// Stores without checks, so an incomplete page never holds the user back.
void CWZSequence::back() {
  if (m_current == 0) return;
  (void)storePage(m_current, false);
  // Puts the kept values back on the page. If "abc" was typed as the day, the earlier number was
  // kept, and the reload replaces the text by that number for the next visit.
  loadPage(m_current);
  show(std::max(m_history.back(m_current, pageCount()), 0));
}

// A failed request is treated as an empty list and gives no message: refreshEnabling then disables
// the profile choice and the user goes on with their own options. A selection made on an earlier
// visit is not restored; the first row is selected.
void CWZSequence::fetchProfiles(int index) {
  QWidget* page = this->page(index);
  auto* list = control<QListWidget>(page, 1076);
  list->clear();
  const bool realtime = m_plan.pages[static_cast<std::size_t>(index)].kind ==
                        common::ZQ41_TASK_ITEM_TYPE_SET_REALTIME_CFG;
  std::vector<std::vector<std::byte>> records;
  const DWORD result = listProfiles(realtime ? ProfileKind::RealTime : ProfileKind::ScanNow, records);
  if (result != 0) records.clear();
  const std::vector<std::byte> bytes = joinedRecords(records);
  const DWORD count = static_cast<DWORD>(records.size());
  if (realtime) {
    // The records are replaced before names are added and a row is selected, because selecting a
    // row triggers showProfileDetails, which searches them.
    m_pages->realtimeProfiles = realtimeProfilesOfReply(bytes, count);
    for (const auto& profile : m_pages->realtimeProfiles) list->addItem(wide(profileName(profile.szProfileName)));
  } else {
    m_pages->scanProfiles = scanNowProfilesOfReply(bytes, count);
    for (const auto& profile : m_pages->scanProfiles) list->addItem(wide(profileName(profile.szProfileName)));
  }
  if (list->count() > 0) list->setCurrentRow(0);
  // Called directly as well, since an empty list selects no row and would otherwise rely on the
  // signal to clear old details.
  showProfileDetails(index);
}

void CWZSequence::showProfileDetails(int index) {
  QWidget* page = this->page(index);
  auto* details = control<QTreeWidget>(page, 1077);
  auto* list = control<QListWidget>(page, 1076);
  // Cleared before the test for a selected row, so that no rows of an earlier profile remain when
  // nothing is selected.
  details->clear();
  if (list->currentItem() == nullptr) return;
  const std::u16string name = utf16(list->currentItem()->text());
  AttributeRows rows;
  if (m_plan.pages[static_cast<std::size_t>(index)].kind == common::ZQ41_TASK_ITEM_TYPE_SET_REALTIME_CFG) {
    for (const auto& profile : m_pages->realtimeProfiles)
      if (profileName(profile.szProfileName) == name) rows = profileSummaryRows(profile, m_otherOs);
  } else {
    for (const auto& profile : m_pages->scanProfiles)
      if (profileName(profile.szProfileName) == name) rows = profileSummaryRows(profile, m_otherOs);
  }
  for (const auto& [label, value] : rows) details->addTopLevelItem(new QTreeWidgetItem({label, value}));
}

// Turns the current values into a profile record first and lists that, so the summary uses the
// same rows as the details of a saved profile and shows what saveAsProfile would store.
void CWZSequence::fillSummary(int index) {
  auto* list = control<QTreeWidget>(page(index), 1079);
  list->clear();
  const AttributeRows rows =
      m_plan.pages[static_cast<std::size_t>(index)].kind == common::ZQ41_TASK_ITEM_TYPE_SET_REALTIME_CFG
          ? profileSummaryRows(profileOfItem(m_pages->realtime), m_otherOs)
          : profileSummaryRows(profileOfItem(m_pages->scan), m_otherOs);
  for (const auto& [label, value] : rows) list->addTopLevelItem(new QTreeWidgetItem({label, value}));
}

void CWZSequence::saveAsProfile(int index) {
  const bool realtime = m_plan.pages[static_cast<std::size_t>(index)].kind ==
                        common::ZQ41_TASK_ITEM_TYPE_SET_REALTIME_CFG;
  CVGSaveProfileDlg dialog(realtime ? ProfileKind::RealTime : ProfileKind::ScanNow, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // Cut to 47 UTF-16 units so that the name and its null fit the 48-unit field. The failure
  // message below uses the cut name too.
  const std::u16string name = utf16(dialog.profileName()).substr(0, 47);
  DWORD result = 0;
  if (realtime) {
    // The record is built from the stored values, which earlier pages filled as they were left;
    // the summary page has no inputs of its own to collect.
    auto profile = profileOfItem(m_pages->realtime);
    (void)platform::copyToField(std::span<char16_t>(profile.szProfileName, 48), name);
    result = addProfile(ProfileKind::RealTime, bytesOf(profile));
  } else {
    auto profile = profileOfItem(m_pages->scan);
    (void)platform::copyToField(std::span<char16_t>(profile.szProfileName, 48), name);
    result = addProfile(ProfileKind::ScanNow, bytesOf(profile));
  }
  // Success gives no message, and the wizard stays on the page in either case.
  if (result != 0) message(resFormat(kStrProfileSaveFailed, wide(name)), true);
}

void CWZSequence::showRecommendedActions() {
  // The list is asked of the first target alone, so there must be at least one.
  if (m_entry.targets.empty()) return;
  std::vector<std::byte> entries;
  DWORD count = 0;
  // A failed request or an empty list shows nothing.
  if (getAutoVerdictList(m_entry.targets.front(), entries, count) != 0 || count == 0) return;
  QDialog dialog(this);
  dialog.setObjectName(QStringLiteral("RecommendedActions"));
  dialog.setWindowTitle(tr("Recommended Scan Actions"));
  auto* layout = new QVBoxLayout(&dialog);
  auto* list = new QTreeWidget(&dialog);
  list->setRootIsDecorated(false);
  list->setHeaderLabels({tr("Virus type"), tr("First action"), tr("If cleaning fails")});
  for (const AutoVerdictEntry& entry : parseAutoVerdictList(entries, count))
    list->addTopLevelItem(new QTreeWidgetItem({QString::fromStdString(entry.virusType),
                                               QString::fromLatin1(autoVerdictActionName(entry.first)),
                                               QString::fromLatin1(autoVerdictActionName(entry.onCleanFail))}));
  layout->addWidget(list);
  auto* close = new QPushButton(tr("OK"), &dialog);
  close->setObjectName(QStringLiteral("1"));
  connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
  layout->addWidget(close);
  // Runs modally. The dialog is a local object that owns its layout, list and button, so they are
  // destroyed with it on return.
  dialog.exec();
}

void CWZSequence::browseFolders(int index) {
  (void)index;
  CBrowseDirDlg dialog(this, kBrowseTaskFolders);
  dialog.SetServers(m_entry.targets);
  // One list per target, in target order, filled from the folders chosen so far. The dialog gets
  // copies, so Cancel leaves the stored folders as they are.
  std::vector<std::vector<BrowsePath>> lists(m_entry.targets.size());
  for (std::size_t s = 0; s < lists.size() && s < m_pages->scan.target.folders.size(); ++s)
    for (const TaskFolderRecord& folder : m_pages->scan.target.folders[s])
      lists[s].push_back({std::u16string(platform::fieldText(std::span<const char16_t>(folder.wszFolder))),
                          folder.bIncludeSub != 0});
  dialog.setServerLists(lists);
  if (dialog.exec() != QDialog::Accepted) return;
  const auto& chosen = dialog.serverLists();
  // An accepted dialog replaces the folders of all targets and does not add to them. A target for
  // which it returns nothing ends with an empty list, which the page's Next then checks.
  m_pages->scan.target.folders.assign(m_entry.targets.size(), {});
  for (std::size_t s = 0; s < chosen.size() && s < m_entry.targets.size(); ++s)
    for (const BrowsePath& path : chosen[s]) {
      // Starts zeroed, so the fields not set here are zero in the record.
      TaskFolderRecord folder{};
      (void)platform::copyToField(std::span<char16_t>(folder.wszFolder, 262), path.path);
      folder.bIncludeSub = path.includeSubfolders ? 1 : 0;
      m_pages->scan.target.folders[s].push_back(folder);
    }
}

// Makes one record per item kind of the task from the stored values. ok turns false when a printer
// password cannot be put into its record; the loop still runs on, so the caller must test ok
// before using the result.
WizardRecords CWZSequence::buildRecords(bool& ok) {
  ok = true;
  WizardRecords records;
  Pages& v = *m_pages;
  for (DWORD kind : m_entry.itemKinds) {
    std::vector<std::byte> record;
    switch (kind) {
      case 1: {
        const auto value = recordOfRealtimeItem(v.realtime);
        const auto bytes = bytesOf(value);
        record.assign(bytes.begin(), bytes.end());
        break;
      }
      case 2: {
        const auto value = recordOfScanNowItem(v.scan);
        const auto bytes = bytesOf(value);
        record.assign(bytes.begin(), bytes.end());
        // The folders are handed over even when all drives are chosen; this flag tells whether
        // they count.
        records.selectedFolders = v.scan.target.choice == 1;
        records.folders = v.scan.target.folders;
        break;
      }
      case 4: {
        const auto value = updateItemOf(v.updateBits);
        const auto bytes = bytesOf(value);
        record.assign(bytes.begin(), bytes.end());
        break;
      }
      case 8: {
        // checkPurge is called here for the number it derives from the typed days, which goes into
        // the record; its refusal code is not used.
        DWORD days = 0;
        (void)checkPurge(v.purge, days);
        const auto value = purgeItemOf(v.purge.types, days);
        const auto bytes = bytesOf(value);
        record.assign(bytes.begin(), bytes.end());
        break;
      }
      case 16: record = exportItemOf(v.exportLog); break;
      case 32: {
        // No value means the password could not be stored enciphered. The record then stays empty
        // and finish() stops before anything is sent.
        auto value = printItemOf(v.print);
        if (!value) ok = false;
        else record = std::move(*value);
        break;
      }
      case 64: {
        const auto value = statisticsItemOf(v.statistics);
        if (!value) {
          ok = false;
          // Leaves the switch with an empty record, which the test after it keeps out of the
          // result.
          break;
        }
        const auto bytes = bytesOf(*value);
        record.assign(bytes.begin(), bytes.end());
        break;
      }
      // Inside the switch, continue applies to the loop, so an unknown kind is passed over without
      // an entry.
      default: continue;
    }
    if (!record.empty()) records.items[kind] = std::move(record);
  }
  return records;
}

// Checks and record building come before the first write to m_entry, so a refused name or password
// leaves the caller's entry untouched. After that, a failed save keeps the wizard open, and the
// user can correct the page and press Finish again.
void CWZSequence::finish() {
  if (m_current + 1 != pageCount()) return;
  (void)storePage(m_current, false);
  std::u16string name = utf16(m_pages->name);
  std::u16string owner = utf16(m_pages->owner);
  if (const int refused = checkTaskName(name, owner); refused != 0) {
    message(resString(static_cast<UINT>(refused)));
    return;
  }
  bool ok = true;
  const WizardRecords records = buildRecords(ok);
  if (!ok) {
    // A password the item cannot hold enciphered is never sent in the clear.
    message(tr("The printer password is too long to be kept enciphered."), true);
    return;
  }
  // Taken from the copy made at the start and not from m_entry, which an earlier failed Finish may
  // already have overwritten. A second try therefore still refers to the task as it was stored.
  const structTaskHeader stored = m_original.header;
  (void)platform::copyToField(std::span<char16_t>(m_entry.header.Name, 48), name);
  (void)platform::copyToField(std::span<char16_t>(m_entry.header.Owner, 48), owner);
  m_entry.header.OptionFlag = m_pages->defaultTask ? 0 : 1;
  // An unscheduled task has its schedule record left alone.
  if (m_entry.schedule.bScheduled != 0) scheduleToRecord(m_pages->schedule, m_entry.schedule);
  FinishRequest request;
  request.modify = m_modify;
  request.stored = stored;
  const FinishOutcome outcome = finishTask(nullptr, m_entry, request, records);
  // Noted before the outcome is examined, because a failed change may have removed the old task;
  // reject() reports this if the user then gives up. Another Finish overwrites the flag with its
  // own outcome.
  m_taskRemoved = outcome.taskRemoved;
  if (!outcome.saved) {
    if (outcome.message == kMsgCreateTaskFailed) {
      const nodelink::structServerName* named = nullptr;
      // Finds the target that the outcome names, ignoring case, so that the error can mention it.
      // It stays null when no server was named or none matches.
      for (const auto& target : m_entry.targets)
        if (!outcome.server.empty() && platform::equalsNoCase(std::string(target.szServerName), outcome.server))
          named = &target;
      ShowCommandError(outcome.result, kStrCreateTaskFailed, named);
    } else if (outcome.message != 0) {
      message(resString(static_cast<UINT>(outcome.message)));
    }
    return;
  }
  // The task is saved from here on, and the dialog closes whatever is reported. Performing it at
  // once is tried only when neither of these two problems was reported.
  if (outcome.message == kMsgTaskFailedOnServers) {
    (void)UserPrompts::current().messageBox(
        resFormat(kStrTaskFailedOnServers, QString::fromStdString(outcome.failedServers)),
        tr("Notice"), BoxIcon::Information, BoxButtons::Ok);
  } else if (outcome.message == kMsgOperationFailed) {
    message(resString(kStrOperationFailed), true);
  } else if (m_pages->perform) {
    performNow();
  }
  done(kFinished);
}

// Sends the targets as one contiguous byte block together with the header. Failures are only
// reported: the task is already saved, and finish() closes the wizard afterwards.
void CWZSequence::performNow() {
  std::vector<std::byte> targets(reinterpret_cast<const std::byte*>(m_entry.targets.data()),
                                 reinterpret_cast<const std::byte*>(m_entry.targets.data() + m_entry.targets.size()));
  // Room for one result per target, and for one even if there are no targets, so the buffer is
  // never empty.
  std::vector<std::byte> reply(std::max<std::size_t>(m_entry.targets.size(), 1) * sizeof(TaskTargetResult));
  const TaskReply outcome = askTaskCommand(protocol::CMD_PERFORM_TASK, nullptr,
                                           static_cast<DWORD>(m_entry.targets.size()),
                                           {targets, bytesOf(m_entry.header)}, reply, false, true);
  QStringList failed;
  // Looks at no more than the bytes received, limited again to the buffer's size, so unfilled
  // entries are not taken for results. With three targets and one nonzero result, the message
  // names that one server with its error text.
  for (const TaskTargetResult& result :
       targetResults(std::span(reply).first(std::min<std::size_t>(reply.size(), outcome.dataBytes)),
                     outcome.count, m_entry.targets.size()))
    if (result.dwResult != 0) failed << QString::fromUtf8(result.szServerName) + GetErrorMsg(result.dwResult);
  if (outcome.ok && failed.isEmpty()) return;
  // The command failed as a whole with no single server to blame, so its general error text fills
  // the list.
  if (failed.isEmpty()) failed << GetErrorMsg(outcome.result).trimmed();
  message(resFormatAll(kStrTaskPerformFailed,
                       {wide(platform::fieldText(std::span<const char16_t>(m_entry.header.Name))),
                        failed.join(QStringLiteral(", "))}),
          true);
}

void CWZSequence::reject() {
  if (m_taskRemoved) {
    // The changed task was deleted and could not be created again: say so, and let the task
    // list show that it is gone.
    message(tr("The task [%1] was removed and could not be created again. It no longer exists "
               "on its servers.")
                .arg(wide(platform::fieldText(std::span<const char16_t>(m_original.header.Name)))),
            true);
    // The state is optional; without one the message is still shown and only the refresh signal is
    // left out.
    if (m_state != nullptr) (void)m_state->events.hTaskRefreshEvent.set();
  }
  QDialog::reject();
}

// Shows a warning unless error is set. OK is the sole button, so the answer carries no information
// and is dropped.
void CWZSequence::message(const QString& text, bool error) {
  (void)UserPrompts::current().messageBox(text, {}, error ? BoxIcon::Error : BoxIcon::Warning,
                                          BoxButtons::Ok);
}

}  // namespace vg::console
