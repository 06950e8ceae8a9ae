// The element finder and its tree walker. The walker takes its steps without recursion, so that
// long runs of skipped nodes or deep nesting cannot exhaust the stack.
#include "mgmt/agent/entutil/xml/xml_element_finder.h"

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include <cstring>
#include <string_view>

#include "mgmt/agent/entutil/xml/xml_object_exception.h"
#include "platform/core/text.h"

namespace vg::agent {
namespace {

using xercesc::DOMNode;
using xercesc::DOMNodeFilter;

// Lets the constructor refuse a null root from within its initializer list.
DOMNode* checkedRoot(DOMNode* root) {
  if (!root) throw CXMLObjectException(CXMLObjectException::kCannotInitialize);
  return root;
}

// Null and the empty string compare as equal on either side.
bool equal(const XMLCh* a, const char16_t* b) {
  return std::u16string_view(a ? a : u"") == std::u16string_view(b ? b : u"");
}

}  // namespace

// Node type 0 accepts everything. For other types the choice matters to the walker: a rejected
// node hides its whole subtree, a skipped one only itself.
DOMNodeFilter::FilterAction CXMLNodeTypeFilter::acceptNode(const DOMNode* node) const {
  if (m_nodeType == 0 || node->getNodeType() == m_nodeType) return FILTER_ACCEPT;
  return m_rejectOthers ? FILTER_REJECT : FILTER_SKIP;
}

XmlTreeWalker::XmlTreeWalker(DOMNode* root, unsigned long whatToShow,
                             const DOMNodeFilter& filter)
    : m_root(root), m_whatToShow(whatToShow), m_filter(filter), m_current(root) {}

// Node type n is shown by bit n - 1 of the mask: elements (1) by 0x1, text (3) by 0x4. The range
// check keeps the shift within 32 bits. A node the mask leaves out is skipped before the filter
// sees it, so its children are still visited.
short XmlTreeWalker::accept(const DOMNode* node) const {
  const unsigned type = static_cast<unsigned>(node->getNodeType());
  if (type == 0 || type > 32 || (m_whatToShow & (1ul << (type - 1))) == 0) {
    return DOMNodeFilter::FILTER_SKIP;
  }
  return static_cast<short>(m_filter.acceptNode(node));
}

// Steps in document order, and moves the current node only when one is accepted; a null result
// leaves it in place.
DOMNode* XmlTreeWalker::nextNode() {
  DOMNode* node = m_current;
  short result = DOMNodeFilter::FILTER_ACCEPT;
  for (;;) {
    // Starting from "accept" lets the walk enter the current node's children; after a reject this
    // loop is passed over, which drops that subtree.
    while (result != DOMNodeFilter::FILTER_REJECT && node->getFirstChild()) {
      node = node->getFirstChild();
      result = accept(node);
      if (result == DOMNodeFilter::FILTER_ACCEPT) return m_current = node;
    }
    DOMNode* following = nullptr;
    for (DOMNode* up = node; up; up = up->getParentNode()) {
      // Tested before the sibling is read, so the walk never reaches nodes beside the root. In
      // <r><a><b/></a><c/></r>, leaving b climbs to a and finds c; leaving c climbs to r and ends.
      if (up == m_root) return nullptr;
      following = up->getNextSibling();
      if (following) break;
    }
    if (!following) return nullptr;
    node = following;
    result = accept(node);
    if (result == DOMNodeFilter::FILTER_ACCEPT) return m_current = node;
  }
}

DOMNode* XmlTreeWalker::nextSibling() {
  DOMNode* node = m_current;
  if (node == m_root) return nullptr;
  for (;;) {
    DOMNode* sibling = node->getNextSibling();
    while (sibling) {
      node = sibling;
      const short result = accept(node);
      if (result == DOMNodeFilter::FILTER_ACCEPT) return m_current = node;
      // A skipped node's children stand at the level of its siblings.
      sibling = node->getFirstChild();
      // Goes down only into a skipped node that has children; otherwise the walk moves along the
      // same level.
      if (result == DOMNodeFilter::FILTER_REJECT || !sibling) sibling = node->getNextSibling();
    }
    node = node->getParentNode();
    // A parent that is not accepted is transparent, so its siblings continue the run. If s is
    // skipped in <r><s><b/></s><c/></r>, the sibling after b is c; if s is accepted, b has none.
    if (!node || node == m_root || accept(node) == DOMNodeFilter::FILTER_ACCEPT) return nullptr;
  }
}

CXMLElementFinder::CXMLElementFinder(DOMNode* root, short nodeType, unsigned long whatToShow)
    : m_root(checkedRoot(root)),
      m_filter(nodeType),
      m_nodeType(nodeType),
      m_whatToShow(whatToShow),
      m_walker(root, whatToShow, m_filter),
      m_current(m_walker.current()) {}

// A null test attribute means that the name alone decides. Otherwise the attribute must be
// present: a null value matches an attribute set to "", but not a missing one.
bool CXMLElementFinder::matches(const DOMNode* node, const Test& test) {
  if (!equal(node->getNodeName(), test.name)) return false;
  if (!test.attribute) return true;
  if (node->getNodeType() != DOMNode::ELEMENT_NODE) return false;
  const xercesc::DOMAttr* attribute =
      static_cast<const xercesc::DOMElement*>(node)->getAttributeNode(test.attribute);
  return attribute && equal(attribute->getValue(), test.value);
}

// Unlike the other searches, this one tries the current node itself first. It also takes its
// position from the walker again, so it can run when m_current is null, where the others return
// null at once.
DOMNode* CXMLElementFinder::fromCurrent(const Test& test) {
  m_current = m_walker.current();
  if (matches(m_current, test)) return m_current;
  return inOrder(test);
}

// The first step goes down to a child and the later ones stay on that level. The walker moves with
// each node tried and stands on the match when the loop ends.
DOMNode* CXMLElementFinder::child(const Test& test) {
  if (!m_current) return nullptr;
  DOMNode* node = m_walker.nextNode();
  while (node && !matches(node, test)) node = m_walker.nextSibling();
  return found(node);
}

DOMNode* CXMLElementFinder::inOrder(const Test& test) {
  if (!m_current) return nullptr;
  DOMNode* node = m_walker.nextNode();
  while (node && !matches(node, test)) node = m_walker.nextNode();
  return found(node);
}

// Starts behind the current node, so repeating the call after a match goes on to the next one.
DOMNode* CXMLElementFinder::sibling(const Test& test) {
  if (!m_current) return nullptr;
  DOMNode* node = m_walker.nextSibling();
  while (node && !matches(node, test)) node = m_walker.nextSibling();
  return found(node);
}

DOMNode* CXMLElementFinder::FindFromCurrent(const char16_t* name) {
  return fromCurrent({name, nullptr, nullptr});
}

DOMNode* CXMLElementFinder::FindFromCurrentWithAttribute(const char16_t* name,
                                                         const char16_t* attribute,
                                                         const char16_t* value) {
  // A null attribute becomes an empty name, because null would switch the attribute test off and
  // let any element of that name match. The other variants with an attribute do the same.
  return fromCurrent({name, attribute ? attribute : u"", value});
}

DOMNode* CXMLElementFinder::FindChild(const char16_t* name) {
  return child({name, nullptr, nullptr});
}

DOMNode* CXMLElementFinder::FindChildWithAttribute(const char16_t* name,
                                                   const char16_t* attribute,
                                                   const char16_t* value) {
  return child({name, attribute ? attribute : u"", value});
}

DOMNode* CXMLElementFinder::FindInOrder(const char16_t* name) {
  return inOrder({name, nullptr, nullptr});
}

DOMNode* CXMLElementFinder::FindInOrderWithAttribute(const char16_t* name,
                                                     const char16_t* attribute,
                                                     const char16_t* value) {
  return inOrder({name, attribute ? attribute : u"", value});
}

DOMNode* CXMLElementFinder::FindSibling(const char16_t* name) {
  return sibling({name, nullptr, nullptr});
}

DOMNode* CXMLElementFinder::FindSiblingWithAttribute(const char16_t* name,
                                                     const char16_t* attribute,
                                                     const char16_t* value) {
  return sibling({name, attribute ? attribute : u"", value});
}

DOMNode* CXMLElementFinder::FindByPath(DOMNode* start, const char* path) {
  return byPath(start, path, nullptr);
}

DOMNode* CXMLElementFinder::FindByPathWithAttribute(DOMNode* start, const char* path,
                                                    const char16_t* attribute,
                                                    const char16_t* value) {
  // The name stays null here because byPath takes it from the last path component.
  const Test last{nullptr, attribute ? attribute : u"", value};
  return byPath(start, path, &last);
}

DOMNode* CXMLElementFinder::byPath(DOMNode* start, const char* path, const Test* lastAttribute) {
  if (!start) throw CXMLObjectException(CXMLObjectException::kAccessViolation);
  std::vector<std::string> components;
  // A null path, one without a leading slash, and "/" all give no components, and the result is
  // then null rather than the start node.
  if (SplitPath(path, components) == 0) return found(nullptr);
  DOMNode* node = start;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::u16string name = platform::toUtf16(components[i]);
    // A new finder rooted at the node reached so far keeps each step inside that node: in
    // <r><a/><b/></r>, "/a/b" finds nothing instead of the b beside a. Each step takes the first
    // match and never goes back, so in <r><a/><a><b/></a></r> "/a/b" also fails.
    CXMLElementFinder step(node, m_nodeType, m_whatToShow);
    const bool last = i + 1 == components.size();
    node = last && lastAttribute
               ? step.FindChildWithAttribute(name.c_str(), lastAttribute->attribute,
                                             lastAttribute->value)
               : step.FindChild(name.c_str());
    if (!node) return found(nullptr);
  }
  // The steps used walkers of their own, so this finder's walker is moved only on success, and
  // later searches continue from the result.
  m_walker.setCurrent(node);
  return found(node);
}

// Appends to the vector without clearing it and returns how many were added. "/a/b" gives a and b,
// "/a/" gives only a, and "/a//b" gives a, an empty component and b.
int CXMLElementFinder::SplitPath(const char* path, std::vector<std::string>& components) {
  if (!path || path[0] != '/') return 0;
  int count = 0;
  std::string_view rest(path + 1);
  for (;;) {
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      if (!rest.empty()) {
        components.emplace_back(rest);
        ++count;
      }
      return count;
    }
    components.emplace_back(rest.substr(0, slash));
    ++count;
    rest.remove_prefix(slash + 1);
  }
}

// Counts characters, not components: "/a/" gives 2 here but 1 from SplitPath.
int CXMLElementFinder::CountSlashes(const char* text) {
  if (!text) return 0;
  int count = 0;
  for (const char* c = text; *c; ++c) count += *c == '/';
  return count;
}

}  // namespace vg::agent
