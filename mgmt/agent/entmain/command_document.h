// A received command's document as the handlers read it: copied out of the body into a room of
// fixed size, parsed, and its first MSG checked against the request's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mgmt/agent/common/xml_parser_setup.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
class XercesDOMParser;
XERCES_CPP_NAMESPACE_END

namespace vg::mgmt {
struct KHV_MsgbufDesc;
}

namespace vg::agent {

struct Recv_Msg;

class CommandDocument {
 public:
  CommandDocument();
  ~CommandDocument();
  CommandDocument(const CommandDocument&) = delete;
  CommandDocument& operator=(const CommandDocument&) = delete;

  // Copies the document of the message's body (it and its NUL must fit `capacity` bytes),
  // parses it and finds its first MSG, whose Type must be the name of `requestId`. Each failure
  // is traced as `function` and answered on the message's reply handle with the format error
  // (type 1) carrying `errorBody`; then false.
  bool read(Recv_Msg& message, mgmt::KHV_MsgbufDesc* errorBody, std::uint16_t requestId,
            std::size_t capacity, const char* function);

  // The document text (empty before a read).
  const char* text() const { return m_request.empty() ? "" : m_request.data(); }
  // The MSG element found by read().
  const xercesc::DOMElement* command() const { return m_command; }
  // The Value of the last P of the MSG (at any depth) with this Name; nullopt when none.
  std::optional<std::string> parameter(const char* name) const;

 private:
  XmlPlatformUse m_xml;
  std::unique_ptr<xercesc::XercesDOMParser> m_parser;
  std::vector<char> m_request;
  const xercesc::DOMElement* m_command = nullptr;
};

// The text cut to what one trace line carries.
std::string traceCut(const std::string& text);

}  // namespace vg::agent
