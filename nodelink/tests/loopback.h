// Loopback helpers of the node link tests: listeners, connections, free port ranges, a one-shot
// peer that records a request and answers with given bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace vg::nodelink::testing {

// A TCP listener on 127.0.0.1 at an ephemeral port (*port receives it). -1 on failure.
int listenLoopback(int* port);
// A TCP connection to 127.0.0.1:port, or -1.
int connectLoopback(int port);
// Accepts one connection (waits at most 60 s of real time, a hang guard), or -1.
int acceptOne(int listener);
// A connected pair of stream sockets over loopback: {client, server}.
std::pair<int, int> tcpPair();
// A base port p such that p .. p+count-1 were free a moment ago (binding each on any address).
int freePortRange(int count);
// A listener on any address at exactly this port (keeps it busy), or -1.
int occupyPort(int port);
// Reads until `size` bytes arrived or the peer closed.
std::vector<char> readExactly(int descriptor, std::size_t size);
// Reads one whole package (header, then TotalSize bytes).
std::vector<char> readPackage(int descriptor);
// Closes a descriptor (ignores -1).
void closeQuietly(int descriptor);

// A peer that accepts one connection on an ephemeral port, reads one request package and answers
// with what `reply` makes of it (no bytes: close without answering).
class OneShotPeer {
 public:
  using Reply = std::function<std::vector<char>(const std::vector<char>& request)>;
  explicit OneShotPeer(Reply reply);
  ~OneShotPeer();
  int port() const { return m_port; }
  // The request it read (waits for it).
  std::vector<char> request();

 private:
  int m_listener = -1;
  int m_port = 0;
  std::thread m_thread;
  std::promise<std::vector<char>> m_request;
  std::shared_future<std::vector<char>> m_requestFuture;
};

// A reply package: header with Result and Count, then the payload; TotalSize set.
std::vector<char> replyPackage(std::uint32_t result, std::uint32_t count,
                               const std::vector<char>& payload = {},
                               std::uint32_t checkId = 0x87654321u);

}  // namespace vg::nodelink::testing
