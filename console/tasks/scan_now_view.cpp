// The scan now view's controls, enabling rules, sub-dialogs and monitors.
#include "console/tasks/scan_now_view.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>

#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/channel/server_key.h"
#include "console/frame/busy_count.h"
#include "console/messages/command_errors.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/resources/scan_view_strings.h"
#include "console/settings/controls.h"
#include "console/settings/extension_dialogs.h"
#include "console/settings/scan_dialog_hooks.h"
#include "console/state/console_state.h"
#include "console/tasks/profile_dialog.h"
#include "console/tasks/scan_monitor_dialog.h"

namespace vg::console {
namespace {

// Runs the scan now page. RefreshView loads the settings of the servers selected in the tree
// through the presenter, fills the widgets and greys what does not apply. Edits stay in the
// widgets, or go straight into the presenter's record for some sub-dialogs, until onApply or
// onScanNow reads the widgets and hands them to the presenter. A started scan opens a monitor
// window; handle passes progress messages on to the open monitors and drops those that ask to
// close. The monitor list is shared state and is touched under its mutex.
constexpr int kHelpScanNow = 24;

// These ids are the keys of m_radios, m_checks and m_buttons. A radio button also has a second
// number, its index within its button group, and checkedId() returns that index and not the id
// here.
constexpr int kAllDrives = 1009, kSelectedDrives = 1010, kAllFiles = 1074, kTypeSure = 1343;
constexpr int kSelectedFiles = 1075, kLow = 1062, kMiddle = 1063, kHigh = 1064;
constexpr int kCompressed = 1125, kLevelSlider = 1159, kLevelValue = 1147, kLevelLabel = 1163;
constexpr int kOle = 1328, kOleSlider = 1160, kOleValue = 1148, kAftercare = 1347;
constexpr int kBrowse = 1011, kExtensionList = 1086, kSetAction = 1054, kNetWare = 1207;
constexpr int kDeviceOptions = 1306, kAdvanced = 1327, kApply = 3, kScanNow = 1, kProfile = 50;
constexpr int kHelp = 1053, kOptionsGroup = 1206;

// Holds the view that was constructed last, so that IsScanNowRunning can find it without being
// given a pointer.
std::atomic<CVGScanNow*> g_view{nullptr};


}  // namespace

// A view without live monitors counts as not running, as does having no view at all.
bool IsScanNowRunning() {
  CVGScanNow* view = g_view.load();
  return view != nullptr && !view->monitors().empty();
}

CVGScanNow::CVGScanNow(ConsoleState& state, MessageBus& bus, QWidget* parent)
    : CVGFormViewEx(parent), m_state(state), m_bus(bus) {
  setObjectName(QStringLiteral("VGScanNow"));  // template 11124
  buildControls();
  m_endpoint = m_bus.registerWindow([this](const Message& message) { return handle(message); });
  // Published after registration, so that a sender finding the endpoint here has a registered
  // window to send to.
  m_state.receivers.scanNowView = m_endpoint;
  g_view = this;
}

CVGScanNow::~CVGScanNow() {
  CVGScanNow* self = this;
  // Cleared only if it still points to this view. If a newer view has already put itself here, its
  // entry stays; the endpoint below is handled the same way.
  g_view.compare_exchange_strong(self, nullptr);
  Endpoint mine = m_endpoint;
  m_state.receivers.scanNowView.compare_exchange_strong(mine, kNoEndpoint);
  // Message delivery is ended before the monitor list is torn down, because handle walks that
  // list.
  m_bus.unregisterWindow(m_endpoint);
  std::lock_guard lock(m_monitorLock);
  // The monitors are created without a parent, so Qt does not delete them with this view. An entry
  // whose dialog is already gone yields null, which delete accepts.
  for (auto& monitor : m_monitors) delete monitor.data();
  m_monitors.clear();
}

// Returns a copy, so the caller can loop without holding the lock. The lock does not keep the
// dialogs alive afterwards, which is why this belongs on the UI thread.
std::vector<CScanNowMonitorDlg*> CVGScanNow::monitors() const {
  std::lock_guard lock(m_monitorLock);
  std::vector<CScanNowMonitorDlg*> open;
  for (const auto& monitor : m_monitors)
    if (monitor) open.push_back(monitor.data());
  return open;
}

// Returns 1 for the two messages handled here and 0 for others.
LRESULT CVGScanNow::handle(const Message& message) {
  if (message.id() == WM_SCAN_STATUS) {
    nodelink::structServerName record{};
    const auto data = message.data();
    // The copy is bounded by both sizes: a shorter payload leaves the rest of the record zero, and
    // a longer one is cut to the record size.
    std::memcpy(&record, data.data(), std::min(data.size(), sizeof(record)));
    const std::string name(serverRecordName(record));
    const ServerKey key = message.wParam();
    const auto handle = static_cast<protocol::ScanHandle>(message.lParam());
    std::lock_guard lock(m_monitorLock);
    for (const auto& monitor : m_monitors) {
      if (!monitor) continue;
      // The lambda holds its own QPointer, which turns null if the dialog is destroyed before the
      // timer fires; hence the second test inside. Key, name and handle are captured by value
      // because this call has returned by then.
      QPointer<CScanNowMonitorDlg> target = monitor;
      // Posted on: the poll runs from the monitor's own turn of the event loop.
      QTimer::singleShot(0, target, [target, key, name, handle] {
        if (target) target->onScanStatus(key, name, handle);
      });
    }
    return 1;
  }
  if (message.id() == WM_SCAN_MONITOR_CLOSED) {
    // This pointer is only compared, never dereferenced, so a message about a dialog that is
    // already gone does no harm. Deletion goes through the matching list entry.
    auto* closing = reinterpret_cast<CScanNowMonitorDlg*>(message.wParam());
    std::lock_guard lock(m_monitorLock);
    // The same pass sweeps out entries whose dialog has been destroyed. erase returns the next
    // position, so the iterator advances by itself only when nothing was removed.
    for (auto it = m_monitors.begin(); it != m_monitors.end();) {
      if (it->data() == closing || it->isNull()) {
        // deleteLater lets the dialog finish any event it is still handling. It must come before
        // erase, which drops the list's pointer to it.
        if (*it) (*it)->deleteLater();
        it = m_monitors.erase(it);
      } else {
        ++it;
      }
    }
    return 1;
  }
  return 0;
}

// Builds the widgets first and connects them last, since the connections look the widgets up in
// the maps that the add helpers fill.
void CVGScanNow::buildControls() {
  auto* layout = new QVBoxLayout(this);
  auto addCheck = [this](QWidget* parent, int id, const QString& text) {
    QCheckBox* box = makeCheck(parent, id, text);
    m_checks[id] = box;
    return box;
  };
  auto addButton = [this](QWidget* parent, int id, const QString& text) {
    QPushButton* button = makeButton(parent, id, text);
    m_buttons[id] = button;
    return button;
  };
  auto addRadios = [this](QGroupBox* box, QButtonGroup* group,
                          std::initializer_list<std::pair<int, QString>> radios) {
    auto* row = new QVBoxLayout(box);
    // Group indexes follow the list order from 0, so kLow, kMiddle, kHigh become 0, 1, 2.
    // showControls and readControls use these numbers directly, so reordering a list changes the
    // meaning of the stored values.
    int choice = 0;
    for (const auto& [id, text] : radios) {
      QRadioButton* radio = makeRadio(box, id, text);
      group->addButton(radio, choice++);
      m_radios[id] = radio;
      row->addWidget(radio);
    }
    return row;
  };
  m_readState = makeReadStateLabel(this);
  layout->addWidget(m_readState);

  auto* top = new QHBoxLayout();
  auto* target = new QGroupBox(tr("Scan target"), this);
  m_target = new QButtonGroup(this);
  QVBoxLayout* targetRows = addRadios(
      target, m_target,
      {{kAllDrives, tr("All local &drives")}, {kSelectedDrives, tr("Selected d&rives/directories")}});
  targetRows->addWidget(addButton(target, kBrowse, tr("&Browse...")));
  top->addWidget(target);
  auto* priority = new QGroupBox(tr("Priority"), this);
  m_priority = new QButtonGroup(this);
  addRadios(priority, m_priority, {{kLow, tr("&Low")}, {kMiddle, tr("&Middle")}, {kHigh, tr("H&igh")}});
  top->addWidget(priority);
  layout->addLayout(top);

  auto* files = new QGroupBox(tr("Files to scan"), this);
  m_fileType = new QButtonGroup(this);
  // readControls casts the checked index to FileTypeChoice, so this order has to match the enum's
  // values.
  QVBoxLayout* fileRows = addRadios(
      files, m_fileType,
      {{kAllFiles, tr("All &files")},
       {kTypeSure, tr("&Use TypeSure - Use true file type identification (Recommended)")},
       {kSelectedFiles, tr("&Selected files")}});
  fileRows->addWidget(addButton(files, kExtensionList, tr("E&xtension List...")));
  layout->addWidget(files);

  auto* options = new QGroupBox(tr("Scan options"), this);
  auto* grid = new QGridLayout(options);
  grid->addWidget(addCheck(options, kCompressed, tr("Scan &compressed files")), 0, 0);
  m_levelLabel = makeLabel(options, kLevelLabel, tr("Scan level: "));
  m_levelSlider = makeLayerSlider(options, kLevelSlider);
  m_levelValue = makeLabel(options, kLevelValue, QStringLiteral("1"));
  grid->addWidget(m_levelLabel, 1, 0);
  grid->addWidget(m_levelSlider, 1, 1);
  grid->addWidget(m_levelValue, 1, 2);
  grid->addWidget(addButton(options, kAdvanced, tr("Ad&vanced settings")), 0, 1);
  grid->addWidget(addCheck(options, kOle, tr("Scan OLE la&yers:")), 2, 0);
  m_oleSlider = makeLayerSlider(options, kOleSlider);
  m_oleValue = makeLabel(options, kOleValue, QStringLiteral("1"));
  grid->addWidget(m_oleSlider, 2, 1);
  grid->addWidget(m_oleValue, 2, 2);
  grid->addWidget(addCheck(options, kAftercare, tr("Enable Aftercare Services")), 3, 0);
  grid->addWidget(addButton(options, kSetAction, tr("S&et Action...")), 3, 1);
  layout->addWidget(options);

  m_options = new QGroupBox(tr("Options"), this);
  m_options->setObjectName(QString::number(kOptionsGroup));
  auto* optionRow = new QHBoxLayout(m_options);
  optionRow->addWidget(addButton(m_options, kNetWare, tr("Ne&tWare Options...")));
  optionRow->addWidget(addButton(m_options, kDeviceOptions, tr("Device &Options...")));
  optionRow->addStretch(1);
  layout->addWidget(m_options);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(addButton(this, kApply, tr("&Apply")));
  buttons->addWidget(addButton(this, kScanNow, tr("Scan &Now")));
  buttons->addWidget(addButton(this, kProfile, tr("Save As/Delete &Profile")));
  buttons->addWidget(addButton(this, kHelp, tr("&Help")));
  layout->addLayout(buttons);
  layout->addStretch(1);

  // idClicked, like clicked on the check boxes below, comes from the user and not from setChecked,
  // so showControls can fill the page without marking it changed.
  for (QButtonGroup* group : {m_target, m_fileType, m_priority})
    connect(group, &QButtonGroup::idClicked, this, [this] {
      runDependentEnables();
      markChanged();
    });
  for (const auto& [id, box] : m_checks)
    connect(box, &QCheckBox::clicked, this, [this] {
      runDependentEnables();
      markChanged();
    });
  // Unlike clicked, valueChanged also fires when code moves the slider. showControls therefore
  // blocks the signal and sets the number label itself.
  connect(m_levelSlider, &QSlider::valueChanged, this, [this](int value) {
    m_levelValue->setText(QString::number(value));
    markChanged();
  });
  connect(m_oleSlider, &QSlider::valueChanged, this, [this](int value) {
    m_oleValue->setText(QString::number(value));
    markChanged();
  });
  connect(m_buttons[kApply], &QPushButton::clicked, this, &CVGScanNow::onApply);
  connect(m_buttons[kScanNow], &QPushButton::clicked, this, &CVGScanNow::onScanNow);
  connect(m_buttons[kExtensionList], &QPushButton::clicked, this, &CVGScanNow::onExtensionList);
  connect(m_buttons[kAdvanced], &QPushButton::clicked, this, &CVGScanNow::onAdvanced);
  connect(m_buttons[kSetAction], &QPushButton::clicked, this, &CVGScanNow::onSetAction);
  connect(m_buttons[kProfile], &QPushButton::clicked, this, &CVGScanNow::onProfile);
  connect(m_buttons[kBrowse], &QPushButton::clicked, this, [this] {
    BusyScope busy;
    if (ScanDialogHooks::current().browseFolders(this, m_presenter.servers())) markChanged();
  });
  connect(m_buttons[kNetWare], &QPushButton::clicked, this, [this] {
    BusyScope busy;
    // The dialog works on a copy, so cancelling leaves the record as it was.
    DWORD mode = m_presenter.record().dwScanMacFileTypes;
    if (!ScanDialogHooks::current().netWareOptions(this, mode)) return;
    m_presenter.record().dwScanMacFileTypes = mode;
    markChanged();
  });
  connect(m_buttons[kDeviceOptions], &QPushButton::clicked, this, [this] {
    BusyScope busy;
    // Only the first selected server is handed over, and front() needs a non-empty list.
    if (!m_presenter.servers().empty())
      ScanDialogHooks::current().deviceOptions(this, m_presenter.servers().front());
  });
  connect(m_buttons[kHelp], &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpScanNow); });
}

