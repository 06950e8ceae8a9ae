// Test helper over the NodeLink shared library: runs a callback listener and sends every package
// it receives on to 127.0.0.1:<port> as a package of its own. Runs until it is stopped.
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "nodelink/node_link.h"

namespace {

int g_relayPort = 0;

void relay(char* package, int count, int status) {
  if (count < 28) return;
  vg::nodelink::SocketHandle socket = vg::nodelink::kInvalidSocketHandle;
  if (DUDU_ConnectSocketA(&socket, "127.0.0.1", g_relayPort, "tcp") != 0) return;
  std::vector<char> copy(package, package + count);
  vg::DWORD error = 0;
  (void)DUDU_SendData(socket, copy.data(), count, &error);
  (void)DUDU_CloseSocket(&socket);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  g_relayPort = std::atoi(argv[1]);
  if (DUDU_CreateListenThread(relay) == 0) return 1;
  for (;;) ::pause();
}
