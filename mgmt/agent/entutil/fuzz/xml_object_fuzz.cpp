// The XML object on any bytes, read as far as they go (keep-going): whatever document it holds is
// written as text that parses again, whole, to the same text; the SAX echo and the element finder
// walk it without failing.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <xercesc/dom/DOMDocument.hpp>

#include "mgmt/agent/entutil/xml/xml_element_finder.h"
#include "mgmt/agent/entutil/xml/xml_object.h"

namespace {

using vg::agent::CXMLAPI;
using vg::agent::CXMLObjectException;
using vg::agent::kXmlSourceMemory;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte chooses the narrow or the UTF-16 text.
  const bool wide = size > 0 && (data[0] & 1);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  }
  std::unique_ptr<CXMLAPI> object;
  try {
    object = wide ? std::make_unique<CXMLAPI>(units.c_str(), kXmlSourceMemory, 1, 1, "UTF-8", 1,
                                              1, 0)
                  : std::make_unique<CXMLAPI>(bytes.c_str(), kXmlSourceMemory, 1, 1, "UTF-8", 1,
                                              1, 0);
  } catch (const CXMLObjectException&) {
    return 0;  // an exception of the XML library itself, such as an unknown encoding
  }
  if (!object->GetXMLDocument()) return 0;

  try {
    object->EchoParse();
  } catch (const CXMLObjectException&) {
    // The SAX parse stops at the same diagnostic.
  }
  // Every node, then the elements.
  vg::agent::CXMLElementFinder everything(object->GetXMLDocument(), 0);
  if (everything.FindInOrder(u"\x01") != nullptr) std::abort();
  vg::agent::CXMLElementFinder elements(object->GetXMLDocument());
  elements.FindFromCurrent(u"MSG");
  elements.FindChildWithAttribute(u"P", u"Name", u"ID");

  const std::string text = object->SerializeToString(object->GetXMLDocument());
  // What was read is written as a whole document that reads back to the same text. A document
  // type's internal subset is the library's own rewrite of the declarations, written as it
  // stands, so documents with one are only written.
  if (!object->GetRootElement() || object->GetXMLDocument()->getDoctype()) return 0;
  try {
    CXMLAPI again(text.c_str(), kXmlSourceMemory, 0, 1, "UTF-8", 1, 1, 0);
    if (again.SerializeToString(again.GetXMLDocument()) != text) std::abort();
  } catch (const CXMLObjectException&) {
    std::abort();
  }
  return 0;
}