// The order matters: the presenter is reloaded before its values are shown, everything is enabled,
// and the later steps then narrow that down. Enabling after the narrowing steps would undo them.
void CVGScanNow::RefreshView() {
  m_buttons[kApply]->setEnabled(false);
  std::vector<nodelink::structServerName> servers;
  // With no selection the list and both platform flags are reset, so that nothing below acts on an
  // earlier selection.
  if (GetSelectedServers(servers) == 0) {
    servers.clear();
    m_bHasWindows = m_bHasOtherOS = 0;
  }
  m_pSelectedServers = servers;
  m_nSelectedServers = static_cast<int>(servers.size());
  m_presenter.reload(servers);
  const bool any = !servers.empty();
  m_buttons[kNetWare]->setVisible(m_bHasOtherOS != 0);
  m_buttons[kDeviceOptions]->setVisible(m_presenter.filerDevice());
  // enableAll does not set this button itself, but through greyMissingDialogs it can grey it again
  // when no such dialog is provided.
  m_buttons[kDeviceOptions]->setEnabled(m_presenter.filerDevice());
  m_options->setVisible(m_bHasOtherOS != 0 || m_presenter.filerDevice());
  enableAll(true);
  showControls(m_presenter.controls());
  runDependentEnables();
  const bool windows = m_bHasWindows != 0 && any;
  // These controls need a Windows server in the selection. This has to follow enableAll(true),
  // which switches them on regardless of platform.
  for (QWidget* widget : {static_cast<QWidget*>(m_radios[kTypeSure]),
                          static_cast<QWidget*>(m_checks[kOle]), static_cast<QWidget*>(m_oleSlider),
                          static_cast<QWidget*>(m_buttons[kAdvanced])})
    if (!windows) widget->setEnabled(false);
  // Comes late to override the enabling above; runDependentEnables returns early without servers
  // and so cannot undo it.
  if (!any) enableAll(false);
  if (m_presenter.readFailed()) {
    // After a failed read there are no real settings to save as a profile.
    m_buttons[kProfile]->setEnabled(false);
  }
  showReadState();
  // Filling the page is not an edit, so Apply ends up off whatever the steps above triggered.
  m_buttons[kApply]->setEnabled(false);
}

