// This computer's name, addresses, machine identifier and processors.
// Linux implementation: gethostname, getifaddrs (addresses and packet-family link addresses),
// /etc/machine-id, /proc/stat, sched_getaffinity.
#include "platform/os/system_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::platform {

// Answers questions about this computer from system calls and small text files, keeping no state
// between calls. The two address listings walk a getifaddrs list, copy out what they need and then
// free it. The machine identifier and the processor count have fallbacks and return no error,
// while the other functions report failure through Expected. The computer name is cut at its first
// dot before it is upper-cased and shortened, so "web01.example.org" becomes "WEB01".
Expected<std::string> computerName() {
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof(host) - 1) != 0) return fail(err::fromErrno(errno));
  std::string name(host);
  if (const auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  if (name.empty()) return fail(err::kInvalidData);
  name = toUpper(name);
  return std::string(utf8Prefix(name, kMaxComputerNameLength));
}

Expected<std::vector<std::array<BYTE, 4>>> localIpv4Addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return fail(err::wsaFromErrno(errno));
  std::vector<std::array<BYTE, 4>> outer;
  std::vector<std::array<BYTE, 4>> loopback;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // Interfaces without an address have a null ifa_addr, so that test must come before the family
    // is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    std::array<BYTE, 4> bytes{};
    std::memcpy(bytes.data(), &in->sin_addr.s_addr, 4);
    ((entry->ifa_flags & IFF_LOOPBACK) != 0 ? loopback : outer).push_back(bytes);
  }
  ::freeifaddrs(list);
  // Loopback entries go last, so a caller taking the first element gets an outer address whenever
  // one is up.
  outer.insert(outer.end(), loopback.begin(), loopback.end());
  return outer;
}

Expected<std::vector<std::array<BYTE, 6>>> hardwareAddresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return fail(err::wsaFromErrno(errno));
  std::vector<std::array<BYTE, 6>> addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    // Link addresses vary in length by interface type; only 6-byte ones fit the result.
    if (link->sll_halen != 6) continue;
    std::array<BYTE, 6> bytes{};
    std::memcpy(bytes.data(), link->sll_addr, 6);
    if (bytes == std::array<BYTE, 6>{}) continue;
    addresses.push_back(bytes);
  }
  ::freeifaddrs(list);
  return addresses;
}

std::array<BYTE, 16> machineId() {
  std::array<BYTE, 16> id{};
  std::ifstream file("/etc/machine-id");
  std::string text;
  if (file && std::getline(file, text) && text.size() >= 32) {
    bool good = true;
    for (std::size_t i = 0; i < 16 && good; ++i) {
      const std::string pair = text.substr(2 * i, 2);
      char* end = nullptr;
      const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
      // Both characters of the pair must be consumed as hex; "4g" stops after one and rejects the
      // whole file. Bytes already written to id do not matter then, as the fallback overwrites all
      // 16.
      good = end == pair.c_str() + 2;
      id[i] = static_cast<BYTE>(value);
    }
    if (good) return id;
  }
  // No machine id: derive a stable one from the host name.
  char host[HOST_NAME_MAX + 1] = {};
  ::gethostname(host, sizeof(host) - 1);
  std::uint64_t hash = std::hash<std::string>{}(host);
  for (std::size_t i = 0; i < 16; ++i) {
    id[i] = static_cast<BYTE>(hash >> ((i % 8) * 8));
    // The 64-bit hash fills only bytes 0 to 7, lowest byte first, so it is mixed once more to
    // supply bytes 8 to 15.
    if (i == 7) hash = hash * 1099511628211ull + 0x9E3779B97F4A7C15ull;
  }
  return id;
}

unsigned usableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // This fails when the kernel's mask is larger than cpu_set_t, which is when the online count
  // below is used.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

Expected<ProcessorTimes> readProcessorTimes(const std::filesystem::path& statFile) {
  std::ifstream file(statFile);
  if (!file) return fail(err::kFileNotFound);
  std::string line;
  while (std::getline(file, line)) {
    // The trailing blank selects the summary line and passes over "cpu0", "cpu1" and so on.
    if (line.rfind("cpu ", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    // user nice system idle iowait irq softirq steal (later fields are already in user/nice).
    std::uint64_t value[8] = {};
    int read = 0;
    while (read < 8 && fields >> value[read]) ++read;
    // The first four fields are required; any later ones that are absent count as zero.
    if (read < 4) return fail(err::kInvalidData);
    ProcessorTimes times;
    // For "cpu 10 2 3 100 5 0 1 0", idle is 105, busy is 16 and total is 121.
    const std::uint64_t idle = value[3] + value[4];
    times.busy = value[0] + value[1] + value[2] + value[5] + value[6] + value[7];
    times.total = times.busy + idle;
    return times;
  }
  return fail(err::kInvalidData);
}

}  // namespace vg::platform
