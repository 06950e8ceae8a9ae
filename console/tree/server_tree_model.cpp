// The server tree model: rows from the tree's nodes, cells from the server records.
#include "console/tree/server_tree_model.h"

#include <QApplication>
#include <QPalette>

#include "console/resources/resource_strings.h"
#include "console/tree/node_images.h"
#include "console/tree/tree_settings.h"

namespace vg::console {
namespace {

// Presents a server tree to Qt views as an item model with one top row, domains below it and
// servers below those. An index carries its ServerNode pointer, so nodeOf and indexOf translate
// between Qt's view and the tree without any lookup table. Methods that insert, remove or move
// rows work out the position first, then change m_tree between the matching begin and end calls.
// Column 0 shows the node's text, and later columns are formatted on demand from the node's
// record, in the order held by m_shown.
constexpr UINT kStrColumnCaptions = 57645;

}  // namespace

ServerTreeModel::ServerTreeModel(QObject* parent) : QAbstractItemModel(parent) {
  // A caption's place in the comma-separated string is its column's bit number, which is how
  // headerData looks it up, so the order in the resource matters.
  m_captions = resString(kStrColumnCaptions).split(QLatin1Char(','));
  m_words.virusFound = resString(328).toStdString();
  m_words.normal = resString(329).toStdString();
  m_words.disable = resString(61645).toStdString();
  m_words.incoming = resString(57628).toStdString();
  m_words.outgoing = resString(57620).toStdString();
  // Greyed rows take the disabled text colour, unless that equals the highlight.
  const QPalette palette = QApplication::palette();
  m_greyed = palette.color(QPalette::Disabled, QPalette::Text);
  if (m_greyed == palette.color(QPalette::Highlight)) m_greyed = QColor(128, 192, 64);
}

// Combines the shown bits into one value, losing their order: with 1 and 4 shown the result is 5.
DWORD ServerTreeModel::shownColumnMask() const {
  DWORD mask = 0;
  for (const DWORD bit : m_shown) mask |= bit;
  return mask;
}

// Zero and bits that columnBitNumber does not know are ignored. A column that is already shown is
// taken out; otherwise the bit goes to the end.
void ServerTreeModel::toggleColumn(DWORD bit) {
  if (bit == 0 || columnBitNumber(bit) < 0) return;
  for (std::size_t i = 0; i < m_shown.size(); ++i) {
    if (m_shown[i] != bit) continue;
    // Entry i is view column i + 1 because column 0 is the tree itself, so removing entry 0
    // removes column 1.
    const int column = static_cast<int>(i) + 1;
    beginRemoveColumns({}, column, column);
    m_shown.erase(m_shown.begin() + static_cast<std::ptrdiff_t>(i));
    endRemoveColumns();
    return;
  }
  // With two status columns shown, the new one becomes column 3.
  const int column = static_cast<int>(m_shown.size()) + 1;
  beginInsertColumns({}, column, column);
  m_shown.push_back(bit);
  endInsertColumns();
}

void ServerTreeModel::setShownColumns(const std::vector<DWORD>& bits) {
  beginResetModel();
  m_shown.clear();
  // The mask is recomputed from what has been accepted so far, so a repeated bit is dropped and
  // the first occurrence fixes its place.
  for (const DWORD bit : bits)
    if (columnBitNumber(bit) >= 0 && (shownColumnMask() & bit) == 0) m_shown.push_back(bit);
  endResetModel();
}

void ServerTreeModel::setTopText(const std::string& text) {
  m_tree.top()->text = text;
  const QModelIndex index = indexOf(m_tree.top());
  emit dataChanged(index, index);
}

// The comparison runs over the top node's children before any row is announced, so a duplicate
// name changes nothing in the views.
ServerNode* ServerTreeModel::addDomain(const std::string& name) {
  ServerNode& top = *m_tree.top();
  for (auto& child : top.children)
    if (child->text == name) return child.get();
  const int position = ServerTree::sortedPosition(top, name);
  beginInsertRows(indexOf(&top), position, position);
  ServerNode* node = m_tree.insertChild(top, position, name, kImageDomain, nullptr);
  endInsertRows();
  return node;
}

// Returns the nodes in the order of names, not in their sorted order in the tree. The domain's
// image is not recomputed here, unlike in addServer; updateDomainImages does that for the whole
// tree.
std::vector<ServerNode*> ServerTreeModel::addServers(
    ServerNode& domain, std::span<const nodelink::structServerName> names) {
  std::vector<ServerNode*> nodes;
  const auto records = m_tree.allocateRecords(names.size());
  const QModelIndex parent = indexOf(&domain);
  for (std::size_t i = 0; i < names.size(); ++i) {
    structServerNodeInfo& record = records[i];
    setRecordName(record, names[i]);
    const std::string text(recordName(record));
    // Found anew for each name, since every insertion can shift the rows that follow it.
    const int position = ServerTree::sortedPosition(domain, text);
    beginInsertRows(parent, position, position);
    nodes.push_back(m_tree.insertChild(domain, position, text, kImageQuestion, &record));
    endInsertRows();
  }
  return nodes;
}

// The record is filled before the row is inserted, because serverImage reads it and a view may ask
// for cells as soon as the row appears. A null info leaves record.info as allocated.
ServerNode* ServerTreeModel::addServer(ServerNode& domain, const nodelink::structServerName& name,
                                       const ServerInformation* info, bool reachable) {
  auto records = m_tree.allocateRecords(1);
  structServerNodeInfo& record = records[0];
  setRecordName(record, name);
  if (info) record.info = *info;
  record.bReachable = reachable;
  const std::string text(recordName(record));
  const int position = ServerTree::sortedPosition(domain, text);
  beginInsertRows(indexOf(&domain), position, position);
  ServerNode* node =
      m_tree.insertChild(domain, position, text, serverImage(reachable, record), &record);
  endInsertRows();
  // The domain row is redrawn only when its image really changed.
  if (ServerTree::updateDomainImage(domain)) nodeChanged(domain);
  return node;
}

// The top node has no parent and is never removed. Parent and row are taken beforehand, so node is
// not touched once the tree has dropped it.
void ServerTreeModel::removeNode(ServerNode& node) {
  if (!node.parent) return;
  ServerNode& parent = *node.parent;
  const int row = node.row();
  beginRemoveRows(indexOf(&parent), row, row);
  m_tree.removeChild(parent, row);
  endRemoveRows();
  if (ServerTree::updateDomainImage(parent)) nodeChanged(parent);
}

void ServerTreeModel::moveNode(ServerNode& node, ServerNode& newParent) {
  ServerNode* oldParent = node.parent;
  if (!oldParent || oldParent == &newParent) return;
  const int row = node.row();
  // The two parents differ at this point, so the position needs no correction for the row that is
  // leaving.
  int position = ServerTree::sortedPosition(newParent, node.text);
  beginMoveRows(indexOf(oldParent), row, row, indexOf(&newParent), position);
  m_tree.moveNode(node, newParent, position);
  endMoveRows();
  // Both domains are checked, as losing or gaining a server can change either image.
  if (ServerTree::updateDomainImage(*oldParent)) nodeChanged(*oldParent);
  if (ServerTree::updateDomainImage(newParent)) nodeChanged(newParent);
}

void ServerTreeModel::renameNode(ServerNode& node, const std::string& text) {
  node.text = text;
  nodeChanged(node);
}

void ServerTreeModel::setServerImage(ServerNode& node, int image) {
  ServerTree::setImage(node, image);
  nodeChanged(node);
  if (node.parent && ServerTree::updateDomainImage(*node.parent)) nodeChanged(*node.parent);
}

// The range spans column 0 to the last shown column, so the text, the status cells and the greyed
// colour are refreshed together.
void ServerTreeModel::nodeChanged(ServerNode& node) {
  emit dataChanged(indexOf(&node, 0), indexOf(&node, columnCount() - 1));
}

void ServerTreeModel::updateDomainImages() {
  for (auto& domain : m_tree.top()->children)
    if (ServerTree::updateDomainImage(*domain)) nodeChanged(*domain);
}

void ServerTreeModel::clearTree() {
  beginResetModel();
  // Children go from the last to the first, so no remaining row shifts. The nodes point into the
  // records, which is why the records are released only afterwards.
  ServerNode& top = *m_tree.top();
  while (!top.children.empty()) m_tree.removeChild(top, static_cast<int>(top.children.size()) - 1);
  m_tree.releaseRecords();
  endResetModel();
}

QModelIndex ServerTreeModel::indexOf(const ServerNode* node, int column) const {
  if (!node) return {};
  return createIndex(node->row(), column, const_cast<ServerNode*>(node));
}

ServerNode* ServerTreeModel::nodeOf(const QModelIndex& index) {
  return index.isValid() ? static_cast<ServerNode*>(index.internalPointer()) : nullptr;
}

// An invalid parent stands for the level above the top node, where row 0 is the only row.
// Out-of-range rows and columns give an invalid index.
QModelIndex ServerTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= columnCount()) return {};
  if (!parent.isValid()) {
    if (row != 0) return {};
    return createIndex(0, column, const_cast<ServerNode*>(m_tree.top()));
  }
  const ServerNode* node = nodeOf(parent);
  if (!node || row >= static_cast<int>(node->children.size())) return {};
  return createIndex(row, column, node->children[row].get());
}