void CVGScanNow::enableAll(bool enable) {
  for (int id : {kScanNow, kSetAction, kProfile, kExtensionList, kBrowse, kAdvanced})
    m_buttons[id]->setEnabled(enable);
  for (int id : {kAllFiles, kSelectedFiles, kTypeSure, kAllDrives, kSelectedDrives, kLow, kMiddle, kHigh})
    m_radios[id]->setEnabled(enable);
  for (int id : {kCompressed, kAftercare, kOle}) m_checks[id]->setEnabled(enable);
  for (QWidget* widget : {static_cast<QWidget*>(m_levelLabel), static_cast<QWidget*>(m_levelValue),
                          static_cast<QWidget*>(m_levelSlider), static_cast<QWidget*>(m_oleValue),
                          static_cast<QWidget*>(m_oleSlider)})
    widget->setEnabled(enable);
  m_buttons[kNetWare]->setEnabled(enable && m_bHasOtherOS != 0);
  if (m_bHasWindows != 0) m_checks[kAftercare]->setEnabled(enable);
  // Has to come last, since the loops above enable buttons whose dialogs may not be provided.
  greyMissingDialogs();
}

void CVGScanNow::greyMissingDialogs() {
  const ScanDialogHooks& dialogs = ScanDialogHooks::current();
  const std::pair<int, ScanDialog> buttons[] = {{kSetAction, ScanDialog::SetAction},
                                                {kNetWare, ScanDialog::NetWareOptions},
                                                {kBrowse, ScanDialog::BrowseFolders},
                                                {kDeviceOptions, ScanDialog::DeviceOptions}};
  // This only switches off, so a button greyed for another reason stays grey.
  for (const auto& [id, dialog] : buttons)
    if (!dialogs.provides(dialog)) m_buttons[id]->setEnabled(false);
}

