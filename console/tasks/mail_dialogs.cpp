// The detail dialog's mail and the file submission: their dialogs, checks and mail records.
#include "console/tasks/mail_dialogs.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "console/app/notice_dialog.h"
#include "console/files/browse_dialog.h"
#include "console/files/browse_model.h"
#include "console/messages/command_errors.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/resources/task_view_strings.h"
#include "console/settings/list_commands.h"
#include "console/state/profile.h"
#include "console/tasks/infection_detail.h"
#include "console/tree/tree_lookups.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"

namespace vg::console {
namespace {

// Collects mail details in modal dialogs and packs them into a SendMailRecord. A dialog's accept()
// override holds the gate: it keeps the dialog open until the needed fields are filled and the
// header fields carry no line break, so the record builders do no checking of their own and only
// cut text to length. SubmitSuspiciousFile runs its whole path here, from dialog through notice
// and version query to sending, while detailMailRecord just returns the record to its caller.
// Control ids are kept as Qt object names, so a widget can be found by its number.
constexpr std::string_view kSystemKey = "SOFTWARE\\MICROSOFT\\WINDOWS NT\\CurrentVersion\\";
constexpr std::size_t kRegisteredValueBytes = 260;
// These limits count UTF-16 units, as QString does, and are applied before the text reaches the
// record field. kServerChars serves both the server and the sender.
constexpr qsizetype kSubjectChars = 32;
constexpr qsizetype kServerChars = 48;
constexpr qsizetype kRecipientChars = 260;
constexpr qsizetype kBodyChars = 511;
constexpr std::size_t kAttachmentChars = 262;
constexpr int kHelpSendMail = 72;
constexpr int kHelpFeatureRequest = 140;
constexpr int kHelpSubmit = 85;

QLineEdit* edit(QWidget* parent, int id) {
  auto* line = new QLineEdit(parent);
  line->setObjectName(QString::number(id));
  return line;
}

QPlainTextEdit* textEdit(QWidget* parent, int id) {
  auto* text = new QPlainTextEdit(parent);
  text->setObjectName(QString::number(id));
  return text;
}

// The dialog's default button (1), Cancel or Close (2) and Help (`helpId`, opening `topic`).
QDialogButtonBox* buttons(QDialog* dialog, const QString& ok, const QString& cancel, int helpId,
                          int topic) {
  // The box is a child of the dialog, so the dialog deletes it; callers only place it in their
  // layout.
  auto* box = new QDialogButtonBox(dialog);
  auto* send = box->addButton(ok, QDialogButtonBox::AcceptRole);
  send->setObjectName(QStringLiteral("1"));
  send->setDefault(true);
  box->addButton(cancel, QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("2"));
  auto* help = box->addButton(QCoreApplication::translate("CSendEMail", "&Help"),
                              QDialogButtonBox::HelpRole);
  help->setObjectName(QString::number(helpId));
  // accept() is virtual, so connecting to QDialog::accept still runs the override of the derived
  // dialog. That is how its field checks get to run before the dialog closes.
  QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  QObject::connect(help, &QPushButton::clicked, dialog,
                   [dialog, topic] { ShowHelpTopic(dialog, topic); });
  return box;
}

// Cuts first to `limit`, then hands the field's own capacity on as the bound for the copy. A
// 60-character sender with a limit of 48 therefore arrives as its first 48 characters.
void put(WCHAR* field, std::size_t capacity, const QString& text, qsizetype limit) {
  setWideField(field, capacity, text.left(limit).toStdU16String());
}

// Reads a text value below kSystemKey in the local machine hive. A missing key or value gives an
// empty string, so the field it fills simply starts blank and the user can type.
QString registeredValue(std::string_view name) {
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, kSystemKey);
  if (!key) return {};
  auto value = key->stringValue(name);
  if (!value) return {};
  std::string text = *value;
  // The length is counted in bytes of the stored string, with one byte of the 260 held back: a
  // 300-byte value is cut to 259.
  if (text.size() > kRegisteredValueBytes - 1) text.resize(kRegisteredValueBytes - 1);
  return QString::fromStdString(text);
}

bool hasLineBreak(const QString& text) {
  return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

}  // namespace

QString mailHeaderProblem(const QString& server, const QString& sender, const QString& recipient,
                          const QString& subject) {
  // An empty string cannot hold a line break, so a dialog without some of the four fields passes
  // empty ones for them and still gets the rest checked.
  for (const QString* field : {&server, &sender, &recipient, &subject})
    if (hasLineBreak(*field))
      return CSendEMail::tr(
          "The mail server, sender, recipient and subject cannot hold a line break.");
  return {};
}

CSendEMail::CSendEMail(bool allowAttach, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("11153"));
  setWindowTitle(tr("Send Email Messages"));
  auto* form = new QFormLayout(this);
  m_server = edit(this, 1021);
  m_sender = edit(this, 1036);
  m_recipient = edit(this, 1040);
  m_subject = edit(this, 1025);
  // The limit equals the one detailMailRecord applies, so a typed subject is never shortened when
  // the record is built. The other fields have no such limit here and are cut only in the record.
  m_subject->setMaxLength(kSubjectChars);
  m_attach = new QCheckBox(tr("Attached a clean file"), this);
  m_attach->setObjectName(QStringLiteral("1218"));
  m_attach->setEnabled(allowAttach);
  m_body = textEdit(this, 1026);
  form->addRow(tr("&Mail server:"), m_server);
  form->addRow(tr("&From:"), m_sender);
  form->addRow(tr("&To:"), m_recipient);
  form->addRow(tr("&Subject:"), m_subject);
  form->addRow(m_attach);
  form->addRow(tr("Mail &body:"), m_body);
  form->addRow(buttons(this, tr("S&end"), tr("&Cancel"), 3, kHelpSendMail));
}

