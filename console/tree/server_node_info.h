// The record behind every scan-server node of the server tree: the server-information reply as it
// arrives, and the console's own part (name record, key, reachability, node).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "console/channel/server_key.h"
#include "nodelink/records.h"
#include "platform/core/types.h"
#include "protocol/server_info_records.h"

namespace vg::console {

struct ServerNode;

// The reply of the extended server-information request (0x1020), 840 bytes. The first 668 bytes
// are the older reply (0x1003); a server of which the information server knows only that much
// leaves the extension zero. Readers never rely on a text's terminator.
using ServerInformation = protocol::ServerInfoRecordEx;

// The size of the older reply (0x1003): the start of ServerInformation.
inline constexpr std::size_t kServerInformationV1Size = protocol::kServerInfoRecordBytes;

// One scan server's node record. Owned by the tree's record lists; the node points at it and it
// points back. Changed only on the user-interface thread.
struct structServerNodeInfo {
  ServerInformation info{};
  nodelink::structServerName ServerName{};  // the name (at most 51 bytes) and the type byte
  ServerKey key = 0;                        // serverKey of the name; a match is confirmed by name
  bool bReachable = false;                  // the last information request answered
  ServerNode* hTreeNode = nullptr;
};

// Server type bytes.
inline constexpr BYTE kServerTypeWindows = 0;
inline constexpr BYTE kServerTypeSpx = 1;
inline constexpr BYTE kServerTypeTcp = 3;

// Node image codes (the index in the node image strip).
enum NodeImage : int {
  kImageInformationServer = 0,
  kImageDomain = 1,
  kImageDomainInfected = 2,
  kImageServer32 = 3,
  kImageServer64 = 4,
  kImageServerOtherOs = 5,
  kImageStopSign = 6,
  kImageServer32Flame = 7,
  kImageServer64Flame = 8,
  kImageOtherOsFlame = 9,
  kImageQuestion = 10,
  kImageServer32Alarm = 11,
  kImageServer64Alarm = 12,
  kImageServer32AlarmFlame = 13,
  kImageServer64AlarmFlame = 14,
};
inline constexpr int kNodeImageCount = 15;

// Node kinds (what GetItemKind answers).
inline constexpr int kKindNone = -1;
inline constexpr int kKindInformationServer = 0;
inline constexpr int kKindDomain = 1;
inline constexpr int kKindServer = 3;
inline constexpr int kKindServer64 = 4;

// The image of a server node after an information request.
int serverImage(bool requestSucceeded, const structServerNodeInfo& record);
// The kind of a node with this image code.
int kindOfImage(int image);
// An image that shows a virus found (7, 8, 9, 13, 14).
bool isInfectedImage(int image);

// The text of a fixed narrow field: up to its first zero, at most the field's width.
template <std::size_t N>
std::string_view fieldText(const char (&field)[N]) {
  std::size_t length = 0;
  while (length < N && field[length] != '\0') ++length;
  return std::string_view(field, length);
}

// Fills a new record's console part from a 56-byte name record (name cut to 51 bytes).
void setRecordName(structServerNodeInfo& record, const nodelink::structServerName& name);
std::string_view recordName(const structServerNodeInfo& record);

// Decodes a server-information reply into the record's info part: bytes beyond the reply are
// zero (an older 668-byte reply leaves the extension zero). False when the reply is shorter than
// the older form.
bool decodeServerInformation(const void* reply, std::size_t size, ServerInformation& info);

// The localised words of the status cells.
struct CellWords {
  std::string virusFound = "Virus Found";
  std::string normal = "Normal";
  std::string disable = "Disable";
  std::string incoming = "Incoming";
  std::string outgoing = "Outgoing";
};

// The status columns (bit 1 << i for i in 0..10).
inline constexpr int kStatusColumnCount = 11;
// The text of a server's cell in the column with this bit; empty when the server is not
// reachable or the bit names no column.
std::string serverCellText(const structServerNodeInfo& record, DWORD columnBit,
                           const CellWords& words);

}  // namespace vg::console
