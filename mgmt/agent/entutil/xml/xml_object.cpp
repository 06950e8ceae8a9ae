// The XML object: construction and parses, document access, the declaration kept beside the
// document, and the SAX echo.
#include "mgmt/agent/entutil/xml/xml_object.h"

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/StdInInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLException.hpp>

#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/core/text.h"

namespace vg::agent {

namespace {

// The XML library is up from the library's load to its unload, and while any object lives.
const XmlPlatformUse g_libraryXmlPlatform;

// Backs a null text in SetSource: std::strlen reads its NUL and gives length 0, so the memory
// source still gets a valid pointer.
const XMLByte kNoBytes[] = {0};

// Null becomes an empty view here because building a string view from a null pointer is undefined;
// the parser may pass null for an absent part of the declaration.
std::u16string_view view(const XMLCh* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

// Maps the caller's integer by named cases instead of a cast, so a value outside the enumeration
// falls back to character references rather than reaching the formatter.
xercesc::XMLFormatter::UnRepFlags unrepresentableFlags(int policy) {
  switch (policy) {
    case xercesc::XMLFormatter::UnRep_Fail: return xercesc::XMLFormatter::UnRep_Fail;
    case xercesc::XMLFormatter::UnRep_Replace: return xercesc::XMLFormatter::UnRep_Replace;
    default: return xercesc::XMLFormatter::UnRep_CharRef;
  }
}

}  // namespace

// The DOM parser of the object: it records the document's XML declaration, which the XML
// library keeps in no node.
class CXMLAPI::DeclarationParser final : public xercesc::XercesDOMParser {
 public:
  // Binds to the owning object's m_declaration, so what the parse finds lands there directly and
  // is still there after a parse that ended in a diagnostic.
  explicit DeclarationParser(std::optional<XmlDeclaration>& declaration)
      : m_declaration(declaration) {}

  // Runs during the parse when the scanner meets the declaration. The arguments are the parser's
  // own buffers, so the texts are copied into strings before it returns.
  void XMLDecl(const XMLCh* version, const XMLCh* encoding, const XMLCh* standalone,
               const XMLCh* actualEncoding) override {
    xercesc::XercesDOMParser::XMLDecl(version, encoding, standalone, actualEncoding);
    XmlDeclaration declaration;
    declaration.version = view(version);
    declaration.encoding = view(encoding);
    // A missing or empty standalone leaves the optional unset, which keeps "not stated" apart from
    // a stated "yes" or "no".
    if (standalone && *standalone) declaration.standalone = std::u16string(standalone);
    m_declaration = std::move(declaration);
  }

