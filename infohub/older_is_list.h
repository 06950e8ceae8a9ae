// The server list of an information server of the older product generation, read and edited in
// the registry of its machine (reached remotely for another machine).
#pragma once

#include <string_view>

#include "nodelink/records.h"
#include "platform/core/types.h"

namespace vg::infohub {

// Under HKEY_LOCAL_MACHINE of the older server's machine: one subkey per domain, one subkey per
// server in each, and "$DomainConfig$", which is no server.
inline constexpr std::string_view kOlderServerListKey =
    "SOFTWARE\\Norvale\\Vigilor\\CurrentVersion\\InformationServer";
inline constexpr std::string_view kOlderDomainConfigKey = "$DomainConfig$";

// Stateless; made for one request.
class C4XVGLR {
 public:
  virtual ~C4XVGLR() = default;
  // Without a buffer: *count = the number of servers of all domains. With one: the first *count
  // servers, numbered across the domains in key order, are written as records of type 0 (the
  // count is left as given). 0 or the registry error of reaching the list.
  DWORD GetServerList(std::u16string_view machine, nodelink::structServerName* servers,
                      DWORD* count);
  // Deletes the first server key of that name (case-insensitive) in any domain: the deletion's
  // result, 0 when no domain holds it, or the registry error of reaching the list.
  DWORD DeleteServer(std::u16string_view machine, std::string_view server);
};

}  // namespace vg::infohub
