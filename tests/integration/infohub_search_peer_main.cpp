// A console's broadcast search over the NodeLink library, for tests that run it where they need
// it (another network namespace): prints one line per information server found,
// "<address> <console port> <computer name>".
//   infohub_search_peer <receive time-out ms>
#include <cstdio>
#include <cstdlib>

#include "nodelink/node_link.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (!DUDU_SearchForAgent(static_cast<vg::DWORD>(std::strtoul(argv[1], nullptr, 10)), 0, 0))
    return 1;
  for (int i = 0;; ++i) {
    char name[64] = {};
    char address[16] = {};
    vg::DWORD port = 0;
    if (!DUDU_GetSearchForAgentInfo(i, name, sizeof(name), nullptr, 0, address, sizeof(address),
                                    &port))
      break;
    std::printf("%s %u %s\n", address, port, name);
  }
  return 0;
}