 private:
  std::optional<XmlDeclaration>& m_declaration;
};

// The shared first stage of the public constructors, which delegate to it. Once it returns the
// object counts as constructed, so an exception from construct() still runs the destructor. The
// two switches are on for exactly 1; a 2 counts as off. The encoding name is stored unchecked and
// first used when a formatter is made.
CXMLAPI::CXMLAPI(int newlineTexts, const char* encoding, int unrepresentable,
                 int expandNamespaces)
    : m_expandNamespaces(expandNamespaces == 1),
      m_newlineTexts(newlineTexts == 1),
      m_encoding(platform::toUtf16(encoding ? encoding : "")),
      m_unrepresentable(unrepresentable) {}

CXMLAPI::CXMLAPI(const char* text, int sourceKind, int keepGoing, int newlineTexts,
                 const char* encoding, int unrepresentable, int expandNamespaces, int validate)
    : CXMLAPI(newlineTexts, encoding, unrepresentable, expandNamespaces) {
  construct(text, sourceKind, keepGoing, nullptr, validate);
}

CXMLAPI::CXMLAPI(const char* text, int sourceKind, xercesc::DOMDocument* into, int newlineTexts,
                 const char* encoding, int unrepresentable, int expandNamespaces, int validate)
    : CXMLAPI(newlineTexts, encoding, unrepresentable, expandNamespaces) {
  // Checked before construct(), which takes a null `into` as the request for an ordinary parse
  // into the parser's own document.
  if (!into) throw CXMLObjectException(CXMLObjectException::kAccessViolation);
  construct(text, sourceKind, 0, into, validate);
}

CXMLAPI::CXMLAPI(const char16_t* text, int sourceKind, int keepGoing, int newlineTexts,
                 const char* encoding, int unrepresentable, int expandNamespaces, int validate)
    : CXMLAPI(newlineTexts, encoding, unrepresentable, expandNamespaces) {
  construct(text, sourceKind, keepGoing, nullptr, validate);
}

CXMLAPI::CXMLAPI(const char16_t* text, int sourceKind, xercesc::DOMDocument* into,
                 int newlineTexts, const char* encoding, int unrepresentable,
                 int expandNamespaces, int validate)
    : CXMLAPI(newlineTexts, encoding, unrepresentable, expandNamespaces) {
  if (!into) throw CXMLObjectException(CXMLObjectException::kAccessViolation);
  construct(text, sourceKind, 0, into, validate);
}

// The DOM parser owns a parsed document, so the members' own release frees everything; a
// document handed in by the caller stays the caller's, untouched.
CXMLAPI::~CXMLAPI() = default;

// Common body of the public constructors: the character type picks the SetSource overload and
// `into` picks the kind of parse. XML library exceptions are turned into CXMLObjectException here,
// or std::bad_alloc when memory runs out, while a CXMLObjectException passes on unchanged.
template <typename Text>
void CXMLAPI::construct(const Text* text, int sourceKind, int keepGoing,
                        xercesc::DOMDocument* into, int validate) {
  try {
    SetSource(text, sourceKind);
    if (m_document) throw CXMLObjectException(CXMLObjectException::kCannotInitialize);
    if (into) {
      ParseIntoDocument(into, validate);
    } else {
      ParseDocument(keepGoing, validate);
    }
  } catch (const CXMLObjectException&) {
    DetachRoot();
    throw;
  } catch (const xercesc::XMLException& exception) {
    DetachRoot();
    throw CXMLObjectException(kXmlObjectSource, __LINE__, exception);
  } catch (const xercesc::DOMException& exception) {
    // Reached when the DOM refuses a node, for example when `into` already has a root element and
    // the parsed text brings a second one.
    DetachRoot();
    throw CXMLObjectException(kXmlObjectSource, __LINE__, exception,
                              "the parsed nodes do not fit the document");
  } catch (const xercesc::OutOfMemoryException&) {
    throw std::bad_alloc();
  }
}

// Builds the input source and points m_currentSource at it; the unique_ptr members keep ownership.
// A null text becomes an empty memory text whatever the kind, so null with the file kind opens no
// file.
void CXMLAPI::SetSource(const char* text, int sourceKind) {
  if (!text) {
    sourceKind = kXmlSourceMemory;
    text = reinterpret_cast<const char*>(kNoBytes);
  }
  switch (sourceKind) {
    case kXmlSourceMemory: {
      // The length comes from strlen, so a narrow memory text ends at its first NUL. The final
      // false leaves the buffer with the caller, and with copying switched off below, the parser
      // reads straight from it.
      auto source = std::make_unique<xercesc::MemBufInputSource>(
          reinterpret_cast<const XMLByte*>(text), std::strlen(text), "", false);
      source->setCopyBufToStream(false);
      m_memorySource = std::move(source);
      m_currentSource = m_memorySource.get();
      break;
    }
    case kXmlSourceFile: {
      // The name may be a local because the input source keeps its own copy of the path.
      const std::u16string name = platform::toUtf16(text);
      m_fileSource = std::make_unique<xercesc::LocalFileInputSource>(name.c_str());
      m_currentSource = m_fileSource.get();
      break;
    }
    case kXmlSourceStandardInput:
      m_standardInputSource = std::make_unique<xercesc::StdInInputSource>();
      m_currentSource = m_standardInputSource.get();
      break;
    default:
      // No source to parse: refused rather than parsed from nothing.
      throw CXMLObjectException(CXMLObjectException::kCannotInitialize);
  }
  m_sourceKind = sourceKind;
}

void CXMLAPI::SetSource(const char16_t* text, int sourceKind) {
  if (!text) {
    SetSource(static_cast<const char*>(nullptr), sourceKind);
    return;
  }
  switch (sourceKind) {
    case kXmlSourceMemory: {
      // The source counts bytes while the text is measured in code units: 10 units give a length
      // of 20.
      const std::size_t units = std::char_traits<char16_t>::length(text);
      auto source = std::make_unique<xercesc::MemBufInputSource>(
          reinterpret_cast<const XMLByte*>(text), units * sizeof(char16_t), "", false);
      source->setCopyBufToStream(false);
      // The text is this machine's UTF-16, whatever its declaration names.
      source->setEncoding(u"UTF-16LE");
      m_memorySource = std::move(source);
      m_currentSource = m_memorySource.get();
      break;
    }
    case kXmlSourceFile:
      m_fileSource = std::make_unique<xercesc::LocalFileInputSource>(text);
      m_currentSource = m_fileSource.get();
      break;
    case kXmlSourceStandardInput:
      // Passes an empty text, not null: the narrow overload turns null into a memory source and
      // would then never select standard input.
      SetSource("", sourceKind);
      return;
    default:
      throw CXMLObjectException(CXMLObjectException::kCannotInitialize);
  }
  m_sourceKind = sourceKind;
}

// Starts each parse from a clean state. The old parser owns the old document, so the root and
// document pointers are cleared before the new parser replaces it; otherwise they would dangle.
// Resetting the declaration keeps one from an earlier parse from showing up beside a text that has
// none.
void CXMLAPI::runParse(int validate) {
  DetachRoot();
  m_rootElement = nullptr;
  m_document = nullptr;
  m_declaration.reset();
  m_parser = std::make_unique<DeclarationParser>(m_declaration);
  m_parser->setErrorHandler(this);
  // The common setup runs first, so the validation and namespace settings made after it hold
  // whatever it chose.
  configureAgentParser(*m_parser);
  m_parser->setValidationScheme(validate ? xercesc::XercesDOMParser::Val_Always
                                         : xercesc::XercesDOMParser::Val_Never);
  // Without namespace processing a name such as "a:b" stays one plain name in the DOM, and an
  // undeclared prefix raises no diagnostic.
  m_parser->setDoNamespaces(false);
  m_parser->parse(*m_currentSource);
}

// The error handlers throw from inside parse(), so a diagnostic arrives here as
// CXMLObjectException, and keepGoing decides whether it goes on to the caller. An XML library
// exception is not caught here and reaches construct() even with keepGoing set.
void CXMLAPI::ParseDocument(int keepGoing, int validate) {
  try {
    runParse(validate);
  } catch (const CXMLObjectException&) {
    DetachRoot();
    if (!keepGoing) throw;
  }
  // After a swallowed diagnostic this is the part of the document built up to that point. The
  // parser still owns it, so the pointer lives as long as m_parser.
  m_document = m_parser->getDocument();
  m_rootElement = m_document ? m_document->getDocumentElement() : nullptr;
}

// Parses into the parser's own document, then copies the top-level nodes to the end of `into`.
// Diagnostics are swallowed, so a broken text contributes what was read before the stop. If an
// append throws, nodes appended earlier stay in `into` and m_document is left null.
void CXMLAPI::ParseIntoDocument(xercesc::DOMDocument* into, int validate) {
  if (!into) throw CXMLObjectException(CXMLObjectException::kAccessViolation);
  try {
    runParse(validate);
  } catch (const CXMLObjectException&) {
    DetachRoot();
  }
  if (const xercesc::DOMDocument* parsed = m_parser->getDocument()) {
    for (const xercesc::DOMNode* child = parsed->getFirstChild(); child;
         child = child->getNextSibling()) {
      // A document type belongs to the text it came with and cannot move to another document.
      if (child->getNodeType() == xercesc::DOMNode::DOCUMENT_TYPE_NODE) continue;
      // The deep import makes copies owned by `into` and leaves the parsed tree whole, so stepping
      // to the next sibling stays valid and the copies do not depend on the parser.
      into->appendChild(into->importNode(child, true));
    }
  }
  m_document = into;
  m_rootElement = into->getDocumentElement();
}

// Keeps m_rootElement set, since removal from the parent does not free the node: its document
// still owns the memory. A second call finds no parent and does nothing.
void CXMLAPI::DetachRoot() {
  if (!m_rootElement) return;
  if (xercesc::DOMNode* parent = m_rootElement->getParentNode()) parent->removeChild(m_rootElement);
}

// The removed node is not released; it stays owned by its document and can be inserted again.
// Attribute nodes have no parent in the DOM, so they give 0.
int CXMLAPI::DetachNode(xercesc::DOMNode* node) {
  if (!node) return 0;
  xercesc::DOMNode* parent = node->getParentNode();
  if (!parent) return 0;
  try {
    parent->removeChild(node);
  } catch (const xercesc::DOMException& exception) {
    throw CXMLObjectException(kXmlObjectSource, __LINE__, exception, "the node cannot be removed");
  }
  return 1;
}

// The pointer refers to the object's own member: a later SetXmlDeclaration changes what it shows,
// and RemoveFirstChild may leave it invalid.
const XmlDeclaration* CXMLAPI::GetXmlDeclaration() const {
  return m_declaration ? &*m_declaration : nullptr;
}

void CXMLAPI::SetXmlDeclaration(std::u16string version, std::u16string encoding,
                                std::optional<std::u16string> standalone) {
  m_declaration = XmlDeclaration{std::move(version), std::move(encoding), std::move(standalone)};
}

// Repeated calls peel the document from the front. With a declaration, a comment and a root
// element, the first call drops the declaration, the second the comment and the third the root.
int CXMLAPI::RemoveFirstChild() {
  if (m_declaration) {
    m_declaration.reset();
    return 1;
  }
  if (!m_document || !m_document->getFirstChild()) return 0;
  return DetachNode(m_document->getFirstChild());
}

// Writes the bytes as they are, neither escaped nor converted to the object's encoding, unlike the
// output that goes through the echo formatter.
void CXMLAPI::EchoText(const char* text) {
  if (!m_echo || !text) return;
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// The reader is made once and reused, with this object as both its content and error handler. A
// diagnostic thrown by the error handlers matches neither catch below, so it leaves with the root
// element still attached.
int CXMLAPI::EchoParse() {
  ClearCallbacks();
  try {
    if (!m_reader) {
      m_reader = std::make_unique<xercesc::SAX2XMLReaderImpl>();
      m_reader->setContentHandler(this);
      m_reader->setErrorHandler(this);
      configureAgentReader(*m_reader);
    }
    m_reader->parse(*m_currentSource);
  } catch (const xercesc::XMLException& exception) {
    DetachRoot();
    throw CXMLObjectException(kXmlObjectSource, __LINE__, exception);
  } catch (const xercesc::OutOfMemoryException&) {
    throw std::bad_alloc();
  }
  std::fflush(stdout);
  return 1;
}

void CXMLAPI::ClearCallbacks() {
  m_elementCallback = nullptr;
  m_attributeCallback = nullptr;
}

// Built on first use with this object as the target, so formatted bytes come back through
// writeChars. The formatter keeps its escape mode between writes, so each handler sets the mode it
// needs.
xercesc::XMLFormatter& CXMLAPI::echoFormatter() {
  if (!m_echoFormatter) {
    m_echoFormatter = std::make_unique<xercesc::XMLFormatter>(
        m_encoding.c_str(), this, xercesc::XMLFormatter::NoEscapes,
        unrepresentableFlags(m_unrepresentable));
  }
  return *m_echoFormatter;
}

// With expansion, uri "urn:a" and local name "b" give "urn:a:b". That result points into
// m_echoName and is overwritten by the next expanded name, so write it out before asking for
// another.
const XMLCh* CXMLAPI::echoName(const XMLCh* uri, const XMLCh* localName,
                               const XMLCh* qualifiedName) {
  if (!m_expandNamespaces) return qualifiedName;
  if (!uri || !*uri) return localName;
  m_echoName.assign(uri);
  m_echoName += u':';
  m_echoName += view(localName);
  return m_echoName.c_str();
}

// Echo and callbacks are independent: with echo off the callbacks still run. An element's end
// arrives separately, so "<a/>" is echoed as "<a></a>".
void CXMLAPI::startElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qualifiedName,
                           const xercesc::Attributes& attributes) {
  using F = xercesc::XMLFormatter;
  if (m_echo) {
    F& out = echoFormatter();
    out << F::NoEscapes << u"<" << echoName(uri, localName, qualifiedName);
    for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
      // Only the value is written with attribute escapes, turning a quote inside it into a
      // reference. The mode must return to NoEscapes before the closing quote, or that quote would
      // be escaped too.
      out << F::NoEscapes << u" "
          << echoName(attributes.getURI(i), attributes.getLocalName(i), attributes.getQName(i))
          << u"=\"" << F::AttrEscapes << attributes.getValue(i) << F::NoEscapes << u"\"";
    }
    out << F::NoEscapes << u">";
  }
  if (!m_elementCallback) return;
  if (m_expandNamespaces) {
    m_elementCallback(localName, kXmlStartLocalName);
  } else {
    m_elementCallback(qualifiedName, kXmlStartQualifiedName);
  }
  // Attributes are reported only when an element callback is set as well. With qualified names, <e
  // a="1"> gives (e, 1), (a, 3), (1, 9): each name is followed directly by its value.
  if (!m_attributeCallback) return;
  for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
    if (m_expandNamespaces) {
      m_attributeCallback(attributes.getLocalName(i), kXmlAttributeLocalName);
    } else {
      m_attributeCallback(attributes.getQName(i), kXmlAttributeQualifiedName);
    }
    m_attributeCallback(attributes.getValue(i), kXmlAttributeValue);
  }
}

