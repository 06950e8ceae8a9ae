// Prints this host's node id in hexadecimal and its host-id kind: "AABBCCDDEEFF <kind>".
#include <cstdio>

#include "mgmt/agent/common/guid_record.h"

int main() {
  std::uint8_t node[6];
  int kind = 0;
  vg::agent::EN_getHostIdKind(&kind, node);
  std::printf("%02X%02X%02X%02X%02X%02X %d\n", node[0], node[1], node[2], node[3], node[4],
              node[5], kind);
  return 0;
}
