// The network target tree's check rules.
#include "tools/remotesetup/target_tree.h"

#include <algorithm>
#include <utility>

#include "platform/core/text.h"

namespace vg::remotesetup {
namespace {

// Sets the back pointer that toggle climbs by, then inserts at the upper bound, so a node whose
// name equals an existing one goes after it. The returned reference stays good when the vector
// grows, because the nodes live on the heap.
TargetNode& insertSorted(TargetNode& parent, std::unique_ptr<TargetNode> node) {
  node->parent = &parent;
  auto at = std::upper_bound(parent.children.begin(), parent.children.end(), node->name,
                             [](const std::u16string& name, const std::unique_ptr<TargetNode>& child) {
                               return nameLess(name, child->name);
                             });
  return **parent.children.insert(at, std::move(node));
}

// Changes the descendants but not `node` itself, which the caller sets. A greyed child is skipped
// with everything below it.
void setSubtree(TargetNode& node, CheckState state) {
  for (auto& child : node.children) {
    if (child->state == CheckState::Greyed) continue;
    child->state = state;
    setSubtree(*child, state);
  }
}

}  // namespace

bool nameLess(std::u16string_view left, std::u16string_view right) {
  return platform::compareNoCase(left, right) < 0;
}

// The assignment destroys any earlier tree, so node pointers kept from it are dead afterwards;
// m_lastClicked is moved to the new root for that reason.
TargetNode& TargetTree::setRoot(std::u16string providerName) {
  m_root = std::make_unique<TargetNode>();
  m_root->kind = NodeKind::Root;
  m_root->name = std::move(providerName);
  m_root->image = kImageRoot;
  m_lastClicked = m_root.get();
  return *m_root;
}

TargetNode* TargetTree::addDomain(std::u16string name) {
  if (!m_root) return nullptr;
  auto node = std::make_unique<TargetNode>();
  node->kind = NodeKind::Domain;
  node->name = std::move(name);
  node->image = kImageDomain;
  node->itemValue = kItemNotListed;
  return &insertSorted(*m_root, std::move(node));
}

// The comparison is exact, unlike the case-blind sort: "sales" does not find "SALES".
TargetNode* TargetTree::findDomain(std::u16string_view name) const {
  if (!m_root) return nullptr;
  for (const auto& child : m_root->children)
    if (child->name == name) return child.get();
  return nullptr;
}

void TargetTree::fillDomain(TargetNode& domain, const std::vector<DomainComputer>& computers) {
  // A domain whose listing came back empty has no children, so a later fill can still add some.
  if (domain.kind != NodeKind::Domain || !domain.children.empty()) {
    domain.itemValue = kItemListed;
    return;
  }
  domain.itemValue = kItemListed;
  for (const DomainComputer& computer : computers) {
    auto node = std::make_unique<TargetNode>();
    node->kind = NodeKind::Computer;
    node->name = computer.name;
    if (computer.runsProduct) {
      node->image = kImageProductComputer;
      node->state = CheckState::Greyed;
    } else {
      node->image = kImageComputer;
      // A partly checked domain gives unchecked computers, since a computer itself is either
      // ticked or not.
      node->state =
          domain.state == CheckState::Checked ? CheckState::Checked : CheckState::Unchecked;
    }
    insertSorted(domain, std::move(node));
  }
}

ClickOutcome TargetTree::click(TargetNode& node, HitPart part) {
  if (part == HitPart::Elsewhere) return ClickOutcome::Nothing;
  // Set before the greyed test below, so a greyed node also becomes the last clicked one.
  m_lastClicked = &node;
  if (part == HitPart::ExpandButton) {
    if (node.kind != NodeKind::Domain || node.itemValue != kItemNotListed)
      return ClickOutcome::Nothing;
    // Marked before the caller has listed anything, so a second click on the button asks for
    // nothing. fillDomain still works then, as it tests the children and not this value.
    node.itemValue = kItemListed;
    return ClickOutcome::ListDomain;
  }
  if (node.state == CheckState::Greyed) return ClickOutcome::Nothing;
  toggle(node);
  return ClickOutcome::StateChanged;
}

// A partly checked node becomes checked, and the new state goes down before it goes up.
void TargetTree::toggle(TargetNode& node) {
  CheckState state = node.state == CheckState::Checked ? CheckState::Unchecked : CheckState::Checked;
  node.state = state;
  setSubtree(node, state);
  // Each ancestor takes the state when all its selectable children have it, else partly
  // checked; its new state is the one compared on the next level up.
  for (TargetNode* parent = node.parent; parent != nullptr; parent = parent->parent) {
    const bool same = std::all_of(parent->children.begin(), parent->children.end(),
                                  [state](const std::unique_ptr<TargetNode>& child) {
                                    return child->state == CheckState::Greyed ||
                                           child->state == state;
                                  });
    // Ticking one of two computers makes the domain Partial, and then the root too, as Partial
    // stays Partial all the way up. Ticking the second makes the domain Checked, and the root as
    // well if its other domains are.
    if (!same) state = CheckState::Partial;
    parent->state = state;
  }
}

// Ask before collectTargets, which marks these domains as listed and so empties this answer.
std::vector<std::u16string> TargetTree::unlistedCheckedDomains() const {
  std::vector<std::u16string> names;
  if (!m_root) return names;
  for (const auto& domain : m_root->children)
    if (domain->state == CheckState::Checked && domain->itemValue == kItemNotListed)
      names.push_back(domain->name);
  return names;
}

// Changes the tree as it goes: a domain listed here is not asked for again on the next call, even
// when its listing was empty.
std::vector<std::u16string> TargetTree::collectTargets(const DomainLister& list) {
  std::vector<std::u16string> targets;
  if (!m_root) return targets;
  for (const auto& domain : m_root->children) {
    if (domain->state != CheckState::Checked && domain->state != CheckState::Partial) continue;
    if (domain->itemValue == kItemNotListed) {
      if (domain->state != CheckState::Checked) continue;
      // Without a lister the domain is filled with nothing and gives no targets.
      fillDomain(*domain, list ? list(domain->name) : std::vector<DomainComputer>{});
    }
    for (const auto& computer : domain->children) {
      if (computer->state == CheckState::Greyed) continue;
      // In a checked domain the domain's own state is enough; the computer's tick decides in a
      // partly checked one.
      if (domain->state == CheckState::Checked || computer->state == CheckState::Checked)
        targets.push_back(computer->name);
    }
  }
  return targets;
}

}  // namespace vg::remotesetup
