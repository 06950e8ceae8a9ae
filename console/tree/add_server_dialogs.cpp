// The browse list control, "Add Normal Server" and "Connect to Server(s)".
#include "console/tree/add_server_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cstring>

#include "console/logon/credential_dialogs.h"
#include "console/logon/dialog_layout.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/tree/remote_operation.h"

namespace vg::console {
namespace {

// Lets the user pick a server and give the logon for it. The browse list draws the rows of a
// NetworkBrowseModel; a row number is also an index into the model's items, so the rows have to be
// reloaded when the model changes. Each dialog checks its input in accept, stays open with a
// warning when something is wrong, and otherwise keeps the choice in members and closes. The
// caller then fetches a finished record with logonBlock or serverRecord, which rely on those
// members.
constexpr UINT kStrFillCompletely = 165;
constexpr UINT kStrBadAccount = 338;
constexpr UINT kStrBadGuid = 339;
constexpr UINT kStrWindowsNetwork = 3273;
constexpr UINT kStrNetWareNetwork = 3274;
constexpr UINT kStrAddNormalServer = 32845;
constexpr UINT kStrOtherManager = 3448;
constexpr UINT kStrSohoServer = 3659;
constexpr UINT kStrNoResponse = 3411;
constexpr UINT kStrAddFailed = 3414;
constexpr DWORD kLogonFailure = 1326;
constexpr UINT kStrMoveServers = 32849;
constexpr int kGuidChars = 128;
constexpr int kServerNameBytes = 51;

// The number becomes the Qt object name, by which findChild can locate the widget. Returning the
// widget allows naming inside an expression.
template <typename T>
T* named(T* widget, int id) {
  widget->setObjectName(QString::number(id));
  return widget;
}

void warn(UserPrompts& prompts, UINT id) {
  (void)prompts.messageBox(resString(id), {}, BoxIcon::Warning, BoxButtons::Ok);
}

QString firstLine(const QString& text) { return text.section(QLatin1Char('\n'), 0, 0); }

// Enter in a browse list expands instead of closing the dialog.
bool browseConsumesEnter(QWidget* focused) {
  // A null or other widget gives null here and so false. An expansion that returns 0 also gives
  // false, and Enter then counts as OK.
  auto* list = qobject_cast<NetworkBrowseList*>(focused);
  return list != nullptr && list->expandSelection() != 0;
}

}  // namespace

// The returned function shows a modal dialog on each call and gives nullopt on cancel. It keeps
// only the parent pointer, so the parent must outlive it.
CredentialPrompt networkPasswordPrompt(QWidget* parent) {
  return [parent](const std::u16string& name) -> std::optional<NetworkAccount> {
    NetworkPasswordDialog dialog(QString::fromStdU16String(name), parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return NetworkAccount{dialog.userName().toStdU16String(), dialog.password().toStdU16String()};
  };
}

// Known causes get a text without an icon, two of them with a second line naming the reason; other
// codes get the general text and the error icon. Success has no case here, so callers must sort it
// out before.
AddServerFailure addServerFailure(DWORD result, const QString& name) {
  switch (result) {
    case 0x20120424: return {resFormat(kStrOtherManager, name), BoxIcon::None};
    case 0x20120425: return {resFormat(kStrSohoServer, name), BoxIcon::None};
    case 0x20120426: return {resFormat(kStrNoResponse, name), BoxIcon::None};
    case kLogonFailure:
      return {resFormat(kStrAddFailed, name) + QLatin1Char('\n') + resString(kStrBadAccount),
              BoxIcon::None};
    case 0x20120306:
      return {resFormat(kStrAddFailed, name) + QLatin1Char('\n') + resString(kStrBadGuid),
              BoxIcon::None};
    default: return {resFormat(kStrAddFailed, name), BoxIcon::Error};
  }
}

// ---- Browse list --------------------------------------------------------------------------------

NetworkBrowseList::NetworkBrowseList(NetworkBrowseModel::Options options, BrowseRequest request,
                                     CredentialPrompt prompt, QWidget* parent)
    : QListWidget(parent),
      m_model(std::make_unique<NetworkBrowseModel>(
          options, std::move(request), std::move(prompt),
          resString(kStrWindowsNetwork).toStdU16String(),
          resString(kStrNetWareNetwork).toStdU16String())) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Expansion is tried first, and the row counts as chosen only when that returns 0. The kind is
  // read earlier because expanding rebuilds the rows. Kind E sends serverChosen and then
  // itemChosen, other kinds only the latter.
  connect(this, &QListWidget::itemDoubleClicked, this, [this] {
    const char kind = selectedKind();
    if (kind == 0 || expandSelection() != 0) return;
    if (kind == 'E') emit serverChosen(selectedName());
    emit itemChosen(selectedName());
  });
}

NetworkBrowseList::~NetworkBrowseList() = default;

// With a request already set, the roots are added at once and loaded is sent before this returns,
// so connect to the signal first. Otherwise the list connects in the background and fills itself
// when that ends.
void NetworkBrowseList::attach() {
  if (m_model->hasRequest()) {
    m_model->addRoots();
    reload(currentRow());
    emit loaded();
    return;
  }
  setCursor(Qt::BusyCursor);
  m_reader.start(this, nullptr, [this](const std::atomic<bool>&) -> std::function<void()> {
    std::shared_ptr<CSendSocket> socket = connectBrowseList();
    // The connecting step itself touches no widget; the work that does is in this returned
    // function, as Qt allows widgets to be used only on the GUI thread.
    return [this, socket] {
      // Stored first, because the request gets a bare pointer and relies on this member to keep
      // the socket alive.
      m_socket = socket;
      m_model->setRequest(channelBrowseRequest(m_socket.get()));
      m_model->addRoots();
      reload(currentRow());
      unsetCursor();
      emit loaded();
    };
  });
}

// Rebuilds the rows from the model and then restores the selection. Callers read currentRow()
// before clear() resets it; -1 leaves nothing selected.
void NetworkBrowseList::reload(int select) {
  clear();
  const auto& items = m_model->items();
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    const auto& item = items[static_cast<std::size_t>(i)];
    const QString mark = m_model->canExpand(i)
                             ? (item.expanded ? QStringLiteral("- ") : QStringLiteral("+ "))
                             : QStringLiteral("  ");
    // Indents of 5, 20 and 35 give 0, 3 and 6 spaces; the division is done in integers, so it has
    // to come before the multiplication.
    auto* row = new QListWidgetItem(QString((item.indent - 5) / 15 * 3, QLatin1Char(' ')) + mark +
                                        QString::fromStdU16String(m_model->itemText(i)),
                                    this);
    row->setData(Qt::UserRole, QChar::fromLatin1(item.kind));
  }
  if (select >= 0 && select < count()) setCurrentRow(select);
}

