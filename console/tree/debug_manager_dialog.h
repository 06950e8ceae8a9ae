// "Debug Log Management" (11184): reads and changes the trace settings of one server through the
// information server.
#pragma once

#include <QDialog>
#include <QString>

#include <optional>

#include "console/tree/trace_settings.h"
#include "nodelink/records.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vg::console {

class UserPrompts;

// Chooses a log folder on a server's drives (the remote folder browser); the dialog's "..."
// button is greyed while none is installed.
class LogFolderBrowser {
 public:
  virtual ~LogFolderBrowser() = default;
  // The chosen folder, nothing when the user cancelled; `created` false when the browser could
  // not be made.
  virtual std::optional<QString> chooseLogFolder(QWidget* owner,
                                                 const nodelink::structServerName& server,
                                                 bool& created) = 0;

  static LogFolderBrowser* current();
  static void setCurrent(LogFolderBrowser* browser);
};

// Controls by id: enable 1251, type radios 1262 (errors only) and 1263 (all), components 1254
// (console), 1255 (normal server), 1256 (information server), outputs 1257 (debug monitor) and
// 1258 (file), folder edit 1008, browse 1221, Apply 1, Cancel 2, Help 57670 (topic 163).
class CDebugManagerDlg : public QDialog {
  Q_OBJECT

 public:
  // `informationServerName` is the name of the information server the console works with.
  CDebugManagerDlg(const nodelink::structServerName& target, const QString& informationServerName,
                   UserPrompts& prompts, QWidget* parent = nullptr);

  // Reads the target's settings (CMD_TRACE_GET_CFG) into the form; exec() does it when it was
  // not done yet. A failed read leaves the defaults.
  void initialise();
  int exec() override;

  const nodelink::structServerName& target() const { return m_target; }
  bool targetIsInformationServer() const { return m_isInfoServerMachine; }
  TraceForm form() const;

  // Apply: sends the form's settings (CMD_TRACE_SET_CFG) and closes; 3292 on failure. A path
  // that does not fit the record is refused with a message, nothing is sent and the dialog
  // stays.
  void accept() override;

 private:
  void showForm(const TraceForm& form);
  void applyEnabling();
  void browse();

  nodelink::structServerName m_target{};
  UserPrompts& m_prompts;
  bool m_isInfoServerMachine = false;
  bool m_initialised = false;
  std::string m_fileName = kDefaultTraceFile;
  QCheckBox* m_enable;
  QRadioButton* m_errorsOnly;
  QRadioButton* m_allMessages;
  QCheckBox* m_console;
  QCheckBox* m_normalServer;
  QCheckBox* m_infoServer;
  QCheckBox* m_monitor;
  QCheckBox* m_file;
  QLineEdit* m_folder;
  QPushButton* m_browse;
};

}  // namespace vg::console
