// The download option sheet: its three pages, their loads and the store sequence of OK.
#include "console/update/download_option_sheet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "common/crypt_text.h"
#include "console/channel/command_channel.h"
#include "console/messages/command_errors.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/resources/update_view_strings.h"
#include "console/settings/controls.h"
#include "console/state/console_state.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

namespace cmd = protocol;

constexpr char kSection[] = "WEB_SERVER";
// The upper limit of stored addresses read by loadP1, that is "WEB#0" to "WEB#254".
constexpr int kMaxAddresses = 255;
// These numbers, down to kPm, name the controls: the helpers below turn them into object names.
constexpr int kInternet = 1022, kUncChoice = 1023, kAddress = 1007, kUncPath = 1051;
constexpr int kUncUser = 1011, kUncPassword = 1012;
constexpr int kUseProxy = 1108, kProxyServer = 1014, kProxyUser = 1016, kProxyPassword = 1079;
constexpr int kProxyPort = 1015, kProtocol = 1302;
constexpr int kFrequency = 1148, kWeekday = 1060, kHour = 1151, kMinute = 1063, kRetry = 1287;
constexpr int kRetryTimes = 1152, kRetryDelay = 1153, kAm = 1155, kPm = 1156;
constexpr int kHelpP1 = 284, kHelpP2 = 285, kHelpP3 = 286;
constexpr int kMaxUncPath = 256;
constexpr int kMaxAddress = 1022;

// The reply is zeroed before the request, so a caller that ignores the result loads zeros when
// nothing came back. T must be a plain record, as it is filled bytewise.
template <typename T>
bool ask(DWORD code, T* reply) {
  std::memset(reply, 0, sizeof(T));
  DWORD count = 0, result = 0;
  return IOCommand(code, nullptr, 0, &count, {}, {}, {}, {reply, sizeof(T)}, {}, &result, 1,
                   0, 0) != 0;
}

// Returns 0 for success and otherwise a code for ShowCommandError. A failure that brought no code
// of its own becomes kResultNotResponding, so it cannot be mistaken for success.
template <typename T>
DWORD store(DWORD code, const T& record) {
  DWORD count = 0, result = 0;
  if (IOCommand(code, nullptr, 0, &count, {&record, sizeof(T)}, {}, {}, {}, {}, &result, 1,
                0, 0))
    return 0;
  return result == 0 ? kResultNotResponding : result;
}

// Stands in a password box for a password that was loaded but is not shown. When accept finds this
// text unchanged it keeps the loaded password.
QString placeholder() {
  return QString::fromLatin1(kUpdatePasswordPlaceholder);
}

QLineEdit* makeEdit(QWidget* parent, int id) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::number(id));
  return edit;
}

QSpinBox* makeSpin(QWidget* parent, int id, int low, int high) {
  auto* spin = new QSpinBox(parent);
  spin->setObjectName(QString::number(id));
  spin->setRange(low, high);
  return spin;
}

QComboBox* makeCombo(QWidget* parent, int id, const QStringList& items) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QString::number(id));
  combo->addItems(items);
  return combo;
}

// The page is the context of the connection, so the handler goes away with the page whose pointer
// it holds.
void addHelp(QWidget* page, QVBoxLayout* layout, int context) {
  QPushButton* help = makeButton(page, 9, QObject::tr("&Help"));
  layout->addWidget(help, 0, Qt::AlignRight);
  QObject::connect(help, &QPushButton::clicked, page,
                   [page, context] { ShowHelpTopic(page, context); });
}

}  // namespace

// Turns a drive path typed on this computer into one the information server can reach. With
// computer HOST1, "D:\Updates" becomes "\\HOST1\D$\Updates". A path without a colon, such as a
// share path, stays as typed, and so does any path when the console runs on the information
// server.
std::string adminSharePath(const std::string& typed, const std::string& computer,
                           bool onInformationServer) {
  const std::size_t colon = typed.find(':');
  if (onInformationServer || colon == std::string::npos) return typed;
  std::string path = typed;
  path[colon] = '$';
  return "\\\\" + computer + "\\" + path;
}

