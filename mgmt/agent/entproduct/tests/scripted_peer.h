// A node-link peer on the loopback address for the request channel's tests: it reads each request
// package whole, keeps it, and answers with the next scripted action.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nodelink/records.h"

namespace vg::entproduct::testing {

// Plays the server side of a node-link connection on one background thread. Tests queue actions
// beforehand; for each package read, the thread records the request, takes the next action and
// carries it out. Connections are served one after another, so a second client waits until the
// first connection ends. The script and the recorded requests are shared with the test thread
// under one lock. Waits are cut into 20 ms slices so that destruction can stop the thread.
class ScriptedPeer {
 public:
  // Each action answers one request. Reply leaves the connection open for further requests, Close
  // drops it without an answer, and Silent keeps it open without answering so that the client runs
  // into its own timeout.
  enum class Kind { Reply, ReplyAndClose, Close, Silent };
  struct Action {
    Kind kind;
    std::string bytes;
  };

  ScriptedPeer() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Binding to port 0 lets the system pick a free port, which is read back here. Peers can
    // therefore exist side by side without a fixed port.
    socklen_t size = sizeof address;
    (void)::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    (void)::listen(m_listener, 8);
    // Started last, because run() uses the listener at once.
    m_thread = std::thread([this] { run(); });
  }
  ~ScriptedPeer() {
    // The flag must be set before the join, or run() would not end. The listener is closed only
    // after the join, so the thread does not poll a closed descriptor.
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
  }

  int port() const { return m_port; }

  // A reply package: header with `result` and `count`, then `payload`.
  static std::string package(std::uint32_t command, std::uint32_t result, std::uint32_t count,
                             const std::string& payload) {
    nodelink::structCommandHeader header{nodelink::CMD_CHECK_ID, command, result, count,
                                         static_cast<std::uint32_t>(28 + payload.size()), 0, 0};
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + payload;
  }
  void reply(std::string bytes) { push({Kind::Reply, std::move(bytes)}); }
  void replyAndClose(std::string bytes) { push({Kind::ReplyAndClose, std::move(bytes)}); }
  void closeNext() { push({Kind::Close, {}}); }
  void silentNext() { push({Kind::Silent, {}}); }

  // Returns a copy made under the lock, so a test can look through it while the peer records more.
  std::vector<std::string> requests() {
    std::lock_guard lock(m_lock);
    return m_requests;
  }
  int connections() const { return m_connections.load(); }

 private:
  void push(Action action) {
    std::lock_guard lock(m_lock);
    m_script.push_back(std::move(action));
  }

  // Waits up to 20 ms for the descriptor; false when the peer is stopping.
  bool readable(int descriptor) {
    pollfd entry{descriptor, POLLIN, 0};
    // An error or hang-up also makes poll return a positive count; the read that follows then
    // reports it.
    return ::poll(&entry, 1, 20) > 0;
  }

  // TCP may deliver a package in pieces, so this goes on until the full size is in. It gives up
  // when the peer is stopping, the client closes, or the read fails.
  bool readAll(int descriptor, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      if (m_stop) return false;
      if (!readable(descriptor)) continue;
      const ssize_t got = ::recv(descriptor, buffer + done, size - done, 0);
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

  void serve(int connection) {
    for (;;) {
      nodelink::structCommandHeader header{};
      if (!readAll(connection, reinterpret_cast<char*>(&header), sizeof header)) break;
      std::string request(reinterpret_cast<const char*>(&header), sizeof header);
      // The total size includes the header. Requiring more than the header keeps the subtraction
      // from wrapping below zero, and the upper limit of 16 MiB bounds the allocation.
      if (header.TotalSize > sizeof header && header.TotalSize < (1u << 24)) {
        std::string rest(header.TotalSize - sizeof header, '\0');
        if (!readAll(connection, rest.data(), rest.size())) break;
        request += rest;
      }
      // With an empty script the connection is closed, so an unexpected request fails quickly on
      // the client's side but is still recorded.
      Action action{Kind::Close, {}};
      {
        std::lock_guard lock(m_lock);
        // Recorded before the answer goes out, so a client that has its reply will find its
        // request in requests().
        m_requests.push_back(request);
        if (!m_script.empty()) {
          action = m_script.front();
          m_script.pop_front();
        }
      }
      if (action.kind == Kind::Close) break;
      if (action.kind == Kind::Silent) {
        // Holds the connection until the client closes it or the peer stops.
        while (!m_stop && !(readable(connection) && peerClosed(connection))) {
        }
        break;
      }
      (void)::send(connection, action.bytes.data(), action.bytes.size(), MSG_NOSIGNAL);
      if (action.kind == Kind::ReplyAndClose) break;
    }
    ::close(connection);
  }

  // Call only after readable() said yes: with nothing waiting, the non-blocking read fails and
  // would look like a close. Peeking leaves a pending byte in place.
  static bool peerClosed(int descriptor) {
    char byte;
    return ::recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  }

  void run() {
    while (!m_stop) {
      if (!readable(m_listener)) continue;
      const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      ++m_connections;
      serve(connection);
    }
  }

  int m_listener = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::mutex m_lock;
  std::deque<Action> m_script;
  std::vector<std::string> m_requests;
  std::thread m_thread;
};

}  // namespace vg::entproduct::testing