void CSendEMail::accept() {
  // This comes before the line break check, so an incomplete form gets the general message first.
  // Returning without calling QDialog::accept() leaves the dialog open with its contents intact.
  if (server().isEmpty() || sender().isEmpty() || recipient().isEmpty() || subject().isEmpty() ||
      body().isEmpty()) {
    (void)UserPrompts::current().messageBox(resString(kStrFillAllFields), {}, BoxIcon::Warning,
                                            BoxButtons::Ok);
    return;
  }
  // The body is left out on purpose of the header rule: it is multi-line text and not a header
  // field.
  if (const QString problem = mailHeaderProblem(server(), sender(), recipient(), subject());
      !problem.isEmpty()) {
    (void)UserPrompts::current().messageBox(problem, {}, BoxIcon::Warning, BoxButtons::Ok);
    return;
  }
  QDialog::accept();
}

QString CSendEMail::server() const {
  return m_server->text();
}
QString CSendEMail::sender() const {
  return m_sender->text();
}
QString CSendEMail::recipient() const {
  return m_recipient->text();
}
QString CSendEMail::subject() const {
  return m_subject->text();
}
QString CSendEMail::body() const {
  return m_body->toPlainText();
}
// The enabled test matters as well as the tick: when the caller did not allow an attachment the
// answer is false, whatever the check state.
bool CSendEMail::attach() const {
  return m_attach->isEnabled() && m_attach->isChecked();
}

CSendEMailDlg::CSendEMailDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("11135"));
  setWindowTitle(tr("Send Feature Request"));
  auto* form = new QFormLayout(this);
  auto* subject = new QLabel(tr("Send Feature Requests"), this);
  subject->setObjectName(QStringLiteral("1246"));
  form->addRow(subject);
  m_server = edit(this, 1002);
  m_sender = edit(this, 1001);
  m_comment = textEdit(this, 1003);
  form->addRow(tr("SM&TP Server:"), m_server);
  form->addRow(tr("&From:"), m_sender);
  form->addRow(tr("Co&mment:"), m_comment);
  form->addRow(buttons(this, tr("&Send"), tr("&Cancel"), 57670, kHelpFeatureRequest));
}

void CSendEMailDlg::accept() {
  if (server().isEmpty() || sender().isEmpty() || comment().isEmpty()) {
    (void)UserPrompts::current().messageBox(resString(kStrFillAllFields), {}, BoxIcon::Warning,
                                            BoxButtons::Ok);
    return;
  }
  // This dialog has no recipient or subject input, so empty strings stand in for them and only the
  // server and sender can fail.
  if (const QString problem = mailHeaderProblem(server(), sender(), {}, {}); !problem.isEmpty()) {
    (void)UserPrompts::current().messageBox(problem, {}, BoxIcon::Warning, BoxButtons::Ok);
    return;
  }
  QDialog::accept();
}

