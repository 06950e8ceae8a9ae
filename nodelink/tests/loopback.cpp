// Loopback helpers of the node link tests.
#include "nodelink/tests/loopback.h"

#include <cstring>
#include <random>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "nodelink/records.h"

namespace vg::nodelink::testing {

// Small blocking IPv4 TCP endpoints for tests, and whole packages moved over them. Failures come
// back as -1 or as a byte vector shorter than asked for, so callers have to check what they get. A
// returned descriptor belongs to the caller, who closes it. OneShotPeer combines the helpers: its
// thread accepts a connection, reads a package, sends the reply and hands the request over through
// a promise.
int listenLoopback(int* port) {
  const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(descriptor, 16) != 0) {
    ::close(descriptor);
    return -1;
  }
  // The zeroed address asked for port 0, so bind let the kernel choose a port; getsockname reads
  // back which one.
  socklen_t size = sizeof(address);
  ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size);
  *port = ntohs(address.sin_port);
  return descriptor;
}

int connectLoopback(int port) {
  const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(descriptor);
    return -1;
  }
  return descriptor;
}

int acceptOne(int listener) {
  pollfd entry{listener, POLLIN, 0};
  if (::poll(&entry, 1, 60000) != 1) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

std::pair<int, int> tcpPair() {
  int port = 0;
  const int listener = listenLoopback(&port);
  // The connect completes before the accept because the listener's backlog holds the connection,
  // so one thread can do both.
  const int client = connectLoopback(port);
  const int server = acceptOne(listener);
  ::close(listener);
  return {client, server};
}

int occupyPort(int port) {
  const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(descriptor, 4) != 0) {
    ::close(descriptor);
    return -1;
  }
  return descriptor;
}

// Tries up to 200 random bases and holds all ports of a range at once before releasing them.
// Nothing reserves them afterwards, so use the range soon. base + count - 1 must stay within
// 65535: with count 10 the highest possible port is 60009.
int freePortRange(int count) {
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> pick(20000, 60000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int base = pick(random);
    std::vector<int> held;
    for (int i = 0; i < count; ++i) {
      const int descriptor = occupyPort(base + i);
      if (descriptor < 0) break;
      held.push_back(descriptor);
    }
    const bool free = static_cast<int>(held.size()) == count;
    for (int descriptor : held) ::close(descriptor);
    if (free) return base;
  }
  return -1;
}

std::vector<char> readExactly(int descriptor, std::size_t size) {
  std::vector<char> bytes(size);
  std::size_t done = 0;
  while (done < size) {
    // recv may deliver less than asked for, hence the loop. A close (0) and an error (-1) both end
    // it, and the short result is the only sign.
    const ssize_t got = ::recv(descriptor, bytes.data() + done, size - done, 0);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

std::vector<char> readPackage(int descriptor) {
  std::vector<char> bytes = readExactly(descriptor, kHeaderSize);
  if (bytes.size() < kHeaderSize) return bytes;
  // TotalSize counts the header too: 132 means 104 more bytes after the 28 of the header. A total
  // of 28 or less, zero included, yields the header alone.
  std::uint32_t total = 0;
  std::memcpy(&total, bytes.data() + 16, sizeof(total));
  if (total > kHeaderSize) {
    const auto rest = readExactly(descriptor, total - kHeaderSize);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
  }
  return bytes;
}

void closeQuietly(int descriptor) {
  if (descriptor >= 0) ::close(descriptor);
}

OneShotPeer::OneShotPeer(Reply reply) : m_requestFuture(m_request.get_future().share()) {
  // Listening before the thread starts makes port() valid once the constructor returns.
  m_listener = listenLoopback(&m_port);
  m_thread = std::thread([this, reply = std::move(reply)] {
    const int connection = acceptOne(m_listener);
    if (connection < 0) {
      m_request.set_value({});
      return;
    }
    auto request = readPackage(connection);
    const auto answer = reply(request);
    // MSG_NOSIGNAL turns a client that has already left into an error instead of a SIGPIPE that
    // would end the test process.
    if (!answer.empty()) (void)!::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(connection);
    m_request.set_value(std::move(request));
  });
}

// The shutdown wakes a thread still waiting in acceptOne, so the join need not wait out its 60
// seconds. The descriptor is closed only after the join, because the thread uses it until then.
OneShotPeer::~OneShotPeer() {
  ::shutdown(m_listener, SHUT_RDWR);
  m_thread.join();
  ::close(m_listener);
}

std::vector<char> OneShotPeer::request() {
  return m_requestFuture.get();
}

std::vector<char> replyPackage(std::uint32_t result, std::uint32_t count,
                               const std::vector<char>& payload, std::uint32_t checkId) {
  structCommandHeader header{};
  header.CheckID = checkId;
  header.Result = result;
  header.Count = count;
  header.TotalSize = static_cast<std::uint32_t>(kHeaderSize + payload.size());
  std::vector<char> bytes(kHeaderSize);
  std::memcpy(bytes.data(), &header, sizeof(header));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

}  // namespace vg::nodelink::testing
