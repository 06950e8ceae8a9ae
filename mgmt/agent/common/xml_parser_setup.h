// The agent's one set-up of the XML library: its platform kept up while anything uses it, and the
// parser settings for documents that come from the network (no external DTD, no external entity,
// entity expansion capped; internal entity references stay nodes).
#pragma once

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class XercesDOMParser;
class SAX2XMLReaderImpl;
XERCES_CPP_NAMESPACE_END

namespace vg::agent {

// Entity expansions one document may make; the agent's documents use none.
inline constexpr unsigned kAgentEntityExpansionLimit = 256;

// One use of the XML library's platform: the first use initialises it, the end of the last one
// terminates it, so it is never terminated while an object of the library lives. Thread-safe.
class XmlPlatformUse {
 public:
  XmlPlatformUse();
  ~XmlPlatformUse();
  XmlPlatformUse(const XmlPlatformUse&);
  XmlPlatformUse& operator=(const XmlPlatformUse&) { return *this; }
};

// The agent's settings on a DOM parser: no external DTD loaded, every external entity refused
// (the parse then ends with a fatal diagnostic), at most kAgentEntityExpansionLimit entity
// expansions, entity references kept as nodes, comments kept. Validation is left to the caller.
void configureAgentParser(xercesc::XercesDOMParser& parser);
// The same settings on a SAX2 reader.
void configureAgentReader(xercesc::SAX2XMLReaderImpl& reader);

}  // namespace vg::agent
