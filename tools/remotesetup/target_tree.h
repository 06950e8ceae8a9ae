// The network target tree's nodes and check rules, without widgets: the provider root, its
// domains and workgroups, their computers listed on demand, and the targets the ticks yield.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vg::remotesetup {

// Check-state image numbers.
enum class CheckState { Unchecked = 1, Checked = 2, Partial = 3, Greyed = 4 };
enum class NodeKind { Root, Domain, Computer };

// Item values: a domain whose computers were not listed yet shows an expand button.
inline constexpr int kItemListed = -2;
inline constexpr int kItemNotListed = -3;

// Node images of the 16-px strip.
inline constexpr int kImageRoot = 0;
inline constexpr int kImageDomain = 1;
inline constexpr int kImageComputer = 2;
inline constexpr int kImageProductComputer = 3;

struct TargetNode {
  NodeKind kind = NodeKind::Root;
  std::u16string name;
  int image = kImageRoot;
  CheckState state = CheckState::Unchecked;
  int itemValue = kItemListed;
  TargetNode* parent = nullptr;
  std::vector<std::unique_ptr<TargetNode>> children;  // sorted by name (case-blind)
};

// One computer of a domain listing: its name without "\\" and whether it runs the product.
struct DomainComputer {
  std::u16string name;
  bool runsProduct = false;
};

// Where a click hit a node.
enum class HitPart { Icon, Label, ExpandButton, StateIcon, Elsewhere };

// What a click asks of the caller.
enum class ClickOutcome {
  Nothing,       // not a counted click, or a greyed node
  ListDomain,    // the expand button of a domain not listed yet: list it, then fillDomain
  StateChanged,  // check states changed: the window sets its controls' enabled state
};

// Lists one domain's computers (blocking); an empty list when it cannot be listed.
using DomainLister = std::function<std::vector<DomainComputer>(const std::u16string& domain)>;

// Not thread-safe: one thread (the window's) changes and reads the tree.
class TargetTree {
 public:
  // The root with the provider's name; it becomes the last clicked node. Replaces any tree.
  TargetNode& setRoot(std::u16string providerName);
  TargetNode* root() const { return m_root.get(); }
  // A domain node under the root, unchecked and not listed. Null without a root.
  TargetNode* addDomain(std::u16string name);
  TargetNode* findDomain(std::u16string_view name) const;

  // Inserts a listed domain's computers (value becomes listed): greyed for those that run the
  // product, else checked when the domain is checked, unchecked otherwise. A domain listed
  // before is left as it is.
  void fillDomain(TargetNode& domain, const std::vector<DomainComputer>& computers);

  // A click on `node` at `part`. A counted click makes the node the last clicked one; an
  // expand button of an unlisted domain marks it listed and asks for its listing.
  ClickOutcome click(TargetNode& node, HitPart part);
  TargetNode* lastClicked() const { return m_lastClicked; }

  // The names of the ticked computers, in tree order: every computer of a checked listed
  // domain, the checked ones of a partly checked domain; a checked domain never listed is
  // listed through `list` first and filled (its computers then checked).
  std::vector<std::u16string> collectTargets(const DomainLister& list);
  // The checked domains never listed: those collectTargets would list.
  std::vector<std::u16string> unlistedCheckedDomains() const;

  // The root's state, or nothing without a root.
  const CheckState* rootState() const { return m_root ? &m_root->state : nullptr; }

 private:
  void toggle(TargetNode& node);

  std::unique_ptr<TargetNode> m_root;
  TargetNode* m_lastClicked = nullptr;
};

// Case-blind order of node names.
bool nameLess(std::u16string_view left, std::u16string_view right);

}  // namespace vg::remotesetup
