// The libraries the agent program calls through one seam each: the router client library
// (libBQX_Common, bound by name at start) and the SDK utility library (EntUtil).
#pragma once

#include <cstdint>
#include <string>

namespace vg::agent {

// The router client's calls that the agent program makes. Bound by name from the library file:
// $VG_BQX_COMMON_PATH when set, else libBQX_Common.so beside the program.
struct RouterClient {
  int (*connect)(const char* host, std::uint16_t port) = nullptr;
  int (*disconnect)(int* result) = nullptr;
  int (*setMaxSecurity)(std::uint16_t level) = nullptr;
};

std::string routerClientPath();
// Loads the library and resolves the calls; `problem` says what failed.
bool bindRouterClient(const std::string& path, RouterClient& client, std::string& problem);

// The utility library's entries that the start-up and shut-down call. The program runs with the
// library given to it; until one is, the entries only return 0.
class UtilityLibrary {
 public:
  virtual ~UtilityLibrary() = default;
  virtual int internalInitial() { return 0; }
  virtual int internalDeinitial() { return 0; }
  virtual int setDMhost(const char*) { return 0; }
  virtual int setMaxSecurity(int) { return 0; }
};

}  // namespace vg::agent
