// Lookups of one server in the server tree for the other views.
#include "console/tree/tree_lookups.h"

#include "console/datetime/date_time.h"
#include "console/frame/form_view.h"
#include "console/tree/server_tree_view.h"

namespace vg::console {
namespace {

// Answers questions about one server from the tree already loaded, without a request to the
// information server. Each lookup goes through findServer, which also gives null for a node
// without a record, so callers may read `record` once the node is not null. No lock is taken here:
// the nodes belong to the UI thread.
const ServerNode* findServer(const nodelink::structServerName& server) {
  ServerTreeView* view = treeView();
  if (!view) return nullptr;
  const ServerNode* node = view->treeModel().tree().findServer(fieldText(server.szServerName));
  return node && node->record ? node : nullptr;
}

}  // namespace

bool IsServerAvailable(const nodelink::structServerName& server) {
  const ServerNode* node = findServer(server);
  return node && !ServerTree::isNodeUnavailable(node);
}

bool GetServerVersionText(const nodelink::structServerName& server, std::string& text) {
  const ServerNode* node = findServer(server);
  if (!node) return false;
  // From here the server is known; a failed lookup has returned with `text` untouched.
  const ServerInformation& info = node->record->info;
  text = "Program Version: " + std::string(fieldText(info.Prog)) +
         "\nEngine Version: " + std::string(fieldText(info.Eng)) +
         "\nPattern Version: " + std::string(fieldText(info.Ptn)) + "\n";
  return true;
}

bool GetServerTimeZone(const nodelink::structServerName& server, LONG& bias) {
  RefreshTimeZone();
  // Set before the lookup, so the caller has a bias to format with even when the result is false.
  bias = consoleBias();
  const ServerNode* node = findServer(server);
  if (!node) return false;
  bias = node->record->info.TZ;
  return true;
}

}  // namespace vg::console
