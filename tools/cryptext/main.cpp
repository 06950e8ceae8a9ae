// cryptext program entry: enciphers or deciphers one value read from standard input.
#include <iostream>
#include <string_view>
#include <vector>

#include "tools/cryptext/cryptext_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return vg::tools::runCryptText(args, std::cin, std::cout, std::cerr);
}
