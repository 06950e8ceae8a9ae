// The agent message document's handler: a Document root with MSG, Group and P elements built one
// call at a time, and its text taken once per serialisation.
#include "mgmt/agent/entutil/message_document.h"

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>

#include <cstring>
#include <new>
#include <string_view>

#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/entutil/library_state.h"
#include "mgmt/agent/entutil/xml/xml_element_finder.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/agent/vocabulary/vocabulary.h"
#include "mgmt/sdk/ent_conf.h"
#include "platform/core/text.h"

namespace vg::agent {
namespace {

using xercesc::DOMElement;

// Callers may pass null for optional texts. The string views built from such pointers need a real
// string, so null becomes an empty one.
const char16_t* orEmpty(const char16_t* text) {
  return text ? text : u"";
}

// Runs a builder's DOM work: an allocation failure gives -1011, a DOM failure `domFailure`.
template <typename Work>
int guarded(int domFailure, Work&& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return GLED_ERR_OUT_OF_MEMORY;
  } catch (const xercesc::OutOfMemoryException&) {
    return GLED_ERR_OUT_OF_MEMORY;
  } catch (const xercesc::DOMException&) {
    return domFailure;
  } catch (const CXMLObjectException&) {
    return domFailure;
  }
}

// The checks every builder makes first, in their order: handler, document, root element.
int checkDocument(const EN_LogHandler* handler) {
  // The order matters: each check dereferences what the one before it proved to be there.
  if (!handler) return GLED_ERR_INVALID_OBJECT;
  if (!handler->xml || !handler->xml->GetXMLDocument()) return GLED_ERR_NO_DOCUMENT;
  if (!handler->xml->GetXMLDocument()->getDocumentElement()) return GLED_ERR_NO_ROOT_ELEMENT;
  return 0;
}

// False until startMessage has made a MSG, and again after EN_CleanHandlerData.
bool inMessage(const EN_LogHandler* handler) {
  const DOMElement* message = handler->currentMessage;
  return message && std::u16string_view(message->getTagName()) == kMessageElement;
}

int checkInMessage(const EN_LogHandler* handler) {
  if (const int failure = checkDocument(handler)) return failure;
  return inMessage(handler) ? 0 : GLED_ERR_NOT_IN_MSG;
}

// Needs a current message, which selectGroup has checked. The document owns the new node, and the
// handler only points to it. With a null type the Group gets no Type attribute, which selectGroup
// then fills in.
DOMElement* makeGroup(EN_LogHandler* handler, const char16_t* type) {
  DOMElement* group = handler->xml->GetXMLDocument()->createElement(kGroupElement);
  if (type) group->setAttribute(u"Type", type);
  handler->currentMessage->appendChild(group);
  return handler->currentGroup = group;
}

// Makes the current MSG's Group of `type` current: the one the message already has, else a new
// one (a current Group without a type takes this one).
int selectGroup(EN_LogHandler* handler, const char16_t* type) {
  // In a MSG without groups, type A finds nothing, so an untyped Group is made and given A below.
  // Type B then finds nothing, the current Group has A, and a second Group is made. Asking for A
  // again finds the first one, and no third is added.
  if (const int failure = checkInMessage(handler)) return failure;
  return guarded(GLED_ERR_NO_GROUP, [&] {
    CXMLElementFinder finder(handler->currentMessage);
    if (xercesc::DOMNode* found = finder.FindFromCurrentWithAttribute(kGroupElement, u"Type", type)) {
      handler->currentGroup = static_cast<DOMElement*>(found);
    } else if (!handler->currentGroup) {
      makeGroup(handler, nullptr);
    }
    const xercesc::DOMAttr* current = handler->currentGroup->getAttributeNode(u"Type");
    if (!current) {
      handler->currentGroup->setAttribute(u"Type", type);
    } else if (std::u16string_view(current->getValue()) != type) {
      makeGroup(handler, type);
    }
    return 0;
  });
}

// A P with the attributes, in the given order, appended to `parent`.
int appendParameter(EN_LogHandler* handler, DOMElement* parent,
                    std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes) {
  return guarded(GLED_ERR_CREATE_ELEMENT_FAIL, [&] {
    DOMElement* parameter = handler->xml->GetXMLDocument()->createElement(kParameterElement);
    // The attributes are set before the P is attached, so if one of them fails the message keeps
    // its earlier content.
    for (const auto& [name, value] : attributes) parameter->setAttribute(name, orEmpty(value));
    parent->appendChild(parameter);
    return 0;
  });
}

// The chosen Group stays current afterwards, so a following EN_AddCmdParameter adds to it as well.
int addToGroup(EN_LogHandler* handler, const char16_t* type,
               std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes) {
  if (const int failure = selectGroup(handler, orEmpty(type))) return failure;
  return appendParameter(handler, handler->currentGroup, attributes);
}

// Appends a new MSG under the root and makes it current; earlier ones stay in the document but are
// no longer added to. A null commandId leaves the ID attribute out, while an empty one writes it
// empty.
int startMessage(EN_LogHandler* handler, const char16_t* type, const char16_t* commandId) {
  if (const int failure = checkDocument(handler)) return failure;
  // The failure code passed here is the out-of-memory one, so callers cannot tell a DOM failure
  // from a failed allocation.
  return guarded(GLED_ERR_OUT_OF_MEMORY, [&] {
    xercesc::DOMDocument* document = handler->xml->GetXMLDocument();
    DOMElement* message = document->createElement(kMessageElement);
    message->setAttribute(u"Type", orEmpty(type));
    if (commandId) message->setAttribute(u"ID", commandId);
    document->getDocumentElement()->appendChild(message);
    handler->currentMessage = message;
    // The old Group belongs to the previous MSG. If it stayed current, EN_AddCmdParameter would go
    // on adding to that message.
    handler->currentGroup = nullptr;
    return 0;
  });
}

// The document's text, declaration included; false when the serializer fails.
bool serialise(EN_LogHandler* handler) {
  try {
    handler->textCache = handler->xml->SerializeToString(handler->xml->GetXMLDocument());
    return true;
  } catch (...) {
    // Emptied so that EN_RetrieveMessage cannot hand out text from an earlier serialisation.
    handler->textCache.clear();
    return false;
  }
}

}  // namespace

