// The real-time scan view's controls, enabling rules and sub-dialogs.
#include "console/settings/realtime_scan_view.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include "console/channel/server_key.h"
#include "console/frame/busy_count.h"
#include "console/messages/command_errors.h"
#include "console/messages/help_topic.h"
#include "console/resources/resource_strings.h"
#include "console/resources/scan_view_strings.h"
#include "console/settings/controls.h"
#include "console/settings/extension_dialogs.h"
#include "console/settings/scan_dialog_hooks.h"
#include "console/tasks/profile_dialog.h"

namespace vg::console {
namespace {

// Shows the real-time scan settings of the selected servers and collects the user's edits.
// RefreshView() has the presenter read the record, fills the controls and sets what is enabled.
// User changes reach markChanged(), which makes Apply available, and onApply() hands the control
// values to the presenter for writing. Settings without a control here, such as compressed-file
// limits and the action, are changed by sub-dialogs directly in the presenter's record. After a
// failed read, Apply and the profile button stay disabled.
constexpr int kHelpRealtime = 19;

// Control ids.
constexpr int kEnable = 102, kAftercare = 1346, kIncoming = 1081, kOutgoing = 1082, kBoth = 1234;
constexpr int kAllFiles = 1074, kTypeSure = 1343, kSelectedFiles = 1075, kExtensionList = 1086;
constexpr int kFloppyStart = 1142, kFloppyShutdown = 1140, kBootArea = 1139, kDocSentry = 1000;
constexpr int kMappedDrive = 1311, kOle = 1126, kOleSlider = 1160, kOleValue = 1148;
constexpr int kCompressed = 1125, kLevelSlider = 1159, kLevelLabel = 1163, kLevelValue = 1147;
constexpr int kAdvanced = 1312, kSetAction = 1054, kNetWareOptions = 1207, kNetWareGroup = 1206;
constexpr int kApply = 1, kProfile = 50, kHelp = 1053;


}  // namespace

CVGRealtimeScan::CVGRealtimeScan(QWidget* parent) : CVGFormViewEx(parent) {
  setObjectName(QStringLiteral("VGRealtime"));  // template 103
  buildControls();
}

// Works only for ids registered by buildControls(); at() throws for others instead of adding a
// null entry as operator[] would.
QCheckBox* CVGRealtimeScan::check(int id) const {
  return m_checks.at(id);
}

void CVGRealtimeScan::buildControls() {
  auto* layout = new QVBoxLayout(this);
  // Creates the box and files it under its id in one step. check(), the enabling rules and the
  // connection loop below find boxes only through this map.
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
  m_readState = makeReadStateLabel(this);
  layout->addWidget(m_readState);
  addCheck(this, kEnable, tr("&Enable Real-time Scan"));
  layout->addWidget(check(kEnable));

  auto* direction = new QGroupBox(tr("Scan direction"), this);
  auto* directionRow = new QHBoxLayout(direction);
  m_direction = new QButtonGroup(this);
  const std::pair<int, QString> directions[] = {
      {kIncoming, tr("&Incoming")}, {kOutgoing, tr("&Outgoing")}, {kBoth, tr("Incoming && out&going")}};
  for (int i = 0; i < 3; ++i) {
    QRadioButton* radio = makeRadio(direction, directions[i].first, directions[i].second);
    // The group id is the position 0 to 2, because that is what controls.direction holds, while
    // m_radios is keyed by control id. "Incoming & outgoing" is therefore 2 in the group and kBoth
    // in the map.
    m_direction->addButton(radio, i);
    m_radios[directions[i].first] = radio;
    directionRow->addWidget(radio);
  }
  layout->addWidget(direction);

  auto* files = new QGroupBox(tr("Files to scan"), this);
  auto* filesGrid = new QGridLayout(files);
  m_fileType = new QButtonGroup(this);
  const std::tuple<int, QString, FileTypeChoice> types[] = {
      {kAllFiles, tr("All &files"), FileTypeChoice::AllFiles},
      {kTypeSure, tr("&Use TypeSure - Use true file type identification (Recommended)"),
       FileTypeChoice::TypeSure},
      {kSelectedFiles, tr("&Selected files"), FileTypeChoice::SelectedFiles}};
  int row = 0;
  for (const auto& [id, text, choice] : types) {
    QRadioButton* radio = makeRadio(files, id, text);
    // The group id is the FileTypeChoice value, so showControls() can check a radio from the
    // setting and readControls() can cast the checked id back.
    m_fileType->addButton(radio, static_cast<int>(choice));
    m_radios[id] = radio;
    filesGrid->addWidget(radio, row++, 0);
  }
  // Row 2 is that of the third radio, "Selected files", the choice this button depends on.
  filesGrid->addWidget(addButton(files, kExtensionList, tr("E&xtension List...")), 2, 1);
  layout->addWidget(files);

  auto* options = new QGroupBox(tr("Scan options"), this);
  auto* optionsGrid = new QGridLayout(options);
  optionsGrid->addWidget(addCheck(options, kFloppyStart, tr("Scan floppy at sta&rtup")), 0, 0);
  optionsGrid->addWidget(addCheck(options, kFloppyShutdown, tr("Scan floppy at shutdo&wn")), 1, 0);
  optionsGrid->addWidget(addCheck(options, kBootArea, tr("Scan f&loppy boot area")), 2, 0);
  optionsGrid->addWidget(addCheck(options, kDocSentry, tr("&DocSentry")), 0, 1);
  optionsGrid->addWidget(addCheck(options, kMappedDrive, tr("Scan mapped networ&k drive")), 1, 1);
  optionsGrid->addWidget(addCheck(options, kAftercare, tr("Enable &Aftercare Services")), 2, 1);
  optionsGrid->addWidget(addCheck(options, kOle, tr("Scan OLE la&yers:")), 3, 0);
  m_oleSlider = makeLayerSlider(options, kOleSlider);
  m_oleValue = makeLabel(options, kOleValue, QStringLiteral("1"));
  optionsGrid->addWidget(m_oleSlider, 3, 1);
  optionsGrid->addWidget(m_oleValue, 3, 2);
  optionsGrid->addWidget(addCheck(options, kCompressed, tr("Scan &compressed files")), 4, 0);
  m_levelLabel = makeLabel(options, kLevelLabel, tr("Scan level: "));
  m_levelSlider = makeLayerSlider(options, kLevelSlider);
  m_levelValue = makeLabel(options, kLevelValue, QStringLiteral("1"));
  auto* levelRow = new QHBoxLayout();
  levelRow->addWidget(m_levelLabel);
  levelRow->addWidget(m_levelSlider);
  optionsGrid->addLayout(levelRow, 5, 0, 1, 2);
  optionsGrid->addWidget(m_levelValue, 5, 2);
  optionsGrid->addWidget(addButton(options, kAdvanced, tr("Ad&vanced settings")), 6, 0);
  optionsGrid->addWidget(addButton(options, kSetAction, tr("Se&t Action...")), 6, 1);
  layout->addWidget(options);

  m_netWareGroup = new QGroupBox(tr("NetWare settings"), this);
  m_netWareGroup->setObjectName(QString::number(kNetWareGroup));
  auto* netWareRow = new QHBoxLayout(m_netWareGroup);
  netWareRow->addWidget(addButton(m_netWareGroup, kNetWareOptions, tr("NetWare Options...")));
  netWareRow->addStretch(1);
  layout->addWidget(m_netWareGroup);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(addButton(this, kApply, tr("&Apply")));
  buttons->addWidget(addButton(this, kProfile, tr("Save As/Delete &Profile")));
  buttons->addWidget(addButton(this, kHelp, tr("&Help")));
  layout->addLayout(buttons);
  layout->addStretch(1);

  // Runs over the filled map, so every addCheck() call must come before it. clicked is used
  // because it fires for the user's clicks but not for setChecked(), so loading settings doesn't
  // count as a change.
  for (const auto& [id, box] : m_checks) {
    connect(box, &QCheckBox::clicked, this, [this, id = id] {
      // Of the check boxes, only these three decide whether other controls are enabled.
      if (id == kEnable || id == kOle || id == kCompressed) runEnableLogic();
      markChanged();
    });
  }
  connect(m_direction, &QButtonGroup::idClicked, this, [this] { markChanged(); });
  // The file type decides whether the extension list button is enabled, so unlike the scan
  // direction it also needs the enabling rules.
  connect(m_fileType, &QButtonGroup::idClicked, this, [this] {
    runEnableLogic();
    markChanged();
  });
  // valueChanged also fires when code moves the slider, which is why showControls() blocks the
  // signals of both sliders while it loads.
  connect(m_levelSlider, &QSlider::valueChanged, this, [this](int value) {
    m_levelValue->setText(QString::number(value));
    markChanged();
  });
  connect(m_oleSlider, &QSlider::valueChanged, this, [this](int value) {
    m_oleValue->setText(QString::number(value));
    markChanged();
  });
  connect(m_buttons[kApply], &QPushButton::clicked, this, &CVGRealtimeScan::onApply);
  connect(m_buttons[kExtensionList], &QPushButton::clicked, this, &CVGRealtimeScan::onExtensionList);
  connect(m_buttons[kAdvanced], &QPushButton::clicked, this, &CVGRealtimeScan::onAdvanced);
  connect(m_buttons[kSetAction], &QPushButton::clicked, this, &CVGRealtimeScan::onSetAction);
  connect(m_buttons[kNetWareOptions], &QPushButton::clicked, this,
          &CVGRealtimeScan::onNetWareOptions);
  connect(m_buttons[kProfile], &QPushButton::clicked, this, &CVGRealtimeScan::onProfile);
  connect(m_buttons[kHelp], &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpRealtime); });
}

