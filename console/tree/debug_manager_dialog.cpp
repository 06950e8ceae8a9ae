// The debug log dialog.
#include "console/tree/debug_manager_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <atomic>
#include <cstring>

#include "console/channel/command_channel.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/log_view_strings.h"
#include "console/resources/resource_strings.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

// Shows one server's trace settings as a form and sends the edited form back through IOCommand.
// exec() has initialise() read the settings once, showForm() spreads them over the controls,
// form() gathers them again and accept() turns them into the record to send. applyEnabling()
// decides which controls are usable and runs after a form is shown and after a click on either box
// that gates others. The log file's name has no control, so m_fileName carries it from reading to
// writing. The folder browser comes from outside through one pointer shared by all dialogs.
constexpr int kEnableBox = 1251;
constexpr int kErrorsOnlyRadio = 1262;
constexpr int kAllMessagesRadio = 1263;
constexpr int kConsoleBox = 1254;
constexpr int kNormalServerBox = 1255;
constexpr int kInfoServerBox = 1256;
constexpr int kMonitorBox = 1257;
constexpr int kFileBox = 1258;
constexpr int kFolderEdit = 1008;
constexpr int kBrowseButton = 1221;
constexpr int kHelpButton = 57670;
constexpr int kHelpDebugLog = 163;
constexpr UINT kStrTracePathTooLong = 40002;
constexpr BYTE kInformationServerType = 2;
constexpr std::size_t kFolderBytes = 260;

// Not owned here: whoever installs a browser must keep it alive until another one or null is
// installed.
std::atomic<LogFolderBrowser*> g_browser{nullptr};

// The length is bounded by the field's size, so a name that fills the field without a terminating
// zero is not read past its end.
std::string nameText(const nodelink::structServerName& name) {
  return std::string(name.szServerName, ::strnlen(name.szServerName, sizeof(name.szServerName)));
}

// Makes the numeric control id the object name (1251 becomes "1251") and returns the widget with
// its own type, so that creating and naming fit in one expression.
template <typename T>
T* named(T* widget, int id) {
  widget->setObjectName(QString::number(id));
  return widget;
}

}  // namespace

LogFolderBrowser* LogFolderBrowser::current() {
  return g_browser.load();
}

void LogFolderBrowser::setCurrent(LogFolderBrowser* browser) {
  g_browser.store(browser);
}

