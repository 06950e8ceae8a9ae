// Parse errors reported to the agent's debug log.
#include "mgmt/agent/common/xml_parse_handler.h"

#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/XMLString.hpp>

#include <string>

#include "mgmt/agent/logger/ent_logger.h"

namespace vg::agent {
namespace {

// Turns parser diagnostics into log lines and a sticky flag. Errors and fatal errors go through
// one formatter and differ only in log level; both then set the flag, which stays set until it is
// reset, so one handler can serve several parses.
constexpr const char* kSource = "AgentSDK\\SendLog\\XMLParserHandler";

void report(int level, const xercesc::SAXParseException& exception) {
  char* message = xercesc::XMLString::transcode(exception.getMessage());
  const int line = static_cast<int>(exception.getLineNumber());
  std::string text = "line [" + std::to_string(line) + "] [" + (message ? message : "") + "]";
  // The transcoded copy belongs to the caller; it is released only after its characters are in the
  // string.
  xercesc::XMLString::release(&message);
  EN_Logger_write(level, kSource, __LINE__, "XMLParseHandler", text.c_str(), 0);
}

}  // namespace

void XMLParseHandler::warning(const xercesc::SAXParseException&) {}

void XMLParseHandler::error(const xercesc::SAXParseException& exception) {
  report(kLogDebug, exception);
  m_sawErrors = true;
}

void XMLParseHandler::fatalError(const xercesc::SAXParseException& exception) {
  report(kLogInfo, exception);
  m_sawErrors = true;
}

void XMLParseHandler::resetErrors() {
  m_sawErrors = false;
}

}  // namespace vg::agent