// Hour 0 shows as 12 AM, 9 as 9 AM, 12 as 12 PM and 15 as 3 PM.
void toTwelveHour(WORD hour, int& shown, bool& pm) {
  pm = hour >= 12;
  if (!pm)
    shown = hour == 0 ? 12 : hour;
  else
    shown = hour > 12 ? hour - 12 : 12;
}

// The reverse of toTwelveHour: 12 AM gives 0, 12 PM gives 12 and 3 PM gives 15.
WORD fromTwelveHour(int shown, bool pm) {
  if (pm) return static_cast<WORD>(shown < 12 ? shown + 12 : shown);
  return static_cast<WORD>(shown == 12 ? 0 : shown);
}

// Fits the stored count into the spin box range 1 to 3: 0 shows 1, 2 shows 2 and 7 shows 3.
// Whether retrying is on at all is shown by the check box.
int retryTimesShown(DWORD retry) {
  return retry > 0 ? static_cast<int>(std::min<DWORD>(retry, 3)) : 1;
}

// Whole minutes, fitted to the range 1 to 999: 59 seconds show 1, 90 show 1, 7200 show 120 and
// 60000 show 999.
int delayMinutesShown(DWORD delaySeconds) {
  const auto minutes = static_cast<LONG>(delaySeconds) / 60;
  if (minutes <= 0) return 1;
  return minutes >= 1000 ? 999 : static_cast<int>(minutes);
}

// A field may hold crypt text or the password itself; the latter is returned as it is.
std::string plainPassword(const std::string& field) {
  if (!common::IsCryptString(field.c_str())) return field;
  const std::u16string text = platform::toUtf16(field);
  // Zeroed, so the text is empty when decryption writes nothing; its result is not looked at.
  WCHAR plain[common::kWidePlainSize] = {};
  (void)common::DecryptStringW(text.c_str(), plain);
  std::string result = platform::toUtf8(std::u16string(plain));
  // Clears the wide copy of the password. The returned string still holds it in plain form.
  std::fill(std::begin(plain), std::end(plain), u'\0');
  return result;
}

// An empty result stands both for an empty password and for a failed encryption, so the caller
// cannot tell them apart, but the plain text is not handed back in place of the crypt text.
std::string cryptPassword(const std::string& plain) {
  if (plain.empty()) return {};
  const std::u16string wide = platform::toUtf16(plain);
  WCHAR text[common::kWideCryptTextSize] = {};
  if (common::EncryptStringW(wide.c_str(), text) == 0) return {};
  return platform::toUtf8(std::u16string(text));
}

std::filesystem::path updateSettingsFile(const ConsoleState& state) {
  return state.strProgramFolder / "VglrPtwv.ini";
}

CDlg_UpdateOption::CDlg_UpdateOption(ConsoleState& state, QWidget* parent)
    : QDialog(parent), m_state(state) {
  setObjectName(QStringLiteral("UpdateOption"));
  setWindowTitle(resString(kStrDownloadOption));
  auto* layout = new QVBoxLayout(this);
  m_pages = new QTabWidget(this);
  auto* p1 = new QWidget(m_pages);
  auto* p2 = new QWidget(m_pages);
  auto* p3 = new QWidget(m_pages);
  p1->setObjectName(QStringLiteral("DownloadSource"));
  p2->setObjectName(QStringLiteral("ProxySetting"));
  p3->setObjectName(QStringLiteral("ScheduleSetting"));
  // The pages are built before the first load because the load methods write straight into the
  // controls created here.
  buildP1(p1);
  buildP2(p2);
  buildP3(p3);
  m_pages->addTab(p1, tr("Download Source"));
  m_pages->addTab(p2, tr("Proxy Setting"));
  m_pages->addTab(p3, tr("Schedule Setting"));
  layout->addWidget(m_pages);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  QPushButton* ok = makeButton(this, IDOK, tr("OK"));
  QPushButton* cancel = makeButton(this, IDCANCEL, tr("Cancel"));
  ok->setDefault(true);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &CDlg_UpdateOption::accept);
  connect(cancel, &QPushButton::clicked, this, &CDlg_UpdateOption::reject);
  // All three pages load at once, in the order P2, P3, P1; P1 is shown.
  loadP2();
  loadP3();
  loadP1();
  m_pages->setCurrentIndex(0);
}

