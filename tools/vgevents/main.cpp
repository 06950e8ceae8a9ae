// vgevents: lists the events of this host's event log (VIGILOR_ROOT).
#include <iostream>
#include <string>
#include <vector>

#include "tools/vgevents/event_listing.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return vg::tools::runEventListing(arguments, std::cout, std::cerr);
}
