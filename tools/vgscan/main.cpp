// vgscan: real-time and manual scans from the command line.
#include <iostream>

#include "tools/vgscan/vgscan_command.h"

int main(int argc, char** argv) {
  return vg::tools::runVgscan(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                              std::cerr);
}
