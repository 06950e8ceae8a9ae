// A program on libBQX_Common for the SDK channel tests: it connects to the router, writes its
// token to a file and answers what it receives until told to quit.
//   bqx_sdk_peer <port> <token file> [dm]
//   bqx_sdk_peer <port> ask <token text> <text> [level]   sends one request 1101 (priority 5) at
//                                                          security `level` (default 0), prints the
//                                                          reply
// Requests 1101 are echoed as 1102; one-way 1103 texts are appended to "<token file>.log";
// MR_QUERY_TOKEN_REQUEST (as directory module) is answered with 0 and the own token; one-way 1199
// ends the program with an orderly disconnect (exit 0). "dm" declares the directory module.
//
//   bqx_sdk_peer <port> sendfile <token text> <path> [level]   asks the router to send the file
//                                                          to that client and waits for the
//                                                          outcome (352); exit 0 when it is 0.
// A file received (351) is appended to "<token file>.log" as "received <path>".
//
//   bqx_sdk_peer <port> entity <host id>
// registers an entity with the management server of that host through libBQX_Entity, logs it on
// and prints what the server answered (exit 0 when both succeeded).
//
//   bqx_sdk_peer <port> <token file> ms
// plays a management server: it declares itself directory module and, through libBQX_OV,
// management-server module, and answers the requests of a router and its entities as the script
// "<token file>.script" says (read again for every request). A script line is
//   <request type> <reply type> <field>...
// with fields i:N (i32), u:N (u32), h:N (u16), s:TEXT (text, "s:" alone is empty) and x:HEX (raw
// bytes); l:N sends the reply at security level N instead of its type's level; w:PATH holds the
// answer until the file PATH exists (at most a minute), a server that is slow to answer. A line
// that starts with "once " answers one request only: the first unused one for a type comes before
// the type's other lines. A request without a line gets the built-in answer (result 0). Every
// request received is appended to "<token file>.log" as "<type> <body as hex>", and its sender to
// "<token file>.senders" as "<type> <sender's token text>".
// The server also sends commands: each line "[dm ]<token text> <type> <level> [HEX body [time-out
// in seconds, 30 by default]]" of a file "<token file>.send" (the file is taken away when read;
// write it under another name and rename it) is sent as one request, version 1 (a line that starts
// with "dm " is sent by the directory module rather than the management server), and
// its outcome appended to "<token file>.answers" as "<type> <reply type> <reply version> <reply
// body as hex>" or "<type> failed <code>".
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mgmt/bqxcommon/bqx_common.h"
#include "mgmt/bqxentity/bqx_entity.h"
#include "mgmt/bqxov/bqx_ov.h"
#include "mgmt/router/token.h"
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

// The built-in answers of the management server.
const std::map<int, std::string> kDefaultAnswers = {
    {201, "202 i:0 u:60 h:0 h:0 h:0 h:0 h:0 h:0"},
    {203, "204 i:0"},
    {237, "311 i:0"},
    {210, "210 i:0"},
    {211, "211 i:0"},
    {212, "212 i:0"},
    {215, "215 i:0 u:60 i:0"},
    {216, "216 i:0"},
    {220, "221 i:0 u:2 x:6869 s:CERT"},
    {224, "225 i:0 h:1 u:30 h:0 h:0 h:0 h:0 h:0 h:0"},
    {226, "227 i:0"},
    {222, "223 i:0"},
    {232, "233 h:7 s:fake"},
    {667, "668 i:0"},
};