extern "C" {

// Builds a handler whose document has only its root element, addressed from guid to the management
// server. An unknown product code, a null guid or any exception gives null. The caller owns the
// result and releases it with EN_FreeHandler.
VG_EXPORT EN_LogHandler* EN_CreateHandlerWithGuid(int productCode, const char* guid) {
  constexpr const char* kFunction = "EN_CreateHandlerWithGuid";
  utilLog(kLogDebug, __LINE__, kFunction,
          "g_token_lock=" + std::to_string(handleNumber(entUtilLocks().token)));
  const char16_t* productName = EN_productCodeToNameW(productCode);
  std::unique_ptr<EN_LogHandler> handler;
  if (productName && guid) {
    try {
      handler = std::make_unique<EN_LogHandler>();
      utilLog(kLogDebug, __LINE__, kFunction,
              "pHandler=" + std::to_string(handleNumber(handler.get())));
      handler->m_iProductCode = productCode;
      handler->xml = std::make_unique<CXMLAPI>(static_cast<const char*>(nullptr),
                                               kXmlSourceMemory, 1, 1, "UTF-8", 1, 1, 0);
      xercesc::DOMDocument* document = handler->xml->GetXMLDocument();
      if (document) {
        handler->xml->SetXmlDeclaration(u"1.0", u"UTF-8", u"yes");
        handler->declarationWritten = true;
        // A DOM document accepts only one root element, so an existing one must go before the new
        // root is appended.
        if (DOMElement* old = document->getDocumentElement()) {
          document->removeChild(old);
        }
        DOMElement* root = document->createElement(kDocumentElement);
        const std::u16string source = platform::toUtf16(guid);
        root->setAttribute(u"DstID", kNullGuidText);
        root->setAttribute(u"SrcID", source.c_str());
        root->setAttribute(u"DstType", kManagementServerType);
        root->setAttribute(u"SrcType", productName);
        root->setAttribute(u"Version", kDocumentVersion);
        document->appendChild(root);
        // Ownership passes to the caller only here, with the root in place; on the earlier ways
        // out the unique_ptr deletes the handler.
        return handler.release();
      }
    } catch (...) {
      // Every failure frees what was made and ends below.
    }
  }
  utilLog(kLogFatal, __LINE__, kFunction,
          "[Cann't create the log handle]pHandler=" + std::to_string(handleNumber(handler.get())));
  return nullptr;
}

// Takes the source ID from the configuration and leaves the rest to EN_CreateHandlerWithGuid.
// Without the token lock it returns null at once.
VG_EXPORT EN_LogHandler* EN_CreateHandler(int productCode) {
  EntUtilLocks& locks = entUtilLocks();
  if (!locks.token) return nullptr;
  // Read afresh each time: a later change of ENTITY_guid shows in later handlers.
  std::string guid(mgmt::kEntConfMaxValue + 1, '\0');
  int size = static_cast<int>(guid.size());
  int read;
  {
    // The lock covers only the configuration read and is released before the handler is built.
    StateLock lock(locks.token);
    read = mgmt::EN_copyConfigData("ENTITY_guid", guid.data(), &size);
  }
  // Cuts the buffer down to the text before its terminator, or to nothing when the read failed. In
  // that case a null guid is passed on below, so the failure is logged and returned in one place.
  guid.resize(read == 0 ? std::strlen(guid.c_str()) : 0);
  utilLog(kLogDebug, __LINE__, "EN_CreateHandler",
          "[Read the entity guid from config file.]iRet" + std::to_string(read) +
              " = g_ENTITY_GUID=" + guid);
  return EN_CreateHandlerWithGuid(productCode, read == 0 ? guid.c_str() : nullptr);
}

// Each call starts another MSG, even when the type is the same as before.
VG_EXPORT int EN_AddLogType(EN_LogHandler* handler, const char16_t* type) {
  return startMessage(handler, type, nullptr);
}

VG_EXPORT int EN_AddCmdID(EN_LogHandler* handler, const char16_t* commandId) {
  return startMessage(handler, u"EN_CMD_GENERIC_COMMAND_REQUEST", orEmpty(commandId));
}

// Puts the P directly under the MSG, even if a Group is current. A null name is refused, while a
// null value is written as an empty one.
VG_EXPORT int EN_AddLogParameter(EN_LogHandler* handler, const char16_t* name,
                                 const char16_t* value) {
  if (!handler) return GLED_ERR_INVALID_OBJECT;
  if (!name) return GLED_ERR_NULL_PARAMETER_NAME;
  if (const int failure = checkInMessage(handler)) return failure;
  return appendParameter(handler, handler->currentMessage, {{u"Name", name}, {u"Value", value}});
}

VG_EXPORT int EN_AddLogGroupParameter(EN_LogHandler* handler, const char16_t* groupType,
                                      const char16_t* name, const char16_t* value) {
  return addToGroup(handler, groupType, {{u"Name", name}, {u"Value", value}});
}

// The engine type becomes the Name and the version the Value. Repeated calls within one MSG share
// a single ScanEngineInfo Group, one P for each.
VG_EXPORT int EN_AddEngineInfo(EN_LogHandler* handler, const char16_t* engineType,
                               const char16_t* version, const char16_t* lastUpdateTime) {
  return addToGroup(handler, u"ScanEngineInfo",
                    {{u"Name", engineType}, {u"Value", version}, {u"LastUpdateTime", lastUpdateTime}});
}

VG_EXPORT int EN_AddRegistrationInfo(EN_LogHandler* handler, const char16_t* name,
                                     const char16_t* value) {
  return addToGroup(handler, u"RegistrationInfo", {{u"Name", name}, {u"Value", value}});
}

VG_EXPORT int EN_AddPrivateAttribute(EN_LogHandler* handler, const char16_t* name,
                                     const char16_t* value) {
  return addToGroup(handler, u"PrivateAttribute", {{u"Name", name}, {u"Value", value}});
}

// Only selects or creates the Group; EN_AddCmdParameter then fills it.
VG_EXPORT int EN_AddCmdGroupType(EN_LogHandler* handler, const char16_t* groupType) {
  return selectGroup(handler, orEmpty(groupType));
}

// Never makes a Group itself, so after a new MSG it returns GLED_ERR_NO_GROUP until one has been
// selected.
VG_EXPORT int EN_AddCmdParameter(EN_LogHandler* handler, const char16_t* name,
                                 const char16_t* value) {
  if (const int failure = checkInMessage(handler)) return failure;
  if (!handler->currentGroup) return GLED_ERR_NO_GROUP;
  return appendParameter(handler, handler->currentGroup, {{u"Name", name}, {u"Value", value}});
}

// Serialises the document afresh on each call and keeps the text for EN_RetrieveMessage. The
// result counts bytes, not characters, and leaves out the terminator; negative values are errors.
VG_EXPORT int EN_GetMessageSize(EN_LogHandler* handler) {
  if (!handler) return GLED_ERR_INVALID_OBJECT;
  if (!handler->xml || !serialise(handler)) return GLED_ERR_RETRIEVED_DATA_FAIL;
  return static_cast<int>(handler->textCache.size());
}

// Copies the cached text, or serialises when there is none. Adding elements does not clear the
// cache, so call EN_GetMessageSize after the last addition, or this returns the text as it was
// before.
VG_EXPORT int EN_RetrieveMessage(EN_LogHandler* handler, char* buffer, int length) {
  if (!handler) return GLED_ERR_INVALID_OBJECT;
  if (!buffer) return GLED_ERR_INVALID_BUFFER;
  if (handler->textCache.empty() && (!handler->xml || !serialise(handler))) {
    return GLED_ERR_RETRIEVED_DATA_FAIL;
  }
  const std::string& text = handler->textCache;
  // The length excludes the terminator, so the buffer needs length + 1 bytes. When the text does
  // not fit, the cache is kept and the caller can try again with a larger buffer.
  if (length < 0 || text.size() > static_cast<std::size_t>(length)) {
    return GLED_ERR_BUFFER_SIZE_TOO_SMALL;
  }
  if (text.empty()) return GLED_ERR_RETRIEVED_DATA_FAIL;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  const int size = static_cast<int>(text.size());
  // Emptied after a successful copy so that the next retrieval reflects later additions.
  handler->textCache.clear();
  return size;
}

// Empties the handler but does not free it. With the root gone, the builders' document check fails
// with GLED_ERR_NO_ROOT_ELEMENT, so a new message needs a new handler.
VG_EXPORT int EN_CleanHandlerData(EN_LogHandler* handler) {
  if (!handler) return GLED_ERR_INVALID_OBJECT;
  handler->m_iProductCode = 0;
  handler->messageCount = 0;
  handler->declarationWritten = false;
  // Both point into the tree whose root is removed below, so they are cleared along with it.
  handler->currentMessage = nullptr;
  handler->currentGroup = nullptr;
  handler->textCache.clear();
  if (!handler->xml) return 0;
  if (xercesc::DOMDocument* document = handler->xml->GetXMLDocument()) {
    if (DOMElement* root = document->getDocumentElement()) document->removeChild(root);
  }
  handler->xml->RemoveFirstChild();
  return 0;
}

// Deletes the handler together with the XML object it owns. The pointer must not be used again,
// not even for a second call here.
VG_EXPORT int EN_FreeHandler(EN_LogHandler* handler) {
  if (!handler) return GLED_ERR_INVALID_OBJECT;
  delete handler;
  return 0;
}

}  // extern "C"

}  // namespace vg::agent
