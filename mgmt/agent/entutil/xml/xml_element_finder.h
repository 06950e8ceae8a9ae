// Finds elements below a node of an XML object's document: by tag name, by one attribute's value
// too, and by a path of child names ("/Document/MSG").
#pragma once

#include <string>
#include <vector>

#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/dom/DOMNodeFilter.hpp>

namespace vg::agent {

// Accepts nodes of one type (0: every node) and skips the others, whose descendants are still
// visited.
class CXMLNodeTypeFilter : public xercesc::DOMNodeFilter {
 public:
  explicit CXMLNodeTypeFilter(short nodeType) : m_nodeType(nodeType) {}
  FilterAction acceptNode(const xercesc::DOMNode* node) const override;

 private:
  short m_nodeType;
  bool m_rejectOthers = false;
};

// Walks the subtree of a root node in document order over a filtered view: the steps of the DOM's
// tree walker, where a skipped node is left out but its children are visited.
class XmlTreeWalker {
 public:
  XmlTreeWalker(xercesc::DOMNode* root, unsigned long whatToShow,
                const xercesc::DOMNodeFilter& filter);
  xercesc::DOMNode* current() const { return m_current; }
  void setCurrent(xercesc::DOMNode* node) { m_current = node; }
  // The next visible node in document order within the root's subtree; null (the walker stays)
  // at the end.
  xercesc::DOMNode* nextNode();
  // The next visible node at the current node's level; null (the walker stays) when none.
  xercesc::DOMNode* nextSibling();

 private:
  short accept(const xercesc::DOMNode* node) const;

  xercesc::DOMNode* m_root;
  unsigned long m_whatToShow;
  const xercesc::DOMNodeFilter& m_filter;
  xercesc::DOMNode* m_current;
};

// Every search returns the element found, which becomes the current node, or null, which becomes
// the current node too: after a failed FindChild, FindInOrder or FindSibling the next of these
// returns null at once, while FindFromCurrent… take up the walker's position again. Names and
// values are compared exactly. The root must outlive the finder.
class CXMLElementFinder {
 public:
  // A null root throws CXMLObjectException 1002. The walk starts on the root itself.
  explicit CXMLElementFinder(xercesc::DOMNode* root,
                             short nodeType = xercesc::DOMNode::ELEMENT_NODE,
                             unsigned long whatToShow = 0xFFFF);

  // The walker's own node when it is named so, else the next such node in document order.
  xercesc::DOMNode* FindFromCurrent(const char16_t* name);
  xercesc::DOMNode* FindFromCurrentWithAttribute(const char16_t* name, const char16_t* attribute,
                                                 const char16_t* value);
  // One step to the next node (the first child when there is one), then along its siblings.
  xercesc::DOMNode* FindChild(const char16_t* name);
  xercesc::DOMNode* FindChildWithAttribute(const char16_t* name, const char16_t* attribute,
                                           const char16_t* value);
  // The following nodes in document order.
  xercesc::DOMNode* FindInOrder(const char16_t* name);
  xercesc::DOMNode* FindInOrderWithAttribute(const char16_t* name, const char16_t* attribute,
                                             const char16_t* value);
  // The following nodes at the same level.
  xercesc::DOMNode* FindSibling(const char16_t* name);
  xercesc::DOMNode* FindSiblingWithAttribute(const char16_t* name, const char16_t* attribute,
                                             const char16_t* value);

  // The element at the end of a path of child names below `start` (UTF-8, each name after a
  // "/"), or null; the walker is left on it. A null start throws CXMLObjectException 1001.
  xercesc::DOMNode* FindByPath(xercesc::DOMNode* start, const char* path);
  // The same, the last step also matching the attribute.
  xercesc::DOMNode* FindByPathWithAttribute(xercesc::DOMNode* start, const char* path,
                                            const char16_t* attribute, const char16_t* value);

  xercesc::DOMNode* GetCurrentNode() const { return m_current; }

  // The components of a path that begins with "/", appended to `components`: the texts between
  // successive "/" and the text after the last one when it is not empty. 0 (nothing appended)
  // for a null or empty path or one without the leading "/".
  static int SplitPath(const char* path, std::vector<std::string>& components);
  // The number of "/" in the text, 0 for null.
  static int CountSlashes(const char* text);

 private:
  struct Test {
    const char16_t* name;
    const char16_t* attribute;  // null: the name alone
    const char16_t* value;
  };
  static bool matches(const xercesc::DOMNode* node, const Test& test);
  xercesc::DOMNode* fromCurrent(const Test& test);
  xercesc::DOMNode* child(const Test& test);
  xercesc::DOMNode* inOrder(const Test& test);
  xercesc::DOMNode* sibling(const Test& test);
  xercesc::DOMNode* byPath(xercesc::DOMNode* start, const char* path, const Test* lastAttribute);
  xercesc::DOMNode* found(xercesc::DOMNode* node) { return m_current = node; }

  xercesc::DOMNode* m_root;
  CXMLNodeTypeFilter m_filter;
  short m_nodeType;
  unsigned long m_whatToShow;
  XmlTreeWalker m_walker;
  xercesc::DOMNode* m_current;
};

}  // namespace vg::agent
