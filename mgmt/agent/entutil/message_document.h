// The agent message document's handler (not exported: callers hold only its pointer) and the
// names of the document's shape, for the builders, the log generators and the queries.
#pragma once

#include <memory>
#include <string>

#include <xercesc/dom/DOMElement.hpp>

#include "mgmt/agent/entutil/xml/xml_object.h"

namespace vg::agent {

inline constexpr const char16_t* kDocumentElement = u"Document";
inline constexpr const char16_t* kMessageElement = u"MSG";
inline constexpr const char16_t* kParameterElement = u"P";
inline constexpr const char16_t* kGroupElement = u"Group";
inline constexpr const char16_t* kNullGuidText = u"000000000000-00000000-0000-0000-0000";
inline constexpr const char16_t* kManagementServerType = u"SLF_PRODUCT_KZDQ";
inline constexpr const char16_t* kDocumentVersion = u"2.0";

// Log messages one handler takes from the generators.
inline constexpr int kMaxHandlerMessages = 200;

// Owned by the library from EN_CreateHandler… to EN_FreeHandler; one thread at a time.
struct EN_LogHandler {
  int m_iProductCode = 0;
  int messageCount = 0;  // log messages added by the generators
  bool declarationWritten = false;
  std::unique_ptr<CXMLAPI> xml;
  xercesc::DOMElement* currentMessage = nullptr;  // where parameters and groups go
  xercesc::DOMElement* currentGroup = nullptr;    // emptied when a new MSG starts
  std::string textCache;                          // from EN_GetMessageSize to EN_RetrieveMessage
};

}  // namespace vg::agent