CDebugManagerDlg::CDebugManagerDlg(const nodelink::structServerName& target,
                                   const QString& informationServerName, UserPrompts& prompts,
                                   QWidget* parent)
    : QDialog(parent), m_target(target), m_prompts(prompts) {
  // The information server is addressed like a Windows server.
  if (m_target.ServerType == kInformationServerType) m_target.ServerType = 0;
  // Case does not count, so "SRV1" matches "srv1". The result decides in applyEnabling() whether
  // the information server component can be ticked.
  m_isInfoServerMachine = QString::fromStdString(nameText(m_target))
                              .compare(informationServerName, Qt::CaseInsensitive) == 0;

  setObjectName(QStringLiteral("11184"));
  setWindowTitle(tr("Debug Log Management"));
  auto* layout = new QVBoxLayout(this);
  m_enable = named(new QCheckBox(tr("&Enable debug log"), this), kEnableBox);
  layout->addWidget(m_enable);

  auto* typeBox = new QGroupBox(tr("Trace type"), this);
  auto* typeLayout = new QVBoxLayout(typeBox);
  m_errorsOnly = named(new QRadioButton(tr("Trace e&rror messages only"), typeBox),
                       kErrorsOnlyRadio);
  m_allMessages = named(new QRadioButton(tr("Trace a&ll messages"), typeBox), kAllMessagesRadio);
  // A button group is exclusive by default, so showForm() checks one radio button and the other
  // clears itself.
  auto* types = new QButtonGroup(this);
  types->addButton(m_errorsOnly);
  types->addButton(m_allMessages);
  typeLayout->addWidget(m_errorsOnly);
  typeLayout->addWidget(m_allMessages);
  layout->addWidget(typeBox);

  auto* moduleBox = new QGroupBox(tr("Components"), this);
  auto* moduleLayout = new QVBoxLayout(moduleBox);
  m_console = named(new QCheckBox(tr("&Management Console"), moduleBox), kConsoleBox);
  m_normalServer = named(new QCheckBox(tr("&Normal Server"), moduleBox), kNormalServerBox);
  m_infoServer = named(new QCheckBox(tr("Informa&tion Server"), moduleBox), kInfoServerBox);
  moduleLayout->addWidget(m_console);
  moduleLayout->addWidget(m_normalServer);
  moduleLayout->addWidget(m_infoServer);
  layout->addWidget(moduleBox);

  auto* outputBox = new QGroupBox(tr("Output"), this);
  auto* outputLayout = new QGridLayout(outputBox);
  m_monitor = named(new QCheckBox(tr("&Output to the debug monitor"), outputBox), kMonitorBox);
  m_file = named(new QCheckBox(tr("Output to a debug &file"), outputBox), kFileBox);
  m_folder = named(new QLineEdit(outputBox), kFolderEdit);
  // This limit counts characters while the settings record holds bytes, so text with multi-byte
  // characters can pass here and still be refused in accept().
  m_folder->setMaxLength(static_cast<int>(kFolderBytes));
  m_browse = named(new QPushButton(tr("..."), outputBox), kBrowseButton);
  auto* folderLabel = new QLabel(tr("&Directory:"), outputBox);
  folderLabel->setBuddy(m_folder);
  outputLayout->addWidget(m_monitor, 0, 0, 1, 3);
  outputLayout->addWidget(m_file, 1, 0, 1, 3);
  outputLayout->addWidget(folderLabel, 2, 0);
  outputLayout->addWidget(m_folder, 2, 1);
  outputLayout->addWidget(m_browse, 2, 2);
  layout->addWidget(outputBox);

  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* apply = named(new QPushButton(tr("&Apply"), this), IDOK);
  apply->setDefault(true);
  auto* cancel = named(new QPushButton(tr("&Cancel"), this), IDCANCEL);
  auto* help = named(new QPushButton(tr("&Help"), this), kHelpButton);
  row->addWidget(apply);
  row->addWidget(cancel);
  row->addWidget(help);
  layout->addLayout(row);

  connect(apply, &QPushButton::clicked, this, &CDebugManagerDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CDebugManagerDlg::reject);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpDebugLog); });
  // clicked is emitted for the user's clicks but not for setChecked(), which is why showForm() has
  // to call applyEnabling() itself.
  connect(m_enable, &QCheckBox::clicked, this, &CDebugManagerDlg::applyEnabling);
  connect(m_file, &QCheckBox::clicked, this, &CDebugManagerDlg::applyEnabling);
  connect(m_browse, &QPushButton::clicked, this, &CDebugManagerDlg::browse);

  // Gives the controls and m_fileName defined values before anything has been read from the
  // server.
  showForm(TraceForm{});
}

void CDebugManagerDlg::initialise() {
  // Set before the request, so that a failed read also counts as done and exec() does not repeat
  // it.
  m_initialised = true;
  // The information server reads the settings record after the target as the reply's buffer.
  const structTraceConfig empty{};
  structTraceConfig config{};
  DWORD result = 0;
  const BOOL read =
      IOCommand(protocol::CMD_TRACE_GET_CFG, nullptr, 1, nullptr,
                {&m_target, static_cast<DWORD>(sizeof(m_target))},
                {&empty, static_cast<DWORD>(sizeof(empty))}, {},
                {&config, static_cast<DWORD>(sizeof(config))}, {}, &result, kTrue, kFalse, kFalse);
  showForm(read ? traceFormFrom(config) : TraceForm{});
}

// A caller may run initialise() beforehand; the flag then keeps exec() from reading again and
// overwriting what the form shows.
int CDebugManagerDlg::exec() {
  if (!m_initialised) initialise();
  return QDialog::exec();
}

void CDebugManagerDlg::showForm(const TraceForm& form) {
  m_enable->setChecked(form.enable);
  (form.allMessages ? m_allMessages : m_errorsOnly)->setChecked(true);
  m_console->setChecked(form.console);
  m_normalServer->setChecked(form.normalServer);
  m_infoServer->setChecked(form.infoServer);
  m_monitor->setChecked(form.monitor);
  m_file->setChecked(form.file);
  // The form keeps the folder as bytes in the local 8-bit encoding; form() converts it back the
  // same way.
  m_folder->setText(
      QString::fromLocal8Bit(form.folder.data(), static_cast<qsizetype>(form.folder.size())));
  // With no name in the settings the default file name is used, and form() later hands back
  // whichever was kept here.
  m_fileName = form.fileName.empty() ? std::string(kDefaultTraceFile) : form.fileName;
  applyEnabling();
}