void CDlg_UpdateOption::buildP1(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  m_sourceChoice = new QButtonGroup(page);
  QRadioButton* internet = makeRadio(page, kInternet, tr("&Internet"));
  QRadioButton* unc = makeRadio(page, kUncChoice, tr("&From a local or network drive"));
  // The button ids 0 and 1 are used as numbers elsewhere: they are the SELECT_UNC value in the
  // settings file, and accept adds them to kSourceInternet to get the source kind.
  m_sourceChoice->addButton(internet, 0);
  m_sourceChoice->addButton(unc, 1);
  m_address = makeCombo(page, kAddress, {});
  // Editable, so the text may match no entry; accept therefore works with the current text and
  // looks up its index afterwards.
  m_address->setEditable(true);
  m_address->lineEdit()->setMaxLength(kMaxAddress);
  m_uncPath = makeEdit(page, kUncPath);
  m_uncUser = makeEdit(page, kUncUser);
  m_uncPassword = makeEdit(page, kUncPassword);
  m_uncPassword->setEchoMode(QLineEdit::Password);
  layout->addWidget(internet);
  layout->addWidget(m_address);
  layout->addWidget(unc);
  auto* form = new QFormLayout();
  form->addRow(tr("Path:"), m_uncPath);
  form->addRow(tr("User name:"), m_uncUser);
  form->addRow(tr("Password:"), m_uncPassword);
  layout->addLayout(form);
  layout->addStretch(1);
  addHelp(page, layout, kHelpP1);
  // idClicked comes from user clicks and not from setChecked, which is why loadP1 calls enableP1
  // itself at its end.
  connect(m_sourceChoice, &QButtonGroup::idClicked, this, [this] { enableP1(); });
}

void CDlg_UpdateOption::buildP2(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  m_useProxy = makeCheck(page, kUseProxy, tr("&Connect to the Internet through a proxy server."));
  layout->addWidget(m_useProxy);
  m_proxyServer = makeEdit(page, kProxyServer);
  m_proxyUser = makeEdit(page, kProxyUser);
  m_proxyPassword = makeEdit(page, kProxyPassword);
  m_proxyPassword->setEchoMode(QLineEdit::Password);
  m_proxyPort = makeEdit(page, kProxyPort);
  // The validator guards typing but does not stop setText in loadP2, so accept limits the port to
  // 60000 once more.
  m_proxyPort->setValidator(new QIntValidator(0, 60000, m_proxyPort));
  // The order matters: loadP2 and accept take index 1 as SOCKS4 and index 0 as HTTP.
  m_protocol = makeCombo(page, kProtocol, {QStringLiteral("HTTP"), QStringLiteral("SOCK4")});
  auto* form = new QFormLayout();
  form->addRow(tr("Proxy server:"), m_proxyServer);
  form->addRow(tr("Port:"), m_proxyPort);
  form->addRow(tr("Protocol:"), m_protocol);
  form->addRow(tr("User name:"), m_proxyUser);
  form->addRow(tr("Password:"), m_proxyPassword);
  layout->addLayout(form);
  layout->addStretch(1);
  addHelp(page, layout, kHelpP2);
  connect(m_useProxy, &QCheckBox::clicked, this, [this] { enableP2(); });
}

