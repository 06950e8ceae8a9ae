// The shared state as the dialog's construction fills it.
#include "uninst/uninstall_state.h"

#include "platform/registry/registry.h"

namespace vg::uninst {
namespace {

constexpr std::size_t kMaxPath = 259;

// A key that does not open and a missing value both give an empty string, so callers cannot tell
// the two apart.
std::string homeValue(const char* name) {
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, std::string_view(kHomeKey));
  if (!key) return {};
  auto value = key->stringValue(std::string_view(name));
  return value ? value->substr(0, kMaxPath) : std::string();
}

}  // namespace

// Members not set here keep their defaults. `success` therefore starts at 0, which RunRemoval
// reports as a failed removal unless the sequence changes it.
UninstallState makeUninstallState(DWORD mode, bool silent, const std::string& installFolder) {
  UninstallState state;
  state.mode = mode;
  state.silent = silent;
  state.installFolder = installFolder.substr(0, kMaxPath);
  state.m_ServerPath = homeValue("HomeDirectory");
  state.m_AdminPath = homeValue("ConsoleDirectory");
  return state;
}

}  // namespace vg::uninst
