// Host names and addresses as the console looks them up (through the node link).
#pragma once

#include <string>
#include <vector>

namespace vg::console {

// The host's dotted IPv4 address texts (at most five); empty when the host is unknown.
std::vector<std::string> hostAddresses(const std::string& host);

// This computer's host name ("" when the system does not tell).
std::string localHostName();

}  // namespace vg::console
