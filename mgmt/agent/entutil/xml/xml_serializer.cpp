// The XML object's serializer: one node writer over the XML library's formatter, whose escapes
// and transcoding the text relies on, collecting the encoded bytes in the object's output string.
#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocumentType.hpp>
#include <xercesc/dom/DOMEntity.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMProcessingInstruction.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLException.hpp>

#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <string_view>

#include "mgmt/agent/entutil/xml/xml_object.h"

namespace vg::agent {
namespace {

using F = xercesc::XMLFormatter;

bool present(const XMLCh* text) {
  return text && *text;
}

bool leadingHalf(XMLCh c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool trailingHalf(XMLCh c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// The text with every UTF-16 half that lacks its partner replaced by U+FFFD; the text itself
// when it has none. The formatter's UTF-8 transcoder keeps a leading half that ends a text back
// for its partner, and the formatter then asks it again for ever: a damaged name from a scan
// server would hang the writer.
const XMLCh* withPairedHalves(const XMLCh* text, std::u16string& holder) {
  const XMLCh* at = text;
  for (; *at; ++at) {
    if (leadingHalf(*at) && trailingHalf(at[1])) {
      ++at;
    } else if (leadingHalf(*at) || trailingHalf(*at)) {
      break;
    }
  }
  if (!*at) return text;
  holder.assign(text, at);
  for (; *at; ++at) {
    if (leadingHalf(*at) && trailingHalf(at[1])) {
      holder += *at++;
      holder += *at;
    } else {
      holder += leadingHalf(*at) || trailingHalf(*at) ? u'\uFFFD' : *at;
    }
  }
  return holder.c_str();
}

// Appends what the formatter hands over to the object's output.
class StringTarget final : public xercesc::XMLFormatTarget {
 public:
  explicit StringTarget(CXMLAPI& owner) : m_owner(owner) {}
  void writeChars(const XMLByte* bytes, XMLSize_t count, F*) override {
    m_owner.AppendOutput(std::string_view(reinterpret_cast<const char*>(bytes), count));
  }

 private:
  CXMLAPI& m_owner;
};

// Everything before a node's children (or the whole node when it has none to write): true when
// its children follow, to be closed by writeClosing.
bool writeOpening(F& out, const xercesc::DOMNode* node, const XmlDeclaration* declaration,
                  const std::u16string& encoding) {
  switch (node->getNodeType()) {
    case xercesc::DOMNode::ELEMENT_NODE: {
      out << F::NoEscapes << u"<" << node->getNodeName();
      // The DOM keeps an element's attributes in ascending order of their names.
      const xercesc::DOMNamedNodeMap* attributes = node->getAttributes();
      for (XMLSize_t i = 0; attributes && i < attributes->getLength(); ++i) {
        const xercesc::DOMNode* attribute = attributes->item(i);
        out << F::NoEscapes << u" " << attribute->getNodeName() << u"=\"";
        CXMLAPI::WriteDOMString(out << F::AttrEscapes, attribute->getNodeValue());
        out << F::NoEscapes << u"\"";
      }
      if (node->hasChildNodes()) {
        out << F::NoEscapes << u">";
        return true;
      }
      out << F::NoEscapes << u"/>";
      return false;
    }
    case xercesc::DOMNode::TEXT_NODE:
      CXMLAPI::WriteDOMString(out << F::CharEscapes, node->getNodeValue());
      return false;
    case xercesc::DOMNode::CDATA_SECTION_NODE:
      out << F::NoEscapes << u"<![CDATA[";
      CXMLAPI::WriteDOMString(out, node->getNodeValue());
      out << u"]]>";
      return false;
    case xercesc::DOMNode::ENTITY_REFERENCE_NODE:
      // The reference alone: its expansion belongs to the entity.
      out << F::NoEscapes << u"&" << node->getNodeName() << u";";
      return false;
    case xercesc::DOMNode::ENTITY_NODE: {
      const auto* entity = static_cast<const xercesc::DOMEntity*>(node);
      out << F::NoEscapes << u"<!ENTITY " << node->getNodeName();
      if (present(entity->getPublicId())) {
        out << u" PUBLIC \"" << entity->getPublicId() << u"\" \"";
        CXMLAPI::WriteDOMString(out, entity->getSystemId());
        out << u"\"";
      } else if (present(entity->getSystemId())) {
        out << u" SYSTEM \"" << entity->getSystemId() << u"\"";
      } else {
        out << u" \"";
        CXMLAPI::WriteDOMString(out << F::AttrEscapes, node->getTextContent());
        out << F::NoEscapes << u"\"";
      }
      if (present(entity->getNotationName())) out << u" NDATA " << entity->getNotationName();
      out << u">\r\n";
      return false;
    }
    case xercesc::DOMNode::PROCESSING_INSTRUCTION_NODE: {
      const auto* instruction = static_cast<const xercesc::DOMProcessingInstruction*>(node);
      out << F::NoEscapes << u"<?" << instruction->getTarget();
      if (present(instruction->getData())) out << u" " << instruction->getData();
      out << u"?>";
      return false;
    }
    case xercesc::DOMNode::COMMENT_NODE:
      out << F::NoEscapes << u"<!--";
      CXMLAPI::WriteDOMString(out, node->getNodeValue());
      out << u"-->";
      return false;
    case xercesc::DOMNode::DOCUMENT_NODE:
      // The declaration stands in front of the document's nodes; it names the encoding the
      // text is written in, not the one it was read in.
      if (declaration) {
        out << u"<?xml version=\"" << declaration->version.c_str() << u"\" encoding=\""
            << encoding.c_str() << u"\"";
        if (declaration->standalone) {
          out << u" standalone=\"" << declaration->standalone->c_str() << u"\"";
        }
        out << u"?>\r\n";
      }
      return node->hasChildNodes();
    case xercesc::DOMNode::DOCUMENT_TYPE_NODE: {
      const auto* type = static_cast<const xercesc::DOMDocumentType*>(node);
      out << F::NoEscapes << u"<!DOCTYPE " << type->getName();
      if (present(type->getPublicId())) {
        out << u" PUBLIC \"" << type->getPublicId() << u"\"";
        if (present(type->getSystemId())) out << u" \"" << type->getSystemId() << u"\"";
      } else if (present(type->getSystemId())) {
        out << u" SYSTEM \"" << type->getSystemId() << u"\"";
      }
      if (present(type->getInternalSubset())) {
        out << u"[" << type->getInternalSubset() << u"]";
      }
      out << u">";
      return false;
    }
    default:
      std::cerr << "Unrecognized node type = " << node->getNodeType() << '\n';
      return false;
  }
}

void writeClosing(F& out, const xercesc::DOMNode* node) {
  if (node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE) {
    out << F::NoEscapes << u"</" << node->getNodeName() << u">";
  }
}

}  // namespace

std::string CXMLAPI::SerializeToString(const xercesc::DOMNode* node) {
  m_output.clear();
  StringTarget target(*this);
  try {
    m_serializerFormatter = std::make_unique<F>(m_encoding.c_str(), &target, F::NoEscapes,
                                                F::UnRep_CharRef);
    WriteNode(node);
  } catch (const xercesc::XMLException& exception) {
    m_serializerFormatter.reset();
    DetachRoot();
    throw CXMLObjectException(kXmlObjectSource, __LINE__, exception);
  } catch (const xercesc::OutOfMemoryException&) {
    m_serializerFormatter.reset();
    throw std::bad_alloc();
  }
  // The formatter writes into the target, which ends here.
  m_serializerFormatter.reset();
  return m_output;
}

// Walks the subtree without recursion, so that a deeply nested document cannot exhaust the stack.
void CXMLAPI::WriteNode(const xercesc::DOMNode* top) {
  if (!top) return;
  if (!m_serializerFormatter) throw CXMLObjectException(CXMLObjectException::kCannotInitialize);
  F& out = *m_serializerFormatter;
  const XmlDeclaration* declaration = top == m_document ? GetXmlDeclaration() : nullptr;
  const xercesc::DOMNode* node = top;
  for (;;) {
    const bool descend =
        writeOpening(out, node, node == top ? declaration : nullptr, m_encoding);
    if (descend && node->getFirstChild()) {
      node = node->getFirstChild();
      continue;
    }
    while (node != top && !node->getNextSibling()) {
      node = node->getParentNode();
      writeClosing(out, node);
    }
    if (node == top) return;
    node = node->getNextSibling();
  }
}

int CXMLAPI::WriteToStream(const xercesc::DOMNode* node, std::ostream* out) {
  if (!node) return 0;
  const std::string text = SerializeToString(node);
  std::ostream& stream = out ? *out : std::cout;
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  stream.flush();
  return 1;
}

int CXMLAPI::SaveToFile(const char* fileName) {
  if (!fileName) throw CXMLObjectException(CXMLObjectException::kNullFileNameOrPath);
  if (!m_document) return 0;
  std::ofstream file(fileName, std::ios::out | std::ios::trunc);
  if (!file) return 0;
  WriteToStream(m_document, &file);
  file.close();
  return 1;
}

void CXMLAPI::WriteDOMString(F& formatter, const XMLCh* text) {
  if (!text) return;
  std::u16string holder;
  formatter << withPairedHalves(text, holder);
}

void CXMLAPI::AppendOutput(std::string_view text) {
  m_output.append(text);
}

}  // namespace vg::agent