// Returns the model's result; callers take 0 to mean that nothing was expanded and treat the
// action as a choice.
int NetworkBrowseList::expandSelection() {
  const int row = currentRow();
  if (row < 0) return 0;
  // Copied, not referenced: the expansion below may change the item list and leave a reference
  // dangling.
  const std::string key = m_model->items()[static_cast<std::size_t>(row)].sortKey;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const int result = m_model->expandSelection(row);
  QApplication::restoreOverrideCursor();
  // The item keeps its place in the sorted list; select it again by its key.
  int again = row;
  const auto& items = m_model->items();
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    if (items[static_cast<std::size_t>(i)].sortKey == key) again = i;
  }
  reload(again);
  return result;
}

char NetworkBrowseList::selectedKind() const {
  const int row = currentRow();
  if (row < 0 || row >= static_cast<int>(m_model->items().size())) return 0;
  return m_model->items()[static_cast<std::size_t>(row)].kind;
}

QString NetworkBrowseList::selectedName() const {
  return QString::fromStdU16String(m_model->itemName(currentRow()));
}

void NetworkBrowseList::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  // A printable key without modifiers jumps to the item the model finds and goes no further, even
  // without a match. Otherwise Qt's own keyboard search could move the selection as well.
  if (text.size() == 1 && text[0].isPrint() && event->modifiers() == Qt::NoModifier) {
    const int found = m_model->typeAhead(text[0].unicode(), currentRow());
    if (found >= 0) setCurrentRow(found);
    return;
  }
  QListWidget::keyPressEvent(event);
}

// ---- Add Normal Server --------------------------------------------------------------------------

