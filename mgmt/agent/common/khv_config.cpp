// KHV.cfg list entries for the agent over the configuration library's key records.
#include "mgmt/agent/common/khv_config.h"

#include <cstring>
#include <string>
#include <vector>

#include "mgmt/cfgapi/khv_records_api.h"

namespace vg::agent {
namespace {

constexpr int kBadArgument = -2008;

bool copyPart(const char* part, char* out, unsigned size) {
  const std::size_t length = std::strlen(part);
  if (length + 1 > size) return false;
  std::memcpy(out, part, length + 1);
  return true;
}

}  // namespace

int KHV_getCfgListEntry(int n, char* serverGuid, char* hostId, char* keyFile, const char* list) {
  if (!serverGuid || !hostId || !keyFile || !list) return kBadArgument;
  // Each part may be as long as the list text itself.
  const std::size_t room = std::strlen(list) + 1;
  std::vector<char> name(room), host(room), key(room);
  const int result = mgmt::KHV_getE2EPublicKey(n, name.data(), host.data(), key.data(), list);
  if (result != 0) return result;
  if (!copyPart(name.data(), serverGuid, kServerGuidSize) ||
      !copyPart(host.data(), hostId, kHostIdSize) || !copyPart(key.data(), keyFile, kKeyFileSize))
    return kBadArgument;
  return 0;
}

}  // namespace vg::agent
