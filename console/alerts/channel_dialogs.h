// The record dialogs of the alert channels: message box, printer, internet mail and SNMP trap.
// Each edits its caller's channel record, and Save & Test writes the caller's settings to the
// selected servers and has them send a test alert.
#pragma once

#include <QDialog>

#include <functional>
#include <vector>

#include "console/alerts/alert_commands.h"
#include "console/text/text_convert.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace vg::console {

// What a channel dialog works on besides its record.
struct ChannelDialogContext {
  std::vector<structServerName> servers;
  // The outbreak alert view's whole record (null from "Set Alert Method"): Save & Test then
  // writes it whole and sends the outbreak variant of the test.
  structOutbreakAlertInfo* outbreak = nullptr;
};

// The pieces of the console that other parts provide: the network browse lists and the logon
// account check of a scan service. Without them the browse lists are greyed and a printer test
// that needs the account is not repeated.
struct ChannelDialogServices {
  // A browse list of computers (printers = false) or printers: the name of an item double-clicked
  // and not opened by the list goes to `chosen`, the name of a selected computer to `selected`
  // (may be null). Null: no browse list.
  std::function<QWidget*(QWidget* parent, bool printers, std::function<void(QString)> chosen,
                         std::function<void(QString)> selected)>
      browseList;
  // Asks for and sets the logon account of the server's scan service: true when confirmed.
  std::function<bool(QWidget* parent, const structServerName& server)> ensureImpersonateUser;

  static ChannelDialogServices& current();
};

// The behaviour the four record dialogs share.
class ChannelRecordDialog : public QDialog {
  Q_OBJECT

 protected:
  ChannelRecordDialog(int templateId, const QString& title, ChannelDialogContext context,
                      DWORD setCode, DWORD testCode, DWORD outbreakTestCode, int helpTopic,
                      QWidget* parent);
  // Validates the controls and writes the record: false when refused (the dialog stays open).
  virtual bool save() = 0;
  // The record as the set command carries it.
  virtual CommandBlock recordBlock() const = 0;
  // The outcome of a sent test (only the printer dialog reads it).
  virtual void testSent(DWORD result, const std::vector<FailedServer>& failed) {}
  // Adds the OK, Cancel, Save & Test and Help buttons as a row of `layout`.
  void addButtonRow(class QBoxLayout* layout, int saveTestId, int helpId);
  // Message 370: true when the administrator goes on with incomplete settings.
  bool acceptIncomplete() const;
  bool hasWindows() const;
  QWidget* browseList(bool printers, int id, std::function<void(QString)> chosen,
                      std::function<void(QString)> selected = {});

  const ChannelDialogContext& context() const { return m_context; }
  DWORD testCode() const;

 private:
  void onOk();
  void onSaveAndTest();

  ChannelDialogContext m_context;
  DWORD m_setCode;
  DWORD m_testCode;
  DWORD m_outbreakTestCode;
  int m_helpTopic;
};

class CMsgBoxDlg : public ChannelRecordDialog {
  Q_OBJECT

 public:
  CMsgBoxDlg(MsgBoxServerList& record, ChannelDialogContext context, QWidget* parent = nullptr);

 protected:
  bool save() override;
  CommandBlock recordBlock() const override { return {&m_record, sizeof(m_record)}; }

 private:
  void addName(const QString& name);
  MsgBoxServerList& m_record;
  QLineEdit* m_name = nullptr;
  QListWidget* m_list = nullptr;
  QPushButton* m_remove = nullptr;
};

class CPrtJobDlg : public ChannelRecordDialog {
  Q_OBJECT

 public:
  CPrtJobDlg(PrinterNotifyConfig& record, ChannelDialogContext context, QWidget* parent = nullptr);

 protected:
  bool save() override;
  CommandBlock recordBlock() const override { return {&m_record, sizeof(m_record)}; }
  void testSent(DWORD result, const std::vector<FailedServer>& failed) override;

 private:
  PrinterNotifyConfig& m_record;
  QString m_password;  // the plain password kept while the box shows the placeholder
  QLineEdit* m_path = nullptr;
  QLineEdit* m_user = nullptr;
  QLineEdit* m_passwordBox = nullptr;
};

class CSMTPDlg : public ChannelRecordDialog {
  Q_OBJECT

 public:
  CSMTPDlg(MailNotifyConfig& record, ChannelDialogContext context, QWidget* parent = nullptr);

 protected:
  bool save() override;
  CommandBlock recordBlock() const override { return {&m_record, sizeof(m_record)}; }

 private:
  MailNotifyConfig& m_record;
  QLineEdit* m_server = nullptr;
  QLineEdit* m_subject = nullptr;
  QLineEdit* m_from = nullptr;
  QLineEdit* m_to = nullptr;
  QListWidget* m_list = nullptr;
  QPushButton* m_remove = nullptr;
};

class CSNMPBoxDlg : public ChannelRecordDialog {
  Q_OBJECT

 public:
  CSNMPBoxDlg(SnmpNotifyConfig& record, ChannelDialogContext context, QWidget* parent = nullptr);

 protected:
  bool save() override;
  CommandBlock recordBlock() const override { return {&m_record, sizeof(m_record)}; }

 private:
  SnmpNotifyConfig& m_record;
  QLineEdit* m_community = nullptr;
  QLineEdit* m_destination = nullptr;
  QListWidget* m_list = nullptr;
  QPushButton* m_remove = nullptr;
};

// The ANSI bytes the message box and SNMP lists hold, and the mail recipients.
inline constexpr std::size_t kNameListAnsiLimit = 4095;
inline constexpr std::size_t kRecipientAnsiLimit = 259;

}  // namespace vg::console