void CVGScanNow::runDependentEnables() {
  // Without servers the whole page is disabled, and the rules below would switch parts of it on
  // again.
  if (m_presenter.servers().empty()) return;
  const bool windows = m_bHasWindows != 0;
  // Index 1 is the selected-drives choice. The dialog test is repeated here because this runs
  // after each click, when greyMissingDialogs is not called.
  m_buttons[kBrowse]->setEnabled(m_target->checkedId() == 1 &&
                                 ScanDialogHooks::current().provides(ScanDialog::BrowseFolders));
  m_buttons[kExtensionList]->setEnabled(m_fileType->checkedId() ==
                                        static_cast<int>(FileTypeChoice::SelectedFiles));
  const bool compressed = m_checks[kCompressed]->isChecked();
  for (QWidget* widget : {static_cast<QWidget*>(m_levelLabel), static_cast<QWidget*>(m_levelValue),
                          static_cast<QWidget*>(m_levelSlider)})
    widget->setEnabled(compressed);
  m_buttons[kAdvanced]->setEnabled(compressed && windows);
  // A ticked OLE box is not enough: with no Windows server selected, the slider and its number
  // stay grey.
  const bool ole = m_checks[kOle]->isChecked() && windows;
  m_oleValue->setEnabled(ole);
  m_oleSlider->setEnabled(ole);
}

