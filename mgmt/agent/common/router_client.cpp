// Binding the router client library.
#include "mgmt/agent/common/router_client.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "mgmt/sdk/msgbuf.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"

namespace vg::agent {

std::string routerClientPath() {
  if (const char* path = std::getenv("VG_BQX_COMMON_PATH"); path && *path) return path;
  return (platform::executableDir() / "libBQX_Common.so").string();
}

// The client is assigned only after every export has resolved; on failure it keeps its old
// contents, the module is freed, and problem names the file or the first missing export.
bool bindRouterClient(const std::string& path, RouterClient& client, std::string& problem) {
  auto module = platform::loadModule(path);
  if (!module) {
    problem = "cannot load the router client library " + path;
    return false;
  }
  RouterClient bound;
  auto bind = [&](const char* name, auto& target) {
    auto symbol = platform::moduleSymbol(*module, name);
    if (!symbol) {
      problem = std::string("the router client library has no export ") + name;
      return false;
    }
    // This serves functions and data alike. For MR_routerAddress the symbol's own address becomes
    // the text pointer, so that export must be the characters themselves, not a pointer to them.
    target = reinterpret_cast<std::remove_reference_t<decltype(target)>>(*symbol);
    return true;
  };
  // The chain stops at the first missing name, so problem is written once.
  if (!bind("MR_connect", bound.connect) || !bind("MR_disconnect", bound.disconnect) ||
      !bind("MR_setMaxSecurity", bound.setMaxSecurity) ||
      !bind("MR_queryToken", bound.queryToken) || !bind("MR_tokenToStr", bound.tokenToStr) ||
      !bind("MR_strToToken", bound.strToToken) || !bind("MR_freeToken", bound.freeToken) ||
      !bind("MR_tokenToHost", bound.tokenToHost) || !bind("MR_request", bound.request) ||
      !bind("MR_getDMToken", bound.getDMToken) || !bind("MR_receive", bound.receive) ||
      !bind("MR_reply", bound.reply) || !bind("MR_freeReplyHandle", bound.freeReplyHandle) ||
      !bind("MR_sendFile", bound.sendFile) || !bind("MR_getRouterHandle", bound.getRouterHandle) ||
      !bind("MR_routerAddress", bound.routerAddress)) {
    (void)platform::freeModule(*module);
    return false;
  }
  client = bound;
  return true;
}

// Tokens are compared through their text forms, not by pointer, since the router's token is
// fetched anew on each call. Any failed step yields false, so a sender counts as local only on a
// proven match.
bool isLocalRouter(const RouterClient& client, const mgmt::BQX_Token* sender) {
  if (!sender || !client.getRouterHandle || !client.routerAddress || !client.tokenToStr ||
      !client.freeToken)
    return false;
  mgmt::BQX_Token* router = nullptr;
  if (client.getRouterHandle(client.routerAddress, &router) != 0 || !router) return false;
  char* routerText = nullptr;
  char* senderText = nullptr;
  // The null checks must stay ahead of strcmp, and the second conversion is skipped when the first
  // fails, leaving senderText null.
  const bool same = client.tokenToStr(router, &routerText) == 0 &&
                    client.tokenToStr(sender, &senderText) == 0 && routerText && senderText &&
                    std::strcmp(routerText, senderText) == 0;
  // The texts and the router token belong to this call and are released whether or not they
  // matched; the sender's token stays with the caller.
  mgmt::nv_mp_free(routerText);
  mgmt::nv_mp_free(senderText);
  client.freeToken(router);
  return same;
}

const RouterClient* sharedRouterClient() {
  static RouterClient client;
  static bool bound = false;
  static std::once_flag once;
  std::call_once(once, [] {
    // The reason for a failure is dropped here; a caller that wants to report it has to use
    // bindRouterClient directly.
    std::string problem;
    bound = bindRouterClient(routerClientPath(), client, problem);
  });
  // A failed first attempt is final for the process, because the once-flag is already spent.
  return bound ? &client : nullptr;
}

}  // namespace vg::agent
