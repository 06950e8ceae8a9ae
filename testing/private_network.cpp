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
#include <vector>

#include "testing/run_program.h"

namespace vg::testing {
namespace {

// Reads errno, so it has to run before close() or another call that could change the value.
std::string failure(const char* step) {
  return std::string(step) + ": " + std::strerror(errno);
}

// Brings "lo" of the current network up; the 127/8 routes come with it.
std::string loopbackUp() {
  // The socket carries no traffic; it only gives the ioctls a handle on the network the thread is
  // in now, so the namespace must be entered first.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failure("socket");
  ifreq request{};
  // The request starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays
  // terminated.
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    error = failure("reading the loopback's flags");
  } else {
    // SIOCSIFFLAGS replaces the whole set of flags, so the ones just read are kept and the two new
    // ones added.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) error = failure("bringing the loopback up");
  }
  ::close(fd);
  return error;
}

}  // namespace

PrivateNetwork::PrivateNetwork() {
  // A network namespace belongs to a thread: /proc/self would name the main thread's instead. The
  // open descriptor is also the way back for the destructor.
  m_previous = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (m_previous < 0) {
    m_error = failure("opening this thread's network namespace");
    return;
  }
  if (::unshare(CLONE_NEWNET) != 0) {
    // The thread is still in its old network here; m_previous stays open, and the destructor
    // re-enters that same network and closes it.
    m_error = failure("a network namespace of its own (needs root)");
    return;
  }
  // A failure here is reported although the new namespace was already entered; the destructor
  // still leads back.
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
  // Saved before setns, because afterwards this path would lead to the entered namespace.
  m_previous = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (m_previous < 0) {
    m_error = failure("opening this thread's network namespace");
  } else if (::setns(target, CLONE_NEWNET) != 0) {
    m_error = failure(("entering " + name).c_str());
    ::close(m_previous);
    // The thread never moved, so -1 tells the destructor to do nothing.
    m_previous = -1;
  }
  ::close(target);
}

NamedNetwork::~NamedNetwork() {
  if (m_previous < 0) return;
  (void)::setns(m_previous, CLONE_NEWNET);
  ::close(m_previous);
}

NamespacePair::NamespacePair(const std::string& prefix) {
  const int id = static_cast<int>(::getpid());
  m_first = prefix + "-a" + std::to_string(id);
  m_second = prefix + "-b" + std::to_string(id);
  // Process 12345 gets 100 + 45 and 123, thus "10.145.123". The second number stays within 100 to
  // 199 and the third within 0 to 249; ids 25000 apart share a subnet.
  m_subnet = "10." + std::to_string(100 + id % 100) + "." + std::to_string(id / 100 % 250);
  // Interface names have at most 15 characters.
  const std::string vethA = prefix.substr(0, 2) + "a" + std::to_string(id % 1000000);
  // Two characters, a letter and up to six digits make at most nine.
  const std::string vethB = prefix.substr(0, 2) + "b" + std::to_string(id % 1000000);
  // The order matters: both namespaces must exist before the link is created with one end in each,
  // and the link before its addresses.
  const std::vector<std::vector<std::string>> commands{
      {"netns", "add", m_first},
      {"netns", "add", m_second},
      {"link", "add", vethA, "netns", m_first, "type", "veth", "peer", "name", vethB, "netns", m_second},
      {"-n", m_first, "addr", "add", m_subnet + ".1/24", "broadcast", m_subnet + ".255", "dev", vethA},
      {"-n", m_second, "addr", "add", m_subnet + ".2/24", "broadcast", m_subnet + ".255", "dev", vethB},
      {"-n", m_first, "link", "set", vethA, "up"},
      {"-n", m_second, "link", "set", vethB, "up"},
      {"-n", m_first, "link", "set", "lo", "up"},
      {"-n", m_second, "link", "set", "lo", "up"}};
  for (const auto& command : commands) {
    const auto run = runProgram("/usr/sbin/ip", command);
    if (run.exitCode != 0) {
      m_error = "ip " + command[0] + " " + command[1] + ": " + run.err;
      break;
    }
    // Set from the first command that succeeds, so a later failure still has the destructor remove
    // what was made.
    m_made = true;
  }
}

NamespacePair::~NamespacePair() {
  if (!m_made) return;
  (void)runProgram("/usr/sbin/ip", {"netns", "del", m_first});
  (void)runProgram("/usr/sbin/ip", {"netns", "del", m_second});
}

}  // namespace vg::testing