// The order matters: the presenter must have reloaded before showControls() and runEnableLogic(),
// which use its controls and its server list. Apply is disabled at the end because the controls
// now match what was read.
void CVGRealtimeScan::RefreshView() {
  std::vector<nodelink::structServerName> servers;
  if (GetSelectedServers(servers) == 0) {
    servers.clear();
    m_pSelectedServers.clear();
    m_nSelectedServers = 0;
    // These flags drive the NetWare group's visibility and the enabling rules, so they are cleared
    // to leave nothing from an earlier selection.
    m_bHasWindows = m_bHasOtherOS = 0;
  } else {
    m_pSelectedServers = servers;
    m_nSelectedServers = static_cast<int>(servers.size());
  }
  m_presenter.reload(servers);
  m_netWareGroup->setVisible(m_bHasOtherOS != 0);
  m_buttons[kNetWareOptions]->setVisible(m_bHasOtherOS != 0);
  showControls(m_presenter.controls());
  const bool any = !servers.empty();
  // Set here because runEnableLogic() reads only whether this box is checked and never changes
  // whether it is enabled.
  check(kEnable)->setEnabled(any);
  runEnableLogic();
  // After a failed read the controls come from a zeroed record, which must not be saved as a
  // profile.
  m_buttons[kProfile]->setEnabled(any && !m_presenter.readFailed());
  showReadState();
  m_buttons[kApply]->setEnabled(false);
}

