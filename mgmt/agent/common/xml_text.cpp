// Escaping texts for the agent's hand-written XML documents.
#include "mgmt/agent/common/xml_text.h"

namespace vg::agent {

// Escapes in a single pass over the input, so an ampersand it adds is not escaped again: a<b
// becomes a&lt;b. Input that is already escaped is escaped once more, &lt; giving &amp;lt;.
std::string EN_escapeXMLText(const char* text) {
  std::string escaped;
  if (!text) return escaped;
  for (const char* c = text; *c; ++c) {
    switch (*c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        escaped += *c;
    }
  }
  return escaped;
}

}  // namespace vg::agent
