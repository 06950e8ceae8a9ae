// The exclusion list view (template 209, right-pane key "VGExclusion"): the folders, files and
// file extensions that scanning skips on the selected servers, and the viruses not detected.
#pragma once

#include <QDialog>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "console/frame/form_view.h"
#include "console/settings/extension_dialogs.h"
#include "console/settings/list_commands.h"

class QListWidget;
class QLabel;
class QPushButton;

namespace vg::console {

// "Add Program File Extension" of the exclusion list (207): edit 1168 of 48 characters that takes
// no "*" or "?".
class CVGAddFileExcludeExtDlg : public CAddExtensionDlg {
  Q_OBJECT

 public:
  explicit CVGAddFileExcludeExtDlg(QWidget* parent);
};

// The entries a typed text adds to an extension list: each piece between semicolons as the
// extension dialog takes it, none already listed (letter case ignored), each once.
std::vector<std::u16string> extensionsToAdd(const std::vector<std::u16string>& listed,
                                            const QString& typed);

// The export file of the first server's lists, when ADMIN.INI switches it on; empty otherwise.
std::filesystem::path exclusionExportFile();

class CVGExclusionList : public CVGFormViewEx {
  Q_OBJECT

 public:
  enum List { Directories = 0, Files = 1, Extensions = 2 };

  explicit CVGExclusionList(QWidget* parent = nullptr);
  void RefreshView() override;

  std::vector<ListEntry> entries(List list) const;
  std::vector<std::string> excludedViruses() const;
  // Whether a list of the first server was longer than the read cap.
  bool listCapped() const;
  void setReadCap(DWORD cap) { m_readCap = cap; }

 private:
  void buildControls();
  void setEntries(List list, const std::vector<ListEntry>& entries);
  void refreshButtons();
  void markChanged();
  void onAddPaths(List list);
  void onRemove(QListWidget* list);
  void onNetWareOption(List list);
  void onAddExtensions();
  void onApply();

  std::array<QListWidget*, 3> m_lists{};
  QListWidget* m_viruses = nullptr;
  std::array<QPushButton*, 3> m_add{};
  std::array<QPushButton*, 3> m_remove{};
  std::array<QPushButton*, 2> m_netWare{};
  QPushButton* m_apply = nullptr;
  QLabel* m_readState = nullptr;
  std::array<bool, 3> m_capped{};
  DWORD m_readCap = kListReadCap;
};

}  // namespace vg::console