QModelIndex ServerTreeModel::parent(const QModelIndex& child) const {
  const ServerNode* node = nodeOf(child);
  if (!node || !node->parent) return {};
  return indexOf(node->parent);
}

int ServerTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return 1;
  // Only column 0 has children, following Qt's convention for tree models; without this the status
  // cells would appear to have rows of their own.
  if (parent.column() != 0) return 0;
  const ServerNode* node = nodeOf(parent);
  return node ? static_cast<int>(node->children.size()) : 0;
}

int ServerTreeModel::columnCount(const QModelIndex&) const {
  return static_cast<int>(m_shown.size()) + 1;
}

QVariant ServerTreeModel::data(const QModelIndex& index, int role) const {
  const ServerNode* node = nodeOf(index);
  if (!node) return {};
  switch (role) {
    case Qt::DisplayRole:
      if (index.column() == 0) return QString::fromStdString(node->text);
      // Nodes without a record have empty status cells and are not counted as formatted.
      if (!node->record || index.column() > static_cast<int>(m_shown.size())) return QString();
      ++m_cellsFormatted;
      return QString::fromStdString(
          serverCellText(*node->record, m_shown[index.column() - 1], m_words));
    case Qt::DecorationRole:
      return index.column() == 0 ? QVariant(nodeImage(node->image)) : QVariant();
    case Qt::ForegroundRole:
      // The node decides, not the column, so a whole row is greyed at once.
      return ServerTree::isNodeUnavailable(node) ? QVariant(m_greyed) : QVariant();
    default:
      return {};
  }
}

QVariant ServerTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section == 0) return QString();
  if (section > static_cast<int>(m_shown.size())) return {};
  const int number = columnBitNumber(m_shown[section - 1]);
  // A shown bit whose number lies beyond the caption list gets an empty heading.
  return number >= 0 && number < m_captions.size() ? m_captions[number] : QString();
}

Qt::ItemFlags ServerTreeModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace vg::console