CVGConnectGUIDDlg::CVGConnectGUIDDlg(int mode, UserPrompts& prompts, QWidget* parent)
    : QDialog(parent), m_prompts(prompts) {
  setObjectName(QStringLiteral("11209"));
  // Mode 1 is titled for moving servers, other modes for adding; mode 2 alone shows Apply to all,
  // already ticked.
  setWindowTitle(firstLine(resString(mode == 1 ? kStrMoveServers : kStrAddNormalServer)));
  auto* layout = new QVBoxLayout(this);
  m_prompt = named(new QLabel(tr("Type your credentials or GUID for the target IS:"), this), 1006);
  m_prompt->setWordWrap(true);
  layout->addWidget(m_prompt);
  auto* grid = new QGridLayout();
  m_account = named(new QRadioButton(tr("Computer Password"), this), 1364);
  m_guidChoice = named(new QRadioButton(tr("GUID"), this), 1365);
  m_user = named(new QLineEdit(this), 1007);
  m_password = named(new QLineEdit(this), 1005);
  m_password->setEchoMode(QLineEdit::Password);
  m_guid = named(new QLineEdit(this), 1008);
  m_guid->setMaxLength(kGuidChars);
  grid->addWidget(m_account, 0, 0, 1, 2);
  auto* userLabel = new QLabel(tr("&User name:"), this);
  userLabel->setBuddy(m_user);
  auto* passwordLabel = new QLabel(tr("&Password:"), this);
  passwordLabel->setBuddy(m_password);
  grid->addWidget(userLabel, 1, 0);
  grid->addWidget(m_user, 1, 1);
  grid->addWidget(passwordLabel, 2, 0);
  grid->addWidget(m_password, 2, 1);
  grid->addWidget(m_guidChoice, 3, 0, 1, 2);
  grid->addWidget(m_guid, 4, 1);
  layout->addLayout(grid);
  m_applyAll = named(new QCheckBox(tr("Apply to all"), this), 1363);
  m_applyAll->setVisible(mode == 2);
  m_applyAll->setChecked(mode == 2);
  layout->addWidget(m_applyAll);
  QPushButton* ok = addButtonRow(layout, this);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  // toggled also fires for the button that goes off, so only the one turned on acts; otherwise the
  // order of the two signals would decide which fields are enabled.
  connect(m_account, &QRadioButton::toggled, this, [this](bool on) {
    if (on) chooseGuid(false);
  });
  connect(m_guidChoice, &QRadioButton::toggled, this, [this](bool on) {
    if (on) chooseGuid(true);
  });
  m_account->setChecked(true);
  chooseGuid(false);
}

void CVGConnectGUIDDlg::setPrompt(const QString& text) { m_prompt->setText(text); }

void CVGConnectGUIDDlg::chooseGuid(bool guid) {
  m_user->setEnabled(!guid);
  m_password->setEnabled(!guid);
  m_guid->setEnabled(guid);
  if (guid) m_guid->setFocus();
}

QString CVGConnectGUIDDlg::user() const { return m_user->text(); }
QString CVGConnectGUIDDlg::password() const { return m_password->text(); }
QString CVGConnectGUIDDlg::guid() const { return m_guid->text(); }

// The result of fillLogon is dropped because accept has already tried the same fields and closed
// only on success. Before that, the block may be incomplete.
protocol::ServerLogonBlock CVGConnectGUIDDlg::logonBlock() const {
  protocol::ServerLogonBlock block{};
  (void)fillLogon(block);
  return block;
}

// Follows m_useGuid, which accept sets, and not the radio button. Only one of the two logons is
// filled; the other stays zero.
bool CVGConnectGUIDDlg::fillLogon(protocol::ServerLogonBlock& block) const {
  std::memset(&block, 0, sizeof(block));
  // The information server deciphers the key text as it does the password: both go as CryptText,
  // and one whose CryptText does not fit its field is refused rather than cut.
  if (m_useGuid) return encipherInto(m_guid->text(), block.PairingKey, std::size(block.PairingKey));
  const std::u16string user = m_user->text().left(127).toStdU16String();
  std::memcpy(block.UserName, user.data(), user.size() * sizeof(char16_t));
  return encipherInto(m_password->text(), block.Password, std::size(block.Password));
}

void CVGConnectGUIDDlg::accept() {
  if (m_guidChoice->isChecked()) {
    m_useGuid = true;
    if (m_guid->text().isEmpty()) {
      warn(m_prompts, kStrBadGuid);
      return;
    }
  } else {
    m_useGuid = false;
    m_applyToAll = m_applyAll->isChecked();
    if (m_user->text().isEmpty()) {
      warn(m_prompts, kStrBadAccount);
      return;
    }
  }
  // A trial fill finds out whether the enciphered text fits its field while the user can still
  // correct it. The block serves only this test.
  protocol::ServerLogonBlock block{};
  const bool fits = fillLogon(block);
  std::memset(&block, 0, sizeof(block));
  if (!fits) {
    if (m_useGuid) {
      warn(m_prompts, kStrBadGuid);
    } else {
      (void)m_prompts.messageBox(tr("Error: The password is too long."), {}, BoxIcon::Error,
                                 BoxButtons::Ok);
    }
    return;
  }
  QDialog::accept();
}

void CVGConnectGUIDDlg::reject() {
  m_applyToAll = m_applyAll->isChecked();
  QDialog::reject();
}

// ---- Connect to Server(s) -----------------------------------------------------------------------

