// "Detailed Log Information" (dialog 150): one infection of a scan-result view read in full from
// the scan server, with the actions on the infected file where it now lies, mail and submission,
// and Previous/Next over the view's rows.
#pragma once

#include <QDialog>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "console/files/remote_files.h"
#include "console/tasks/infection_detail.h"
#include "console/tree/server_selection.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vg::console {

class CVGServerStatus;

// The rows the dialog walks: their count, one row's record, marking a row read and moving the
// view's selection (true: next).
struct DetailRows {
  std::function<int()> count;
  std::function<const LogInfectionRecord*(int row)> at;
  std::function<void(int row)> markRead;
  std::function<void(bool next)> selectAdjacent;
};
// The rows of a scan-result view.
DetailRows detailRowsOf(CVGServerStatus& view);

class CVGDetailInfectionDlg : public QDialog {
  Q_OBJECT

 public:
  enum : int {
    kDate = 1211,
    kTime = 1212,
    kUser = 1213,
    kServer = 1215,
    kFileName = 1218,
    kVirus = 1217,
    kActionTaken = 1219,
    kCleanable = 1216,
    kVirusType = 1221,
    kDescription = 1231,
    kClean = 1233,
    kRestore = 1234,
    kRename = 1235,
    kDelete = 1236,
    kMove = 1206,
    kDeleteBackup = 1214,
    kSubmit = 1207,
    kMail = 1208,
    kPrevious = 1209,
    kNext = 1210,
    kUpdatePattern = 1223,
    kSubmitHint = 1227,
    kScanHint = 1225,
    kMailHint = 1228,
    kActionHint = 1230
  };

  CVGDetailInfectionDlg(QWidget* parent, DetailRows rows, const structServerNameEx& server,
                        int row);

  int row() const { return m_row; }
  const DetailActionState& state() const { return m_state; }
  const LogInfectionRecordEx& detail() const { return m_detail; }
  QString description() const;
  // Whether any action on a file succeeded while the dialog was open.
  bool actionSucceeded() const { return m_succeeded; }

 private:
  void buildControls();
  void load();
  void showButtons();
  void append(const QString& text);
  // Sends the file action `code` for the current path; true on success (`block` holds the reply).
  bool act(DWORD code, protocol::FileActionBlock& block);
  void onClean();
  void onRename();
  void onMove();
  void onDelete();
  void onDeleteBackup();
  void onRestore();
  void onSubmit();
  void onMail();
  void step(bool next);
  bool onNetworkDrive(const std::u16string& path);

  DetailRows m_rows;
  structServerNameEx m_server;
  int m_row;
  LogInfectionRecordEx m_detail{};
  DetailActionState m_state;
  bool m_succeeded = false;
  bool m_drivesFetched = false;
  std::vector<RemoteDrive> m_drives;
  int m_fileNameWidth = 0;

  std::array<QLineEdit*, 9> m_texts{};
  QPlainTextEdit* m_description = nullptr;
  QPushButton* m_clean = nullptr;
  QPushButton* m_restore = nullptr;
  QPushButton* m_rename = nullptr;
  QPushButton* m_delete = nullptr;
  QPushButton* m_move = nullptr;
  QPushButton* m_deleteBackup = nullptr;
  QPushButton* m_submit = nullptr;
  QPushButton* m_previous = nullptr;
  QPushButton* m_next = nullptr;
  std::array<QLabel*, 5> m_hints{};
};

// Installs the dialog as the scan-result views' Take Action.
void installInfectionDetailHook();

}  // namespace vg::console