QString CSendEMailDlg::server() const {
  return m_server->text();
}
QString CSendEMailDlg::sender() const {
  return m_sender->text();
}
QString CSendEMailDlg::comment() const {
  return m_comment->toPlainText();
}

protocol::SendMailRecord detailMailRecord(const CSendEMail& dialog, const std::u16string& file) {
  // Value initialization zeroes the whole record, so fields not written below go out as zero and
  // not as stray memory.
  protocol::SendMailRecord record{};
  put(record.szServer, std::size(record.szServer), dialog.server(), kServerChars);
  put(record.szSubject, std::size(record.szSubject), dialog.subject(), kSubjectChars);
  put(record.szFrom, std::size(record.szFrom), dialog.sender(), kServerChars);
  put(record.szTo, std::size(record.szTo), dialog.recipient(), kRecipientChars);
  put(record.szBody, std::size(record.szBody), dialog.body(), kBodyChars);
  // The flag follows the check box, but the path below is written either way, so bAttach and not
  // an empty path tells the two cases apart.
  record.bAttach = dialog.attach() ? 1 : 0;
  setWideField(record.szAttachment, kAttachmentChars, file);
  return record;
}

CSubmitFile::CSubmitFile(const nodelink::structServerName& server, const std::u16string& path,
                         QWidget* parent)
    : QDialog(parent), m_server(server), m_path(path) {
  setObjectName(QStringLiteral("221"));
  setWindowTitle(tr("Submit File to Norvale Soft Specimen Desk"));
  auto* form = new QFormLayout(this);
  auto* introduction =
      new QLabel(tr("You can submit a suspicious file or a file that cannot be cleaned to the "
                    "Specimen Desk at Norvale Soft, Inc. without any charge. The Specimen Desk "
                    "will clean the file and then return it to you via e-mail."),
                 this);
  introduction->setObjectName(QStringLiteral("1222"));
  introduction->setWordWrap(true);
  introduction->setStyleSheet(QStringLiteral("color: #000080"));
  form->addRow(introduction);
  m_name = edit(this, 1200);
  m_company = edit(this, 1007);
  m_phone = edit(this, 1008);
  m_email = edit(this, 1003);
  m_description = textEdit(this, 1101);
  m_smtp = edit(this, 1004);
  m_file = edit(this, 1138);
  // The field only displays m_path. Being read-only, it cannot drift from the path that accept()
  // tests and submitMailRecord sends; onBrowse updates both together.
  m_file->setReadOnly(true);
  m_file->setText(QString::fromStdU16String(path));
  m_browse = new QPushButton(tr("&Browse..."), this);
  m_browse->setObjectName(QStringLiteral("1221"));
  // Browsing is offered only when the caller gave no file. With a given path the button stays
  // hidden and the path is fixed for the life of the dialog.
  m_browse->setVisible(path.empty());
  connect(m_browse, &QPushButton::clicked, this, &CSubmitFile::onBrowse);
  m_name->setText(registeredValue("RegisteredOwner"));
  m_company->setText(registeredValue("RegisteredOrganization"));
  form->addRow(tr("&Name:"), m_name);
  form->addRow(tr("Co&mpany:"), m_company);
  form->addRow(tr("&Phone:"), m_phone);
  form->addRow(tr("&E-mail:"), m_email);
  form->addRow(tr("Problem &description:"), m_description);
  form->addRow(tr("SM&TP server:"), m_smtp);
  form->addRow(m_file);
  form->addRow(m_browse);
  form->addRow(buttons(this, tr("&Submit"), tr("&Close"), 3, kHelpSubmit));
}

void CSubmitFile::onBrowse() {
  CBrowseDirDlg dialog(this, kBrowseOneFile);
  // Only the server passed to the constructor is offered, because the path is meaningful on that
  // server's disk and the mail is later sent through the same one.
  dialog.SetServers({m_server});
  // A cancelled or empty choice returns early, so a file picked before stays in place. When
  // several entries come back, the first one counts.
  if (dialog.exec() != QDialog::Accepted || dialog.result().empty()) return;
  m_path = dialog.result().front().path;
  m_file->setText(QString::fromStdU16String(m_path));
}

