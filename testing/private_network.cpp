// Linux network namespaces: unshare or enter a named one for this thread, setns back to the
// saved one.
#include "testing/private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vg::testing {
namespace {

std::string failure(const char* step) {
  return std::string(step) + ": " + std::strerror(errno);
}

// Brings "lo" of the current network up; the 127/8 routes come with it.
std::string loopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failure("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    error = failure("reading the loopback's flags");
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) error = failure("bringing the loopback up");
  }
  ::close(fd);
  return error;
}

}  // namespace

PrivateNetwork::PrivateNetwork() {
  m_previous = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (m_previous < 0) {
    m_error = failure("opening this thread's network namespace");
    return;
  }
  if (::unshare(CLONE_NEWNET) != 0) {
    m_error = failure("a network namespace of its own (needs root)");
    return;
  }
  m_error = loopbackUp();
}

PrivateNetwork::~PrivateNetwork() {
  if (m_previous < 0) return;
  (void)::setns(m_previous, CLONE_NEWNET);
  ::close(m_previous);
}

NamedNetwork::NamedNetwork(const std::string& name) {
  const std::string path = "/run/netns/" + name;
  const int target = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (target < 0) {
    m_error = failure(("opening " + path).c_str());
    return;
  }
  m_previous = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (m_previous < 0) {
    m_error = failure("opening this thread's network namespace");
  } else if (::setns(target, CLONE_NEWNET) != 0) {
    m_error = failure(("entering " + name).c_str());
    ::close(m_previous);
    m_previous = -1;
  }
  ::close(target);
}

NamedNetwork::~NamedNetwork() {
  if (m_previous < 0) return;
  (void)::setns(m_previous, CLONE_NEWNET);
  ::close(m_previous);
}

}  // namespace vg::testing
