// Discovery: settings, search datagrams, ICMP echo messages and their readers.
#include "nodelink/discovery.h"

#include <algorithm>
#include <cstring>

#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"

namespace vg::nodelink {

// The whole port range must fit under 65535, not just its first port: 65526 is the highest value
// accepted (65526 + 9 = 65535), and 65527 falls back to 3000 as a whole rather than being cut.
int FirstDiscoveryPort() {
  const int port = platform::ini::readInt(platform::productConfigFile(), "NodeLink",
                                          "FirstDiscoveryPort", kFirstDiscoveryPort);
  return port > 0 && port + kDiscoveryPortCount - 1 <= 65535 ? port : kFirstDiscoveryPort;
}

std::string BroadcastAddress() {
  return platform::ini::readString(platform::productConfigFile(), "NodeLink", "BroadcastAddress",
                                   kDefaultBroadcastAddress);
}

bool IsSearchPacket(std::span<const BYTE> datagram) {
  // The exact size test comes first, so the copy below has its four bytes; an empty span ends
  // here.
  if (datagram.size() != sizeof(structAgentSearchPacket)) return false;
  DWORD magic;
  // Copied rather than read through a cast, since datagram bytes have no promised alignment.
  std::memcpy(&magic, datagram.data(), sizeof(magic));
  return magic == kAgentSearchMagic;
}

structAgentSearchPacket MakeSearchPacket(std::string_view computerName) {
  // Zeroed at the start, so szHostName and dwListenPort, which a search does not fill, go out as
  // zeros.
  structAgentSearchPacket packet{};
  packet.dwMagic = kAgentSearchMagic;
  (void)platform::copyToField(std::span<char>(packet.szComputerName, 51),
                              platform::utf8Prefix(computerName, 51));
  return packet;
}

std::optional<CAgentInfo> ReadSearchReply(std::span<const BYTE> datagram,
                                          std::string_view senderAddress) {
  if (!IsSearchPacket(datagram)) return std::nullopt;
  structAgentSearchPacket packet;
  std::memcpy(&packet, datagram.data(), sizeof(packet));
  CAgentInfo info{};
  std::memcpy(info.szComputerName, packet.szComputerName, sizeof(info.szComputerName));
  // The name comes from the network and may fill its field without a terminator; later readers get
  // one either way.
  info.szComputerName[sizeof(info.szComputerName) - 1] = 0;
  std::memcpy(info.szHostName, packet.szHostName, sizeof(info.szHostName));
  info.szHostName[sizeof(info.szHostName) - 1] = 0;
  (void)platform::copyToField(std::span<char>(info.szIPAddress, 15),
                              platform::utf8Prefix(senderAddress, 15));
  info.dwListenPort = packet.dwListenPort;
  return info;
}

void MergeSearchResults(std::vector<CAgentInfo>& into, const std::vector<CAgentInfo>& found) {
  for (const CAgentInfo& entry : found) {
    // Compares with the growing list, so repeats within `found` are dropped too and the first one
    // stays. Names play no part: one address with two listen ports makes two entries.
    const bool seen = std::any_of(into.begin(), into.end(), [&](const CAgentInfo& earlier) {
      return earlier.dwListenPort == entry.dwListenPort &&
             std::strncmp(earlier.szIPAddress, entry.szIPAddress, sizeof(entry.szIPAddress)) == 0;
    });
    if (!seen) into.push_back(entry);
  }
}

// Sums 16-bit words with the low byte first, folds the carries back in and inverts. The bytes 08
// 00 00 00 sum to 0x0008 and give 0xFFF7. One fold may carry again (0x1FFFF becomes 0x10000, then
// 1), hence the loop.
WORD InternetChecksum(std::span<const BYTE> bytes) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) sum += static_cast<std::uint32_t>(bytes[i] | (bytes[i + 1] << 8));
  // An odd last byte counts as if a zero byte followed it.
  if (i < bytes.size()) sum += bytes[i];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<WORD>(~sum & 0xFFFF);
}

std::vector<BYTE> MakeEchoRequest(WORD identifier, WORD sequence, DWORD tickCount,
                                  std::size_t dataSize) {
  // Eight bytes of ICMP header and four of tick count; the 'E' fill remains from offset 12 on.
  std::vector<BYTE> message(12 + dataSize, 'E');
  message[0] = 8;
  message[1] = 0;
  // The checksum is computed over the message with its own field at zero, so this must come before
  // InternetChecksum.
  message[2] = message[3] = 0;
  std::memcpy(message.data() + 4, &identifier, 2);
  std::memcpy(message.data() + 6, &sequence, 2);
  std::memcpy(message.data() + 8, &tickCount, 4);
  const WORD checksum = InternetChecksum(message);
  std::memcpy(message.data() + 2, &checksum, 2);
  return message;
}

std::optional<int> JudgeEchoReply(std::span<const BYTE> datagram, WORD identifier) {
  if (datagram.empty()) return -1;
  // The header length comes from the packet: it must lie within what was received.
  const std::size_t headerLength = static_cast<std::size_t>(datagram[0] & 0x0F) * 4;
  // The low half of the first byte counts 32-bit words: 0x45 gives 5 * 4 = 20, so at least 28
  // bytes are needed to reach the whole ICMP header.
  if (headerLength < 20 || headerLength + 8 > datagram.size()) return -1;
  const BYTE* icmp = datagram.data() + headerLength;
  WORD id;
  std::memcpy(&id, icmp + 4, 2);
  // Tested before the type, so another program's echo request yields -1 and not none.
  if (id != identifier) return -1;
  if (icmp[0] == 8) return std::nullopt;  // our own request, seen on the way out
  return icmp[0] == 0 ? 0 : -1;
}

}  // namespace vg::nodelink
