// Server and domain names of the domain and server store.
#include "infohub/data/server_names.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include "infohub/thread_base.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/resolver.h"
#include "platform/os/socket_address.h"

namespace vg::infohub {
namespace {

// The address of a dotted text the way inet_addr reads it; nullopt when it is none.
std::optional<std::uint32_t> DottedAddress(std::string_view text) {
  // 15 characters is the longest dotted form, as in 255.255.255.255. The copy below adds the
  // terminator that inet_aton needs and a string_view need not have.
  if (text.empty() || text.size() > 15) return std::nullopt;
  char copy[16] = {};
  std::memcpy(copy, text.data(), text.size());
  in_addr address{};
  if (::inet_aton(copy, &address) == 0) return std::nullopt;
  // In host order the first number of the address is in the top byte, which lets callers compare
  // and shift the value.
  return ntohl(address.s_addr);
}

}  // namespace

std::string_view FieldName(const char (&field)[52]) {
  return platform::fieldText(std::span<const char>(field));
}

std::string ServerKeyName(std::string_view name, BYTE type) {
  std::string key(name);
  key += '-';
  // to_string writes the type as a number, not as a character: "SRV-A" with type 2 gives
  // "SRV-A-2".
  key += std::to_string(type);
  return key;
}

std::string ServerKeyName(const structServerName& server) {
  return ServerKeyName(FieldName(server.szServerName), server.ServerType);
}

bool ParseServerKeyName(std::string_view keyName, std::string* name, BYTE* type) {
  // The last dash is the separator, since names may hold dashes themselves: "SRV-A-2" gives
  // "SRV-A" and 2. Without a dash both outputs are left untouched.
  const std::size_t dash = keyName.rfind('-');
  if (dash == std::string_view::npos) return false;
  *name = std::string(keyName.substr(0, std::min<std::size_t>(dash, 52)));
  const char digit = dash + 1 < keyName.size() ? keyName[dash + 1] : '\0';
  *type = static_cast<BYTE>(digit - '0');
  return true;
}

bool IsSafeStoreName(std::string_view name) {
  if (name.empty() || name.size() > kMaxStoreName) return false;
  // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
  if (name.find_first_of(std::string_view("\\/\0", 3)) != std::string_view::npos) return false;
  return name.find("..") == std::string_view::npos;
}

bool IsIPServerName(std::string_view name) {
  const std::size_t dash = name.rfind('-');
  const auto address = DottedAddress(name.substr(0, dash));
  return address && *address != 0 && *address != 0xFFFFFFFFu;
}

DWORD ConvertIPAndName(char (&out)[52], std::string_view nameOrAddress) {
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, ">>>ConvertIPAndName(%s,%s)=%d",
                        nameOrAddress, FieldName(out), 0);
  std::string converted;
  DWORD result = err::kSuccess;
  const auto dotted = DottedAddress(nameOrAddress);
  if (!dotted) {
    auto addresses = platform::resolver().lookup(nameOrAddress, 0);
    if (!addresses) {
      result = addresses.code();
    } else {
      // Stays the result when the lookup succeeds but lists no IPv4 address.
      result = err::kWsaHostNotFound;
      for (const auto& address : *addresses) {
        if (address.family() != platform::AddressFamily::Ipv4) continue;
        const std::uint32_t value = address.ipv4Value();
        converted = std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) +
                    "." + std::to_string((value >> 8) & 0xFF) + "." +
                    std::to_string(value & 0xFF);
        result = err::kSuccess;
        break;
      }
    }
  } else {
    auto name = platform::resolver().nameOf(platform::SocketAddress::ipv4(*dotted, 0));
    if (!name) {
      result = name.code();
    } else {
      converted = name->substr(0, name->find('.'));
    }
  }
  // The field is written only on success. Clearing all 52 bytes and copying at most 51 keeps it
  // terminated.
  if (result == err::kSuccess) {
    std::memset(out, 0, sizeof(out));
    platform::copyToField(std::span<char>(out), platform::utf8Prefix(converted, kMaxStoreName));
  }
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "<<<ConvertIPAndName(%s,%s)=%d",
                        nameOrAddress, FieldName(out), result);
  return result;
}

}  // namespace vg::infohub
