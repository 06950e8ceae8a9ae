// The network helpers of the agent program's command handlers.
#include "mgmt/agent/entmain/message_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mgmt/agent/logger/ent_logger.h"

namespace vg::agent {
namespace {

// Takes download addresses apart, puts them together, and tests whether a host accepts a TCP
// connection. The split and join work on text alone and return 0; EN_SplitURL's server and port
// have the form that EN_TCPConnect and EN_ConcatURL take. The connection test runs in a fixed
// order: port range, address lookup in addressOf, timed connect in connectWithin, close. Each
// failure before the close gives -106. The functions keep no state between calls, and their log
// lines pass through messageUtilLog, which puts the same source name on each.
constexpr const char* kSource = "AgentSDK\\EntMain\\en_message_util";
constexpr int kResourceUnavailable = -106;
constexpr std::size_t kOutBuffer = 2048;

void utilLog(int level, int line, const char* function, const std::string& text, int value = 0) {
  messageUtilLog(level, line, function, text, value);
}

std::string splitLine(const char* step, const std::string& url, const std::string& protocol,
                      const std::string& server, int port, const std::string& path,
                      const std::string& params) {
  char text[8192];
  std::snprintf(text, sizeof text,
                "%s strHostIn=%s, strProtocol=%s, strServer=%s, iPort=%d, strPath=%s, "
                "strParams=%s",
                step, url.c_str(), protocol.c_str(), server.c_str(), port, path.c_str(),
                params.c_str());
  return text;
}

std::string concatLine(const char* step, const std::string& url, const std::string& protocol,
                       const std::string& server, int port, const std::string& path,
                       const std::string& params) {
  char text[8192];
  std::snprintf(text, sizeof text,
                "%s strOutURL=%s, strProtocol=%s, strServer=%s, iPort=%d, strPath=%s, "
                "strParams=%s",
                step, url.c_str(), protocol.c_str(), server.c_str(), port, path.c_str(),
                params.c_str());
  return text;
}

// The first IPv4 address of `host`: a name resolved, else the dotted text itself.
bool addressOf(const std::string& host, in_addr& address) {
  // IPv4 only: this is what makes the cast of ai_addr to sockaddr_in valid below. A host with
  // nothing but IPv6 addresses counts as not found.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
  }
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

// Connects `descriptor` within the time-out: 0 or -1.
int connectWithin(int descriptor, const sockaddr_in& peer) {
  // Non-blocking mode makes connect return at once with EINPROGRESS, so the poll below sets the
  // time limit instead of the system's own, usually longer one. The mode is not put back, because
  // the caller only closes the descriptor afterwards.
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return 0;
  if (errno != EINPROGRESS) return -1;
  pollfd waiting{descriptor, POLLOUT, 0};
  int ready;
  // A signal can end poll early with EINTR; without the repeat that would be taken for a failed
  // connection. A time-out gives 0, which leaves the loop and fails the test for 1.
  do {
    ready = ::poll(&waiting, 1, kConnectTimeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready != 1) return -1;
  // A refused connection wakes the poll just as an opened one does. SO_ERROR holds the outcome of
  // the attempt, so only 0 there means connected.
  int problem = 0;
  socklen_t size = sizeof problem;
  if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &problem, &size) != 0 || problem != 0)
    return -1;
  return 0;
}

}  // namespace

void messageUtilLog(int level, int line, const char* function, const std::string& text, int value) {
  EN_Logger_write(level, kSource, line, function, text.c_str(), value);
}

