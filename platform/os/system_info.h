// This computer: its name, its network addresses, its machine identifier and processors.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::platform {

// The longest computer name, in characters (the NetBIOS form).
inline constexpr std::size_t kMaxComputerNameLength = 15;

// This computer's name: the host name up to its first dot, upper-cased, cut to 15 characters.
// The error of gethostname otherwise.
Expected<std::string> computerName();

// The IPv4 addresses of this computer's interfaces that are up, loopback last (getifaddrs).
Expected<std::vector<std::array<BYTE, 4>>> localIpv4Addresses();

// The 6-byte hardware addresses of this computer's interfaces other than loopback, in the
// kernel's interface order; all-zero addresses are left out (getifaddrs, packet family).
Expected<std::vector<std::array<BYTE, 6>>> hardwareAddresses();

// The machine identifier's 16 bytes (/etc/machine-id; a digest of the host name when that file
// is missing or malformed). Stable for the life of the installation.
std::array<BYTE, 16> machineId();

// Processor time of all processors together since boot, in clock ticks.
struct ProcessorTimes {
  std::uint64_t busy = 0;   // user, nice, system, irq, softirq, steal
  std::uint64_t total = 0;  // busy + idle + iowait
};

// The processors this process may run on (its affinity mask; the online processors when that
// cannot be read), at least 1.
unsigned usableProcessorCount();

// Reads the "cpu" line of a stat file (/proc/stat by default). kInvalidData when it has none.
Expected<ProcessorTimes> readProcessorTimes(const std::filesystem::path& statFile = "/proc/stat");

}  // namespace vg::platform