void CVGRealtimeScan::showReadState() {
  if (!m_presenter.readFailed()) {
    m_readState->hide();
    return;
  }
  // front() is valid here: reload() sets a failed result only after trying to read a first server,
  // so the list isn't empty.
  const auto name = serverRecordName(m_presenter.servers().front());
  m_readState->setText(
      tr("The real-time scan settings of [%1] could not be read%2. They are not shown, and Apply "
         "stays unavailable until they are read.")
          .arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
               GetErrorMsg(m_presenter.readResult())));
  m_readState->show();
}

void CVGRealtimeScan::showControls(const RealtimeControls& controls) {
  // Both blockers last until the end of the method. Without them setValue() would call
  // markChanged() for values that were only loaded. As the slider slots don't run, the value
  // labels are set by hand below.
  const QSignalBlocker levelBlock(m_levelSlider);
  const QSignalBlocker oleBlock(m_oleSlider);
  check(kEnable)->setChecked(controls.enable);
  checkRadio(m_fileType, static_cast<int>(controls.fileType));
  check(kDocSentry)->setChecked(controls.docSentry);
  checkRadio(m_direction, controls.direction);
  check(kFloppyStart)->setChecked(controls.floppyAtStartUp);
  check(kFloppyShutdown)->setChecked(controls.floppyAtShutdown);
  check(kBootArea)->setChecked(controls.bootArea);
  check(kCompressed)->setChecked(controls.compressed);
  m_levelSlider->setValue(controls.decompressLayer);
  m_levelValue->setText(QString::number(controls.decompressLayer));
  // The extension list has no control in this view, so it is kept in a member for the extension
  // dialog and readControls().
  m_extensions = controls.extensions;
  check(kMappedDrive)->setChecked(controls.mappedDrive);
  check(kOle)->setChecked(controls.oleLayers);
  m_oleSlider->setValue(controls.oleLayerCount);
  m_oleValue->setText(QString::number(controls.oleLayerCount));
  check(kAftercare)->setChecked(controls.aftercare);
}

