// The server tree as a Qt item model: the information server, its domains and their servers,
// with the tree column and the shown status columns.
#pragma once

#include <QAbstractItemModel>
#include <QColor>
#include <QStringList>

#include <span>
#include <string>
#include <vector>

#include "console/tree/server_tree.h"

namespace vg::console {

// Lives on the user-interface thread; every change goes through the members below so the views
// hear of it. Cell texts are formatted only when a view asks for them (visible cells).
class ServerTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit ServerTreeModel(QObject* parent = nullptr);

  ServerTree& tree() { return m_tree; }
  const ServerTree& tree() const { return m_tree; }

  // The status column bits shown, in display order (view column i + 1 shows entry i).
  const std::vector<DWORD>& shownColumns() const { return m_shown; }
  DWORD shownColumnMask() const;
  // Appends a column, or removes it when shown.
  void toggleColumn(DWORD bit);
  void setShownColumns(const std::vector<DWORD>& bits);

  void setTopText(const std::string& text);
  // A domain node (image 1), sorted; an existing one of that name (exact) is returned.
  ServerNode* addDomain(const std::string& name);
  // Server nodes with the question-mark image under a domain, one record block for them all.
  std::vector<ServerNode*> addServers(ServerNode& domain,
                                      std::span<const nodelink::structServerName> names);
  // One server with its own record (the caller fills the record first).
  ServerNode* addServer(ServerNode& domain, const nodelink::structServerName& name,
                        const ServerInformation* info, bool reachable);
  void removeNode(ServerNode& node);
  void moveNode(ServerNode& node, ServerNode& newParent);
  void renameNode(ServerNode& node, const std::string& text);
  // Sets a server's image (the stop sign marks it unavailable) and redraws its row and domain.
  void setServerImage(ServerNode& node, int image);
  // Redraws a node's row (after its record changed).
  void nodeChanged(ServerNode& node);
  // Recomputes every domain's image.
  void updateDomainImages();
  // Removes every domain and server and frees the records.
  void clearTree();

  QModelIndex indexOf(const ServerNode* node, int column = 0) const;
  static ServerNode* nodeOf(const QModelIndex& index);

  // Cell texts formatted since the last reset of the counter (for the benchmark's paint check).
  std::size_t cellsFormatted() const { return m_cellsFormatted; }
  void resetCellsFormatted() { m_cellsFormatted = 0; }

  // The colour of unavailable rows.
  void setUnavailableColour(const QColor& colour) { m_greyed = colour; }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  ServerTree m_tree;
  std::vector<DWORD> m_shown;
  QStringList m_captions;
  CellWords m_words;
  QColor m_greyed;
  mutable std::size_t m_cellsFormatted = 0;
};

}  // namespace vg::console
