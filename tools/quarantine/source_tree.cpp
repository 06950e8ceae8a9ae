// The source tree's check logic.
#include "tools/quarantine/source_tree.h"

#include <algorithm>

namespace vg::quarantine {
namespace {

// Keeps the three-level tree of domains and servers and turns clicks into check states, from which
// the sources of a run are collected. Adding a node leaves it unchecked and does not recompute the
// levels above, so the tree is filled before the first click.
void setDown(SourceNode& node, Check state) {
  node.state = state;
  for (auto& child : node.children) setDown(*child, state);
}

}  // namespace

SourceNode& SourceTree::setRoot(const std::string& text) {
  // Replaces the whole tree: references to nodes of an earlier root dangle from here on.
  m_root = std::make_unique<SourceNode>();
  m_root->kind = SourceNode::Kind::Root;
  m_root->text = text;
  return *m_root;
}

SourceNode& SourceTree::insertSorted(SourceNode& parent, std::unique_ptr<SourceNode> node) {
  node->parent = &parent;
  // Equal texts go after those already there. Growing the vector moves only the pointers, so node
  // addresses and parent links stay valid.
  const auto at = std::upper_bound(parent.children.begin(), parent.children.end(), node->text,
                                   [](const std::string& text, const auto& child) {
                                     return text < child->text;
                                   });
  return **parent.children.insert(at, std::move(node));
}

SourceNode& SourceTree::addDomain(const std::string& text) {
  if (!m_root) setRoot({});
  auto node = std::make_unique<SourceNode>();
  node->kind = SourceNode::Kind::Domain;
  node->text = text;
  return insertSorted(*m_root, std::move(node));
}

SourceNode& SourceTree::addServer(SourceNode& domain, const std::string& text, BYTE type) {
  auto node = std::make_unique<SourceNode>();
  node->kind = SourceNode::Kind::Server;
  node->text = text;
  node->type = type;
  return insertSorted(domain, std::move(node));
}

void SourceTree::click(SourceNode& node) {
  setDown(node, node.state == Check::Checked ? Check::Unchecked : Check::Checked);
  for (SourceNode* above = node.parent; above != nullptr; above = above->parent) {
    Check shared = above->children.empty() ? above->state : above->children.front()->state;
    // Mixed sticks: once two children differ, or one is itself mixed, no later child can bring
    // back a plain state.
    for (const auto& child : above->children)
      if (child->state != shared) shared = Check::Mixed;
    above->state = shared;
  }
}

std::vector<MoveSource> SourceTree::checkedServers() const {
  std::vector<MoveSource> servers;
  if (!m_root) return servers;
  for (const auto& domain : m_root->children) {
    if (domain->state == Check::Unchecked) continue;
    for (const auto& server : domain->children)
      if (domain->state == Check::Checked || server->state == Check::Checked)
        servers.push_back({server->text, server->type});
  }
  return servers;
}

}  // namespace vg::quarantine
