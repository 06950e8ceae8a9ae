// The domain and server lists of the re-pairing pass.
#include "console/tree/repairing.h"

#include <algorithm>
#include <cstring>

#include "console/channel/command_channel.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using nodelink::structServerName;

// Asks a list of `expected` records (capped) with `code`; the records the reply holds.
std::vector<structServerName> askList(DWORD code, const structServerName* domain,
                                      std::uint64_t expected) {
  // The size comes from an earlier reply, so it is capped before it sets the buffer size: no count
  // received can make the allocation exceed kMaxReplyNameRecords records.
  const std::size_t capacity =
      static_cast<std::size_t>(std::min<std::uint64_t>(expected, kMaxReplyNameRecords));
  // With nothing expected, no request is sent at all.
  if (capacity == 0) return {};
  std::vector<std::byte> buffer(capacity * sizeof(structServerName), std::byte{0});
  DWORD count = 0, result = 0;
  const CommandBlock input = domain ? CommandBlock{domain, sizeof(*domain)} : CommandBlock{};
  if (!IOCommand(code, nullptr, 0, &count, input, {}, {},
                 {buffer.data(), static_cast<DWORD>(buffer.size())}, {}, &result, kTrue, kFalse,
                 kFalse))
    return {};
  // The count in the reply may differ from the number expected, so nameRecordsOf bounds it again
  // by the buffer's size.
  return nameRecordsOf(buffer, count);
}

}  // namespace

// Takes the smallest of three limits: the count claimed, the whole records the bytes can hold, and
// the reply cap. A claimed count of 5 over 112 bytes gives 112 / 56 = 2 records; a trailing
// partial record is dropped.
std::vector<structServerName> nameRecordsOf(std::span<const std::byte> reply, std::uint64_t count) {
  const std::uint64_t held = std::min<std::uint64_t>(
      {count, reply.size() / sizeof(structServerName), kMaxReplyNameRecords});
  std::vector<structServerName> records(static_cast<std::size_t>(held));
  if (held != 0) std::memcpy(records.data(), reply.data(), records.size() * sizeof(structServerName));
  // The names come off the wire and may fill their field, so the last byte is forced to zero and
  // later string reads stop inside it.
  for (structServerName& record : records)
    record.szServerName[sizeof(record.szServerName) - 1] = '\0';
  return records;
}

// Works in three steps, each feeding the next: the number of domains sizes the domain list, and
// each domain's record then asks for its servers. A failed server list comes back empty, so that
// domain adds nothing while the others are still read.
RestoredServers readRestoredServers() {
  DWORD domains = 0, result = 0;
  if (!IOCommand(protocol::CMD_GET_DOMAIN_NUMBER, nullptr, 0, &domains, {}, {}, {}, {}, {},
                 &result, kTrue, kFalse, kFalse))
    return {};
  RestoredServers servers;
  for (const structServerName& domain : askList(protocol::CMD_GET_ALL_DOMAINNAME, nullptr, domains)) {
    if (domain.dwServerCount < 1 || domain.szServerName[0] == '\0') continue;
    // The list request carries the domain's record as it came: the information server reads
    // the number of servers wanted from it.
    structServerName listed{};
    std::memcpy(listed.szServerName, domain.szServerName, sizeof(listed.szServerName));
    // Uses the same cap as askList, so the number asked for in the record matches the buffer
    // offered for the reply.
    listed.dwServerCount = static_cast<DWORD>(
        std::min<std::uint64_t>(domain.dwServerCount, kMaxReplyNameRecords));
    // The record kept with each server holds the domain's name only; the count belongs to the
    // request in `listed` and stays zero here.
    structServerName asked{};
    std::memcpy(asked.szServerName, domain.szServerName, sizeof(asked.szServerName));
    for (const structServerName& server :
         askList(protocol::CMD_GET_ALL_SERVERNAME, &listed, listed.dwServerCount))
      if (server.szServerName[0] != '\0') servers.emplace_back(asked, server);
  }
  return servers;
}

}  // namespace vg::console
