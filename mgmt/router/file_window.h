// The file-transfer twin of the window machines: the same tables, with acknowledgements always
// on, a 26-byte segment header, every segment the body of a one-way type-51 service-layer
// message sent end to end to the peer router, and DATA read from and written to an open file.
// The transfer record is the file-transfer service's; the window only reads and moves it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "mgmt/router/sliding_window.h"

namespace vg::mgmt::router {

class RouterContext;

inline constexpr std::uint16_t kFileSegmentHeaderLength = 24;  // bytes after the length field
inline constexpr std::size_t kFileSegmentHeaderSize = 26;

// One transfer in progress, on the sending or the receiving router.
struct BQX_FTWindow : WindowCore {
  std::string sourceToken;       // the SDK client that sends the file
  std::string destinationToken;  // the SDK client that receives it
  std::string peerRouterToken;   // the other router's token (both ids 0)
  std::string peerHost;          // the other router's host id
  std::uint16_t securityLevel = 0;
  std::vector<unsigned char> extra;  // carried to the receiving client
  std::string filePath;
  std::FILE* file = nullptr;  // the record's owner opens and closes it
  std::uint32_t sourceIp = 0;
  std::uint32_t transferId = 0;
  std::uint32_t startTime = 0;
  std::uint16_t packetSize = 4096;
};

void writeFileSegmentHeader(std::vector<unsigned char>& out, std::uint16_t type,
                            const BQX_FTWindow& window, std::uint32_t index);
// Reads a file segment header (a longer header's surplus skipped): the notice's ids are
// {source IP, transfer id, start time}. 0 or KHV_ERR_ILLEGAL_PARAM (recorded).
int readFileSegmentHeader(std::span<const unsigned char> segment, FlNotice& notice,
                          std::size_t& bodyOffset);

// One event for a transfer's window: 0 with `result`, or the code of a failed send step
// (KHV_ERR_FILE_READ, KHV_ERR_FILE_SEEK, KHV_ERR_FILE_WRITE among them).
int BQX_FT_send(RouterContext& router, BQX_FTWindow& window, const FlNotice& notice, int& result);
int BQX_FT_receive(RouterContext& router, BQX_FTWindow& window, const FlNotice& notice,
                   int& result);

}  // namespace vg::mgmt::router
