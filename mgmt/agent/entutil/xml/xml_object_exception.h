// The one exception of the XML object, its element finder and its serializer: a code and a
// narrow text, built from the XML library's diagnostics and exceptions where those are the cause.
#pragma once

#include <string>

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class SAXParseException;
class XMLException;
class DOMException;
XERCES_CPP_NAMESPACE_END

namespace vg::agent {

// The source name every location token carries.
inline constexpr const char* kXmlObjectSource = "Projects\\CXMLAPI\\src\\CXMLAPI";

class CXMLObjectException {
 public:
  enum Code : int {
    kNone = 0,
    kDefaultError = 1000,
    kAccessViolation = 1001,  // a null node or document
    kCannotInitialize = 1002,
    kCannotCreateInstance = 1003,
    kNullFileNameOrPath = 1004,
    kSaxParseException = 1005,
  };

  // Code 0, no text.
  CXMLObjectException() = default;
  explicit CXMLObjectException(int code) : m_code(code) {}
  // Code 1000: the message followed by "[source|line]".
  CXMLObjectException(const char* sourceFile, int line, const char* message);
  // Code 1005: where the parser's diagnostic occurred (column, line, public and system id) and
  // "\n[source|line]"; the diagnostic's own text is not kept.
  CXMLObjectException(const char* sourceFile, int line,
                      const xercesc::SAXParseException& diagnostic);
  // Code 1000: the XML library's source file and line of its exception and "\n[source|line]".
  CXMLObjectException(const char* sourceFile, int line, const xercesc::XMLException& exception);
  // Code 1000: the message and the DOM exception's code, then "\n[source|line]".
  CXMLObjectException(const char* sourceFile, int line, const xercesc::DOMException& exception,
                      const char* message);

  int GetCode() const { return m_code; }
  const std::string& GetMessage() const { return m_message; }
  // The code's name ("E.AccessVolation" is spelled so), the message after the default error's
  // name, or the message alone for codes without a name.
  std::string GetErrorText() const;

 private:
  int m_code = kNone;
  std::string m_message;
};

}  // namespace vg::agent
