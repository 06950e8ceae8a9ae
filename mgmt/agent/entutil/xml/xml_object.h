// The XML object: one document in memory, parsed from memory, a local file or standard input,
// built and read through the XML library's DOM, written back as text by its serializer and echoed
// to standard output through SAX. Every failure is a thrown CXMLObjectException.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/framework/XMLFormatter.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>

#include "mgmt/agent/common/xml_parser_setup.h"
#include "mgmt/agent/entutil/xml/xml_object_exception.h"

XERCES_CPP_NAMESPACE_BEGIN
class InputSource;
class SAX2XMLReaderImpl;
class XercesDOMParser;
XERCES_CPP_NAMESPACE_END

namespace vg::agent {

// Where the object's text comes from.
inline constexpr int kXmlSourceMemory = 1;
inline constexpr int kXmlSourceFile = 2;
inline constexpr int kXmlSourceStandardInput = 3;

// Kinds handed to the element and attribute callbacks.
inline constexpr int kXmlStartLocalName = 0;
inline constexpr int kXmlStartQualifiedName = 1;
inline constexpr int kXmlAttributeLocalName = 2;
inline constexpr int kXmlAttributeQualifiedName = 3;
inline constexpr int kXmlEndLocalName = 4;
inline constexpr int kXmlEndQualifiedName = 5;
inline constexpr int kXmlAttributeValue = 9;

using XmlTextCallback = void (*)(const char16_t* text, int kind);

// A document's XML declaration. The XML library keeps none in its DOM, so the object keeps it
// beside the document, where it counts as the document's first child.
struct XmlDeclaration {
  std::u16string version;
  std::u16string encoding;                   // as the declaration names it
  std::optional<std::u16string> standalone;  // absent when the declaration has none
};

class CXMLAPI : public xercesc::DefaultHandler, public xercesc::XMLFormatTarget {
 public:
  // Arguments: the text (may be null), its source kind (kXmlSource…), then keep-going (non-zero
  // swallows a parse diagnostic and keeps the document read so far) or, for the parse-into forms,
  // an existing document that receives the parsed nodes; newline texts (on when 1); the output
  // encoding name ("UTF-8"); the policy for characters the encoding cannot represent (the
  // formatter's values: 1 writes a character reference); expand namespaces (on when 1);
  // validate (non-zero). Narrow texts and file names are UTF-8. A memory text is referenced, not
  // copied: it must outlive the object's parses (the construction and every EchoParse). A source
  // kind other than 1, 2 or 3 throws 1002; a null document for the parse-into forms 1001.
  CXMLAPI(const char* text, int sourceKind, int keepGoing, int newlineTexts, const char* encoding,
          int unrepresentable, int expandNamespaces, int validate);
  CXMLAPI(const char* text, int sourceKind, xercesc::DOMDocument* into, int newlineTexts,
          const char* encoding, int unrepresentable, int expandNamespaces, int validate);
  CXMLAPI(const char16_t* text, int sourceKind, int keepGoing, int newlineTexts,
          const char* encoding, int unrepresentable, int expandNamespaces, int validate);
  CXMLAPI(const char16_t* text, int sourceKind, xercesc::DOMDocument* into, int newlineTexts,
          const char* encoding, int unrepresentable, int expandNamespaces, int validate);
  ~CXMLAPI() override;
  CXMLAPI(const CXMLAPI&) = delete;
  CXMLAPI& operator=(const CXMLAPI&) = delete;
  // From the C++ heap, not the XML library's: the last object may end the platform before its
  // memory is returned.
  static void* operator new(std::size_t size) { return ::operator new(size); }
  static void operator delete(void* block) { ::operator delete(block); }

  // The document (null when even that could not be read); the factory of new nodes.
  xercesc::DOMDocument* GetXMLDocument() const { return m_document; }
  // The root element found by the last parse (null when there was none).
  xercesc::DOMElement* GetRootElement() const { return m_rootElement; }
  // Takes the root element out of its parent; the root handle still refers to it.
  void DetachRoot();
  // Takes the node out of its parent: 1, or 0 for a null node or one without a parent.
  int DetachNode(xercesc::DOMNode* node);
  bool NewlineTexts() const { return m_newlineTexts; }

