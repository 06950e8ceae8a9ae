// The facts about this host that other hosts read from its registry store.
// Linux implementation: uname and /etc/os-release.
#include "platform/remote/host_facts.h"

#include <sys/utsname.h>

#include <fstream>
#include <string>

#include "platform/core/error.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"

namespace vg::platform::remote {
namespace {

// Fills in registry values that are absent, so running it again keeps what is stored.
// ensureHostFacts takes its texts from the configuration file, uname and os-release and hands each
// to writeMissing, which creates the key, probes for the value and writes only when the probe
// fails. The writes run in sequence, and the first failure ends the run with the earlier values
// left in place.
std::string processorArchitecture() {
  utsname names{};
  if (::uname(&names) != 0) return "AMD64";
  const std::string machine = names.machine;
  if (machine == "x86_64") return "AMD64";
  if (machine == "aarch64") return "ARM64";
  // Matches i386 and i686 alike; the length test keeps longer names that merely start with i and
  // end in 86 out.
  if (machine.size() == 4 && machine[0] == 'i' && machine.ends_with("86")) return "x86";
  return machine;
}

std::string productName() {
  std::ifstream release("/etc/os-release");
  std::string line;
  while (std::getline(release, line)) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    std::string value = line.substr(12);
    // The size test stops a lone quote from counting as both ends, which would make size() - 2
    // wrap around.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return "Linux";
}

Status writeMissing(std::string_view path, std::string_view name, const std::string& text) {
  auto key = RegistryKey::create(RootKey::LocalMachine, path);
  if (!key) return fail(key.code());
  DWORD size = 0;
  // Null buffers make this a pure existence probe.
  if (key->key.queryValue(name, nullptr, nullptr, &size)) return {};
  return key->key.setString(name, text);
}

}  // namespace

Status ensureHostFacts() {
  const std::string version =
      ini::readString(productConfigFile(), "Machine", "CompatibilityVersion", "6.1");
  if (Status done = writeMissing("SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment",
                                 "PROCESSOR_ARCHITECTURE", processorArchitecture());
      !done) {
    return done;
  }
  constexpr std::string_view kVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  if (Status done = writeMissing(kVersionKey, "CurrentVersion", version); !done) return done;
  return writeMissing(kVersionKey, "ProductName", productName());
}

}  // namespace vg::platform::remote
