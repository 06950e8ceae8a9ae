// Names and addresses of filers.
#include "filer/addresses.h"

#include <charconv>
#include <cstring>
#include <fstream>

#include "common/gdcommon/gdcommon.h"
#include "filer/detail/filer_trace.h"
#include "filer/detail/settings_keys.h"
#include "platform/core/text.h"
#include "platform/os/resolver.h"
#include "platform/os/socket_address.h"
#include "platform/os/system_info.h"

namespace vg::filer {
namespace {

constexpr char kKeepAddressFile[] = "DisableConvertIpWhenAddFiler.ini";

std::string dottedText(const std::array<BYTE, 4>& bytes) {
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
         std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

std::string dottedOf(const platform::SocketAddress& address) {
  const std::uint32_t value = address.ipv4Value();  // host order
  return dottedText({static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16),
                     static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)});
}

// "1" in the first (at most) eight bytes of the file, read as 16-bit characters.
bool keepAddressesAsKeys() {
  WCHAR home[520] = {};
  DWORD size = 520;
  if (!DUDU_GetHomeDirectoryW(home, &size)) return false;
  std::ifstream file(platform::toUtf8(platform::fieldText(std::span<const WCHAR>(home))) + "/" +
                         kKeepAddressFile,
                     std::ios::binary);
  if (!file) return false;
  // Both buffers start zeroed, so a shorter file is padded with zeros and the fifth character
  // stays as terminator. The bytes 31 00 give u"1" and match; a leading byte order mark or a
  // second character makes the comparison fail.
  char bytes[8] = {};
  file.read(bytes, sizeof bytes);
  char16_t text[5] = {};
  std::memcpy(text, bytes, sizeof bytes);
  return std::u16string_view(text) == u"1";
}

bool isThisHostName(std::string_view name) {
  const std::string self = localHostNameUpper();
  // Without this test an empty name would equal an unknown host name and count as this host.
  if (self.empty()) return false;
  const std::string upper = platform::toUpperAscii(name);
  // The full and the short form both match: with "NODE1.LAB" as own name, "node1" and "node1.lab"
  // are accepted, "node1.other" is not.
  return upper == self || upper == self.substr(0, self.find('.'));
}

}  // namespace

std::string localHostNameUpper() {
  // The resolver's name comes first and the computer name is the fallback. An empty result means
  // that both failed; the callers here test for it before they compare.
  auto name = platform::resolver().hostName();
  if (!name) {
    namesTrace("gethostname() failed [%d]", name.code());
    auto computer = platform::computerName();
    if (!computer) {
      namesTrace("GetComputerNameA() failed [%d]", computer.code());
      return {};
    }
    return *computer;
  }
  return platform::toUpperAscii(*name);
}

std::optional<std::array<unsigned, 4>> parseDotted(std::string_view text) {
  std::array<unsigned, 4> numbers{};
  std::size_t part = 0;
  std::size_t begin = 0;
  while (true) {
    const std::size_t dot = text.find('.', begin);
    const std::string_view piece =
        text.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin);
    // The test for four parts already read comes before the store below, so a fifth piece cannot
    // write past the array.
    if (piece.empty() || piece.size() > 3 || part == 4) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // from_chars stops at the first character that is no digit, so comparing `end` with the end of
    // the piece is what refuses "1a".
    if (error != std::errc() || end != piece.data() + piece.size() || value > 255)
      return std::nullopt;
    numbers[part++] = value;
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  if (part != 4) return std::nullopt;
  return numbers;
}

int CheckSpecialIPAddress(std::string_view address) {
  const auto numbers = parseDotted(address);
  if (!numbers) return -1;
  if (address == "0.0.0.0" || address == "1.1.1.1") return 1;
  if (address.starts_with("127")) return 0;
  const auto [a, b, c, d] = *numbers;
  if (a <= 127 && ((b == 0 && c == 0 && d == 0) || (b == 255 && c == 255 && d == 255))) return 1;
  if (a >= 128 && a <= 191 && ((c == 0 && d == 0) || (c == 255 && d == 255))) return 1;
  if (a >= 192 && a <= 223 && (d == 0 || d == 255)) return 1;
  if (a >= 224) return 1;
  return 0;
}

int DUDU_GetHostName(std::string_view name, std::string& hostName) {
  // Set first, so that the early returns and a failed lookup leave the caller with the name as
  // given.
  hostName.assign(name);
  if (!parseDotted(name) || name == "0.0.0.0") return 0;
  if (keepAddressesAsKeys()) return 1;
  auto address = platform::SocketAddress::parse(name, 0);
  auto host = address ? platform::resolver().nameOf(*address) : Expected<std::string>(fail(address.code()));
  // A reverse lookup that answers with dotted text has found no name, so it is handled like a
  // failed one. An address that did not parse arrives here too, through the failed Expected built
  // above.
  if (!host || parseDotted(*host)) {
    namesTrace("DUDU_GetHostName: gethostbyaddr[%s] fail=[%d]", name,
               host ? DWORD{err::kWsaNoData} : host.code());
    return 0;
  }
  // Only the first label is kept: "filer1.example.com" becomes "filer1".
  hostName = std::string(platform::utf8Prefix(host->substr(0, host->find('.')), 259));
  return 1;
}

