// The deny-write list view (template 11123, right-pane key "VGDenyWriteList"): the folders into
// which writing is denied on the selected servers and the file types protected in them.
#pragma once

#include <string>
#include <vector>

#include <QDialog>

#include "console/files/browse_model.h"
#include "console/frame/form_view.h"
#include "console/settings/list_commands.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace vg::console {

// The entries a list view keeps from a browser's result: paths shorter than 255 characters, not
// empty, each once (letter case ignored), for the folder modes only the marked ones.
std::vector<std::u16string> keptBrowsedPaths(const std::vector<BrowsePath>& result,
                                             bool markedOnly);

// "Exception Settings For Deny Write Folder" of the other-OS servers: folders (1152) and files
// (1192) where writing stays allowed, read from the first server and on OK written to every one.
class CVGNWDenyWExcep : public QDialog {
  Q_OBJECT

 public:
  CVGNWDenyWExcep(QWidget* parent, std::vector<nodelink::structServerName> servers,
                  DWORD readCap = kListReadCap);
  std::vector<std::u16string> folders() const;
  std::vector<std::u16string> files() const;
  void accept() override;

 private:
  void onAdd(bool files);
  void refreshButtons();

  std::vector<nodelink::structServerName> m_servers;
  DWORD m_readCap;
  bool m_capped = false;
  QListWidget* m_folders = nullptr;
  QListWidget* m_files = nullptr;
  QPushButton* m_removeFolders = nullptr;
  QPushButton* m_removeFiles = nullptr;
};

class CVGDenyWriteList : public CVGFormViewEx {
  Q_OBJECT

 public:
  explicit CVGDenyWriteList(QWidget* parent = nullptr);
  void RefreshView() override;

  std::vector<std::u16string> folders() const;
  bool allTypes() const;
  const std::string& extensionText() const { return m_extensions; }
  // Whether the first server's list was longer than the read cap.
  bool listCapped() const { return m_capped; }
  // The longest list a reload reads (kListReadCap unless set).
  void setReadCap(DWORD cap) { m_readCap = cap; }

 private:
  void buildControls();
  void setFolders(const std::vector<std::u16string>& folders);
  void enableAll(bool enabled);
  void refreshButtons();
  void markChanged();
  void onAdd();
  void onRemove();
  void onExtensionList();
  void onUsers();
  void onExceptions();
  void onApply();

  std::string m_extensions;
  bool m_capped = false;
  DWORD m_readCap = kListReadCap;
  QListWidget* m_list = nullptr;
  QButtonGroup* m_types = nullptr;
  QGroupBox* m_netWare = nullptr;
  QLabel* m_readState = nullptr;
  QPushButton* m_add = nullptr;
  QPushButton* m_remove = nullptr;
  QPushButton* m_extensionList = nullptr;
  QPushButton* m_users = nullptr;
  QPushButton* m_exceptions = nullptr;
  QPushButton* m_apply = nullptr;
};

}  // namespace vg::console
