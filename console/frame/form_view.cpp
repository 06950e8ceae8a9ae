// The form-view bases' collections over the server tree.
#include "console/frame/form_view.h"

#include <QLabel>
#include <QVBoxLayout>

#include "console/tree/server_tree_view.h"

namespace vg::console {
namespace {

// Collects server records, names and counts from the server tree for the form views. Lookups go
// through this one shared pointer, which setTreeView has to fill first; while it is null, the node
// lists are empty and the item kind is kKindNone. The collecting methods hand either the selection
// or the tree's top node to the same collectors, then store the resulting flags in the view.
ServerTreeView* g_pTreeView = nullptr;

std::vector<ServerNode*> allServersRoot() {
  std::vector<ServerNode*> nodes;
  if (g_pTreeView) nodes.push_back(g_pTreeView->treeModel().tree().top());
  return nodes;
}

std::vector<ServerNode*> selection() {
  return g_pTreeView ? g_pTreeView->selectedNodes() : std::vector<ServerNode*>();
}

}  // namespace

// Only stores the pointer, so null has to be set before the view is destroyed, or later calls
// would use a dead object.
void setTreeView(ServerTreeView* view) { g_pTreeView = view; }
ServerTreeView* treeView() { return g_pTreeView; }

void CVGFormViewEx::takeFlags(const SelectionFlags& flags) {
  m_bHasOtherOS = flags.m_bHasOtherOS;
  m_bHasWindows = flags.m_bHasWindows;
  m_bHasCurrentVersion = flags.m_bHasCurrentVersion;
}

int CVGFormViewEx::GetSelectedServers(std::vector<nodelink::structServerName>& out) {
  SelectionFlags flags;
  std::vector<nodelink::structServerName> records;
  const int count = collectSelectedServers(selection(), records, flags);
  takeFlags(flags);
  // With nothing collected the caller's old list stays, though the flags are already replaced;
  // callers have to go by the returned count.
  if (count > 0) out = std::move(records);
  return count;
}

int CVGFormViewEx::GetSelectedServersEx(std::vector<structServerNameEx>& out) {
  SelectionFlags flags;
  std::vector<structServerNameEx> records;
  const int count = collectSelectedServersEx(selection(), records, flags);
  takeFlags(flags);
  if (count > 0) out = std::move(records);
  return count;
}

int CVGFormViewEx::GetSelectedServerCount() const {
  return countSelectedServers(selection());
}

int CVGFormViewEx::GetAllServers(std::vector<nodelink::structServerName>& out) {
  SelectionFlags flags;
  std::vector<nodelink::structServerName> records;
  const int count = collectSelectedServers(allServersRoot(), records, flags);
  // Overwrites the flags of the last selection, so they describe the whole tree until the next
  // collecting call.
  takeFlags(flags);
  if (count > 0) out = std::move(records);
  return count;
}

int CVGFormViewEx::GetAllServerCount() const {
  return countSelectedServers(allServersRoot());
}

int CVGFormViewEx::GetSelectedItemKind() const {
  return g_pTreeView ? g_pTreeView->GetItemKind() : kKindNone;
}

void CVGFormViewEx::GetSelectedServerNames(QStringList& names) {
  // Cleared first, so unlike the record lists this one ends up empty when nothing is selected.
  names.clear();
  SelectionFlags flags;
  std::vector<std::string> collected;
  collectSelectedServerNames(selection(), collected, flags);
  takeFlags(flags);
  for (const auto& name : collected) names.append(QString::fromStdString(name));
}

const nodelink::structServerName* CVGFormViewEx::FindFirstWindowsServer() const {
  // Searches the stored list, not the tree's present selection; the returned pointer is good only
  // while that list is unchanged.
  for (const auto& record : m_pSelectedServers)
    if (record.ServerType == kServerTypeWindows) return &record;
  return nullptr;
}

}  // namespace vg::console