void CVGScanNow::showControls(const ScanNowControls& controls) {
  // The blockers silence both sliders until the method returns; otherwise setValue would reach
  // markChanged and enable Apply.
  const QSignalBlocker levelBlock(m_levelSlider);
  const QSignalBlocker oleBlock(m_oleSlider);
  checkRadio(m_target, controls.target);
  checkRadio(m_fileType, static_cast<int>(controls.fileType));
  // A record priority of 0 arrives here as 3 and is passed as -1, meaning no button. readControls
  // then returns a value outside 0 to 2, and applyScanNowControls leaves the stored 0 alone.
  checkRadio(m_priority, controls.priority >= 0 && controls.priority <= 2 ? controls.priority : -1);
  m_checks[kCompressed]->setChecked(controls.compressed);
  m_levelSlider->setValue(controls.decompressLayer);
  m_levelValue->setText(QString::number(controls.decompressLayer));
  m_checks[kOle]->setChecked(controls.oleLayers);
  m_oleSlider->setValue(controls.oleLayerCount);
  m_oleValue->setText(QString::number(controls.oleLayerCount));
  m_checks[kAftercare]->setChecked(controls.aftercare);
  // The extension list has no widget on the page, so its text is kept here for the dialog and for
  // readControls.
  m_extensions = controls.extensions;
}

ScanNowControls CVGScanNow::readControls() const {
  ScanNowControls controls;
  // checkedId() is -1 when no radio is checked; that becomes 0, all local drives.
  controls.target = std::max(0, m_target->checkedId());
  controls.fileType = m_fileType->checkedId() < 0
                          ? FileTypeChoice::SelectedFiles
                          : static_cast<FileTypeChoice>(m_fileType->checkedId());
  // The -1 for no choice is passed on here on purpose, because the mapping code treats it as "keep
  // the stored priority".
  controls.priority = m_priority->checkedId();
  // at() is needed because this method is const, and operator[] on a map may insert.
  controls.compressed = m_checks.at(kCompressed)->isChecked();
  controls.decompressLayer = m_levelSlider->value();
  controls.oleLayers = m_checks.at(kOle)->isChecked();
  controls.oleLayerCount = m_oleSlider->value();
  controls.aftercare = m_checks.at(kAftercare)->isChecked();
  controls.extensions = m_extensions;
  return controls;
}

// Nothing is compared with the stored settings, so an edit that is taken back still leaves Apply
// on. After a failed read it stays off, since applying would write values that were never read.
void CVGScanNow::markChanged() {
  m_buttons[kApply]->setEnabled(!m_presenter.servers().empty() && !m_presenter.readFailed());
}

void CVGScanNow::showReadState() {
  if (!m_presenter.readFailed()) {
    m_readState->hide();
    return;
  }
  const auto name = serverRecordName(m_presenter.servers().front());
  // Both values go into one arg() call, so a percent sign followed by a digit in the server name
  // is not taken for a placeholder.
  m_readState->setText(
      tr("The scan now settings of [%1] could not be read%2. They are not shown, and Apply stays "
         "unavailable until they are read; Scan Now uses what each server has stored.")
          .arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
               GetErrorMsg(m_presenter.readResult())));
  m_readState->show();
}