void CDlg_UpdateOption::buildP3(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  auto* grid = new QGridLayout();
  // The index is the schedule's Frequency plus 1, with 0 for no schedule. loadP3, enableP3 and
  // accept all count on this order.
  m_frequency = makeCombo(page, kFrequency,
                          {QStringLiteral(" None"), QStringLiteral(" Hourly"),
                           QStringLiteral(" Daily"), QStringLiteral(" Weekly")});
  // The index is the WeekDay value itself, Sunday being 0.
  m_weekday = makeCombo(page, kWeekday,
                        {QStringLiteral(" Sunday"), QStringLiteral(" Monday"),
                         QStringLiteral(" Tuesday"), QStringLiteral(" Wednesday"),
                         QStringLiteral(" Thursday"), QStringLiteral(" Friday"),
                         QStringLiteral(" Saturday")});
  m_hour = makeSpin(page, kHour, 1, 12);
  m_minute = makeSpin(page, kMinute, 0, 59);
  m_amPm = new QButtonGroup(page);
  QRadioButton* am = makeRadio(page, kAm, tr("AM"));
  QRadioButton* pm = makeRadio(page, kPm, tr("PM"));
  m_amPm->addButton(am, 0);
  m_amPm->addButton(pm, 1);
  grid->addWidget(new QLabel(tr("Frequency:"), page), 0, 0);
  grid->addWidget(m_frequency, 0, 1);
  grid->addWidget(m_weekday, 0, 2);
  grid->addWidget(new QLabel(tr("Start time:"), page), 1, 0);
  grid->addWidget(m_hour, 1, 1);
  grid->addWidget(m_minute, 1, 2);
  grid->addWidget(am, 1, 3);
  grid->addWidget(pm, 1, 4);
  m_retry = makeCheck(page, kRetry, tr("&Retry"));
  m_retryTimes = makeSpin(page, kRetryTimes, 1, 3);
  // The range matches what delayMinutesShown can return, so the spin box does not alter a loaded
  // value.
  m_retryDelay = makeSpin(page, kRetryDelay, 1, 999);
  grid->addWidget(m_retry, 2, 0);
  grid->addWidget(new QLabel(tr("Times:"), page), 2, 1);
  grid->addWidget(m_retryTimes, 2, 2);
  grid->addWidget(new QLabel(tr("Interval (minutes):"), page), 3, 1);
  grid->addWidget(m_retryDelay, 3, 2);
  layout->addLayout(grid);
  layout->addStretch(1);
  addHelp(page, layout, kHelpP3);
  // Defaults before loading.
  m_frequency->setCurrentIndex(0);
  m_weekday->setCurrentIndex(0);
  m_hour->setValue(1);
  m_minute->setValue(0);
  m_retryTimes->setValue(1);
  m_retryDelay->setValue(1);
  am->setChecked(true);
  // activated reports a choice by the user and not setCurrentIndex, so loadP3 has to call enableP3
  // itself.
  connect(m_frequency, &QComboBox::activated, this, [this] { enableP3(); });
  connect(m_retry, &QCheckBox::clicked, this, [this] { enableP3(); });
}