void CSubmitFile::accept() {
  // The company is the one input that may stay empty. The file is tested through m_path, so
  // submitting without having browsed for one is stopped here.
  if (name().isEmpty() || phone().isEmpty() || email().isEmpty() || description().isEmpty() ||
      smtpServer().isEmpty() || m_path.empty()) {
    (void)UserPrompts::current().messageBox(resString(kStrFillAllFields), {}, BoxIcon::Warning,
                                            BoxButtons::Ok);
    return;
  }
  // Only these two inputs end up in header fields. Name, phone, company and description go into
  // the body, where line breaks are allowed.
  if (const QString problem = mailHeaderProblem(smtpServer(), email(), QString(), QString());
      !problem.isEmpty()) {
    (void)UserPrompts::current().messageBox(problem, {}, BoxIcon::Warning, BoxButtons::Ok);
    return;
  }
  QDialog::accept();
}

QString CSubmitFile::name() const {
  return m_name->text();
}
QString CSubmitFile::company() const {
  return m_company->text();
}
QString CSubmitFile::phone() const {
  return m_phone->text();
}
QString CSubmitFile::email() const {
  return m_email->text();
}
QString CSubmitFile::description() const {
  return m_description->toPlainText();
}
QString CSubmitFile::smtpServer() const {
  return m_smtp->text();
}

protocol::SendMailRecord submitMailRecord(const CSubmitFile& dialog,
                                          const std::string& versionLines) {
  protocol::SendMailRecord record{};
  put(record.szServer, std::size(record.szServer), dialog.smtpServer(), kServerChars);
  put(record.szSubject, std::size(record.szSubject), QStringLiteral("Submit A Suspicious File"),
      kSubjectChars);
  put(record.szFrom, std::size(record.szFrom), dialog.email(), kServerChars);
  // The profile entry overrides the built-in address from the resources, which is used when the
  // entry is missing or empty.
  QString recipient = QString::fromStdString(getProfileString(kAdminServerSection, "SpecimenDesk"));
  if (recipient.isEmpty()) recipient = resString(kStrSpecimenDeskAddress);
  put(record.szTo, std::size(record.szTo), recipient, kRecipientChars);
  // The description comes last, so it is the first to lose text at the 511-character cut. The
  // labels and line breaks take 41 characters; with 200 of version lines and 60 of company, name
  // and phone, 210 remain for the description.
  const QString body = QString::fromStdString(versionLines) + QStringLiteral("Company: ") +
                       dialog.company() + QStringLiteral("\r\nName: ") + dialog.name() +
                       QStringLiteral("\r\nPhone: ") + dialog.phone() +
                       QStringLiteral("\r\nDescription: ") + dialog.description();
  put(record.szBody, std::size(record.szBody), body, kBodyChars);
  // Unlike the detail mail there is no check box: the file is the point of the submission, and
  // accept() has made sure that a path exists.
  record.bAttach = 1;
  setWideField(record.szAttachment, kAttachmentChars, dialog.path());
  return record;
}

void SubmitSuspiciousFile(const nodelink::structServerName& server, const std::u16string& path,
                          QWidget* parent) {
  if (server.ServerType != nodelink::kServerTypeWindows) return;
  CSubmitFile dialog(server, path, parent);
  if (dialog.exec() != QDialog::Accepted) return;
  // The notice comes after the form is accepted but before anything is sent, and an answer other
  // than 1 drops the submission.
  if (ShowNoticeOnce(kAdminServerSection, "DisplaySubmitInfo", kStrSubmitNotice, true) != 1) return;
  std::string versions;
  // A failed version query does not stop the submission. Clearing the text keeps a partly filled
  // answer out of the mail, whose body then starts with the company line.
  if (!GetServerVersionText(server, versions)) versions.clear();
  const protocol::SendMailRecord record = submitMailRecord(dialog, versions);
  if (const DWORD result = sendMailRecord(server, record); result != 0)
    ShowCommandError(result, 0, &server);
}

}  // namespace vg::console
