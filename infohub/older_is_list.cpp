// The older information server's server list, through the (remote) registry of its machine.
#include "infohub/older_is_list.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "infohub/thread_base.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/registry/registry.h"

namespace vg::infohub {
namespace {

// Key names are read into 64-byte buffers.
constexpr DWORD kKeyNameBytes = 64;

void traceResult(const char* where, DWORD result) {
  platform::trace(kTraceInfoHub, platform::kTraceLevelError,
                  std::string(where) + " [" + std::to_string(result) + "]");
}

Expected<platform::RegistryKey> openList(std::u16string_view machine, const char* caller) {
  auto root = platform::connectRegistry(machine, platform::RootKey::LocalMachine);
  if (!root) {
    traceResult((std::string(caller) + " RegConnectRegistryA").c_str(), root.code());
    return fail(root.code());
  }
  auto list = root->openSubkey(kOlderServerListKey);
  if (!list) traceResult((std::string(caller) + " RegOpenKeyA").c_str(), list.code());
  return list;
}

// Calls `each` with every subkey name of `key` in index order until it returns false or the
// names run out; a name that does not fit 64 bytes is skipped.
void forEachSubkey(const platform::RegistryKey& key, const char* caller,
                   const std::function<bool(const std::string&)>& each) {
  for (DWORD index = 0;; ++index) {
    char name[kKeyNameBytes] = {};
    DWORD length = kKeyNameBytes;
    const Status found = key.enumSubkey(index, name, &length);
    if (caller != nullptr) traceResult(caller, found.code());
    if (found.code() == err::kMoreData) continue;
    if (!found) return;
    if (!each(std::string(name, length))) return;
  }
}

}  // namespace

DWORD C4XVGLR::GetServerList(std::u16string_view machine, nodelink::structServerName* servers,
                             DWORD* count) {
  if (servers == nullptr) *count = 0;
  auto list = openList(machine, "C4XVGLR::GetServerList");
  if (!list) return list.code();
  DWORD found = 0;
  forEachSubkey(*list, "C4XVGLR::GetServerList RegEnumKeyA", [&](const std::string& domainName) {
    auto domain = list->openSubkey(std::string_view(domainName));
    if (!domain) return true;
    forEachSubkey(*domain, nullptr, [&](const std::string& server) {
      if (platform::equalsNoCase(server, kOlderDomainConfigKey)) return true;
      if (servers != nullptr && found < *count) {
        nodelink::structServerName& record = servers[found];
        std::memset(&record, 0, sizeof(record));
        // At most 52 bytes: a name of 52 or more has no terminator in the record.
        std::memcpy(record.szServerName, server.data(),
                    std::min(server.size(), sizeof(record.szServerName)));
        record.ServerType = 0;
      }
      ++found;
      return true;
    });
    return true;
  });
  if (servers == nullptr) *count = found;
  return err::kSuccess;
}

DWORD C4XVGLR::DeleteServer(std::u16string_view machine, std::string_view server) {
  auto list = openList(machine, "C4XVGLR::DeleteServer");
  if (!list) return list.code();
  std::optional<DWORD> deleted;
  forEachSubkey(*list, nullptr, [&](const std::string& domainName) {
    auto domain = list->openSubkey(std::string_view(domainName));
    if (!domain) return true;
    forEachSubkey(*domain, nullptr, [&](const std::string& name) {
      if (!platform::equalsNoCase(name, server)) return true;
      deleted = domain->deleteTree(std::string_view(name)).code();
      return false;
    });
    return !deleted.has_value();
  });
  return deleted.value_or(err::kSuccess);
}

}  // namespace vg::infohub
