// VerProbe: questions about another host answered from its remote registry and service manager.
#include "common/verprobe/verprobe.h"

#include <cstring>
#include <string>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "platform/remote/remote_connections.h"
#include "platform/service/service_manager.h"

using namespace vg;

namespace {

// Answers three questions about another host, keeping nothing between calls. Each export checks
// the server name first, then opens the registry or service manager of that host with two
// backslashes put before the name. The two registry questions share one way to the version key,
// and errors from the platform layer are passed on as their codes.
constexpr std::string_view kVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr std::size_t kMaxServerName = 257;

// The null test has to come first, since the other two read the text. 257 characters pass and 258
// do not.
bool validName(const char* server) {
  return server != nullptr && server[0] != 0 && std::strlen(server) <= kMaxServerName;
}

Expected<platform::RegistryKey> versionKey(const char* server) {
  auto root = platform::connectRegistry(u"\\\\" + platform::toUtf16(server),
                                        platform::RootKey::LocalMachine);
  if (!root) return fail(root.code());
  return root->openSubkey(kVersionKey);
}

// The leading decimal number of the text (0 when there is none).
int leadingNumber(std::string_view text) {
  int value = 0;
  for (char c : text) {
    // The bound keeps the int from overflowing: "123456789" stops at 123456, the first value above
    // 100000, and no result can exceed 1000009.
    if (c < '0' || c > '9' || value > 100000) break;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Runs while the library is being loaded, so the connectors are in place before a caller can reach
// an export.
__attribute__((constructor)) void onLibraryLoad() {
  platform::remote::installRemoteConnectors();
}

}  // namespace

LONG VerProbe(const char* server, int* major, int* minor) {
  // Cleared ahead of the checks, so each output that was given reads 0 after a failure.
  if (major != nullptr) *major = 0;
  if (minor != nullptr) *minor = 0;
  if (!validName(server) || major == nullptr || minor == nullptr) return -1;
  auto key = versionKey(server);
  if (!key) return static_cast<LONG>(key.code());
  char text[10] = {};
  DWORD size = sizeof(text);
  DWORD type = 0;
  const Status read =
      key->queryValue("CurrentVersion", &type, reinterpret_cast<BYTE*>(text), &size);
  if (!read) return static_cast<LONG>(read.code());
  // The length is bounded by the buffer because registry text may come without a terminating null.
  const std::string_view version(text, strnlen(text, sizeof(text)));
  *major = leadingNumber(version);
  // "6.1" gives 6 and 1. In "6.1.7601" the second number ends at the next dot, so minor is still
  // 1; without a dot it stays 0.
  if (const auto dot = version.find('.'); dot != std::string_view::npos) {
    *minor = leadingNumber(version.substr(dot + 1));
  }
  return 0;
}

LONG GetRemoteProductName(const char* server, char* buffer, DWORD* size) {
  if (!validName(server)) return -1;
  if (size == nullptr) return static_cast<LONG>(err::kInvalidParameter);
  auto key = versionKey(server);
  if (!key) return static_cast<LONG>(key.code());
  DWORD type = 0;
  return static_cast<LONG>(
      key->queryValue("ProductName", &type, reinterpret_cast<BYTE*>(buffer), size).code());
}

BYTE IsNVPreFltMarkForDeleted(const char* server, DWORD* error) {
  DWORD ignored = 0;
  // Bound to a local when the caller passes null, so the steps below can set it without testing
  // again.
  DWORD& result = error != nullptr ? *error : ignored;
  result = 0;
  if (!validName(server)) {
    result = err::kInvalidParameter;
    return 0;
  }
  auto manager = platform::ServiceManager::open(u"\\\\" + platform::toUtf16(server));
  if (!manager) {
    result = manager.code();
    return 0;
  }
  // A filter that opens settles the answer: 0 with error 0. The other ways to 0 carry the code of
  // the step that failed.
  for (std::u16string_view filter : {u"RIRARaz", u"NVFilter"}) {
    if (manager->openService(filter)) return 0;
  }
  auto preFilter = manager->openService(u"NVPreFlt");
  if (preFilter) return 1;
  result = preFilter.code();
  return 0;
}
