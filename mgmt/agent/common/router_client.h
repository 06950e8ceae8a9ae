// The router client library (libBQX_Common) bound by name: the calls the agent program and the
// utility library make. Its tokens and texts are its own objects.
#pragma once

#include <cstdint>
#include <string>

namespace vg::mgmt {
struct BQX_Token;
struct KHV_MsgbufDesc;
struct MR_ReplyHandle;
}  // namespace vg::mgmt

namespace vg::agent {

struct RouterClient {
  int (*connect)(const char* host, std::uint16_t port) = nullptr;
  int (*disconnect)(int* result) = nullptr;
  int (*setMaxSecurity)(std::uint16_t level) = nullptr;
  // The management server's token at `host`: 0 when the router answered; the server's own
  // code in *serverResult (-533: the entity was purged).
  int (*queryToken)(const char* host, const char* productType, int timeoutSeconds,
                    int* serverResult, mgmt::BQX_Token** token) = nullptr;
  // Token text in the SDK's memory (freed with nv_mp_free); a new token from text (-1 when the
  // text is no token); release of a token.
  int (*tokenToStr)(const mgmt::BQX_Token* token, char** text) = nullptr;
  int (*strToToken)(const char* text, mgmt::BQX_Token** token) = nullptr;
  int (*freeToken)(mgmt::BQX_Token* token) = nullptr;
  // The host id text of a token's router, in the SDK's memory (freed with nv_mp_free).
  int (*tokenToHost)(const mgmt::BQX_Token* token, char** host) = nullptr;
  // One request and its reply (a read-mode buffer the caller frees with KHV_freeMsgbuf):
  // KHV_ERR_TIMEOUT, KHV_ERR_DESTINATION_ERROR or a connection failure, else 0.
  int (*request)(const mgmt::BQX_Token* token, std::uint16_t type, std::uint16_t version,
                 mgmt::KHV_MsgbufDesc* body, std::uint16_t priority, std::uint16_t security,
                 int timeoutSeconds, std::uint16_t* replySecurity, std::uint16_t* replyType,
                 std::uint16_t* replyVersion, mgmt::KHV_MsgbufDesc** replyBody) = nullptr;
  // The token of the directory module at `host`.
  int (*getDMToken)(const char* host, mgmt::BQX_Token** token) = nullptr;
  // The next request or one-way message for this program (KHV_ERR_TIMEOUT when none came); a
  // request's answer, which frees the reply handle; the release of a handle left unanswered.
  int (*receive)(int timeoutSeconds, std::uint16_t* type, std::uint16_t* version,
                 mgmt::KHV_MsgbufDesc** body, mgmt::BQX_Token** sender, std::uint16_t* security,
                 mgmt::MR_ReplyHandle** reply) = nullptr;
  int (*reply)(mgmt::MR_ReplyHandle* reply, std::uint16_t type, std::uint16_t version,
               mgmt::KHV_MsgbufDesc* body, std::uint16_t priority,
               std::uint16_t security) = nullptr;
  int (*freeReplyHandle)(mgmt::MR_ReplyHandle* reply) = nullptr;
  // Has the router send the file at `path` to `token` with `body` as a message of `type`: 0 when
  // the router took it; the outcome comes later as a file-sent result notice (352).
  int (*sendFile)(const mgmt::BQX_Token* token, const char* path, std::uint16_t type,
                  std::uint16_t version, mgmt::KHV_MsgbufDesc* body,
                  std::uint16_t security) = nullptr;
  // The core token of the router at `address`; the local router's host id (the library's own
  // text, valid while it is loaded).
  int (*getRouterHandle)(const char* address, mgmt::BQX_Token** token) = nullptr;
  const char* routerAddress = nullptr;
};

// Whether `sender` is the local router's own token (the sender of its notices).
bool isLocalRouter(const RouterClient& client, const mgmt::BQX_Token* sender);

// The library's file: $VG_BQX_COMMON_PATH when set, else libBQX_Common.so beside the program.
std::string routerClientPath();
// Loads the library and resolves every call; `problem` says what failed.
bool bindRouterClient(const std::string& path, RouterClient& client, std::string& problem);
// The process's client, bound on first use from routerClientPath(); nullptr when it cannot be.
const RouterClient* sharedRouterClient();

}  // namespace vg::agent
