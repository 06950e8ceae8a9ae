// Sending one package to one console's callback listener.
#include "infohub/console_send.h"

#include <memory>
#include <new>
#include <string>

#include "infohub/send_socket.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::infohub {

// Makes one heap-allocated socket, one connection attempt and one send, and turns a failure at any
// stage into a return code; nothing is retried.
DWORD SendDataToConsole(std::string_view address, DWORD port, void* package, DWORD length) {
  std::unique_ptr<CSendSocket> socket;
  try {
    socket = std::make_unique<CSendSocket>();
  } catch (const std::bad_alloc&) {
    return err::kNotEnoughMemory;
  }
  const std::u16string host = platform::toUtf16(address);
  if (socket->Initial(host.c_str(), port, 0) == 0) return err::kWsaHostNotFound;
  // The error is read while the socket object still exists, since returning destroys it.
  if (socket->Send(package, static_cast<int>(length)) < 0) return socket->LastError();
  return err::kSuccess;
}

}  // namespace vg::infohub