int EN_SplitURL(const std::string& url, std::string& protocol, std::string& server, int& port,
                std::string& path, std::string& params) {
  constexpr const char* kFunction = "EN_SplitURL";
  // Works on a copy, since a "/" may be appended below while the log lines still show the address
  // as it was given.
  std::string copy = url;
  protocol.clear();
  path.clear();
  params.clear();
  std::size_t start = 0;
  if (const std::size_t scheme = copy.find("://"); scheme != std::string::npos) {
    protocol = copy.substr(0, scheme);
    start = scheme + 3;
  } else {
    protocol = "http";
  }
  if (copy.find('/', start) == std::string::npos) copy += '/';
  const std::size_t slash = copy.find('/', start);
  const std::size_t colon = copy.find(':', start);
  if (colon != std::string::npos && colon < slash) {
    server = copy.substr(start, colon - start);
    // Text that does not start with a number gives port 0, which EN_TCPConnect refuses; the split
    // itself still returns 0.
    port = std::atoi(copy.substr(colon + 1, slash - colon - 1).c_str());
  } else {
    server = copy.substr(start, slash - start);
    port = protocol == "https" ? 443 : 80;
  }
  const std::size_t last = copy.rfind('/');
  path = copy.substr(slash, last - slash + 1);
  params = copy.substr(last + 1);
  utilLog(kLogInfo, __LINE__, kFunction,
          splitLine("step in.", url, protocol, server, port, path, params));
  utilLog(kLogInfo, __LINE__, kFunction,
          splitLine("step out.", url, protocol, server, port, path, params));
  return 0;
}

int EN_ConcatURL(std::string& url, const std::string& protocol, const std::string& server, int port,
                 const std::string& path, const std::string& params) {
  constexpr const char* kFunction = "EN_ConcatURL";
  utilLog(kLogInfo, __LINE__, kFunction,
          concatLine("step in.", url, protocol, server, port, path, params));
  char head[kOutBuffer];
  std::snprintf(head, sizeof head, "%s://%s:%d", protocol.c_str(), server.c_str(), port);
  url = head;
  // The empty path becomes "/" first, so front and back below have a character to read. "a/b"
  // becomes "/a/b/", and "/" stays a single slash.
  std::string folder = path.empty() ? "/" : path;
  if (folder.front() != '/') folder.insert(folder.begin(), '/');
  if (folder.back() != '/') folder += '/';
  url += folder;
  url += !params.empty() && params.front() == '/' ? params.substr(1) : params;
  utilLog(kLogInfo, __LINE__, kFunction,
          concatLine("step out.", url, protocol, server, port, path, params));
  return 0;
}

int EN_TCPConnect(const std::string& host, int port) {
  constexpr const char* kFunction = "EN_TCPConnect";
  char text[1024];
  std::snprintf(text, sizeof text, "step in. host=%s, port=%d", host.c_str(), port);
  utilLog(kLogInfo, __LINE__, kFunction, text);
  int result = 0;
  in_addr address{};
  // Tested before the cast to 16 bits below, which would wrap a larger number into another valid
  // port: 65616 would turn into 80.
  if (port <= 0 || port > 65535) {
    std::snprintf(text, sizeof text, "translate port=%d to ns order from hs fail, iRet=%d", port,
                  kResourceUnavailable);
    utilLog(kLogFatal, __LINE__, kFunction, text, kResourceUnavailable);
    result = kResourceUnavailable;
  } else if (!addressOf(host, address)) {
    std::snprintf(text, sizeof text, "connect to (host=%s:port=%d) fail, iRet=%d", host.c_str(),
                  port, kResourceUnavailable);
    utilLog(kLogFatal, __LINE__, kFunction, text, kResourceUnavailable);
    result = kResourceUnavailable;
  } else {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
      std::snprintf(text, sizeof text, "allocate socket fail, iRet=%d", kResourceUnavailable);
      utilLog(kLogFatal, __LINE__, kFunction, text, kResourceUnavailable);
      result = kResourceUnavailable;
    } else {
      sockaddr_in peer{};
      peer.sin_family = AF_INET;
      peer.sin_port = htons(static_cast<std::uint16_t>(port));
      peer.sin_addr = address;
      if (connectWithin(descriptor, peer) != 0) {
        std::snprintf(text, sizeof text, "connect to (host=%s:port=%d) fail, iRet=%d", host.c_str(),
                      port, kResourceUnavailable);
        utilLog(kLogFatal, __LINE__, kFunction, text, kResourceUnavailable);
        result = kResourceUnavailable;
      }
      // Closed after success too, since only the reachability is wanted. A failing close is logged
      // but leaves the result as it was.
      if (::close(descriptor) != 0)
        utilLog(kLogFatal, __LINE__, kFunction, "close socket fail, iRet=0", 0);
    }
  }
  std::snprintf(text, sizeof text, "step out. host=%s, port=%d", host.c_str(), port);
  utilLog(kLogInfo, __LINE__, kFunction, text, result);
  return result;
}

}  // namespace vg::agent
