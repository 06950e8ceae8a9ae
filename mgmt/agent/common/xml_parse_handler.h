// The XML parser's error handler of the agent: parse errors go to the agent's debug log and set a
// flag that the caller reads after the parse.
#pragma once

#include <xercesc/sax/ErrorHandler.hpp>

namespace vg::agent {

class XMLParseHandler : public xercesc::ErrorHandler {
 public:
  XMLParseHandler() = default;
  ~XMLParseHandler() override = default;

  // Warnings are ignored.
  void warning(const xercesc::SAXParseException& exception) override;
  // "line [N] [message]" at debug level, and the flag set.
  void error(const xercesc::SAXParseException& exception) override;
  // The same at info level, and the flag set.
  void fatalError(const xercesc::SAXParseException& exception) override;
  // Clears the flag.
  void resetErrors() override;

  // True after an error or a fatal error since the last reset.
  bool getSawErrors() const { return m_sawErrors; }

 private:
  bool m_sawErrors = false;
};

}  // namespace vg::agent
