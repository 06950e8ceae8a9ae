// Names and addresses of filers: the key a filer is listed under, its addresses, and the test
// that refuses addresses no single host has.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engcore/eng_filer.h"
#include "platform/core/types.h"

namespace vg::filer {

inline constexpr std::size_t kNameChars = 16;    // names, keys and addresses, terminator included
inline constexpr std::size_t kMaxExtraAddresses = 8;
inline constexpr char16_t kShimName[] = u"127.0.0.1";

// The four numbers of a dotted IPv4 text ("a.b.c.d", each 0 to 255, digits only).
std::optional<std::array<unsigned, 4>> parseDotted(std::string_view text);

// 0 usable, 1 special (network, broadcast, multicast, 0.0.0.0, 1.1.1.1), −1 not a dotted address.
int CheckSpecialIPAddress(std::string_view address);

// The host name of a filer given by address: 1 when `hostName` is a converted or kept address
// ("DisableConvertIpWhenAddFiler.ini" in the home folder holding "1" keeps it), 0 otherwise
// (`hostName` is then the name itself).
int DUDU_GetHostName(std::string_view name, std::string& hostName);

// The key a filer is listed under: its upper-cased host name ("127.0.0.1" is its own key).
std::u16string GetFilerHostName(std::u16string_view name);

// Up to `wanted` addresses of `name` as dotted text (none when the name is itself an address).
// This host's addresses come from its interfaces.
std::vector<std::string> DUDU_GetComputerIP2(std::string_view name, std::size_t wanted);

// A filer's address (this host's own names give "127.0.0.1"; empty when it cannot be resolved)
// and, when `extra` is given, up to `wanted` further addresses plus the filer's "IP2" setting.
struct FilerAddresses {
  std::u16string address;
  std::vector<std::u16string> extra;
};
FilerAddresses GetFilerIPAddress(std::u16string_view name, std::size_t wanted, bool withExtra);

// GetHostIPList: up to 10 addresses of the record's host name into its slots; 0, or the lookup's
// error with a count of 0.
DWORD fillHostIPList(engine::HostIPList& list);

// This host's name, upper-cased (empty when unknown).
std::string localHostNameUpper();

}  // namespace vg::filer
