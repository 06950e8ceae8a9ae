// vgsc: the service manager's command-line tool.
#include <iostream>

#include "tools/vgsc/vgsc_command.h"

int main(int argc, char** argv) {
  return vg::tools::runVgsc(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