void CDlg_UpdateOption::loadP1() {
  const std::filesystem::path file = updateSettingsFile(m_state);
  // Clamped because the value picks a button, and an id other than 0 or 1 would give a null
  // pointer. This is the starting choice; a source kind reported by the server replaces it below.
  const int unc = std::clamp(platform::ini::readInt(file, kSection, "SELECT_UNC", 0), 0, 1);
  m_sourceChoice->button(unc)->setChecked(true);
  protocol::VglrSourceInfo source{};
  const std::string text = [&] {
    // Without an answer the choice from the settings file stands and the empty text keeps the
    // address step below from running.
    if (!ask(cmd::CMD_PTWV_GET_SOURCE_INFO, &source)) {
      m_realUncPassword = kUpdatePasswordPlaceholder;
      m_uncPassword->clear();
      return std::string();
    }
    if (source.cSourceKind == protocol::kSourceInternet)
      m_sourceChoice->button(0)->setChecked(true);
    else if (source.cSourceKind == protocol::kSourceUncPath)
      m_sourceChoice->button(1)->setChecked(true);
    const std::string typed = protocol::fieldText(source.szSource);
    // The path box is filled just for a path source; an Internet address goes into the combo box
    // further down.
    if (m_sourceChoice->checkedId() == 1) m_uncPath->setText(QString::fromStdString(typed));
    m_uncUser->setText(QString::fromStdString(protocol::fieldText(source.szUncUser)));
    // The real password stays in the member while the box shows the placeholder.
    m_realUncPassword = plainPassword(protocol::fieldText(source.szUncPassword));
    m_uncPassword->setText(placeholder());
    return typed;
  }();
  // Clears the reply, which holds the user name and password field.
  std::memset(&source, 0, sizeof(source));
  const int last = platform::ini::readInt(file, kSection, "LAST_SELECT", 0);
  // The addresses must be numbered without a gap, as the first empty key ends the list. The
  // remembered entry is selected at that point, when the entries before it have been added.
  for (int i = 0; i < kMaxAddresses; ++i) {
    const std::string value =
        platform::ini::readString(file, kSection, "WEB#" + std::to_string(i), "");
    if (value.empty()) {
      m_address->setCurrentIndex(last);
      break;
    }
    m_address->addItem(QString::fromStdString(value.substr(0, 259)));
  }
  const bool http = text.size() >= 5 && ::strncasecmp(text.c_str(), "http:", 5) == 0;
  // A text beginning with "http:" counts as an address even when the path choice is set. It is
  // added when the list lacks it, and its selection replaces the one from LAST_SELECT.
  if ((m_sourceChoice->checkedId() == 0 || http) && !text.empty()) {
    const QString address = QString::fromStdString(text);
    int index = m_address->findText(address, Qt::MatchExactly);
    if (index < 0) {
      m_address->addItem(address);
      index = m_address->count() - 1;
    }
    m_address->setCurrentIndex(index);
  }
  enableP1();
}

// Both answers may fail without a message; the records are then zeros as ask left them, which
// shows no proxy, port 0 and HTTP.
void CDlg_UpdateOption::loadP2() {
  protocol::VglrSourceInfo source{};
  protocol::PtWvOption option{};
  (void)ask(cmd::CMD_PTWV_GET_SERVER, &source);
  (void)ask(cmd::CMD_PTWV_GET_DUPLICATE_EXTRA_INFO, &option);
  m_useProxy->setChecked(source.bUseProxy != 0);
  m_proxyServer->setText(QString::fromStdString(protocol::fieldText(source.szProxyServer)));
  m_proxyUser->setText(QString::fromStdString(protocol::fieldText(source.szProxyUser)));
  m_proxyPort->setText(QString::number(source.dwProxyPort));
  // The decrypted password is cut to 259 bytes and kept here for accept, while the box gets the
  // placeholder.
  m_realProxyPassword =
      plainPassword(protocol::fieldText(source.szProxyPassword)).substr(0, 259);
  m_proxyPassword->setText(placeholder());
  // Any value other than the SOCKS4 one shows as HTTP.
  m_protocol->setCurrentIndex(option.SockOption == protocol::kSockOptionSocks4 ? 1 : 0);
  std::memset(&source, 0, sizeof(source));
  enableP2();
}

void CDlg_UpdateOption::loadP3() {
  protocol::PtWvSchedule schedule{};
  protocol::PtWvOption option{};
  (void)ask(cmd::CMD_PTWV_GET_DUPLICATE_TIME, &schedule);
  (void)ask(cmd::CMD_PTWV_GET_DUPLICATE_EXTRA_INFO, &option);
  // An enabled schedule with Frequency 1 selects index 2, Daily. A disabled one selects None
  // whatever its Frequency, and the next line also turns an index beyond 3 into None.
  const int frequency = schedule.Enable ? schedule.Frequency + 1 : 0;
  m_frequency->setCurrentIndex(frequency >= 0 && frequency <= 3 ? frequency : 0);
  // A day above 6 falls back to Sunday.
  m_weekday->setCurrentIndex(schedule.WeekDay <= 6 ? schedule.WeekDay : 0);
  m_minute->setValue(schedule.Minute);
  int shown = 1;
  bool pm = false;
  toTwelveHour(schedule.Hour, shown, pm);
  m_hour->setValue(shown);
  // Remembered in 12-hour form, because accept sends this hour when the chosen frequency has no
  // hour of its own.
  m_loadedHour = shown;
  m_amPm->button(pm ? 1 : 0)->setChecked(true);
  m_retry->setChecked(option.Retry > 0);
  m_retryTimes->setValue(retryTimesShown(option.Retry));
  m_retryDelay->setValue(delayMinutesShown(option.Delay));
  enableP3();
}