std::u16string GetFilerHostName(std::u16string_view name) {
  if (name == kShimName) return std::u16string(kShimName);
  std::string host;
  (void)DUDU_GetHostName(platform::utf8Prefix(platform::toUtf8(name), kNameChars - 1), host);
  std::u16string key = platform::toUpper(
      platform::utf16Prefix(platform::toUtf16(host), kNameChars - 1));
  namesTrace("GetFilerHostName: [%s]=[%s]", name, key);
  return key;
}

std::vector<std::string> DUDU_GetComputerIP2(std::string_view name, std::size_t wanted) {
  std::vector<std::string> addresses;
  if (parseDotted(name) || wanted == 0) return addresses;
  if (isThisHostName(name)) {
    // When the interfaces cannot be read, control falls through to the resolver below.
    if (auto local = platform::localIpv4Addresses()) {
      for (const auto& bytes : *local) {
        if (addresses.size() == wanted) break;
        addresses.push_back(dottedText(bytes));
      }
      return addresses;
    }
  }
  auto found = platform::resolver().lookup(name, 0);
  if (!found) return addresses;
  for (const auto& address : *found) {
    if (addresses.size() == wanted) break;
    // Skipped addresses do not count towards `wanted`.
    if (address.family() != platform::AddressFamily::Ipv4) continue;
    addresses.push_back(dottedOf(address));
  }
  return addresses;
}

FilerAddresses GetFilerIPAddress(std::u16string_view name, std::size_t wanted, bool withExtra) {
  FilerAddresses result;
  wanted = std::min(wanted, kMaxExtraAddresses);
  const std::string ansi(platform::utf8Prefix(platform::toUtf8(name), kNameChars - 1));
  const std::string self = localHostNameUpper();
  const std::string upper = platform::toUpperAscii(ansi);
  if ((!self.empty() && upper == self.substr(0, kNameChars)) || upper == "LOCALHOST") {
    result.address = u"127.0.0.1";
  } else {
    char address[64] = {};
    // On failure the address stays empty, which addFiler takes as an unresolved name.
    if (DUDU_GetComputerIP(ansi.c_str(), address) == 0)
      result.address = platform::toUtf16(platform::utf8Prefix(address, kNameChars - 1));
  }
  if (!withExtra) return result;
  for (const std::string& extra : DUDU_GetComputerIP2(ansi, wanted))
    result.extra.push_back(platform::toUtf16(platform::utf8Prefix(extra, kNameChars - 1)));
  if (auto filer = openFilerKey(name)) {
    if (auto ip2 = filer->stringValue(u"IP2"); ip2 && !ip2->empty()) {
      const std::u16string value(platform::utf16Prefix(*ip2, kNameChars - 1));
      // The configured address gets a place even when the list is full: after eight found
      // addresses it replaces the eighth, after three it becomes the fourth.
      if (result.extra.size() == kMaxExtraAddresses) result.extra.back() = value;
      else result.extra.push_back(value);
      namesTrace("GetFilerIPAddress: [%s]:user IP2[%s]", name, value);
    }
  }
  return result;
}

DWORD fillHostIPList(engine::HostIPList& list) {
  // Slots are placed by byte offset: slot 0 at 524, slot 1 at 560, slot 9 at 848. A slot's 16
  // characters fill 32 of the 36 bytes of a stride; the other 4 are left alone.
  constexpr std::size_t kSlots = 10, kFirstSlot = 524, kSlotStride = 36, kSlotChars = 16;
  const std::string host(platform::utf8Prefix(
      platform::toUtf8(platform::fieldText(std::span<const WCHAR>(list.wszHostName))), 256));
  list.dwIPCount = 0;
  std::vector<std::string> addresses;
  if (parseDotted(host)) {
    addresses.push_back(host);
  } else {
    if (isThisHostName(host)) {
      if (auto local = platform::localIpv4Addresses()) {
        for (const auto& bytes : *local) addresses.push_back(dottedText(bytes));
      }
    }
    // Reached with an empty list for other hosts, and also for this host when its interfaces gave
    // nothing.
    if (addresses.empty()) {
      auto found = platform::resolver().lookup(host, 0);
      if (!found) {
        namesTrace("GetHostIPList [%s] --Error return[%d]", host, found.code());
        return found.code();
      }
      for (const auto& address : *found)
        if (address.family() == platform::AddressFamily::Ipv4) addresses.push_back(dottedOf(address));
    }
  }
  auto* bytes = reinterpret_cast<BYTE*>(&list);
  for (std::size_t i = 0; i < addresses.size() && i < kSlots; ++i) {
    char16_t slot[kSlotChars] = {};
    platform::copyToField(std::span<char16_t>(slot), addresses[i]);
    std::memcpy(bytes + kFirstSlot + kSlotStride * i, slot, sizeof slot);
    namesTrace("Find IP Address [%s]", addresses[i]);
    // Counted per slot written, so the count never passes 10 even when more addresses were found.
    ++list.dwIPCount;
  }
  return 0;
}

}  // namespace vg::filer
