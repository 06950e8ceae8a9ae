// A network of its own for a test that must use fixed ports: the calling thread, and every thread
// it starts afterwards, see only a loopback interface that no other process listens on.
#pragma once

#include <string>

namespace vg::testing {

// Enters a new network namespace with the loopback interface up (needs root); the destructor
// returns the thread to the network it came from. error() is empty when the new one was entered.
class PrivateNetwork {
 public:
  PrivateNetwork();
  ~PrivateNetwork();
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  const std::string& error() const { return m_error; }

 private:
  int m_previous = -1;
  std::string m_error;
};

// Enters the named network namespace `name` (made with "ip netns add") for the calling thread;
// threads it starts afterwards, and sockets it opens, live there. The destructor returns the
// thread to the network it came from. error() is empty when it was entered.
class NamedNetwork {
 public:
  explicit NamedNetwork(const std::string& name);
  ~NamedNetwork();
  NamedNetwork(const NamedNetwork&) = delete;
  NamedNetwork& operator=(const NamedNetwork&) = delete;

  const std::string& error() const { return m_error; }

 private:
  int m_previous = -1;
  std::string m_error;
};

// Two named network namespaces, "<prefix>-a<pid>" and "<prefix>-b<pid>", joined by one veth
// pair on a /24 subnet of their own: ".1" in the first, ".2" in the second, broadcast ".255",
// loopback up in both (needs root; made with "ip"). The destructor removes both. error() is
// empty when they were made.
class NamespacePair {
 public:
  explicit NamespacePair(const std::string& prefix);
  ~NamespacePair();
  NamespacePair(const NamespacePair&) = delete;
  NamespacePair& operator=(const NamespacePair&) = delete;

  const std::string& first() const { return m_first; }
  const std::string& second() const { return m_second; }
  // The subnet's first three numbers, e.g. "10.117.42".
  const std::string& subnet() const { return m_subnet; }
  const std::string& error() const { return m_error; }

 private:
  std::string m_first, m_second, m_subnet, m_error;
  bool m_made = false;
};

}  // namespace vg::testing