// Greyed controls are read too: with the enable box off, the other choices still enter the form as
// they are shown.
TraceForm CDebugManagerDlg::form() const {
  TraceForm form;
  form.enable = m_enable->isChecked();
  form.allMessages = m_allMessages->isChecked();
  form.console = m_console->isChecked();
  form.normalServer = m_normalServer->isChecked();
  form.infoServer = m_infoServer->isChecked();
  form.monitor = m_monitor->isChecked();
  form.file = m_file->isChecked();
  form.folder = m_folder->text().toLocal8Bit().toStdString();
  form.fileName = m_fileName;
  return form;
}

// Changes only what can be used and clears no tick, so switching the enable box off and on again
// brings back the same choices.
void CDebugManagerDlg::applyEnabling() {
  const bool enable = m_enable->isChecked();
  // The casts give the braced list a single element type, which the loop cannot deduce from mixed
  // widget pointers.
  for (QWidget* each : {static_cast<QWidget*>(m_errorsOnly), static_cast<QWidget*>(m_allMessages),
                        static_cast<QWidget*>(m_console), static_cast<QWidget*>(m_normalServer),
                        static_cast<QWidget*>(m_monitor)})
    each->setEnabled(enable);
  m_infoServer->setEnabled(enable && m_isInfoServerMachine);
  // Only Windows servers (and the information server, addressed as one) write a log file.
  m_file->setEnabled(enable && m_target.ServerType == 0);
  // The folder needs both ticks: with the enable box on and the file box off, the edit and its
  // button stay grey.
  const bool folder = enable && m_file->isChecked();
  m_folder->setEnabled(folder);
  // Greyed while no folder browser is installed.
  m_browse->setEnabled(folder && LogFolderBrowser::current() != nullptr);
}

void CDebugManagerDlg::browse() {
  // Fetched again because the button's state was decided earlier and the browser may have been
  // removed since.
  LogFolderBrowser* browser = LogFolderBrowser::current();
  if (!browser) return;
  // Starts as true, so a browser that leaves it alone and returns no folder counts as cancelled.
  bool created = true;
  const std::optional<QString> folder = browser->chooseLogFolder(this, m_target, created);
  // Tested before the folder, since a missing folder alone means a cancel and closes without a
  // message.
  if (!created) {
    (void)m_prompts.messageBox(resString(kStrAllocationFailed), {}, BoxIcon::Error,
                               BoxButtons::Ok);
    return;
  }
  if (!folder) return;
  QByteArray narrow = folder->toLocal8Bit();
  constexpr auto kLimit = static_cast<qsizetype>(kFolderBytes);
  // The limit applies to the encoded bytes: a result of 300 bytes is cut to 259, while one of 259
  // stays whole.
  if (narrow.size() >= kLimit) narrow.truncate(kLimit - 1);
  m_folder->setText(QString::fromLocal8Bit(narrow));
}

void CDebugManagerDlg::accept() {
  TraceForm values = form();
  const std::optional<structTraceConfig> config = traceConfigFrom(values);
  if (!config) {
    (void)m_prompts.messageBox(resString(kStrTracePathTooLong), {}, BoxIcon::Error,
                               BoxButtons::Ok);
    // The folder is the one part of the path that can be edited here, so the focus goes there for
    // a shorter entry.
    m_folder->setFocus();
    return;
  }
  m_file->setChecked(values.file);
  DWORD result = 0;
  // The target goes first and the settings record second, as two separate blocks; no reply buffer
  // is passed, and the return value tells whether it worked.
  const BOOL written =
      IOCommand(protocol::CMD_TRACE_SET_CFG, nullptr, 1, nullptr,
                {&m_target, static_cast<DWORD>(sizeof(m_target))},
                {&*config, static_cast<DWORD>(sizeof(*config))}, {}, {}, {}, &result, kTrue,
                kFalse, kFalse);
  if (!written)
    (void)m_prompts.messageBox(resString(kStrFailedToComplete), {}, BoxIcon::Error,
                               BoxButtons::Ok);
  // Also reached after a failed write, so an accepted dialog means that the request was made, not
  // that it succeeded.
  QDialog::accept();
}

}  // namespace vg::console