// Comparing with 1 makes a missing choice count as Internet, the same way accept reads it.
void CDlg_UpdateOption::enableP1() {
  const bool internet = m_sourceChoice->checkedId() != 1;
  m_address->setEnabled(internet);
  m_uncPath->setEnabled(!internet);
  m_uncUser->setEnabled(!internet);
  m_uncPassword->setEnabled(!internet);
}

void CDlg_UpdateOption::enableP2() {
  const bool proxy = m_useProxy->isChecked();
  for (QWidget* box : std::initializer_list<QWidget*>{m_proxyServer, m_proxyUser, m_proxyPassword,
                                                      m_proxyPort, m_protocol})
    box->setEnabled(proxy);
}

// Hourly uses the minute alone, Daily adds the hour with AM and PM, and Weekly adds the weekday.
// The retry fields need both a schedule and the Retry box.
void CDlg_UpdateOption::enableP3() {
  const int frequency = m_frequency->currentIndex();
  m_weekday->setEnabled(frequency == 3);
  const bool timed = frequency == 2 || frequency == 3;
  m_hour->setEnabled(timed);
  m_amPm->button(0)->setEnabled(timed);
  m_amPm->button(1)->setEnabled(timed);
  m_minute->setEnabled(frequency != 0);
  m_retry->setEnabled(frequency != 0);
  const bool retry = frequency != 0 && m_retry->isChecked();
  m_retryTimes->setEnabled(retry);
  m_retryDelay->setEnabled(retry);
}

