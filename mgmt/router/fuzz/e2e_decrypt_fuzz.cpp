// Fuzz target: arbitrary envelopes opened by a router that holds a private key and a peer's
// public key, at the level named by the first byte.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <memory>
#include <span>

#include "mgmt/router/e2e.h"
#include "mgmt/router/e2e_keys.h"
#include "mgmt/router/fuzz/fuzz_router.h"
#include "mgmt/sdk/err_trace.h"

using namespace vg::mgmt;
using namespace vg::mgmt::router;

namespace {

std::shared_ptr<void> newKey() {
  EVP_PKEY* key = EVP_RSA_gen(1024);
  if (!key) __builtin_trap();
  return std::shared_ptr<void>(key, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
}

// The fuzzed router holds a private key of its own and a peer's public key.
struct Router : fuzz::FuzzRouter {
  Router() {
    E2EKey own;
    own.hostId = "10.0.0.1:4343";
    own.guid[15] = 1;
    own.isPrivate = true;
    own.key = newKey();
    E2EKey peer;
    peer.hostId = "10.0.0.2:4343";
    peer.guid[15] = 2;
    peer.key = newKey();
    std::shared_ptr<const E2EKeyList> privateKeys = std::make_shared<E2EKeyList>(E2EKeyList{own});
    std::shared_ptr<const E2EKeyList> publicKeys = std::make_shared<E2EKeyList>(E2EKeyList{peer});
    context.config().swapE2EKeyList(privateKeys, kE2EPrivateList);
    context.config().swapE2EKeyList(publicKeys, kE2EPublicList);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Router router;  // one router for every input, stopped at exit
  if (size < 1) return 0;
  std::vector<unsigned char> message;
  (void)router.context.e2e().decryptMsg({data + 1, size - 1}, data[0] % 7, message);
  clearErrStack();
  return 0;
}