// Collects the whole state of the view, disabled controls included, so an option that is greyed
// out keeps its value when written.
RealtimeControls CVGRealtimeScan::readControls() const {
  RealtimeControls controls;
  controls.enable = check(kEnable)->isChecked();
  // checkedId() is -1 when no radio is checked. max() keeps that from being cast to the enum, and
  // the next line then takes SelectedFiles for this case.
  controls.fileType = static_cast<FileTypeChoice>(std::max(0, m_fileType->checkedId()));
  if (m_fileType->checkedId() < 0) controls.fileType = FileTypeChoice::SelectedFiles;
  controls.docSentry = check(kDocSentry)->isChecked();
  controls.direction = m_direction->checkedId();
  controls.floppyAtStartUp = check(kFloppyStart)->isChecked();
  controls.floppyAtShutdown = check(kFloppyShutdown)->isChecked();
  controls.bootArea = check(kBootArea)->isChecked();
  controls.compressed = check(kCompressed)->isChecked();
  controls.decompressLayer = m_levelSlider->value();
  controls.extensions = m_extensions;
  controls.mappedDrive = check(kMappedDrive)->isChecked();
  controls.oleLayers = check(kOle)->isChecked();
  controls.oleLayerCount = m_oleSlider->value();
  controls.aftercare = check(kAftercare)->isChecked();
  return controls;
}

// Works out the enabled state afresh from the check boxes, the file type and the server flags, so
// it can be called after any change and in any number. With "Enable Real-time Scan" unchecked,
// everything it handles is disabled. It changes no values and doesn't touch Apply.
void CVGRealtimeScan::runEnableLogic() {
  const bool any = !m_presenter.servers().empty();
  const bool enabled = check(kEnable)->isChecked();
  // Options in this group need at least one Windows server in the selection; m_bHasWindows alone
  // is not enough when the presenter's server list is empty.
  const bool windows = m_bHasWindows != 0 && any;
  const bool compressed = check(kCompressed)->isChecked();
  const bool selectedFiles = m_fileType->checkedId() == static_cast<int>(FileTypeChoice::SelectedFiles);
  for (int id : {kFloppyStart, kFloppyShutdown, kBootArea, kMappedDrive, kOle})
    check(id)->setEnabled(windows && enabled);
  m_radios[kTypeSure]->setEnabled(windows && enabled);
  for (int id : {kDocSentry}) check(id)->setEnabled(enabled);
  for (int id : {kIncoming, kOutgoing, kBoth, kAllFiles, kSelectedFiles})
    m_radios[id]->setEnabled(enabled);
  check(kCompressed)->setEnabled(enabled);
  const ScanDialogHooks& dialogs = ScanDialogHooks::current();
  // The dialogs behind this button and the NetWare one come from hooks, so each button stays
  // disabled while its dialog isn't provided.
  m_buttons[kSetAction]->setEnabled(enabled && dialogs.provides(ScanDialog::SetAction));
  m_buttons[kNetWareOptions]->setEnabled(m_bHasOtherOS != 0 && enabled &&
                                         dialogs.provides(ScanDialog::NetWareOptions));
  // Without a Windows server the Aftercare box is not re-evaluated and stays disabled.
  if (m_bHasWindows != 0) check(kAftercare)->setEnabled(enabled);
  else check(kAftercare)->setEnabled(false);
  m_buttons[kExtensionList]->setEnabled(enabled && selectedFiles);
  // The level controls depend on the compressed box as well as on scanning being enabled. The
  // advanced button needs a Windows server on top of that.
  for (QWidget* widget : {static_cast<QWidget*>(m_levelLabel), static_cast<QWidget*>(m_levelValue),
                          static_cast<QWidget*>(m_levelSlider)})
    widget->setEnabled(enabled && compressed);
  m_buttons[kAdvanced]->setEnabled(windows && enabled && compressed);
  const bool ole = check(kOle)->isChecked();
  m_oleValue->setEnabled(enabled && ole);
  m_oleSlider->setEnabled(enabled && ole);
}

