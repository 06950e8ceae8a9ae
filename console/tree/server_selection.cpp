// Collecting the eligible servers below the selected rows.
#include "console/tree/server_selection.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace vg::console {
namespace {

// Flags are only raised here, never lowered, so the caller must clear them before the first
// record. A type other than 0, 1 or 3 raises neither kind flag but can still raise the version
// flag. A program text shorter than four characters simply fails to match.
void noteKind(const structServerNodeInfo& record, SelectionFlags& flags) {
  const BYTE type = record.ServerName.ServerType;
  if (type == kServerTypeWindows) flags.m_bHasWindows = 1;
  if (type == kServerTypeSpx || type == kServerTypeTcp) flags.m_bHasOtherOS = 1;
  if (fieldText(record.info.Prog).substr(0, 4) == "5.80") flags.m_bHasCurrentVersion = 1;
}

// Visits the nodes that the selection covers, each subtree once, in display order.
template <typename Visit>
void walkSelection(std::span<ServerNode* const> selected, Visit&& visit) {
  const ServerNode* last = nullptr;
  for (ServerNode* node : selected) {
    if (!node) continue;
    // `last` stays on the last visited node, not on the row passed over. With a domain and its
    // servers A and B selected, A and B are both tested against the domain and skipped. This
    // relies on display order, where a parent comes before its children.
    if (last && ServerTree::isNodeInSubtree(node, last)) continue;
    visit(*node);
    last = node;
  }
}

template <typename Leaf>
void eachEligible(ServerNode& node, Leaf& leaf) {
  // Only leaves can be collected, so an inner node is never tested itself. A domain without
  // servers does reach the test below, and fails it because it carries no record.
  if (!node.children.empty()) {
    for (auto& child : node.children) eachEligible(*child, leaf);
    return;
  }
  if (ServerTree::isEligible(node)) leaf(*node.record);
}

// Runs the selection twice, once to count and once to fill. Both passes use the same walk and the
// same eligibility test, so the returned count equals the number of records appended. Records
// already in `out` are kept.
template <typename Record, typename Fill>
int collect(std::span<ServerNode* const> selected, std::vector<Record>& out,
            SelectionFlags& flags, Fill fill) {
  // Cleared before the early return, so an empty selection does not leave the flags of an earlier
  // collection.
  flags = {};
  const int count = countSelectedServers(selected);
  if (count <= 0) return 0;
  auto leaf = [&](const structServerNodeInfo& record) {
    // Zeroing each entry matters: fillName copies the name without a terminator and relies on the
    // zeros behind it.
    Record entry{};
    fill(entry, record);
    out.push_back(entry);
    noteKind(record, flags);
  };
  walkSelection(selected, [&](ServerNode& node) { eachEligible(node, leaf); });
  return count;
}

void fillName(nodelink::structServerName& entry, const structServerNodeInfo& record) {
  const std::string_view name = recordName(record);
  std::memcpy(entry.szServerName, name.data(), std::min<std::size_t>(name.size(), 51));
  entry.ServerType = record.ServerName.ServerType;
}

}  // namespace

int countSelectedServers(std::span<ServerNode* const> selected) {
  int count = 0;
  auto leaf = [&](const structServerNodeInfo&) { ++count; };
  walkSelection(selected, [&](ServerNode& node) { eachEligible(node, leaf); });
  return count;
}

int collectSelectedServers(std::span<ServerNode* const> selected,
                           std::vector<nodelink::structServerName>& out, SelectionFlags& flags) {
  return collect(selected, out, flags, fillName);
}

int collectSelectedServersEx(std::span<ServerNode* const> selected,
                             std::vector<structServerNameEx>& out, SelectionFlags& flags) {
  return collect(selected, out, flags,
                 [](structServerNameEx& entry, const structServerNodeInfo& record) {
                   fillName(entry.server, record);
                   // The bias comes from the last information reply held in the record; no new
                   // request is made here.
                   entry.bias = record.info.TZ;
                 });
}

// Unlike the record collectors, this replaces the list's old contents and tests only for a record,
// not for eligibility, so servers marked unavailable are included.
void collectSelectedServerNames(std::span<ServerNode* const> selected,
                                std::vector<std::string>& names, SelectionFlags& flags) {
  names.clear();
  flags = {};
  // A std::function, because the lambda has to call itself by name.
  std::function<void(ServerNode&)> walk = [&](ServerNode& node) {
    if (!node.children.empty()) {
      for (auto& child : node.children) walk(*child);
      return;
    }
    if (!node.record) return;
    const std::string_view name = recordName(*node.record);
    // Compares with every name kept so far, so the cost grows with the square of the list. Servers
    // of the same name in different domains also become one entry, and the flags then reflect only
    // the first one met.
    for (const auto& known : names)
      if (sameServerName(known, name)) return;
    names.emplace_back(name);
    noteKind(*node.record, flags);
  };
  // This walk does not pass over rows inside an already walked subtree: the duplicate-name
  // test keeps each server once.
  for (ServerNode* node : selected)
    if (node) walk(*node);
}

}  // namespace vg::console