void CVGScanNow::onApply() {
  BusyScope busy;
  if (m_presenter.readFailed()) return;
  // With no servers the presenter is still called, but its outcome is ignored and the button keeps
  // its state.
  if (m_presenter.servers().empty()) {
    (void)m_presenter.apply(readControls());
    return;
  }
  const ScanNowPresenter::ApplyOutcome outcome = m_presenter.apply(readControls());
  // If some server was not written, Apply stays on so that the user can try again.
  m_buttons[kApply]->setEnabled(!outcome.allWritten);
}

void CVGScanNow::onScanNow() {
  BusyScope busy;
  // Remembered because the button is switched off before the start and must return to this state
  // if the start is broken off.
  const bool applyWasEnabled = m_buttons[kApply]->isEnabled();
  // A view whose read failed shows zeros: the servers scan with their stored settings instead.
  const bool applyIt = !m_presenter.readFailed() && !m_presenter.servers().empty();
  bool unreachable = false;
  const ScanNowControls controls = readControls();
  if (applyIt) m_buttons[kApply]->setEnabled(false);
  const auto results = m_presenter.scanNow(controls, applyIt, &unreachable);
  // The edits are still pending in this case, so Apply gets its earlier state back and no monitor
  // opens.
  if (unreachable) {
    m_buttons[kApply]->setEnabled(applyWasEnabled);
    return;
  }
  if (results.empty()) return;
  // The close callback only posts a message to this view. The list entry is then removed in
  // handle, outside the dialog's own call. The null parent makes the monitor a separate window
  // that this view has to delete.
  auto* monitor = new CScanNowMonitorDlg(
      results, m_state,
      [this](CScanNowMonitorDlg* closing) {
        (void)m_bus.post(m_endpoint, Message(WM_SCAN_MONITOR_CLOSED,
                                             reinterpret_cast<WPARAM>(closing), 0));
      },
      nullptr);
  {
    // The lock covers just the insertion. std::mutex is not recursive, so holding it during show()
    // could deadlock if an event there reached handle or monitors().
    std::lock_guard lock(m_monitorLock);
    m_monitors.emplace_back(monitor);
  }
  monitor->show();
}

void CVGScanNow::onExtensionList() {
  BusyScope busy;
  CFileExtensionDlg dialog(QString::fromStdString(m_extensions), resString(kStrDefaultExtensions),
                           this, false);
  if (dialog.exec() != QDialog::Accepted) return;
  // Changes the page's text only; the record receives it when the controls are applied. Cancelling
  // returns before this line.
  m_extensions = dialog.GetExtensionList().toStdString();
  markChanged();
}

void CVGScanNow::onAdvanced() {
  BusyScope busy;
  auto& enhance = m_presenter.record().structScanNowEnhance;
  CCompFileAdv dialog(this);
  dialog.setMode(kCompressedModeScanNow);
  dialog.setLimits(compressedLimitsOf(enhance));
  if (dialog.exec() != QDialog::Accepted) return;
  // The limits go straight into the presenter's record, as ScanNowControls has no field for them.
  // applyScanNowControls must therefore keep leaving the rest of the enhanced part alone.
  setCompressedLimits(enhance, dialog.limits());
  markChanged();
}

void CVGScanNow::onSetAction() {
  BusyScope busy;
  auto& record = m_presenter.record();
  const ScanActionOutcome outcome = ScanDialogHooks::current().setAction(
      this, kScanActionModeScanNow, m_presenter.servers(), record.structActionInfo,
      record.structGlobalInfo);
  if (!outcome.ok) return;
  // Both answers are needed: useAutoVerdict without modeBoxTicked stores 0.
  record.structScanNowEnhance.bUseRemedySet = outcome.useAutoVerdict && outcome.modeBoxTicked ? 1 : 0;
  markChanged();
}

void CVGScanNow::onProfile() {
  if (m_presenter.readFailed()) return;
  // Takes the values on the page, so a profile can hold edits that have not been applied.
  const ScanNowControls controls = readControls();
  QString name;
  {
    BusyScope busy;
    CVGSaveProfileDlg dialog(ProfileKind::ScanNow, this);
    if (dialog.exec() != QDialog::Accepted) return;
    // The name is copied out because the dialog and the busy scope both end with this block,
    // before the profile is saved.
    name = dialog.profileName();
  }
  (void)m_presenter.saveProfile(name, controls);
}

}  // namespace vg::console