std::string hexOf(const unsigned char* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// Line numbers of the "once" lines already used (only the receive loop reads the script).
std::set<int> g_usedOnce;

// The answer line for `type`: its first unused "once" line, else the script's last line for it,
// else the built-in one.
std::string answerFor(const std::string& scriptFile, int type) {
  std::string answer;
  std::ifstream script(scriptFile);
  int number = 0;
  for (std::string line; std::getline(script, line); ++number) {
    std::istringstream words(line);
    const bool once = line.rfind("once ", 0) == 0;
    if (once) words.ignore(5);
    int request = 0;
    if (!(words >> request) || request != type) continue;
    if (once) {
      if (g_usedOnce.count(number)) continue;
      g_usedOnce.insert(number);
      std::getline(words >> std::ws, answer);
      return answer;
    }
    std::getline(words >> std::ws, answer);
  }
  if (answer.empty()) {
    const auto found = kDefaultAnswers.find(type);
    if (found != kDefaultAnswers.end()) answer = found->second;
  }
  return answer;
}

std::vector<unsigned char> bytesOf(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Answers one request as the script says; false when nothing is scripted for it.
bool answerScripted(const std::string& tokenFile, std::uint16_t type, KHV_MsgbufDesc* body,
                    const BQX_Token* sender, MR_ReplyHandle* reply) {
  {
    std::ofstream log(tokenFile + ".log", std::ios::app);
    log << type << " " << hexOf(body->cursor, static_cast<std::size_t>(body->end - body->cursor))
        << "\n";
  }
  if (char* text = nullptr; sender && MR_tokenToStr(sender, &text) == KHV_OK) {
    std::ofstream(tokenFile + ".senders", std::ios::app) << type << " " << text << "\n";
    nv_mp_free(text);
  }
  const std::string answer = answerFor(tokenFile + ".script", type);
  if (answer.empty()) return false;
  std::istringstream words(answer);
  int replyType = 0;
  words >> replyType;
  KHV_MsgbufDesc* out = nullptr;
  KHV_allocMsgbuf(&out, 0);
  const auto typeOut = static_cast<std::uint16_t>(replyType);
  std::uint16_t level = MR_getMsgSecurity(typeOut);
  for (std::string field; words >> field;) {
    const std::string value = field.size() > 2 ? field.substr(2) : "";
    switch (field[0]) {
      case 'i': KHV_putBufInt4(static_cast<std::int32_t>(std::stol(value)), out); break;
      case 'u': KHV_putBufUint4(static_cast<std::uint32_t>(std::stoul(value)), out); break;
      case 'h': KHV_putBufUint2(static_cast<std::uint16_t>(std::stoul(value)), out); break;
      case 'l': level = static_cast<std::uint16_t>(std::stoul(value)); break;
      case 's': KHV_putBufString(value.c_str(), out); break;
      case 'w':
        for (int i = 0; i < 6000 && !std::filesystem::exists(value); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        break;
      case 'x': {
        const std::vector<unsigned char> bytes = bytesOf(value);
        if (!bytes.empty()) KHV_putBufStringL(bytes.data(), static_cast<std::uint32_t>(bytes.size()), out);
        break;
      }
      default: break;
    }
  }
  MR_reply(reply, typeOut, 1, out, MR_getMsgPriority(typeOut), level);
  KHV_freeMsgbuf(out);
  return true;
}

// The program speaks as the module `id` (the directory module or the management server): its
// own token's ids change, and with them the source of what it sends next.
void speakAs(std::int32_t id) {
  BQX_mutex_lock(&MR_tokenLock);
  MR_ownToken->connectionId = id;
  MR_ownToken->secondId = id;
  char* text = nullptr;
  if (MR_buildTokenText(MR_ownToken, &text) == KHV_OK) {
    nv_mp_free(MR_ownTokenText);
    MR_ownTokenText = text;
  }
  BQX_mutex_unlock(&MR_tokenLock);
}

// One command of the server's send file, sent and its outcome recorded.
void sendCommand(const std::string& tokenFile, const std::string& line) {
  std::istringstream words(line);
  std::string token, hex;
  int type = 0, level = 0, timeout = 30;
  if (!(words >> token)) return;
  const bool asDirectoryModule = token == "dm";
  if (asDirectoryModule && !(words >> token)) return;
  if (!(words >> type >> level)) return;
  words >> hex >> timeout;
  std::ofstream answers(tokenFile + ".answers", std::ios::app);
  BQX_Token* peer = nullptr;
  KHV_MsgbufDesc* body = nullptr;
  if (MR_strToToken(token.c_str(), &peer) != KHV_OK || KHV_allocMsgbuf(&body, 0) != KHV_OK) {
    answers << type << " failed bad-token" << std::endl;
    if (peer) MR_freeToken(peer);
    return;
  }
  const std::vector<unsigned char> bytes = bytesOf(hex);
  if (!bytes.empty())
    KHV_putBufStringL(bytes.data(), static_cast<std::uint32_t>(bytes.size()), body);
  std::uint16_t security = 0, replyType = 0, version = 0;
  KHV_MsgbufDesc* reply = nullptr;
  const auto typeOut = static_cast<std::uint16_t>(type);
  if (asDirectoryModule) speakAs(kTokenDirectoryModule);
  const int result =
      MR_request(peer, typeOut, 1, body, MR_getMsgPriority(typeOut),
                 static_cast<std::uint16_t>(level), timeout, &security, &replyType, &version,
                 &reply);
  if (asDirectoryModule) speakAs(kTokenManagementServer);
  if (result == KHV_OK)
    answers << type << " " << replyType << " " << version << " "
            << hexOf(reply->cursor, static_cast<std::size_t>(reply->end - reply->cursor))
            << std::endl;
  else
    answers << type << " failed " << result << std::endl;
  if (reply) KHV_freeMsgbuf(reply);
  KHV_freeMsgbuf(body);
  MR_freeToken(peer);
}

// Sends the commands of every send file that appears, until `stopReady` becomes readable: woken
// by the folder's events (inotify), not by a timer.
void sendCommands(const std::string& tokenFile, int stopReady) {
  const std::string sendFile = tokenFile + ".send";
  const std::string taken = tokenFile + ".sending";
  const std::string folder = std::filesystem::path(tokenFile).parent_path().string();
  const int events = ::inotify_init1(IN_CLOEXEC);
  if (events < 0 || ::inotify_add_watch(events, folder.empty() ? "." : folder.c_str(),
                                        IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
    return;
  for (;;) {
    // A file that was there before the watch began is taken at once.
    if (std::rename(sendFile.c_str(), taken.c_str()) == 0) {
      std::ifstream commands(taken);
      for (std::string line; std::getline(commands, line);) sendCommand(tokenFile, line);
      std::remove(taken.c_str());
      continue;
    }
    pollfd waits[2] = {{events, POLLIN, 0}, {stopReady, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0 && errno != EINTR) break;
    if (waits[1].revents != 0) break;
    if (waits[0].revents & POLLIN) {
      alignas(inotify_event) char buffer[4096];
      (void)!::read(events, buffer, sizeof buffer);
    }
  }
  ::close(events);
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
  if (std::strcmp(argv[2], "sendfile") == 0 && (argc == 5 || argc == 6)) {
    const auto level = static_cast<std::uint16_t>(argc == 6 ? std::atoi(argv[5]) : 0);
    BQX_Token* peer = nullptr;
    KHV_MsgbufDesc* extra = nullptr;
    if (MR_strToToken(argv[3], &peer) != KHV_OK || KHV_allocMsgbuf(&extra, 0) != KHV_OK) return 4;
    int outcome = MR_sendFile(peer, argv[4], 1103, 1, extra, level);
    KHV_freeMsgbuf(extra);
    MR_freeToken(peer);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (outcome == KHV_OK && std::chrono::steady_clock::now() < limit) {
      std::uint16_t type = 0, version = 0, security = 0;
      KHV_MsgbufDesc* body = nullptr;
      BQX_Token* sender = nullptr;
      MR_ReplyHandle* reply = nullptr;
      const int result = MR_receive(5, &type, &version, &body, &sender, &security, &reply);
      if (result == KHV_ERR_TIMEOUT) continue;
      if (result != KHV_OK) return 5;
      if (reply) MR_freeReplyHandle(reply);
      MR_freeToken(sender);
      if (type == 352) {
        std::int32_t code = -1;
        KHV_getBufInt4(&code, body);
        std::printf("sent %s at level %u: result %d\n", argv[4], level, code);
        KHV_freeMsgbuf(body);
        MR_disconnect(nullptr);
        return code == 0 ? 0 : 1;
      }
      KHV_freeMsgbuf(body);
    }
    std::printf("sending %s failed: %d\n", argv[4], outcome);
    MR_disconnect(nullptr);
    return 1;
  }
  if (std::strcmp(argv[2], "entity") == 0 && argc == 4) {
    const unsigned char guid[16] = {0x5e, 0x17, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    KHV_MsgbufDesc* description = nullptr;
    KHV_MsgbufDesc* document = nullptr;
    KHV_allocMsgbuf(&description, 0);
    KHV_allocMsgbuf(&document, 0);
    KHV_putBufString("demo entity", description);
    std::int32_t result = -1;
    char* certificate = nullptr;
    KHV_MsgbufDesc* block = nullptr;
    int code = KHV_EN_registerEntity(argv[3], "product", "1.0", "vigilor", "demo", guid,
                                     description, document, 30, &certificate, &result, &block);
    std::printf("registered with %s: return %d, server result %d, certificate %s\n", argv[3], code,
                result, certificate ? certificate : "(none)");
    nv_mp_free(certificate);
    if (block) KHV_freeMsgbuf(block);
    KHV_freeMsgbuf(description);
    KHV_freeMsgbuf(document);
    if (code == KHV_OK && result == 0) {
      block = nullptr;
      code = KHV_EN_logonEntity(argv[3], "CERT", 30, guid, &result, &block);
      std::printf("logged on: return %d, server result %d, heartbeat mode %u every %u s\n", code,
                  result, MR_heartbeatMode, MR_heartbeatInterval);
      if (block) KHV_freeMsgbuf(block);
    }
    MR_disconnect(nullptr);
    return code == KHV_OK && result == 0 ? 0 : 1;
  }
  const bool server = argc > 3 && std::strcmp(argv[3], "ms") == 0;
  if (argc > 3 && (server || std::strcmp(argv[3], "dm") == 0) && declareDirectoryModule() != 0)
    return 4;
  if (server) {
    std::int32_t declared = -1;
    if (KHV_OV_declareOV(&declared) != KHV_OK || declared != 0) return 4;
  }
  const std::string tokenFile = argv[2];
  {
    std::ofstream out(tokenFile + ".tmp");
    out << MR_ownTokenText;
  }
  std::rename((tokenFile + ".tmp").c_str(), tokenFile.c_str());
  int stopSending[2] = {-1, -1};
  std::thread commandSender;
  if (server && ::pipe2(stopSending, O_CLOEXEC) == 0)
    commandSender = std::thread(sendCommands, tokenFile, stopSending[0]);
  const auto finish = [&](int code) {
    if (commandSender.joinable()) {
      (void)!::write(stopSending[1], "x", 1);
      commandSender.join();
    }
    return code;
  };
  for (;;) {
    std::uint16_t type = 0, version = 0, security = 0;
    KHV_MsgbufDesc* body = nullptr;
    BQX_Token* sender = nullptr;
    MR_ReplyHandle* reply = nullptr;
    const int result = MR_receive(5, &type, &version, &body, &sender, &security, &reply);
    if (result == KHV_ERR_TIMEOUT) continue;
    if (result != KHV_OK) return finish(5);
    bool quit = false;
    if (server && reply && type != 1101 && type != MR_QUERY_TOKEN_REQUEST &&
        answerScripted(tokenFile, type, body, sender, reply)) {
    } else if (type == 1101 && reply) {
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
      if (type == 351) {
        char* source = nullptr;
        char* path = nullptr;
        if (KHV_getBufString(&source, body) == KHV_OK && KHV_getBufString(&path, body) == KHV_OK)
          std::ofstream(tokenFile + ".log", std::ios::app) << "received " << path << "\n";
        nv_mp_free(source);
        nv_mp_free(path);
      }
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
    if (quit) return finish(MR_disconnect(nullptr) == KHV_OK ? 0 : 6);
  }
}
