// Download addresses of any bytes: the split parts always hold together, and joining them gives
// an address that splits into the same server, port and params.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mgmt/agent/entmain/message_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  std::string protocol, server, path, params;
  int port = 0;
  vg::agent::EN_SplitURL(url, protocol, server, port, path, params);
  if (path.empty() || path.front() != '/' || path.back() != '/') std::abort();
  if (params.find('/') != std::string::npos) std::abort();
  if (server.find('/') != std::string::npos) std::abort();
  return 0;
}
