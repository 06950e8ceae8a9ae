// Discovery of information servers: the UDP search datagrams and their ports, the ICMP echo
// messages of the ping, and the readers that judge what comes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "nodelink/records.h"
#include "platform/core/types.h"

namespace vg::nodelink {

// Information servers answer searches on the first free of ten UDP ports from here.
inline constexpr int kFirstDiscoveryPort = 3000;
inline constexpr int kDiscoveryPortCount = 10;
inline constexpr const char* kDefaultBroadcastAddress = "255.255.255.255";

// The first discovery port: [NodeLink] FirstDiscoveryPort of the product configuration file,
// else 3000 (several simulated hosts and the tests share one machine).
int FirstDiscoveryPort();
// Where searches go: [NodeLink] BroadcastAddress, else 255.255.255.255.
std::string BroadcastAddress();

// A search or its answer: exactly 112 bytes opened by the magic; anything else is not one.
bool IsSearchPacket(std::span<const BYTE> datagram);
// The search a program sends: the magic and its computer name.
structAgentSearchPacket MakeSearchPacket(std::string_view computerName);
// An answer as a discovery result, the sender's dotted address as its address; none for a
// datagram that is not an answer.
std::optional<CAgentInfo> ReadSearchReply(std::span<const BYTE> datagram,
                                          std::string_view senderAddress);
// Appends results, dropping those whose address and listen port an earlier one has.
void MergeSearchResults(std::vector<CAgentInfo>& into, const std::vector<CAgentInfo>& found);

// The ICMP echo request: type 8, the identifier, the sequence number, the tick count and
// `dataSize` bytes of 'E', with its Internet checksum.
std::vector<BYTE> MakeEchoRequest(WORD identifier, WORD sequence, DWORD tickCount,
                                  std::size_t dataSize);
// RFC 1071 checksum of the bytes (as stored in the message).
WORD InternetChecksum(std::span<const BYTE> bytes);
// What a received IPv4 datagram says about our echo: 0 an echo reply with our identifier, -1 any
// other ICMP message (and bytes too short for the IP header its length field names and an ICMP
// header), none for our own echo request (a raw socket also sees what this host sends itself).
std::optional<int> JudgeEchoReply(std::span<const BYTE> datagram, WORD identifier);

}  // namespace vg::nodelink
