// A program on libBQX_Common for the SDK channel tests: it connects to the router, writes its
// token to a file and answers what it receives until told to quit.
//   bqx_sdk_peer <port> <token file> [dm]
//   bqx_sdk_peer <port> ask <token text> <text> [level]   sends one request 1101 (priority 5) at
//                                                          security `level` (default 0), prints the reply
// Requests 1101 are echoed as 1102; one-way 1103 texts are appended to "<token file>.log";
// MR_QUERY_TOKEN_REQUEST (as directory module) is answered with 0 and the own token; one-way 1199
// ends the program with an orderly disconnect (exit 0). "dm" declares the directory module.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "mgmt/bqxcommon/bqx_common.h"
#include "mgmt/sdk/khv_errors.h"

using namespace vg::mgmt;

namespace {

int declareDirectoryModule() {
  BQX_Token* router = nullptr;
  if (MR_getRouterHandle(MR_routerAddress, &router) != KHV_OK) return 1;
  std::uint16_t attribute = 0, type = 0, value = 0;
  KHV_MsgbufDesc* reply = nullptr;
  int result = MR_sendRequest(router, 105, 1, nullptr, MR_getMsgSecurity(105),
                              MR_getMsgPriority(105), 10, &attribute, &type, &value, &reply);
  MR_releaseHandle(router);
  std::int32_t answer = -1;
  if (result == KHV_OK) {
    KHV_getBufInt4(&answer, reply);
    KHV_freeMsgbuf(reply);
  }
  return result == KHV_OK && type == 106 && answer == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  if (MR_connect("127.0.0.1", port) != KHV_OK) return 3;
  if (std::strcmp(argv[2], "ask") == 0 && (argc == 5 || argc == 6)) {
    const auto level = static_cast<std::uint16_t>(argc == 6 ? std::atoi(argv[5]) : 0);
    BQX_Token* peer = nullptr;
    KHV_MsgbufDesc* body = nullptr;
    if (MR_strToToken(argv[3], &peer) != KHV_OK || KHV_allocMsgbuf(&body, 0) != KHV_OK) return 4;
    KHV_putBufString(argv[4], body);
    std::uint16_t security = 0, type = 0, version = 0;
    KHV_MsgbufDesc* reply = nullptr;
    const int result = MR_request(peer, 1101, 1, body, 5, level, 30, &security, &type, &version, &reply);
    char* text = nullptr;
    if (result == KHV_OK && KHV_getBufString(&text, reply) == KHV_OK) {
      std::printf("%s asked %s at level %u, reply %u: %s\n", MR_ownTokenText, argv[3], level, type, text);
      nv_mp_free(text);
    } else {
      std::printf("request failed: %d\n", result);
    }
    if (reply) KHV_freeMsgbuf(reply);
    KHV_freeMsgbuf(body);
    MR_freeToken(peer);
    MR_disconnect(nullptr);
    return result == KHV_OK ? 0 : 1;
  }
  if (argc > 3 && std::strcmp(argv[3], "dm") == 0 && declareDirectoryModule() != 0) return 4;
  const std::string tokenFile = argv[2];
  {
    std::ofstream out(tokenFile + ".tmp");
    out << MR_ownTokenText;
  }
  std::rename((tokenFile + ".tmp").c_str(), tokenFile.c_str());
  for (;;) {
    std::uint16_t type = 0, version = 0, security = 0;
    KHV_MsgbufDesc* body = nullptr;
    BQX_Token* sender = nullptr;
    MR_ReplyHandle* reply = nullptr;
    const int result = MR_receive(5, &type, &version, &body, &sender, &security, &reply);
    if (result == KHV_ERR_TIMEOUT) continue;
    if (result != KHV_OK) return 5;
    bool quit = false;
    if (type == 1101 && reply) {
      MR_reply(reply, 1102, 1, body, MR_getMsgPriority(1102), security);
    } else if (type == MR_QUERY_TOKEN_REQUEST && reply) {
      KHV_MsgbufDesc* answer = nullptr;
      KHV_allocMsgbuf(&answer, 0);
      KHV_putBufInt4(0, answer);
      KHV_putBufString(MR_ownTokenText, answer);
      MR_reply(reply, MR_QUERY_TOKEN_REPLY, 1, answer, MR_getMsgPriority(MR_QUERY_TOKEN_REPLY),
               MR_getMsgSecurity(MR_QUERY_TOKEN_REPLY));
      KHV_freeMsgbuf(answer);
    } else {
      if (reply) MR_freeReplyHandle(reply);
      if (type == 1103) {
        char* text = nullptr;
        if (KHV_getBufString(&text, body) == KHV_OK) {
          std::ofstream(tokenFile + ".log", std::ios::app) << text << "\n";
          nv_mp_free(text);
        }
      }
      quit = type == 1199;
    }
    KHV_freeMsgbuf(body);
    MR_freeToken(sender);
    if (quit) return MR_disconnect(nullptr) == KHV_OK ? 0 : 6;
  }
}