void CXMLAPI::endElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qualifiedName) {
  using F = xercesc::XMLFormatter;
  if (m_echo) {
    echoFormatter() << F::NoEscapes << u"</" << echoName(uri, localName, qualifiedName) << u">";
  }
  if (!m_elementCallback) return;
  if (m_expandNamespaces) {
    m_elementCallback(localName, kXmlEndLocalName);
  } else {
    m_elementCallback(qualifiedName, kXmlEndQualifiedName);
  }
}

// The characters are counted, not NUL-terminated, hence formatBuf. CDATA content arrives here too
// and is echoed as escaped text: "a<b" comes out as "a&lt;b".
void CXMLAPI::characters(const XMLCh* chars, XMLSize_t length) {
  if (!m_echo) return;
  echoFormatter().formatBuf(chars, length, xercesc::XMLFormatter::CharEscapes);
}

void CXMLAPI::ignorableWhitespace(const XMLCh* chars, XMLSize_t length) {
  if (!m_echo) return;
  echoFormatter().formatBuf(chars, length, xercesc::XMLFormatter::NoEscapes);
}

void CXMLAPI::processingInstruction(const XMLCh* target, const XMLCh* data) {
  using F = xercesc::XMLFormatter;
  if (!m_echo) return;
  F& out = echoFormatter();
  out << F::NoEscapes << u"<?" << target;
  // The separating blank is written only with data, so a bare target gives "<?t?>".
  if (data && *data) out << u" " << data;
  out << u"?>";
}

// Throwing is what stops the parser; the exception unwinds through parse() to ParseDocument,
// ParseIntoDocument or the caller of EchoParse.
void CXMLAPI::warning(const xercesc::SAXParseException& diagnostic) {
  throw CXMLObjectException(kXmlObjectSource, __LINE__, diagnostic);
}

void CXMLAPI::error(const xercesc::SAXParseException& diagnostic) {
  throw CXMLObjectException(kXmlObjectSource, __LINE__, diagnostic);
}

void CXMLAPI::fatalError(const xercesc::SAXParseException& diagnostic) {
  throw CXMLObjectException(kXmlObjectSource, __LINE__, diagnostic);
}

// Receives bytes already in the output encoding, so they are written by count and may contain
// zeros. Flushing is left to EchoParse, once at the end.
void CXMLAPI::writeChars(const XMLByte* bytes, XMLSize_t count, xercesc::XMLFormatter*) {
  if (!m_echo) return;
  std::fwrite(bytes, 1, count, stdout);
}

}  // namespace vg::agent
