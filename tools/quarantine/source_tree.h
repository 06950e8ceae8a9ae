// The source tree's check states: the root, its domains and their servers, each unchecked,
// checked or mixed; a click sets a node and everything below it, and each level above takes the
// state its children share (mixed when they differ).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/types.h"
#include "tools/quarantine/move_run.h"

namespace vg::quarantine {

enum class Check { Unchecked = 1, Checked = 2, Mixed = 3 };  // the state images' numbers

struct SourceNode {
  enum class Kind { Root, Domain, Server };
  Kind kind = Kind::Server;
  std::string text;
  BYTE type = 0;  // servers only
  Check state = Check::Unchecked;
  SourceNode* parent = nullptr;
  std::vector<std::unique_ptr<SourceNode>> children;  // sorted by text
};

class SourceTree {
 public:
  SourceNode& setRoot(const std::string& text);
  SourceNode* root() const { return m_root.get(); }
  // Inserted sorted by text among its siblings.
  SourceNode& addDomain(const std::string& text);
  SourceNode& addServer(SourceNode& domain, const std::string& text, BYTE type);

  // A click on a node's check box, image or label: checked becomes unchecked, anything else
  // checked; below and above follow.
  void click(SourceNode& node);

  // The checked servers: all of a checked domain's, the checked ones of a mixed domain's.
  std::vector<MoveSource> checkedServers() const;

  // Whether Quarantine Now may start a run: a root that is not unchecked.
  bool anyChecked() const { return m_root && m_root->state != Check::Unchecked; }

 private:
  static SourceNode& insertSorted(SourceNode& parent, std::unique_ptr<SourceNode> node);
  std::unique_ptr<SourceNode> m_root;
};

}  // namespace vg::quarantine
