// The XML parser's error handler: a malformed document sets the flag and logs the parser's line.
#include "mgmt/agent/common/xml_parse_handler.h"

#include <gtest/gtest.h>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

#include <fstream>
#include <sstream>
#include <string>

#include "mgmt/agent/logger/ent_logger.h"
#include "testing/host_root.h"

namespace vg::agent {
namespace {

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(XmlParseHandler, ErrorsAreLoggedAndFlagged) {
  testing::TempHostRoot root;
  const auto log = root.path() / "debug.log";
  EN_Logger_setLogFile(log.c_str());
  EN_Logger_setLogLevel(kLogDebug);
  xercesc::XMLPlatformUtils::Initialize();
  {
    XMLParseHandler handler;
    xercesc::XercesDOMParser parser;
    parser.setValidationScheme(xercesc::XercesDOMParser::Val_Never);
    parser.setErrorHandler(&handler);
    const std::string document = "<Document>\n<MSG>\n</Document>";
    xercesc::MemBufInputSource input(reinterpret_cast<const XMLByte*>(document.data()),
                                     document.size(), "command");
    parser.parse(input);
    EXPECT_TRUE(handler.getSawErrors());

    handler.resetErrors();
    EXPECT_FALSE(handler.getSawErrors());
    XMLCh* message = xercesc::XMLString::transcode("a warning");
    const xercesc::SAXParseException warning(message, nullptr, nullptr, 7, 1);
    handler.warning(warning);
    EXPECT_FALSE(handler.getSawErrors());
    handler.error(warning);
    EXPECT_TRUE(handler.getSawErrors());
    xercesc::XMLString::release(&message);
  }
  xercesc::XMLPlatformUtils::Terminate();
  EN_Logger_setLogFile(nullptr);

  const std::string text = readAll(log);
  // The fatal error at info level names the parser's line; the plain error is a debug line.
  EXPECT_NE(text.find(" INFO AgentSDK\\SendLog\\XMLParserHandler("), std::string::npos) << text;
  EXPECT_NE(text.find("XMLParseHandler: line [3] ["), std::string::npos) << text;
  EXPECT_NE(text.find(" DEBUG AgentSDK\\SendLog\\XMLParserHandler("), std::string::npos);
  EXPECT_NE(text.find("line [7] [a warning]"), std::string::npos) << text;
  // The warning itself wrote nothing: the one line naming it comes from error().
  EXPECT_EQ(text.find("a warning", text.find("a warning") + 1), std::string::npos) << text;
}

}  // namespace
}  // namespace vg::agent
