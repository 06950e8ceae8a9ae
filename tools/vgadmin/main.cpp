// vgadmin: the common library's remote-administration helpers from a command line.
#include <iostream>
#include <string>
#include <vector>

#include "tools/vgadmin/vgadmin_command.h"

int main(int argc, char** argv) {
  return vg::tools::runVgAdmin(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout,
                               std::cerr);
}
