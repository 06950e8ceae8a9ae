// rsx: the cleanup tool stand-in (see engine/rsx/tool/rsx_tool.h).
#include <string>
#include <vector>

#include "engine/rsx/tool/rsx_tool.h"

int main(int argc, char** argv) {
  return vg::rsx::tool::runTool(std::vector<std::string>(argv + 1, argv + argc));
}
