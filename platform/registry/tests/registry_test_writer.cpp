// Test helper: writes many values and keys into the host's registry store, failing on any error.
// Usage: registry_test_writer <prefix> <count>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/core/text.h"
#include "platform/registry/registry.h"

int main(int argc, char** argv) {
  using namespace vg::platform;
  if (argc != 3) return 2;
  const std::string prefix = argv[1];
  const int count = std::atoi(argv[2]);
  for (int i = 0; i < count; ++i) {
    // Open afresh each time, as a settings reader on a hot path would.
    auto key = RegistryKey::create(RootKey::LocalMachine, "SOFTWARE\\Stress");
    if (!key.ok()) {
      std::fprintf(stderr, "create: %u\n", key.code());
      return 1;
    }
    const std::string name = prefix + "-" + std::to_string(i);
    if (auto set = key->key.setDword(name, static_cast<vg::DWORD>(i)); !set.ok()) {
      std::fprintf(stderr, "set %s: %u\n", name.c_str(), set.code());
      return 1;
    }
    if (i % 10 == 0) {
      auto sub = key->key.createSubkey("Keys\\" + name);
      if (!sub.ok()) {
        std::fprintf(stderr, "subkey %s: %u\n", name.c_str(), sub.code());
        return 1;
      }
    }
    if (auto back = key->key.dwordValue(name); !back.ok() || *back != static_cast<vg::DWORD>(i)) {
      std::fprintf(stderr, "read back %s: %u\n", name.c_str(), back.code());
      return 1;
    }
  }
  return 0;
}
