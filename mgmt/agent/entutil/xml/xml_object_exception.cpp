// The XML object's exception and the texts it builds from the XML library's diagnostics.
#include "mgmt/agent/entutil/xml/xml_object_exception.h"

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/XMLException.hpp>

#include <string_view>

#include "platform/core/text.h"

namespace vg::agent {
namespace {

std::string locationToken(const char* sourceFile, int line) {
  return "[" + std::string(sourceFile ? sourceFile : "") + "|" + std::to_string(line) + "]";
}

// An identifier of the diagnostic in UTF-8, "Unknow" when it has none.
std::string idText(const XMLCh* id) {
  // A null and an empty identifier are treated alike, so the label in the message is still
  // followed by a word.
  if (!id || !*id) return "Unknow";
  return platform::toUtf8(std::u16string_view(id));
}

}  // namespace

CXMLObjectException::CXMLObjectException(const char* sourceFile, int line, const char* message)
    : m_code(kDefaultError),
      m_message(std::string(message ? message : "") + locationToken(sourceFile, line)) {}

// Everything needed is copied out of the diagnostic here, so it may be gone by the time the
// exception is caught. The position is reachable through GetMessage alone, since GetErrorText
// answers code 1005 with just the name.
CXMLObjectException::CXMLObjectException(const char* sourceFile, int line,
                                         const xercesc::SAXParseException& diagnostic)
    : m_code(kSaxParseException) {
  m_message = "The column number of the end of the text where the exception occurred=" +
              std::to_string(diagnostic.getColumnNumber()) +
              "\nThe line number of the end of the text where the exception occurred=" +
              std::to_string(diagnostic.getLineNumber()) +
              "\ne.getPublicId=" + idText(diagnostic.getPublicId()) +
              "\ne.getSystemId=" + idText(diagnostic.getSystemId()) + "\n" +
              locationToken(sourceFile, line);
}

// Shares code 1000 with plain messages, so a catcher cannot tell the two apart by GetCode;
// GetErrorText does include the whole text for it.
CXMLObjectException::CXMLObjectException(const char* sourceFile, int line,
                                         const xercesc::XMLException& exception)
    : m_code(kDefaultError) {
  const char* file = exception.getSrcFile();
  m_message = "File name is" + std::string(file ? file : "") +
              "\nThe line number of the end of the text where the exception occurred=" +
              std::to_string(exception.getSrcLine()) + "\n" + locationToken(sourceFile, line);
}

CXMLObjectException::CXMLObjectException(const char* sourceFile, int line,
                                         const xercesc::DOMException& exception,
                                         const char* message)
    : m_code(kDefaultError) {
  // A null message leaves empty quotes. The exception code is written as a number, so
  // NOT_FOUND_ERR, which the DOM standard defines as 8, appears as "DOMException code is=8".
  m_message = "DOM Error during parsing: '" + std::string(message ? message : "") + "'\n" +
              "DOMException code is=" + std::to_string(static_cast<int>(exception.code)) + "\n" +
              locationToken(sourceFile, line);
}

std::string CXMLObjectException::GetErrorText() const {
  switch (m_code) {
    case kNone: return "E.None";
    case kDefaultError: return "E.DefaultError, Extra info => " + m_message;
    case kAccessViolation: return "E.AccessVolation";
    case kCannotInitialize: return "E.CanNotInitialize";
    case kCannotCreateInstance: return "E.CanNotCreateInstance";
    case kNullFileNameOrPath: return "E.NullFileNameOrPath";
    case kSaxParseException: return "E.SAXParseException";
    // A code without a name can come from the int constructor alone, which sets no message, so the
    // result here is an empty string.
    default: return m_message;
  }
}

}  // namespace vg::agent
