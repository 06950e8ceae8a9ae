// Queries of received agent message documents: a root attribute, a parameter directly in the first
// MSG, or a parameter in the receiving product's Group; each on a text (one parse per call) or on
// an XML object parsed once.
#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/entutil/library_state.h"
#include "mgmt/agent/entutil/message_document.h"
#include "mgmt/agent/entutil/xml/xml_element_finder.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "platform/core/text.h"

namespace vg::agent {
namespace {

using xercesc::DOMElement;
using xercesc::DOMNode;

// The intermediate of the narrow forms, in characters.
constexpr std::uint32_t kNarrowIntermediate = 128;

// Lets a null name or value from a caller go into the lookups as an empty text instead of a null
// pointer.
const char16_t* orEmpty(const char16_t* text) {
  return text ? text : u"";
}

std::string pointerText(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

// The value and its NUL into the caller's buffer, or -1009 with the count needed.
int copyValue(const XMLCh* value, char16_t* buffer, std::uint32_t* length) {
  // A null value is treated as an empty text, which still needs room for one character, the NUL.
  const std::u16string_view text(value ? value : u"");
  const std::uint64_t needed = text.size() + 1;
  // Lengths are counted in char16_t units, not bytes. The value "4711" needs 5: with *length 4
  // nothing is written, and *length becomes 5. On success *length is not changed.
  if (*length < needed) {
    *length = static_cast<std::uint32_t>(needed);
    return GLED_ERR_BUFFER_SIZE_TOO_SMALL;
  }
  // Neither pointer is tested here; the callers have refused a null buffer or length before they
  // get this far.
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return 0;
}

// Steps 4 to 6 of both parameter queries: attribute `attribute` of the P found.
int valueOf(const DOMNode* parameter, const char16_t* attribute, char16_t* buffer,
            std::uint32_t* length) {
  // Asking for the attribute node keeps a missing attribute, which is an error, apart from one
  // that is present but empty, which is copied as an empty text. The cast relies on the finder
  // having matched an element.
  const xercesc::DOMAttr* node =
      static_cast<const DOMElement*>(parameter)->getAttributeNode(orEmpty(attribute));
  if (!node) return GLED_ERR_RETRIEVED_DATA_FAIL;
  return copyValue(node->getValue(), buffer, length);
}

// The order of the checks decides the code returned when several arguments are bad: object first,
// then its document, then the buffer and length.
int parameterInMessage(CXMLAPI* object, const char16_t* key, const char16_t* keyValue,
                       const char16_t* attribute, char16_t* buffer, std::uint32_t* length) {
  if (!object) return GLED_ERR_XMLOBJ_CREATE_FAIL;
  xercesc::DOMDocument* document = object->GetXMLDocument();
  if (!document) return GLED_ERR_INVALID_OBJECT;
  if (!buffer || !length) return GLED_ERR_INVALID_BUFFER;
  CXMLElementFinder finder(document);
  DOMNode* message = finder.FindFromCurrent(kMessageElement);
  if (!message) return GLED_ERR_RETRIEVED_DATA_FAIL;
  // Uses the same finder as the message search, because the lookup continues from the message just
  // found.
  DOMNode* parameter = finder.FindChildWithAttribute(kParameterElement, orEmpty(key),
                                                     orEmpty(keyValue));
  // The finder's first step leaves a message without child elements; what it finds there is
  // not the message's own parameter.
  if (!parameter || parameter->getParentNode() != message) return GLED_ERR_RETRIEVED_DATA_FAIL;
  return valueOf(parameter, attribute, buffer, length);
}

// Picks a group first and then looks for the parameter starting from that group, so an equal
// parameter in another group is not taken in its place.
int parameterInGroup(CXMLAPI* object, const char16_t* key, const char16_t* keyValue,
                     const char16_t* attribute, char16_t* buffer, std::uint32_t* length) {
  if (!object) return GLED_ERR_XMLOBJ_CREATE_FAIL;
  xercesc::DOMDocument* document = object->GetXMLDocument();
  if (!document || !document->getDocumentElement()) return GLED_ERR_INVALID_OBJECT;
  if (!buffer || !length) return GLED_ERR_INVALID_BUFFER;
  DOMNode* group = nullptr;
  // The group for the receiving product, else the document's first group.
  if (const xercesc::DOMAttr* receiver =
          document->getDocumentElement()->getAttributeNode(u"DstType")) {
    // With DstType 5 on the root and groups of Type 3 and 5, the second group is chosen. With only
    // the Type 3 group present, the search yields nothing and the fallback below takes that one.
    CXMLElementFinder byType(document);
    group = byType.FindFromCurrentWithAttribute(kGroupElement, u"Type", receiver->getValue());
  }
  // Reached both when the root has no DstType and when no group matches it. A new finder starts
  // again from the document, independent of where the first search ended.
  if (!group) {
    CXMLElementFinder first(document);
    group = first.FindFromCurrent(kGroupElement);
  }
  if (!group) return GLED_ERR_RETRIEVED_DATA_FAIL;
  CXMLElementFinder inGroup(group);
  // Unlike parameterInMessage, this does not compare the parent of the parameter found with the
  // group.
  DOMNode* parameter = inGroup.FindFromCurrentWithAttribute(kParameterElement, orEmpty(key),
                                                            orEmpty(keyValue));
  if (!parameter) return GLED_ERR_RETRIEVED_DATA_FAIL;
  return valueOf(parameter, attribute, buffer, length);
}

using ParameterQuery = int (*)(CXMLAPI*, const char16_t*, const char16_t*, const char16_t*,
                               char16_t*, std::uint32_t*);

// An Ex form: "call-in", the query, -1014 for any failure it throws, "call-out".
int onObject(const char* function, ParameterQuery query, CXMLAPI* object, const char16_t* key,
             const char16_t* keyValue, const char16_t* attribute, char16_t* buffer,
             std::uint32_t* length) {
  utilLog(kLogInfo, __LINE__, function, "call-in");
  int result;
  try {
    result = query(object, key, keyValue, attribute, buffer, length);
  } catch (...) {
    // Xerces reports errors by exceptions; turning them into a code here keeps them from leaving
    // through the exported C functions.
    result = GLED_ERR_XMLOBJ_PARSE_FAIL;
  }
  utilLog(kLogInfo, __LINE__, function, "call-out", result);
  return result;
}

// A text form: the text parsed for this call only.
int onText(const char* function, ParameterQuery query, const char* queryName, const char* text,
           const char16_t* key, const char16_t* keyValue, const char16_t* attribute,
           char16_t* buffer, std::uint32_t* length) {
  utilLog(kLogInfo, __LINE__, function, "call-in");
  int result;
  // Tested before parsing, so a call that cannot deliver a value does not pay for a parse. A null
  // length is left to the query, which refuses it.
  if (!text || !buffer) {
    result = GLED_ERR_INVALID_BUFFER;
  } else if (CXMLAPI* object = EN_CreateXMLObject(text)) {
    // The inner call logs under the query's name, so one text call leaves two nested call-in and
    // call-out pairs in the log.
    result = onObject(queryName, query, object, key, keyValue, attribute, buffer, length);
    // Reached after a failed query too, since onObject turns what the query throws into a result.
    EN_FreeXMLObject(object);
  } else {
    result = GLED_ERR_XMLOBJ_CREATE_FAIL;
  }
  utilLog(kLogInfo, __LINE__, function, "call-out", result);
  return result;
}

// The root attribute, after the object's checks (steps 2 to 6).
int rootAttribute(const char* function, CXMLAPI* object, const char16_t* name, char16_t* buffer,
                  std::uint32_t* length) {
  // Expects a non-null object, buffer and length; both callers test them first.
  xercesc::DOMDocument* document = object->GetXMLDocument();
  if (!document) {
    utilLog(kLogFatal, __LINE__, function, "Invalid doc!", GLED_ERR_INVALID_OBJECT);
    return GLED_ERR_INVALID_OBJECT;
  }
  const DOMElement* root = document->getDocumentElement();
  if (!root) {
    utilLog(kLogFatal, __LINE__, function, "Invalid xeRootElem!", GLED_ERR_INVALID_OBJECT);
    return GLED_ERR_INVALID_OBJECT;
  }
  const std::u16string_view wanted(orEmpty(name));
  utilLog(kLogInfo, __LINE__, function, "uint4tmp=" + std::to_string(wanted.size()));
  // Gives the lookup a NUL-terminated name of its own, which must live until getAttributeNode has
  // returned.
  std::u16string copy;
  try {
    copy.assign(wanted);
  } catch (const std::bad_alloc&) {
    // The size logged is in bytes with the NUL: a name of 7 characters gives (7 + 1) * 2 = 16.
    utilLog(kLogInfo, __LINE__, function,
            "allocate " + std::to_string((wanted.size() + 1) * sizeof(char16_t)) +
                " of buffer fail!");
    return GLED_ERR_OUT_OF_MEMORY;
  }
  utilLog(kLogInfo, __LINE__, function, "pXMLCH=" + pointerText(copy.c_str()));
  const xercesc::DOMAttr* attribute = root->getAttributeNode(copy.c_str());
  // A missing attribute is reported with the same code as a missing document or root, whereas the
  // parameter queries return GLED_ERR_RETRIEVED_DATA_FAIL for one. Callers can tell the cases
  // apart only by the log text.
  if (!attribute) {
    utilLog(kLogFatal, __LINE__, function, "Invalid xnAttNode!", GLED_ERR_INVALID_OBJECT);
    return GLED_ERR_INVALID_OBJECT;
  }
  const int result = copyValue(attribute->getValue(), buffer, length);
  if (result == GLED_ERR_BUFFER_SIZE_TOO_SMALL) {
    // By now copyValue has replaced *length with the count needed, so the log shows the required
    // size and not the one offered.
    utilLog(kLogFatal, __LINE__, function, "Required buffer size=" + std::to_string(*length) + "!",
            result);
  }
  return result;
}

// Logs the pointer whether or not it is null, at the fatal level when it is, and returns 0 only
// for an object that can be used.
int checkedObject(const char* function, CXMLAPI* object) {
  utilLog(object ? kLogInfo : kLogFatal, __LINE__, function,
          "Check pxmlobj=" + pointerText(object));
  if (!object) {
    utilLog(kLogFatal, __LINE__, function, "Invalid pxmlobj!", GLED_ERR_XMLOBJ_CREATE_FAIL);
    return GLED_ERR_XMLOBJ_CREATE_FAIL;
  }
  return 0;
}

// Runs a wide query into a fixed buffer on the stack and converts the result to UTF-8. The length
// the caller passes counts bytes, while the one handed to the query counts char16_t units.
template <typename WideQuery>
int narrowForm(WideQuery&& wide, char* buffer, std::uint32_t* length) {
  // A null or zero length counts as nothing to do: the result is 0, the query is not run and the
  // buffer is not written, so 0 alone does not prove that a value was delivered.
  if (!length || *length == 0) return 0;
  if (!buffer) return GLED_ERR_INVALID_BUFFER;
  char16_t intermediate[kNarrowIntermediate];
  // Limiting the query to the caller's size turns away nothing that would fit, as a text never has
  // more UTF-16 units than UTF-8 bytes. The upper limit keeps the query inside the intermediate.
  std::uint32_t capacity = std::min(*length, kNarrowIntermediate);
  const int result = wide(intermediate, &capacity);
  if (result != 0) {
    // This size counts wide characters, so a text outside ASCII can need a further round. Three
    // letters of two bytes each with *length 3 give 4 here; called again with 4, the wide text
    // fits, but the conversion needs 6 + 1 and the check below gives 7.
    if (result == GLED_ERR_BUFFER_SIZE_TOO_SMALL) *length = capacity;
    return result;
  }
  std::string converted;
  try {
    converted = platform::toUtf8(intermediate);
  } catch (const std::bad_alloc&) {
    return GLED_ERR_OUT_OF_MEMORY;
  }
  // A text that needs the whole buffer would be left without its NUL: the size it needs instead.
  if (converted.size() + 1 > *length) {
    *length = static_cast<std::uint32_t>(converted.size() + 1);
    return GLED_ERR_BUFFER_SIZE_TOO_SMALL;
  }
  // strncpy fills the rest of the buffer with NULs, so *length must be its true size: "abc" with
  // *length 10 writes all 10 bytes. The check above has made sure that the terminating NUL fits.
  std::strncpy(buffer, converted.c_str(), *length);
  return 0;
}

}  // namespace

extern "C" {

// The caller owns the object and gives it back through EN_FreeXMLObject. Null stands for a null
// text as well as for whatever the constructor throws, so the cause is not passed on.
VG_EXPORT CXMLAPI* EN_CreateXMLObject(const char* text) {
  if (!text) return nullptr;
  try {
    return new CXMLAPI(text, kXmlSourceMemory, 1, 1, "UTF-8", 1, 1, 0);
  } catch (...) {
    return nullptr;
  }
}

// A null object is allowed, as deleting a null pointer does nothing.
VG_EXPORT void EN_FreeXMLObject(CXMLAPI* object) {
  delete object;
}

// Selects the parameter whose attribute `key` equals `keyValue` and returns its attribute
// `attribute`. The object stays the caller's and can serve further queries.
VG_EXPORT int EN_LookUpParameterWithAttEx(CXMLAPI* object, const char16_t* key,
                                          const char16_t* keyValue, const char16_t* attribute,
                                          char16_t* buffer, std::uint32_t* length) {
  return onObject("EN_LookUpParameterWithAttEx", parameterInMessage, object, key, keyValue,
                  attribute, buffer, length);
}

// The usual case with the attribute names fixed: for a parameter with Name "ID" and Value "42",
// the name "ID" returns "42".
VG_EXPORT int EN_LookUpParameterEx(CXMLAPI* object, const char16_t* name, char16_t* buffer,
                                   std::uint32_t* length) {
  return onObject("EN_LookUpParameterEx", parameterInMessage, object, u"Name", name, u"Value",
                  buffer, length);
}

// Parses the text anew on each call; for several values from one document, create an object once
// and use the Ex form.
VG_EXPORT int EN_LookUpParameterWithAtt(const char* text, const char16_t* key,
                                        const char16_t* keyValue, const char16_t* attribute,
                                        char16_t* buffer, std::uint32_t* length) {
  return onText("EN_LookUpParameterWithAtt", parameterInMessage, "EN_LookUpParameterWithAttEx",
                text, key, keyValue, attribute, buffer, length);
}

VG_EXPORT int EN_LookUpParameter(const char* text, const char16_t* name, char16_t* buffer,
                                 std::uint32_t* length) {
  // The inner log lines carry the general form's name, because onText runs the query directly and
  // not through EN_LookUpParameterEx.
  return onText("EN_LookUpParameter", parameterInMessage, "EN_LookUpParameterWithAttEx", text,
                u"Name", name, u"Value", buffer, length);
}

// Takes the same arguments as EN_LookUpParameterWithAttEx but searches the receiving product's
// group, so the two can return different values for one name.
VG_EXPORT int EN_LookUpGroupParameterWithAttEx(CXMLAPI* object, const char16_t* key,
                                               const char16_t* keyValue,
                                               const char16_t* attribute, char16_t* buffer,
                                               std::uint32_t* length) {
  return onObject("EN_LookUpGroupParameterWithAttEx", parameterInGroup, object, key, keyValue,
                  attribute, buffer, length);
}

VG_EXPORT int EN_LookUpGroupParameterEx(CXMLAPI* object, const char16_t* name, char16_t* buffer,
                                        std::uint32_t* length) {
  return onObject("EN_LookUpGroupParameterEx", parameterInGroup, object, u"Name", name, u"Value",
                  buffer, length);
}

VG_EXPORT int EN_LookUpGroupParameterWithAtt(const char* text, const char16_t* key,
                                             const char16_t* keyValue, const char16_t* attribute,
                                             char16_t* buffer, std::uint32_t* length) {
  return onText("EN_LookUpGroupParameterWithAtt", parameterInGroup,
                "EN_LookUpGroupParameterWithAttEx", text, key, keyValue, attribute, buffer,
                length);
}

// Name and Value are fixed as in EN_LookUpParameter; only the place searched differs.
VG_EXPORT int EN_LookUpGroupParameter(const char* text, const char16_t* name, char16_t* buffer,
                                      std::uint32_t* length) {
  return onText("EN_LookUpGroupParameter", parameterInGroup, "EN_LookUpGroupParameterWithAttEx",
                text, u"Name", name, u"Value", buffer, length);
}

// Reads the ID from the parameters directly in the first MSG; one that stands only inside a group
// is not found.
VG_EXPORT int EN_Get_ELF_TrackingIDW(const char* text, char16_t* buffer, std::uint32_t* length) {
  return EN_LookUpParameter(text, u"ELF_TrackingID", buffer, length);
}

VG_EXPORT int EN_Get_ELF_TrackingIDWEx(CXMLAPI* object, char16_t* buffer,
                                       std::uint32_t* length) {
  return EN_LookUpParameterEx(object, u"ELF_TrackingID", buffer, length);
}

VG_EXPORT int EN_Get_ELF_TrackingID(const char* text, char* buffer, std::uint32_t* length) {
  return narrowForm(
      [&](char16_t* wide, std::uint32_t* capacity) {
        // The lambda receives the intermediate buffer and its capacity, not the caller's, so the
        // wide query can write only there.
        return EN_Get_ELF_TrackingIDW(text, wide, capacity);
      },
      buffer, length);
}

VG_EXPORT int EN_Get_ELF_TrackingIDEx(CXMLAPI* object, char* buffer, std::uint32_t* length) {
  return narrowForm(
      [&](char16_t* wide, std::uint32_t* capacity) {
        return EN_Get_ELF_TrackingIDWEx(object, wide, capacity);
      },
      buffer, length);
}

// The command ID is the message parameter named "ID", not an attribute of the root element.
VG_EXPORT int EN_Get_CommandIDW(const char* text, char16_t* buffer, std::uint32_t* length) {
  return EN_LookUpParameter(text, u"ID", buffer, length);
}

VG_EXPORT int EN_Get_CommandIDWEx(CXMLAPI* object, char16_t* buffer, std::uint32_t* length) {
  return EN_LookUpParameterEx(object, u"ID", buffer, length);
}

VG_EXPORT int EN_Get_CommandID(const char* text, char* buffer, std::uint32_t* length) {
  return narrowForm(
      [&](char16_t* wide, std::uint32_t* capacity) {
        return EN_Get_CommandIDW(text, wide, capacity);
      },
      buffer, length);
}

VG_EXPORT int EN_Get_CommandIDEx(CXMLAPI* object, char* buffer, std::uint32_t* length) {
  return narrowForm(
      [&](char16_t* wide, std::uint32_t* capacity) {
        return EN_Get_CommandIDWEx(object, wide, capacity);
      },
      buffer, length);
}

// Reads an attribute of the document's root element, where the lookups above read parameters.
// Buffer and length are tested before the object, so a call with both wrong gets
// GLED_ERR_INVALID_BUFFER; the parameter queries test in the opposite order.
VG_EXPORT int EN_Get_Msg_AttWEx(CXMLAPI* object, const char16_t* name, char16_t* buffer,
                                std::uint32_t* length) {
  constexpr const char* kFunction = "EN_Get_Msg_AttWEx";
  utilLog(object ? kLogInfo : kLogFatal, __LINE__, kFunction,
          "Check pxmlobj=" + pointerText(object));
  if (!buffer || !length) {
    utilLog(kLogFatal, __LINE__, kFunction, "Invalid buffer pwszValueBuf!",
            GLED_ERR_INVALID_BUFFER);
    return GLED_ERR_INVALID_BUFFER;
  }
  if (!object) {
    utilLog(kLogFatal, __LINE__, kFunction, "Invalid pxmlobj!", GLED_ERR_XMLOBJ_CREATE_FAIL);
    return GLED_ERR_XMLOBJ_CREATE_FAIL;
  }
  return rootAttribute(kFunction, object, name, buffer, length);
}

VG_EXPORT int EN_Get_Msg_AttW(const char* text, const char16_t* name, char16_t* buffer,
                              std::uint32_t* length) {
  constexpr const char* kFunction = "EN_Get_Msg_AttW";
  if (!text || !buffer || !length) {
    utilLog(kLogFatal, __LINE__, kFunction, "Invalid pszXmlMsg or pwszValueBuf parameter!",
            GLED_ERR_INVALID_BUFFER);
    return GLED_ERR_INVALID_BUFFER;
  }
  // Frees the object on each return below. The plain delete of unique_ptr matches what
  // EN_FreeXMLObject does.
  const std::unique_ptr<CXMLAPI> object(EN_CreateXMLObject(text));
  // The text is known to be non-null here, so a null object means that creating it from the text
  // failed.
  if (const int failure = checkedObject(kFunction, object.get())) return failure;
  return rootAttribute(kFunction, object.get(), name, buffer, length);
}

// narrowForm looks at the length and buffer first: with a zero length even a null text returns 0,
// because EN_Get_Msg_AttW is not reached.
VG_EXPORT int EN_Get_Msg_Att(const char* text, const char16_t* name, char* buffer,
                             std::uint32_t* length) {
  return narrowForm(
      [&](char16_t* wide, std::uint32_t* capacity) {
        return EN_Get_Msg_AttW(text, name, wide, capacity);
      },
      buffer, length);
}

VG_EXPORT int EN_Get_Msg_AttEx(CXMLAPI* object, const char16_t* name, char* buffer,
                               std::uint32_t* length) {
  return narrowForm(
      [&](char16_t* wide, std::uint32_t* capacity) {
        // The wide form always gets a valid intermediate and capacity from narrowForm, so of its
        // argument checks only the one for a null object can still fail.
        return EN_Get_Msg_AttWEx(object, name, wide, capacity);
      },
      buffer, length);
}

}  // extern "C"

}  // namespace vg::agent
