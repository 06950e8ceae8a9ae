// NetBIOS names and the last-resort name query of the address lookup.
#pragma once

#include <array>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::common::detail {

// The 16-byte NetBIOS name of a text: at most 15 characters, upper-cased, padded with blanks,
// a zero 16th byte.
std::array<char, 16> netbiosName(std::string_view text);

// Asks the network which node holds a NetBIOS name.
class NetbiosNameQuery {
 public:
  virtual ~NetbiosNameQuery() = default;
  // The node's IPv4 address; kNotFound (1168) when no node answers.
  virtual Expected<std::array<BYTE, 4>> findName(const std::array<char, 16>& name) = 0;
};

// The query in use. Without one installed NetBIOS is not available here: every query gives
// kNotSupported (50).
Expected<std::array<BYTE, 4>> findNetbiosName(const std::array<char, 16>& name);
// Installs a query (nullptr: none). Not owned.
void setNetbiosNameQuery(NetbiosNameQuery* query);

}  // namespace vg::common::detail
