// The mail an infection detail has a scan server send ("Send Email Messages") and the submission
// of a suspicious file of a scan server's disk to the Specimen Desk: both become one
// CMD_SEND_EMAIL that the scan server carries out.
#pragma once

#include <QDialog>

#include <optional>
#include <string>

#include "nodelink/records.h"
#include "protocol/log_console_records.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vg::console {

// The mail header fields are refused when any holds a line break (it would start a header of
// its own); the message said, or empty when they are fine.
QString mailHeaderProblem(const QString& server, const QString& sender, const QString& recipient,
                          const QString& subject);

// "Send Email Messages" (template 11153): mail server 1021, from 1036, to 1040, subject 1025 (32
// characters), "Attached a clean file" 1218 (enabled by the caller), body 1026.
class CSendEMail : public QDialog {
  Q_OBJECT

 public:
  CSendEMail(bool allowAttach, QWidget* parent = nullptr);
  void accept() override;

  QString server() const;
  QString sender() const;
  QString recipient() const;
  QString subject() const;
  QString body() const;
  bool attach() const;

 private:
  QLineEdit* m_server;
  QLineEdit* m_sender;
  QLineEdit* m_recipient;
  QLineEdit* m_subject;
  QCheckBox* m_attach;
  QPlainTextEdit* m_body;
};

// "Send Feature Request" (template 11135): SMTP server 1002, from 1001, comment 1003; the
// subject is fixed (static 1246).
class CSendEMailDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CSendEMailDlg(QWidget* parent = nullptr);
  void accept() override;

  QString server() const;
  QString sender() const;
  QString comment() const;

 private:
  QLineEdit* m_server;
  QLineEdit* m_sender;
  QPlainTextEdit* m_comment;
};

// The record of a mail the detail dialog sends: fields cut to 48, 32, 48, 260 and 511 characters.
protocol::SendMailRecord detailMailRecord(const CSendEMail& dialog, const std::u16string& file);

// "Submit File to Norvale Soft Specimen Desk" (template 221).
class CSubmitFile : public QDialog {
  Q_OBJECT

 public:
  CSubmitFile(const nodelink::structServerName& server, const std::u16string& path,
              QWidget* parent = nullptr);
  void accept() override;

  QString name() const;
  QString company() const;
  QString phone() const;
  QString email() const;
  QString description() const;
  QString smtpServer() const;
  std::u16string path() const { return m_path; }

 private:
  void onBrowse();

  nodelink::structServerName m_server;
  std::u16string m_path;
  QLineEdit* m_name;
  QLineEdit* m_company;
  QLineEdit* m_phone;
  QLineEdit* m_email;
  QPlainTextEdit* m_description;
  QLineEdit* m_smtp;
  QLineEdit* m_file;
  QPushButton* m_browse;
};

// The submission's mail: subject "Submit A Suspicious File", recipient ADMIN.INI "SpecimenDesk"
// or the default address, body the version lines and the contact details cut at 511 characters.
protocol::SendMailRecord submitMailRecord(const CSubmitFile& dialog,
                                          const std::string& versionLines);

// Submits a file of a Windows scan server's disk (or one picked on it when `path` is empty);
// other servers are refused without a word. A failed send shows the command's error box.
void SubmitSuspiciousFile(const nodelink::structServerName& server, const std::u16string& path,
                          QWidget* parent = nullptr);

}  // namespace vg::console
