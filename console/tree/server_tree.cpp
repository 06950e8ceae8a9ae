// The server tree's nodes, record lists and lookups.
#include "console/tree/server_tree.h"

#include <algorithm>
#include <strings.h>

namespace vg::console {
namespace {

// Compares the common length first; if that is equal, the shorter text sorts first. "SRV" against
// "srv1" matches over three characters and then gives -1. The lengths are passed explicitly
// because a string_view need not end in a zero.
int compareNoCase(std::string_view a, std::string_view b) {
  const std::size_t length = std::min(a.size(), b.size());
  const int order = ::strncasecmp(a.data(), b.data(), length);
  if (order != 0) return order;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

// Searches the siblings on each call, because no index is stored that inserts and removals would
// have to keep up to date.
int ServerNode::row() const {
  if (!parent) return 0;
  const auto& siblings = parent->children;
  for (std::size_t i = 0; i < siblings.size(); ++i)
    if (siblings[i].get() == this) return static_cast<int>(i);
  return 0;
}

ServerTree::ServerTree() : m_top(std::make_unique<ServerNode>()) {
  m_top->image = kImageInformationServer;
}

// Uses upper_bound, so a text equal to existing ones goes after them. The children must already be
// in this order, which holds only while every insert and move uses a position from here.
int ServerTree::sortedPosition(const ServerNode& parent, std::string_view text) {
  const auto& children = parent.children;
  const auto at = std::upper_bound(children.begin(), children.end(), text,
                                   [](std::string_view value, const auto& child) {
                                     return compareNoCase(value, child->text) < 0;
                                   });
  return static_cast<int>(at - children.begin());
}

ServerNode* ServerTree::insertChild(ServerNode& parent, int position, std::string text, int image,
                                    structServerNodeInfo* record) {
  auto node = std::make_unique<ServerNode>();
  node->text = std::move(text);
  node->parent = &parent;
  node->record = record;
  ServerNode* raw = node.get();
  // Goes through setImage so that a node created with the stop sign is also marked unavailable
  // from the start.
  setImage(*raw, image);
  // Links the record back to its node; removeChild undoes this link. The node does not own the
  // record.
  if (record) record->hTreeNode = raw;
  position = std::clamp(position, 0, static_cast<int>(parent.children.size()));
  parent.children.insert(parent.children.begin() + position, std::move(node));
  return raw;
}

void ServerTree::removeChild(ServerNode& parent, int position) {
  if (position < 0 || position >= static_cast<int>(parent.children.size())) return;
  auto forget = [](ServerNode& node) {
    if (node.record) node.record->hTreeNode = nullptr;
  };
  // Records outlive their nodes, so the whole subtree's back pointers are cleared before the nodes
  // are destroyed. Without this, a record would keep pointing at a freed node.
  forEachBelow(*parent.children[position], forget);
  parent.children.erase(parent.children.begin() + position);
}

// Only the owning pointer changes place, so the node's address, its subtree and its record's back
// pointer all stay valid. The top node has no parent and is left alone. `newParent` must not lie
// inside the moved subtree, or the two would own each other.
void ServerTree::moveNode(ServerNode& node, ServerNode& newParent, int position) {
  ServerNode* oldParent = node.parent;
  if (!oldParent) return;
  // The row is read before the pointer is moved out, since row() finds the node by looking for its
  // pointer among the siblings.
  const int oldRow = node.row();
  std::unique_ptr<ServerNode> owned = std::move(oldParent->children[oldRow]);
  oldParent->children.erase(oldParent->children.begin() + oldRow);
  owned->parent = &newParent;
  position = std::clamp(position, 0, static_cast<int>(newParent.children.size()));
  newParent.children.insert(newParent.children.begin() + position, std::move(owned));
}

// Each block is a separate heap array that never grows, so the returned span and the pointers in
// m_records stay valid as further blocks are added, until releaseRecords.
std::span<structServerNodeInfo> ServerTree::allocateRecords(std::size_t count) {
  if (count == 0) return {};
  auto block = std::make_unique<structServerNodeInfo[]>(count);
  std::span<structServerNodeInfo> records(block.get(), count);
  m_blocks.push_back(std::move(block));
  for (auto& record : records) m_records.push_back(&record);
  return records;
}

// Both lists go together, because m_records holds pointers into the blocks. Nodes still holding a
// record would be left pointing at freed memory.
void ServerTree::releaseRecords() {
  m_records.clear();
  m_blocks.clear();
}

void ServerTree::setImage(ServerNode& node, int image) {
  node.image = image;
  node.unavailable = image == kImageStopSign;
}

// Looks at direct children only and ignores nodes that are not domains. One child with image 7
// turns the domain to image 2; a second call then returns false, as nothing changed. A domain
// without children gets the plain image.
bool ServerTree::updateDomainImage(ServerNode& domain) {
  if (domain.kind() != kKindDomain) return false;
  bool infected = false;
  for (const auto& child : domain.children) infected = infected || isInfectedImage(child->image);
  const int image = infected ? kImageDomainInfected : kImageDomain;
  if (domain.image == image) return false;
  domain.image = image;
  return true;
}

// Tests the node before its children, so among several matches the one highest in display order
// wins. Kind is part of the match, which keeps a domain from being taken for a server of the same
// name.
ServerNode* ServerTree::findTreeNode(ServerNode* start, std::string_view name, int kind) {
  if (!start) return nullptr;
  if (start->kind() == kind && compareNoCase(start->text, name) == 0) return start;
  for (auto& child : start->children)
    if (ServerNode* found = findTreeNode(child.get(), name, kind)) return found;
  return nullptr;
}

// Two full searches, so a match of kind 3 anywhere wins over one of kind 4, even when the latter
// stands higher in the tree.
ServerNode* ServerTree::findServer(std::string_view name) {
  if (ServerNode* node = findTreeNode(m_top.get(), name, kKindServer)) return node;
  return findTreeNode(m_top.get(), name, kKindServer64);
}

// Nodes without a record are skipped, and the name must match in letter case too, unlike in
// findServer.
ServerNode* ServerTree::findServerByKey(ServerKey key, std::string_view name) {
  ServerNode* found = nullptr;
  forEach([&](ServerNode& node) {
    // forEach cannot be stopped early, so once a match is found the remaining visits return at
    // once and the first match is kept.
    if (found || !node.record || node.record->key != key) return;
    // Keys can collide: the exact name decides.
    if (recordName(*node.record) == name) found = &node;
  });
  return found;
}

bool ServerTree::isNodeInSubtree(const ServerNode* node, const ServerNode* ancestor) {
  for (; node; node = node->parent)
    if (node == ancestor) return true;
  return false;
}

// The mark is inherited: a server under a marked node counts as unavailable even if its own image
// is fine. A null node gives false.
bool ServerTree::isNodeUnavailable(const ServerNode* node) {
  if (!node || node->kind() == kKindInformationServer) return false;
  for (; node; node = node->parent)
    if (node->unavailable) return true;
  return false;
}

// All three tests are needed: an empty domain has no children but no record either, and a server
// with a record may still be marked or stand below a marked node.
bool ServerTree::isEligible(const ServerNode& node) {
  return node.children.empty() && node.record && !isNodeUnavailable(&node);
}

}  // namespace vg::console
