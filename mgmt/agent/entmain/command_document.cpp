// Reading a received command's document.
#include "mgmt/agent/entmain/command_document.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/XMLException.hpp>

#include <cstring>
#include <string_view>

#include "mgmt/agent/common/recv_msg.h"
#include "mgmt/agent/common/xml_parse_handler.h"
#include "mgmt/agent/entmain/agent_log.h"
#include "mgmt/agent/entmain/reply_builders.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/agent/sendlog/send_log.h"
#include "mgmt/agent/vocabulary/vocabulary.h"
#include "platform/core/text.h"

namespace vg::agent {
namespace {

using xercesc::DOMElement;
using xercesc::DOMNodeList;

// Takes a command's text out of a received message, parses it and accepts it only if its first MSG
// names the expected request. read() keeps the text and the parser in the object and sets
// m_command as its last step; parameter() then searches below that element. The element belongs to
// the parser's document, so it must not be used after the CommandDocument is gone.
constexpr std::size_t kTraceText = 131071;
constexpr std::uint16_t kFormatErrorType = 1;

// getAttribute() gives an empty string for a missing attribute, so absent and empty look the same
// to callers.
std::string utf8Attribute(const DOMElement* element, const char16_t* name) {
  return platform::toUtf8(std::u16string_view(element->getAttribute(name)));
}

}  // namespace

std::string traceCut(const std::string& text) {
  return text.substr(0, kTraceText);
}

// Defined here because the unique_ptr member needs the complete XercesDOMParser, which the header
// only declares.
CommandDocument::CommandDocument() = default;
CommandDocument::~CommandDocument() = default;

bool CommandDocument::read(Recv_Msg& message, mgmt::KHV_MsgbufDesc* errorBody,
                           std::uint16_t requestId, std::size_t capacity, const char* function) {
  const auto log = [&](int level, int line, const std::string& text, int value) {
    handlerLog(level, line, function, text, value);
  };
  const auto formatError = [&] {
    EN_ReplyMsgErr(message.reply, errorBody, kFormatErrorType, 1, 1);
    return false;
  };
  // Kept as a member because text() hands out a pointer into it.
  m_request.assign(capacity, '\0');
  if (EN_SENDLOG_getCommand(m_request.data(), m_request.size(), message.recv_buf) != 0) {
    log(kLogInfo, __LINE__, "request message format error", 0);
    return formatError();
  }
  log(kLogDebug, __LINE__, traceCut(m_request.data()), 0);

  m_parser = std::make_unique<xercesc::XercesDOMParser>();
  configureAgentParser(*m_parser);
  m_parser->setValidationScheme(xercesc::XercesDOMParser::Val_Never);
  XMLParseHandler errors;
  m_parser->setErrorHandler(&errors);
  try {
    // The length stops at the NUL, so the zero padding never reaches the parser as content after
    // the root element.
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(m_request.data()),
                                      std::strlen(m_request.data()), "command");
    m_parser->parse(source);
  } catch (const xercesc::XMLException& error) {
    // The catch blocks only trace; the error handler's flag and the search for MSG below decide
    // the outcome.
    log(kLogInfo, __LINE__,
        traceCut("Error during parsing: " +
                 platform::toUtf8(std::u16string_view(error.getMessage())))
            .substr(0, 1023),
        0);
  } catch (const xercesc::DOMException& error) {
    log(kLogInfo, __LINE__, "DOM Error during parse", static_cast<int>(error.code));
  } catch (...) {
    log(kLogInfo, __LINE__, "Error during parsing: out of memory", 0);
  }
  // The handler is a local object while the parser lives on, so it is detached before the function
  // can return.
  m_parser->setErrorHandler(nullptr);
  if (errors.getSawErrors()) {
    log(kLogInfo, __LINE__, traceCut(m_request.data()), 1);
    return formatError();
  }
  const xercesc::DOMDocument* document = m_parser->getDocument();
  const DOMNodeList* messages = document ? document->getElementsByTagName(u"MSG") : nullptr;
  if (!messages || messages->getLength() == 0) {
    log(kLogInfo, __LINE__, "format error: request message do not exist MSG tag", 1);
    return formatError();
  }
  const auto* command = static_cast<const DOMElement*>(messages->item(0));
  const char* requestName = EN_commandIDToName(requestId);
  const std::string type = utf8Attribute(command, u"Type");
  // The null test comes first, since comparing a string with a null pointer is undefined; an id
  // without a name is refused like a wrong Type.
  if (!requestName || type != requestName) {
    log(kLogInfo, __LINE__, type, 1);
    return formatError();
  }
  m_command = command;
  return true;
}

std::optional<std::string> CommandDocument::parameter(const char* name) const {
  if (!m_command) return std::nullopt;
  std::optional<std::string> value;
  const DOMNodeList* parameters = m_command->getElementsByTagName(u"P");
  for (XMLSize_t i = 0; i < parameters->getLength(); ++i) {
    const auto* element = static_cast<const DOMElement*>(parameters->item(i));
    // There is no break, so a later duplicate wins: values 1 and 2 under one Name give 2. A match
    // without a Value gives an empty string, not nullopt.
    if (utf8Attribute(element, u"Name") == name) value = utf8Attribute(element, u"Value");
  }
  return value;
}

}  // namespace vg::agent
