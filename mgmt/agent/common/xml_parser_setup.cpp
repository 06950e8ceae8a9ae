// The XML library's platform lifetime and the agent's parser settings.
#include "mgmt/agent/common/xml_parser_setup.h"

#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <mutex>

namespace vg::agent {
namespace {

// Kept for the process's life: a use may end in a static destructor after others have run.
std::mutex& platformMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}
long g_platformUses = 0;

// Every external entity and DTD is refused: the parser gets no input for it and, with default
// resolution disabled, opens nothing itself.
class RefusingEntityResolver final : public xercesc::XMLEntityResolver {
 public:
  xercesc::InputSource* resolveEntity(xercesc::XMLResourceIdentifier*) override {
    return nullptr;
  }
};

RefusingEntityResolver& refusingResolver() {
  static RefusingEntityResolver* resolver = new RefusingEntityResolver();
  return *resolver;
}

xercesc::SecurityManager& entityLimit() {
  static xercesc::SecurityManager* manager = [] {
    auto* made = new xercesc::SecurityManager();
    made->setEntityExpansionLimit(kAgentEntityExpansionLimit);
    return made;
  }();
  return *manager;
}

}  // namespace

XmlPlatformUse::XmlPlatformUse() {
  std::lock_guard lock(platformMutex());
  if (g_platformUses++ == 0) xercesc::XMLPlatformUtils::Initialize();
}

XmlPlatformUse::XmlPlatformUse(const XmlPlatformUse&) : XmlPlatformUse() {}

XmlPlatformUse::~XmlPlatformUse() {
  std::lock_guard lock(platformMutex());
  if (--g_platformUses == 0) xercesc::XMLPlatformUtils::Terminate();
}

void configureAgentParser(xercesc::XercesDOMParser& parser) {
  parser.setLoadExternalDTD(false);
  parser.setDisableDefaultEntityResolution(true);
  parser.setXMLEntityResolver(&refusingResolver());
  parser.setSecurityManager(&entityLimit());
  parser.setCreateEntityReferenceNodes(true);
  parser.setCreateCommentNodes(true);
}

void configureAgentReader(xercesc::SAX2XMLReaderImpl& reader) {
  reader.setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
  reader.setFeature(xercesc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
  reader.setXMLEntityResolver(&refusingResolver());
  reader.setProperty(xercesc::XMLUni::fgXercesSecurityManager, &entityLimit());
}

}  // namespace vg::agent