  // The document's XML declaration, its first child when it has one (null otherwise).
  const XmlDeclaration* GetXmlDeclaration() const;
  // Puts a declaration in front of the document (replacing one it has).
  void SetXmlDeclaration(std::u16string version, std::u16string encoding,
                         std::optional<std::u16string> standalone);
  // Removes the document's first child: the declaration when there is one, else its first node.
  // 1, or 0 when there is no document or it has no child.
  int RemoveFirstChild();

  // Echo of a SAX parse of the source to standard output.
  void EchoOn() { m_echo = true; }
  void EchoOff() { m_echo = false; }
  // With echo on: the text to standard output, flushed.
  void EchoText(const char* text);
  // Clears the callbacks and parses the source again with the SAX reader: 1. A parse diagnostic
  // throws 1005, an exception of the XML library 1000 (the root element detached first).
  int EchoParse();
  void SetElementCallback(XmlTextCallback callback) { m_elementCallback = callback; }
  void SetAttributeCallback(XmlTextCallback callback) { m_attributeCallback = callback; }
  void ClearCallbacks();

  // The serializer. The node written as text in the object's encoding; an exception of the XML
  // library (an unknown encoding name) detaches the root element and throws 1000.
  std::string SerializeToString(const xercesc::DOMNode* node);
  // The node's text to `out` (standard output when null): 1, or 0 for a null node.
  int WriteToStream(const xercesc::DOMNode* node, std::ostream* out);
  // The document's text into the file (truncated first): 1, or 0 without a document or when the
  // file cannot be opened. A null name throws 1004.
  int SaveToFile(const char* fileName);
  // Writes one node and its descendants through the current serializer formatter.
  void WriteNode(const xercesc::DOMNode* node);
  // The text through the formatter in its current escape state; null writes nothing.
  static void WriteDOMString(xercesc::XMLFormatter& formatter, const XMLCh* text);
  // Appends bytes to the text being serialized.
  void AppendOutput(std::string_view text);

  // Editing by path (xml_path_editing.cpp). Paths are "/" name "/" name … (UTF-8); narrow
  // attribute names are UTF-8; attribute values and texts are UTF-16. New nodes are made in the
  // object's document. A null start node throws 1001.

  // Makes sure the path of child elements exists below `start` and returns its last element:
  // missing elements are created (each with a separator text: empty, or a line feed with newline
  // texts on); an existing last element is reused when the attribute arguments are given and its
  // attribute is absent or equal, else a sibling of that name is added. With both attribute
  // arguments the attribute is set (cleaned) on the element returned. An empty path sets the
  // attribute on `start` and returns it, or returns null without both arguments.
  xercesc::DOMElement* EnsurePath(xercesc::DOMElement* start, const char* attributeName,
                                  const char16_t* attributeValue, const char* path);
  // Copies the attribute of the element at `path` below `start` (of `start` itself for an empty
  // path) into `out`, which holds `capacity` characters and the NUL: 1, or 0 when the element or
  // attribute is missing or longer than `capacity` (`out` then untouched). The last step may be
  // filtered by another attribute's value. A value read at a path passes through the local code
  // page.
  int GetAttributeByPath(xercesc::DOMNode* start, const char* path, const char* attributeName,
                         char16_t* out, std::size_t capacity, const char* filterName = nullptr,
                         const char16_t* filterValue = nullptr);
  // Detaches the element at `path` below *node and the node following it: with both attribute
  // arguments the element is found by that attribute; with one of them it must carry the
  // attribute with that value. *node is left on the element found (null when none). 1 when the
  // element was detached.
  int RemoveByPath(xercesc::DOMNode** node, const char* path, const char* attributeName,
                   const char16_t* attributeValue);
  // The value of the node's first child when that is a text node, else the empty text.
  static std::u16string GetElementText(const xercesc::DOMNode* node);
  // A new text node under `parent`; returns `parent`.
  xercesc::DOMNode* AppendText(xercesc::DOMNode* parent, const char16_t* text);
  xercesc::DOMNode* AppendText(xercesc::DOMNode* parent, const char* text);
  // A new element `name` (with a text child when `text` is given) under `parent`; nothing
  // without a name. Returns `parent`.
  xercesc::DOMNode* AppendChildElement(xercesc::DOMNode* parent, const char16_t* name,
                                       const char16_t* text);
  // Sets the attribute to the value with every non-XML character blanked; the cleaned value
  // stays in the object until the next call. Returns `element`.
  xercesc::DOMElement* SetCleanAttribute(xercesc::DOMElement* element, const char16_t* name,
                                         const char16_t* value);
  // Copies `count` code units of `source` to `destination`, a blank in place of each that is no
  // XML character, and ends it with NUL (`destination` holds count + 1).
  static void ReplaceNonXmlChars(const char16_t* source, char16_t* destination, std::size_t count);
  // Removes the node from the document node: 1, or 0 for a null node.
  int RemoveDocumentChild(xercesc::DOMNode* node);
  // The number of elements in the document.
  int CountElements() const;
  // A copy of `source` made in `target` (elements with cleaned attributes, texts, CDATA,
  // comments, entity references, document types); null for the kinds that are not copied.
  xercesc::DOMNode* CopyNode(xercesc::DOMDocument* target, const xercesc::DOMNode* source);
  // Copies the children of `source` (and `source` itself with `copySelf`) below `parent` in
  // `target`, depth first; a child without copy is skipped with its subtree.
  void CopySubtree(xercesc::DOMDocument* target, xercesc::DOMNode* parent, xercesc::DOMNode* source,
                   bool copySelf);

