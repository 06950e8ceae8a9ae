// vgreg: the registry store's command-line tool.
#include <iostream>

#include "tools/vgreg/vgreg_command.h"

int main(int argc, char** argv) {
  return vg::tools::runVgreg(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
