// The XML object's editing by path: elements made or found along a path of child names, single
// attributes read, set cleaned and removed, texts and child elements added, subtrees copied into
// another document.
#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMCDATASection.hpp>
#include <xercesc/dom/DOMComment.hpp>
#include <xercesc/dom/DOMDocumentType.hpp>
#include <xercesc/dom/DOMEntityReference.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xercesc/util/XMLChar.hpp>

#include <string>
#include <vector>

#include "mgmt/agent/entutil/xml/xml_element_finder.h"
#include "mgmt/agent/entutil/xml/xml_object.h"
#include "platform/core/text.h"

namespace vg::agent {
namespace {

using xercesc::DOMElement;
using xercesc::DOMNode;

// Null becomes an empty string, so a caller that must tell "not given" from "empty" has to test
// the pointer itself, as EnsurePath does before converting.
std::u16string wide(const char* text) {
  return platform::toUtf16(text ? text : "");
}

// The path's components; empty for a path with none.
std::vector<std::string> componentsOf(const char* path) {
  std::vector<std::string> components;
  CXMLElementFinder::SplitPath(path, components);
  return components;
}

// "/" before each component from `first` on.
std::string restOf(const std::vector<std::string>& components, std::size_t first) {
  // Turns the unused tail back into a path for the recursive calls: components a, b, c with first
  // = 1 give "/b/c". The callers ask for it when more than one component is left, so the recursion
  // is not entered with an empty path.
  std::string rest;
  for (std::size_t i = first; i < components.size(); ++i) rest += "/" + components[i];
  return rest;
}

// Takes an untyped pointer so that one check serves nodes, documents and the node pointer's own
// address in RemoveByPath. The exception carries a code and no message.
void throwIfNull(const void* node) {
  if (!node) throw CXMLObjectException(CXMLObjectException::kAccessViolation);
}

}  // namespace

// Walks down one component per call. While the first component is found and more follow, it
// recurses from the found child; once a component is missing, the whole remainder is created in
// one go. The attribute concerns the last element of the path, not the ones passed on the way.
// Returns that last element, whether found or new.
DOMElement* CXMLAPI::EnsurePath(DOMElement* start, const char* attributeName,
                                const char16_t* attributeValue, const char* path) {
  throwIfNull(start);
  // The pointers decide, not the contents: an empty but non-null value counts as given and is set
  // as an empty attribute.
  const bool both = attributeName && attributeValue;
  const std::u16string name = wide(attributeName);
  const std::vector<std::string> components = componentsOf(path);
  // With no path the start element itself is the target. Without a complete name and value there
  // is nothing to do, and null is returned.
  if (components.empty()) {
    if (!both) return nullptr;
    return SetCleanAttribute(start, name.c_str(), attributeValue);
  }
  const std::u16string first = wide(components[0].c_str());
  CXMLElementFinder finder(start);
  auto* found = static_cast<DOMElement*>(finder.FindChild(first.c_str()));
  if (!found) {
    const char16_t* separator = m_newlineTexts ? u"\n" : u"";
    DOMElement* parent = start;
    // For "a/b" below start, the first round puts a into start and the second puts b into a. The
    // separator becomes each new element's first text, so GetElementText finds it there when later
    // elements are laid out.
    for (const std::string& component : components) {
      DOMElement* element = m_document->createElement(wide(component.c_str()).c_str());
      parent->appendChild(element);
      element->appendChild(m_document->createTextNode(separator));
      // The text placed after the new element repeats the first text of the parent's own parent,
      // which puts the parent's closing tag at the parent's own indentation. If that node does not
      // begin with a text, an empty text is added.
      parent->appendChild(
          m_document->createTextNode(GetElementText(parent->getParentNode()).c_str()));
      parent = element;
    }
    if (both) SetCleanAttribute(parent, name.c_str(), attributeValue);
    return parent;
  }
  if (components.size() > 1)
    return EnsurePath(found, attributeName, attributeValue, restOf(components, 1).c_str());
  const bool neither = !attributeName && !attributeValue;
  // An element that lacks the attribute does not count as different; it receives the attribute
  // further down. With id="1" present, asking for id="2" adds a second element and leaves the
  // first unchanged.
  const bool otherValue = both && found->hasAttribute(name.c_str()) &&
                          std::u16string_view(found->getAttribute(name.c_str())) != attributeValue;
  // Without name and value each call adds a new last element even though one exists: calling twice
  // with "a/b" leaves one a holding two b. If just one of the two is given, the found element is
  // returned as it is.
  if (neither || otherValue) {
    DOMElement* element = m_document->createElement(first.c_str());
    start->appendChild(element);
    // The first text of start, usually its line break and indentation, is used twice: inside the
    // new element and after it, so that what follows lines up with the existing children.
    const std::u16string text = GetElementText(start);
    element->appendChild(m_document->createTextNode(text.c_str()));
    start->appendChild(m_document->createTextNode(text.c_str()));
    if (both) SetCleanAttribute(element, name.c_str(), attributeValue);
    return element;
  }
  if (both) SetCleanAttribute(found, name.c_str(), attributeValue);
  return found;
}

// Descends like EnsurePath but creates nothing. Returns 1 when the value was copied and 0 for a
// missing output buffer, path step or attribute, or a value longer than capacity; on 0 the buffer
// is left untouched.
int CXMLAPI::GetAttributeByPath(DOMNode* start, const char* path, const char* attributeName,
                                char16_t* out, std::size_t capacity, const char* filterName,
                                const char16_t* filterValue) {
  throwIfNull(start);
  if (!out) return 0;
  const std::u16string name = wide(attributeName);
  const std::vector<std::string> components = componentsOf(path);
  const auto copyOut = [&](const DOMNode* node, bool throughCodePage) {
    if (node->getNodeType() != DOMNode::ELEMENT_NODE) return 0;
    const auto* element = static_cast<const DOMElement*>(node);
    // The attribute node is looked up first because getAttribute returns an empty string for a
    // missing attribute as well, which would pass for an attribute that is present and empty.
    if (!element->getAttributeNode(name.c_str())) return 0;
    std::u16string value(element->getAttribute(name.c_str()));
    if (value.size() > capacity) return 0;
    if (throughCodePage) value = platform::toUtf16(platform::toUtf8(value));
    std::char_traits<char16_t>::copy(out, value.c_str(), value.size() + 1);
    return 1;
  };
  // An empty path reads the attribute of start itself, without the round trip through UTF-8 that
  // values found along a path take.
  if (components.empty()) return copyOut(start, false);
  const std::u16string first = wide(components[0].c_str());
  const bool more = components.size() > 1;
  const std::u16string filter = wide(filterName);
  CXMLElementFinder finder(start);
  // The filter applies to the last component alone, and needs both name and value; the steps
  // before it are found by name.
  DOMNode* found = more || !filterName || !filterValue
                       ? finder.FindChild(first.c_str())
                       : finder.FindChildWithAttribute(first.c_str(), filter.c_str(), filterValue);
  if (!found) return 0;
  if (more)
    return GetAttributeByPath(found, restOf(components, 1).c_str(), attributeName, out, capacity,
                              filterName, filterValue);
  return copyOut(found, true);
}

// The caller's pointer is the cursor of the descent: each step overwrites it with the child found,
// and a miss leaves it null. Callers that still need the start node must keep their own copy. An
// empty path returns 0 and leaves the pointer as it was.
int CXMLAPI::RemoveByPath(DOMNode** node, const char* path, const char* attributeName,
                          const char16_t* attributeValue) {
  throwIfNull(node);
  throwIfNull(*node);
  const std::vector<std::string> components = componentsOf(path);
  if (components.empty()) return 0;
  const std::u16string first = wide(components[0].c_str());
  const std::u16string name = wide(attributeName);
  const bool more = components.size() > 1;
  const bool both = attributeName && attributeValue;
  CXMLElementFinder finder(*node);
  *node = more || (!attributeName && !attributeValue)
              ? finder.FindChild(first.c_str())
              : finder.FindChildWithAttribute(first.c_str(), name.c_str(),
                                              attributeValue ? attributeValue : u"");
  if (!*node) return 0;
  if (more) return RemoveByPath(node, restOf(components, 1).c_str(), attributeName, attributeValue);
  // With neither name nor value the call just moves the pointer to the element and returns 0;
  // nothing is detached. With a name alone, the element goes on to removal if it carries that
  // attribute with an empty value.
  if (!both) {
    if (!attributeName && !attributeValue) return 0;
    const auto* element = static_cast<const DOMElement*>(*node);
    if (!element->getAttributeNode(name.c_str()) ||
        std::u16string_view(element->getAttribute(name.c_str())) !=
            std::u16string_view(attributeValue ? attributeValue : u""))
      return 0;
  }
  // The sibling is fetched before detaching, because a detached node no longer has one. It is
  // detached too, whatever its kind; after a laid-out element this is the text that followed it.
  // The result reports the element alone.
  DOMNode* next = (*node)->getNextSibling();
  const int removed = DetachNode(*node);
  if (next) DetachNode(next);
  return removed;
}

std::u16string CXMLAPI::GetElementText(const DOMNode* node) {
  const DOMNode* child = node ? node->getFirstChild() : nullptr;
  // Looks at the first child and no further: <a>x<b/>y</a> gives "x", while <a><b/>y</a> and an
  // element starting with a CDATA section give an empty string.
  if (!child || child->getNodeType() != DOMNode::TEXT_NODE) return {};
  const XMLCh* value = child->getNodeValue();
  return value ? std::u16string(value) : std::u16string();
}

// Returns the parent, not the new text node, so that calls can be chained on the same parent. A
// null text still adds an empty text node.
DOMNode* CXMLAPI::AppendText(DOMNode* parent, const char16_t* text) {
  throwIfNull(parent);
  parent->appendChild(m_document->createTextNode(text ? text : u""));
  return parent;
}

DOMNode* CXMLAPI::AppendText(DOMNode* parent, const char* text) {
  return AppendText(parent, wide(text).c_str());
}

// Returns the parent as well, so chained calls add siblings rather than nesting. A null text
// leaves the element without children, whereas an empty one gives it an empty text node.
DOMNode* CXMLAPI::AppendChildElement(DOMNode* parent, const char16_t* name, const char16_t* text) {
  throwIfNull(parent);
  if (!name) return parent;
  DOMElement* element = m_document->createElement(name);
  parent->appendChild(element);
  if (text) element->appendChild(m_document->createTextNode(text));
  return parent;
}

DOMElement* CXMLAPI::SetCleanAttribute(DOMElement* element, const char16_t* name,
                                       const char16_t* value) {
  const std::u16string_view source = value ? std::u16string_view(value) : std::u16string_view();
  // The buffer is a member that each call overwrites, so its content is good until the next call;
  // setAttribute takes its own copy.
  m_cleanValue.assign(source.size(), u'\0');
  ReplaceNonXmlChars(source.data(), m_cleanValue.data(), source.size());
  // With neither name nor value the element is handed back unchecked, so a null element passes
  // here and throws in the other cases.
  if (!name && !value) return element;
  throwIfNull(element);
  element->setAttribute(name ? name : u"", m_cleanValue.c_str());
  return element;
}

// Replaces one unit by one space, so the length stays the same. The destination needs room for
// count + 1 units; with a null source just the terminator is written, at index 0.
void CXMLAPI::ReplaceNonXmlChars(const char16_t* source, char16_t* destination, std::size_t count) {
  if (!destination) return;
  for (std::size_t i = 0; source && i < count; ++i)
    destination[i] = xercesc::XMLChar1_0::isXMLChar(source[i]) ? source[i] : u' ';
  destination[source ? count : 0] = u'\0';
}

// Works for direct children of the document; for a node deeper in the tree, removeChild throws a
// DOMException. The removed node is not released here.
int CXMLAPI::RemoveDocumentChild(DOMNode* node) {
  if (!node || !m_document) return 0;
  m_document->removeChild(node);
  return 1;
}

int CXMLAPI::CountElements() const {
  if (!m_document) return 0;
  return static_cast<int>(m_document->getElementsByTagName(u"*")->getLength());
}

// Copies a single node without its children; CopySubtree adds those. The copy belongs to target
// but has no parent until the caller appends it.
DOMNode* CXMLAPI::CopyNode(xercesc::DOMDocument* target, const DOMNode* source) {
  throwIfNull(target);
  throwIfNull(source);
  switch (source->getNodeType()) {
    case DOMNode::ELEMENT_NODE: {
      DOMElement* copy = target->createElement(source->getNodeName());
      const xercesc::DOMNamedNodeMap* attributes = source->getAttributes();
      for (XMLSize_t i = 0; attributes && i < attributes->getLength(); ++i) {
        const DOMNode* attribute = attributes->item(i);
        // Attribute values pass through the cleaning buffer, so characters XML does not allow
        // arrive as spaces. Texts, CDATA sections and comments are copied unchanged.
        SetCleanAttribute(copy, attribute->getNodeName(), attribute->getNodeValue());
      }
      return copy;
    }
    case DOMNode::TEXT_NODE:
      return target->createTextNode(source->getNodeValue());
    case DOMNode::CDATA_SECTION_NODE:
      return target->createCDATASection(source->getNodeValue());
    case DOMNode::COMMENT_NODE:
      return target->createComment(source->getNodeValue());
    case DOMNode::ENTITY_REFERENCE_NODE:
      return target->createEntityReference(source->getNodeName());
    case DOMNode::DOCUMENT_NODE:
      return target->getImplementation()->createDocument();
    case DOMNode::DOCUMENT_TYPE_NODE:
      return target->createDocumentType(source->getNodeName());
    default:
      return nullptr;  // attributes, processing instructions, fragments, notations
  }
}

// With copySelf the source's copy is hung below parent and becomes the parent for the children;
// without it the children go straight below parent. The recursion passes false because the loop
// has already made the child's copy.
void CXMLAPI::CopySubtree(xercesc::DOMDocument* target, DOMNode* parent, DOMNode* source,
                          bool copySelf) {
  throwIfNull(target);
  throwIfNull(parent);
  throwIfNull(source);
  // A document's copy would be a document of its own, which no parent can hold.
  if (copySelf && source->getNodeType() != DOMNode::DOCUMENT_NODE) {
    DOMNode* copy = CopyNode(target, source);
    // A source of a kind CopyNode does not copy ends the call with nothing added, its children
    // included.
    if (!copy) return;
    parent->appendChild(copy);
    parent = copy;
  }
  // An entity reference's copy is read-only: its expansion comes from the target's own entity.
  if (parent->getNodeType() == DOMNode::ENTITY_REFERENCE_NODE) return;
  for (DOMNode* child = source->getFirstChild(); child; child = child->getNextSibling()) {
    DOMNode* copy = CopyNode(target, child);
    // Skips this child with everything below it and goes on to its next sibling, so a processing
    // instruction does not cut the copy short.
    if (!copy) continue;
    parent->appendChild(copy);
    CopySubtree(target, copy, child, false);
  }
}

}  // namespace vg::agent