CVGConnectSrvDlg::CVGConnectSrvDlg(BrowseRequest request, CredentialPrompt prompt,
                                   UserPrompts& prompts, QWidget* parent)
    : QDialog(parent), m_prompts(prompts) {
  setObjectName(QStringLiteral("11180"));
  setWindowTitle(tr("Connect to Server(s)"));
  auto* layout = new QVBoxLayout(this);
  m_browse = named(new NetworkBrowseList({false, false, true, true}, std::move(request),
                                         std::move(prompt), this),
                   1209);
  layout->addWidget(m_browse, 1);
  auto* nameRow = new QHBoxLayout();
  m_name = named(new QLineEdit(this), 1014);
  auto* nameLabel = new QLabel(tr("&Name:"), this);
  nameLabel->setBuddy(m_name);
  nameRow->addWidget(nameLabel);
  nameRow->addWidget(m_name, 1);
  layout->addLayout(nameRow);
  m_types[0] = named(new QRadioButton(tr("Windows s&erver"), this), 1292);
  m_types[1] = named(new QRadioButton(tr("NetWare server running &IP protocol"), this), 1285);
  m_types[2] = named(new QRadioButton(tr("NetWare server running IP&X protocol"), this), 1286);
  for (QRadioButton* type : m_types) {
    layout->addWidget(type);
    connect(type, &QRadioButton::toggled, this, [this] { refresh(); });
  }
  auto* group = named(new QGroupBox(tr("NetWare option"), this), 1206);
  auto* groupLayout = new QGridLayout(group);
  m_useAddressBox = named(new QCheckBox(tr("Specify the server's address"), group), 1294);
  m_addressLabel = named(new QLabel(tr("&Address:"), group), 1295);
  m_address = named(new QLineEdit(group), 1077);
  m_addressLabel->setBuddy(m_address);
  groupLayout->addWidget(m_useAddressBox, 0, 0, 1, 2);
  groupLayout->addWidget(m_addressLabel, 1, 0);
  groupLayout->addWidget(m_address, 1, 1);
  layout->addWidget(group);
  connect(m_useAddressBox, &QCheckBox::toggled, this, [this] { refresh(); });
  connect(m_browse, &NetworkBrowseList::serverChosen, this,
          [this](const QString& server) { m_name->setText(server); });
  QPushButton* ok = addButtonRow(layout, this, 92);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  // Must come after the address controls are made: checking a button fires toggled, and refresh
  // uses those controls. No button is checked before this point.
  m_types[0]->setChecked(true);
  m_browse->attach();
  refresh();
}

// The address field needs both a NetWare type and the ticked box; the box needs only the type. The
// tick is kept while Windows is selected, so accept tests the type again.
void CVGConnectSrvDlg::refresh() {
  int type = 0;
  for (int i = 0; i < 3; ++i) {
    if (m_types[i]->isChecked()) type = i;
  }
  const bool netWare = type != 0;
  m_useAddressBox->parentWidget()->setEnabled(netWare);
  m_useAddressBox->setEnabled(netWare);
  m_addressLabel->setEnabled(netWare && m_useAddressBox->isChecked());
  m_address->setEnabled(netWare && m_useAddressBox->isChecked());
}

nodelink::structServerName CVGConnectSrvDlg::serverRecord() const {
  nodelink::structServerName record{};
  // Cut after encoding because the limit of 51 counts bytes, not characters.
  const QByteArray name = m_result.toLocal8Bit().left(kServerNameBytes);
  std::memcpy(record.szServerName, name.constData(), static_cast<std::size_t>(name.size()));
  // Indexed by radio button: Windows is sent as 0, NetWare over IP as 3 and NetWare over IPX as 1.
  static constexpr BYTE kTypeBytes[] = {0, 3, 1};
  record.ServerType = kTypeBytes[m_type];
  return record;
}

void CVGConnectSrvDlg::accept() {
  // Enter pressed in the browse list can arrive here as OK; when it expanded an item, the dialog
  // stays open.
  if (browseConsumesEnter(focusWidget())) return;
  int type = 0;
  for (int i = 0; i < 3; ++i) {
    if (m_types[i]->isChecked()) type = i;
  }
  const QString name = m_name->text().trimmed();
  if (name.isEmpty()) {
    warn(m_prompts, kStrFillCompletely);
    return;
  }
  const bool useAddress = type != 0 && m_useAddressBox->isChecked();
  IpxAddressBlock ipx;
  if (useAddress) {
    const QString address = m_address->text().trimmed();
    if (address.isEmpty()) {
      warn(m_prompts, kStrFillCompletely);
      return;
    }
    if (parseNetWareAddress(type, address.toStdU16String(), &ipx) != 0) {
      warn(m_prompts, kBadAddressMessage);
      return;
    }
    m_addressText = address;
  }
  // The result members change only after the checks have passed, so a refused OK leaves the
  // earlier choice as it was.
  m_result = name;
  m_type = type;
  m_useAddress = useAddress;
  m_ipx = ipx;
  QDialog::accept();
}

}  // namespace vg::console
