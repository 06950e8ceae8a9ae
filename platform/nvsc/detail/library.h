// Inside the secure-socket library: the handles behind its opaque types and the waits they share.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/core/clock.h"
#include "platform/nvsc/nvsc.h"
#include "platform/os/socket.h"

namespace vg::platform::nvsc {

struct NVSC_Conn {
  int kind = kNvscTcp;
  Socket socket;
  bool listening = false;
  std::atomic<int> timeoutSeconds{0};
  // Held around every call on `tls` (a receiving and a sending thread share the session), never
  // while waiting for the socket.
  std::mutex tlsLock;
  SSL* tls = nullptr;
  bool negotiated = false;
  NVSC_PeerInfo peer;
  std::string cipherTag;  // the class tag or suite name of a TLS connection
};

struct NVSC_Set {
  std::vector<NVSC_Conn*> members;
};

struct NVSC_Ctx {
  SSL_CTX* ssl = nullptr;
  std::string classTag;  // the class whose suites the context offers; empty for every class
};

namespace detail {

// The deadline `seconds` from now on the process clock (0 or less: none).
MonoTime deadlineAfterSeconds(int seconds);
// Waits until the socket can be read (or written) or the deadline passes: true when ready.
bool waitUntilReady(const Socket& socket, bool forWriting, MonoTime deadline);

// Runs one TLS call on the connection until it completes, waiting for the socket as OpenSSL
// asks, until `deadline`. The call's result; `error` gets SSL_get_error's answer for it (or
// SSL_ERROR_WANT_READ / SSL_ERROR_WANT_WRITE when the deadline passed first).
template <typename Call>
int runTls(NVSC_Conn& connection, MonoTime deadline, Call call, int& error) {
  for (;;) {
    int result = 0;
    {
      std::lock_guard guard(connection.tlsLock);
      ERR_clear_error();
      result = call(connection.tls);
      error = result > 0 ? SSL_ERROR_NONE : SSL_get_error(connection.tls, result);
    }
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return result;
    if (!waitUntilReady(connection.socket, error == SSL_ERROR_WANT_WRITE, deadline)) return result;
  }
}

// The cipher class of a negotiated suite: the context's own class when it lists the suite, else
// the class defined last that lists it, else the suite's name.
std::string classOfSuite(const std::string& suite, const std::string& contextClass);

}  // namespace detail
}  // namespace vg::platform::nvsc
