// Sending one package to one console's callback listener.
#include "infohub/console_send.h"

#include <string>

#include "nodelink/node_link.h"
#include "platform/core/error.h"

namespace vg::infohub {

DWORD SendDataToConsole(std::string_view address, DWORD port, void* package, DWORD length) {
  const std::string host(address);
  nodelink::SocketHandle socket = nodelink::kInvalidSocketHandle;
  if (DUDU_ConnectSocketA(&socket, host.c_str(), static_cast<int>(port), "tcp") != 0) {
    return err::kWsaHostNotFound;
  }
  DWORD error = 0;
  const int sent = DUDU_SendData(socket, package, static_cast<int>(length), &error);
  (void)DUDU_CloseSocket(&socket);
  if (sent < 0) return error != 0 ? error : err::kWsaConnReset;
  return err::kSuccess;
}

}  // namespace vg::infohub
