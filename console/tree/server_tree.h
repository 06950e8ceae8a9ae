// The server tree's contents without any widget: the information-server node, its domains and
// their servers, the records of the servers and the lookups the console's views use.
#pragma once

#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/tree/server_node_info.h"

namespace vg::console {

// One node. Domains and the information server carry no record.
struct ServerNode {
  std::string text;
  int image = kImageQuestion;
  bool unavailable = false;  // the greyed mark: set with the stop sign, cleared by other images
  structServerNodeInfo* record = nullptr;  // owned by the tree's record lists
  ServerNode* parent = nullptr;
  std::vector<std::unique_ptr<ServerNode>> children;

  int kind() const { return kindOfImage(image); }
  // The position among the parent's children (0 for the top node).
  int row() const;
};

// Single-threaded: only the user-interface thread changes or reads it.
class ServerTree {
 public:
  ServerTree();

  // The information-server node (image 0, never removed).
  ServerNode* top() { return m_top.get(); }
  const ServerNode* top() const { return m_top.get(); }

  // Where a child with this text goes among the parent's children (sorted, letter case aside).
  static int sortedPosition(const ServerNode& parent, std::string_view text);
  // Inserts at `position` (from sortedPosition); the new node.
  ServerNode* insertChild(ServerNode& parent, int position, std::string text, int image,
                          structServerNodeInfo* record);
  // Removes a child and its subtree (their records stay allocated until releaseRecords).
  void removeChild(ServerNode& parent, int position);
  // Moves a node under another parent at `position` (from sortedPosition on the new parent).
  void moveNode(ServerNode& node, ServerNode& newParent, int position);

  // Zero-filled records for `count` servers in one block, added to the record lists.
  std::span<structServerNodeInfo> allocateRecords(std::size_t count);
  // Frees every record block and empties the lists (nodes must be gone first).
  void releaseRecords();
  const std::vector<structServerNodeInfo*>& records() const { return m_records; }
  std::size_t recordBlocks() const { return m_blocks.size(); }

  // Sets a server image: the stop sign marks the node unavailable, any other image clears it.
  static void setImage(ServerNode& node, int image);
  // A domain's image from its servers (infected or not); true when it changed.
  static bool updateDomainImage(ServerNode& domain);

  // First node, depth first from `start` itself, of that kind whose text equals the name
  // (letter case aside); null when none.
  static ServerNode* findTreeNode(ServerNode* start, std::string_view name, int kind);
  // The server node (kind 3, then 4) of this name below the top.
  ServerNode* findServer(std::string_view name);
  // The server node whose record has this key and exactly this name.
  ServerNode* findServerByKey(ServerKey key, std::string_view name);
  // True when `ancestor` is the node or above it.
  static bool isNodeInSubtree(const ServerNode* node, const ServerNode* ancestor);
  // True when the node or a node above it carries the unavailable mark (false for the top).
  static bool isNodeUnavailable(const ServerNode* node);
  // A node with no children that carries a record and is not unavailable.
  static bool isEligible(const ServerNode& node);

  // Calls `visit` for every node depth first, the top first.
  template <typename Visit>
  void forEach(Visit&& visit) {
    forEachBelow(*m_top, visit);
  }

 private:
  template <typename Visit>
  static void forEachBelow(ServerNode& node, Visit& visit) {
    visit(node);
    for (auto& child : node.children) forEachBelow(*child, visit);
  }

  std::unique_ptr<ServerNode> m_top;
  std::deque<std::unique_ptr<structServerNodeInfo[]>> m_blocks;
  std::vector<structServerNodeInfo*> m_records;
};

}  // namespace vg::console
