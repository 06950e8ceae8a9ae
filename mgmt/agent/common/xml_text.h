// Texts put into the agent's XML documents as they are written by hand.
#pragma once

#include <string>

namespace vg::agent {

// Escapes & < > " ' as entity references; other bytes are copied. Null gives the empty text.
std::string EN_escapeXMLText(const char* text);

}  // namespace vg::agent