// Source and proxy are checked before the first store, so an early return sends and writes nothing
// and leaves the sheet open. After that the order is source, address list, schedule, then options.
void CDlg_UpdateOption::accept() {
  UserPrompts& prompts = UserPrompts::current();
  protocol::VglrSourceInfo source{};
  protocol::PtWvOption option{};
  // P1: the source.
  const int choice = m_sourceChoice->checkedId() == 1 ? 1 : 0;
  std::string sourceText;
  if (choice == 1) {
    const std::string typed = m_uncPath->text().left(kMaxUncPath).toStdString();
    if (!typed.empty()) {
      const std::string isName = m_state.server().strISName;
      // Compares the information server's name with this computer's, ignoring case. When they
      // match, a drive path means the same on both sides and stays as typed.
      const bool onInformationServer =
          ::strcasecmp(isName.c_str(), m_state.strComputerName.c_str()) == 0;
      sourceText = adminSharePath(typed, m_state.strComputerName, onInformationServer);
    }
  } else {
    sourceText = m_address->currentText().left(kMaxAddress).toStdString();
  }
  // Covers both choices: an empty path or an empty address stops here.
  if (sourceText.empty()) {
    (void)prompts.messageBox(resString(kStrFillAllFields), QString(), BoxIcon::None,
                             BoxButtons::Ok);
    return;
  }
  protocol::setFieldText(source.szSource, sourceText);
  protocol::setFieldText(source.szUncUser, m_uncUser->text().toStdString());
  if (m_uncPassword->text() != placeholder())
    m_realUncPassword = m_uncPassword->text().toStdString();
  // The share password goes as CryptText, never in the clear.
  protocol::setFieldText(source.szUncPassword, cryptPassword(m_realUncPassword));
  // Tested on the converted text, so a drive path that adminSharePath turned into a share path
  // also sets both flags.
  if (sourceText.rfind("\\\\", 0) == 0) source.bUnc = source.bUnc2 = 1;
  // P2: the proxy.
  if (m_useProxy->isChecked() && m_proxyServer->text().isEmpty()) {
    (void)prompts.messageBox(resString(kStrFillAllFields), QString(), BoxIcon::None,
                             BoxButtons::Ok);
    return;
  }
  source.bUseProxy = m_useProxy->isChecked() ? 1 : 0;
  protocol::setFieldText(source.szProxyServer, m_proxyServer->text().toStdString());
  protocol::setFieldText(source.szProxyUser, m_proxyUser->text().toStdString());
  // Text that is empty or not a number gives port 0.
  source.dwProxyPort = std::min<DWORD>(m_proxyPort->text().toUInt(), 60000);
  if (m_proxyPassword->text() != placeholder())
    m_realProxyPassword = m_proxyPassword->text().toStdString();
  protocol::setFieldText(source.szProxyPassword, cryptPassword(m_realProxyPassword));
  // The protocol is chosen on the proxy page but belongs to the option record, so it goes out with
  // the retry values in the last store.
  option.SockOption = m_protocol->currentIndex() == 1 ? protocol::kSockOptionSocks4 : 0;
  // Choice 1 gives the value right after kSourceInternet, so the two source kinds loadP1 compares
  // with have to stay adjacent in this order.
  source.cSourceKind = static_cast<char>(protocol::kSourceInternet + choice);
  // A failure is reported but does not end the sequence; the address list and schedule are still
  // stored.
  if (const DWORD failed = store(cmd::CMD_PTWV_SET_SOURCE_INFO, source); failed != 0)
    ShowCommandError(prompts, failed);
  std::memset(&source, 0, sizeof(source));
  // The address list.
  const std::filesystem::path file = updateSettingsFile(m_state);
  // Runs for a path source too, since the combo box keeps its text when disabled.
  int index = m_address->findText(m_address->currentText(), Qt::MatchExactly);
  if (index < 0 && !m_address->currentText().isEmpty()) {
    // A new address takes the next number: with three entries, "WEB#0" to "WEB#2", it is written
    // as "WEB#3". Adding it to the box as well keeps index and list in step.
    index = m_address->count();
    (void)platform::ini::writeString(file, kSection, "WEB#" + std::to_string(index),
                                     m_address->currentText().left(259).toStdString());
    m_address->addItem(m_address->currentText());
  }
  (void)platform::ini::writeString(file, kSection, "LAST_SELECT",
                                   std::to_string(std::max(index, 0)));
  (void)platform::ini::writeString(file, kSection, "SELECT_UNC", std::to_string(choice));
  // P3: schedule and retries.
  protocol::PtWvSchedule schedule{};
  const int frequency = m_frequency->currentIndex();
  schedule.Enable = frequency != 0 ? 1 : 0;
  // The reverse of loadP3: Weekly, index 3, is sent as 2. For None the subtraction wraps to the
  // largest WORD, which loadP3 ignores because Enable is 0.
  schedule.Frequency = static_cast<WORD>(frequency - 1);
  schedule.WeekDay = static_cast<WORD>(m_weekday->currentIndex());
  schedule.Minute = static_cast<WORD>(m_minute->value());
  const bool timed = frequency == 2 || frequency == 3;
  // For None and Hourly the loaded hour is sent, so an hour changed before switching to one of
  // these is dropped. The minute is taken from its box in every case.
  schedule.Hour = fromTwelveHour(timed ? m_hour->value() : m_loadedHour,
                                 m_amPm->checkedId() == 1);
  const bool retry = m_retry->isChecked() && frequency != 0;
  // A count of 0 is how retrying is switched off, and loadP3 clears the box for it.
  option.Retry = retry ? static_cast<DWORD>(m_retryTimes->value()) : 0;
  // Sent in seconds, so 5 minutes become 300, and sent even when retrying is off.
  option.Delay = static_cast<DWORD>(m_retryDelay->value()) * 60;
  if (const DWORD failed = store(cmd::CMD_PTWV_SET_DUPLICATE_TIME, schedule); failed != 0)
    ShowCommandError(prompts, failed);
  (void)store(cmd::CMD_PTWV_SET_DUPLICATE_EXTRA_INFO, option);
  // The sheet closes even when a store failed; the outcome of the option store just above is not
  // shown.
  QDialog::accept();
}

}  // namespace vg::console
