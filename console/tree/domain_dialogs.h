// The domain dialogs of the server tree: "Create New Domain", "Rename a Domain", "Domain Filter"
// and "Select Source Server".
#pragma once

#include <QDialog>
#include <QString>

#include <string>
#include <utility>
#include <vector>

#include "platform/core/types.h"

class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;

namespace vg::console {

struct ServerNode;
class UserPrompts;

// A domain name as the tree keeps it: the first 51 characters; unless names keep their typed
// case, the first character upper case (an ASCII one) and the rest lower case.
QString adjustDomainName(const QString& name, bool namesAsTyped);

// "Create New Domain" (138): name edit 1000 (at most 50 characters), available servers 1194 (the
// server nodes under `under`, children before their node, each with its type byte), chosen
// servers 1197, typed server name 1244, "Add ->" 1089, "<- Remove" 1091, "<<- Remove All" 1093,
// OK 1, Cancel 2, Help 9 (topic 63).
class CNewDomainDlg : public QDialog {
  Q_OBJECT

 public:
  // `namesFromRecords`: the servers' names come from their records, else from the node texts.
  // `namesAsTyped`: "DomainDistinguishName" is set (the name field keeps the typed case).
  CNewDomainDlg(const ServerNode* under, bool namesFromRecords, bool namesAsTyped,
                UserPrompts& prompts, QWidget* parent = nullptr);

  // After OK: the trimmed name and the chosen servers with their type bytes, in list order.
  QString domainName() const { return m_result; }
  const std::vector<std::pair<std::string, BYTE>>& chosen() const { return m_chosenServers; }

  void accept() override;

 private:
  void add();
  void remove(bool all);
  void refreshButtons();

  UserPrompts& m_prompts;
  QLineEdit* m_name;
  QLineEdit* m_typed;
  QListWidget* m_available;
  QListWidget* m_chosen;
  QPushButton* m_add;
  QPushButton* m_remove;
  QPushButton* m_removeAll;
  QPushButton* m_ok;
  QString m_result;
  std::vector<std::pair<std::string, BYTE>> m_chosenServers;
};

// "Rename a Domain" (139): From 1001 (read-only), To 1004 (at most 50 characters), OK 1, Cancel 2,
// Help 9 (topic 64).
class CRenameDomainDlg : public QDialog {
  Q_OBJECT

 public:
  CRenameDomainDlg(const QString& from, bool namesAsTyped, UserPrompts& prompts,
                   QWidget* parent = nullptr);
  // After OK: the trimmed new name.
  QString newName() const { return m_result; }
  void accept() override;

 private:
  UserPrompts& m_prompts;
  QLineEdit* m_to;
  QString m_result;
};

// "Domain Filter" (11111): available domains 11102 (the domain nodes under `top` not filtered),
// filtered domains 11101, "Add >>" 11103, "<< Remove" 11104, OK 1, Cancel 2, Help 9 (topic 62).
// OK writes the filtered names to ADMIN.INI.
class CVGDomainFilter : public QDialog {
  Q_OBJECT

 public:
  CVGDomainFilter(const ServerNode* top, const std::vector<std::string>& filter,
                  QWidget* parent = nullptr);
  // The filtered names in list order.
  std::vector<std::string> filtered() const;
  void accept() override;

 private:
  void move(QListWidget* from, QListWidget* to);
  void refresh();

  QListWidget* m_available;
  QListWidget* m_filtered;
  QPushButton* m_add;
  QPushButton* m_remove;
};

// "Select Source Server" (11205): report list 1209 of the tree's servers of the requested type
// whose program version starts above "4"; OK 1, Cancel 2, Help 9 (topic 371).
class CSelectSource : public QDialog {
  Q_OBJECT

 public:
  CSelectSource(const ServerNode* top, BYTE type, QWidget* parent = nullptr);

  // No candidate: IDCANCEL at once; one: IDOK at once, unseen; more: the dialog's answer.
  int run();
  int candidates() const;

  std::string name() const { return m_name; }
  BYTE type() const { return m_type; }
  bool bdc() const { return m_bdc; }
  void accept() override;

 private:
  void take(int row);

  QTreeWidget* m_list;
  QPushButton* m_ok;
  std::string m_name;
  BYTE m_type = 0;
  bool m_bdc = false;
};

}  // namespace vg::console