  // SAX content handler (the echo and the callbacks).
  void characters(const XMLCh* chars, XMLSize_t length) override;
  void endDocument() override {}
  void endElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qualifiedName) override;
  void ignorableWhitespace(const XMLCh* chars, XMLSize_t length) override;
  void processingInstruction(const XMLCh* target, const XMLCh* data) override;
  void startDocument() override {}
  void startElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qualifiedName,
                    const xercesc::Attributes& attributes) override;

  // Parse diagnostics, warnings included, end the parse with a 1005 exception.
  void warning(const xercesc::SAXParseException& diagnostic) override;
  void error(const xercesc::SAXParseException& diagnostic) override;
  void fatalError(const xercesc::SAXParseException& diagnostic) override;

  // Echo output: with echo on, the formatter's bytes to standard output.
  void writeChars(const XMLByte* bytes, XMLSize_t count, xercesc::XMLFormatter* formatter) override;

 private:
  class DeclarationParser;

  CXMLAPI(int newlineTexts, const char* encoding, int unrepresentable, int expandNamespaces);
  template <typename Text>
  void construct(const Text* text, int sourceKind, int keepGoing, xercesc::DOMDocument* into,
                 int validate);
  void SetSource(const char* text, int sourceKind);
  void SetSource(const char16_t* text, int sourceKind);
  void ParseDocument(int keepGoing, int validate);
  void ParseIntoDocument(xercesc::DOMDocument* into, int validate);
  void runParse(int validate);
  xercesc::XMLFormatter& echoFormatter();
  // A name as the echo writes it: with namespaces expanded "uri:local" or the local name.
  const XMLCh* echoName(const XMLCh* uri, const XMLCh* localName, const XMLCh* qualifiedName);

  XmlPlatformUse m_platform;
  std::unique_ptr<xercesc::XMLFormatter> m_echoFormatter;  // made at the first echo
  bool m_expandNamespaces;
  bool m_echo = false;
  bool m_newlineTexts;
  XmlTextCallback m_elementCallback = nullptr;
  XmlTextCallback m_attributeCallback = nullptr;
  std::unique_ptr<xercesc::XMLFormatter> m_serializerFormatter;
  std::u16string m_encoding;
  int m_unrepresentable;
  std::unique_ptr<DeclarationParser> m_parser;
  std::string m_output;
  std::unique_ptr<xercesc::SAX2XMLReaderImpl> m_reader;  // made at the first SAX parse
  int m_sourceKind = kXmlSourceMemory;
  xercesc::InputSource* m_currentSource = nullptr;
  std::unique_ptr<xercesc::InputSource> m_fileSource;
  std::unique_ptr<xercesc::InputSource> m_memorySource;
  std::unique_ptr<xercesc::InputSource> m_standardInputSource;
  xercesc::DOMDocument* m_document = nullptr;
  xercesc::DOMElement* m_rootElement = nullptr;
  std::optional<XmlDeclaration> m_declaration;
  std::u16string m_echoName;
  std::u16string m_cleanValue;  // the last value SetCleanAttribute set
};

}  // namespace vg::agent