// Called for each user change. Apply needs a server to write to and a successful read; otherwise
// the change stays in the view only.
void CVGRealtimeScan::markChanged() {
  m_buttons[kApply]->setEnabled(!m_presenter.servers().empty() && !m_presenter.readFailed());
}

void CVGRealtimeScan::onApply() {
  BusyScope busy;
  // A view whose settings could not be read shows zeros: writing them could switch real-time
  // scanning off on every selected server.
  if (m_presenter.readFailed()) return;
  const bool written = m_presenter.apply(readControls());
  // apply() also returns false for an empty server list, and the next line would then enable Apply
  // with nothing to write to.
  if (m_presenter.servers().empty()) return;
  // Apply stays available after a failed write so that the user can try again; after a full
  // success it waits for the next change.
  m_buttons[kApply]->setEnabled(!written);
}

// OK changes only m_extensions. The servers get the new list with the next Apply, through
// readControls().
void CVGRealtimeScan::onExtensionList() {
  BusyScope busy;
  CFileExtensionDlg dialog(QString::fromStdString(m_extensions), resString(kStrDefaultExtensions),
                           this, false);
  if (dialog.exec() != QDialog::Accepted) return;
  m_extensions = dialog.GetExtensionList().toStdString();
  markChanged();
}

void CVGRealtimeScan::onAdvanced() {
  BusyScope busy;
  // A reference into the presenter's record, so the limits accepted here are part of the next
  // Apply or saved profile without passing through readControls().
  auto& enhance = m_presenter.record().structRealTimeEnhance;
  CCompFileAdv dialog(this);
  dialog.setMode(kCompressedModeRealTime);
  dialog.setLimits(compressedLimitsOf(enhance));
  if (dialog.exec() != QDialog::Accepted) return;
  setCompressedLimits(enhance, dialog.limits());
  markChanged();
}

void CVGRealtimeScan::onSetAction() {
  BusyScope busy;
  auto& record = m_presenter.record();
  const ScanActionOutcome outcome = ScanDialogHooks::current().setAction(
      this, kScanActionModeRealTime, m_presenter.servers(),
      record.structRealTimeConfigInfo.structActionInfo,
      record.structRealTimeConfigInfo.structGlobalInfo);
  if (!outcome.ok) return;
  // Stored as 1 only when the dialog reports both flags; either one alone gives 0. A cancelled
  // dialog has already returned above and leaves the field as it was.
  record.structRealTimeEnhance.bUseRemedySet = outcome.useAutoVerdict && outcome.modeBoxTicked ? 1 : 0;
  markChanged();
}

void CVGRealtimeScan::onNetWareOptions() {
  BusyScope busy;
  // The dialog works on a local copy, so cancelling it leaves the record's mode untouched.
  DWORD mode = m_presenter.record().structRealTimeConfigInfo.dwScanMacFileTypes;
  if (!ScanDialogHooks::current().netWareOptions(this, mode)) return;
  m_presenter.record().structRealTimeConfigInfo.dwScanMacFileTypes = mode;
  markChanged();
}

void CVGRealtimeScan::onProfile() {
  if (m_presenter.readFailed()) return;
  // The values are taken before the dialog opens, so the profile holds what the view showed when
  // the button was clicked.
  const RealtimeControls controls = readControls();
  QString name;
  {
    // The inner block ends the busy state and destroys the dialog before the profile is saved, so
    // a failure box from saveProfile() appears after both are gone. Saving a profile doesn't
    // change the state of Apply.
    BusyScope busy;
    CVGSaveProfileDlg dialog(ProfileKind::RealTime, this);
    if (dialog.exec() != QDialog::Accepted) return;
    name = dialog.profileName();
  }
  (void)m_presenter.saveProfile(name, controls);
}

}  // namespace vg::console
