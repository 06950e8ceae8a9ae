// The agent program's answers to the management server: the reply document, the data-block
// replies (get-data, set-data, Beacon start and stop, generic command), the error reply, and the
// readers of an incoming data block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vg::mgmt {
struct KHV_MsgbufDesc;
struct MR_ReplyHandle;
}  // namespace vg::mgmt

namespace vg::agent {

// Largest data block of a data request or a get-data reply (10 times 1 MiB).
inline constexpr std::uint32_t kMaxDataBlock = 10485760;

// The reply document: XML declaration, Document (source type, source ID, "SLF_PRODUCT_KZDQ",
// the fixed destination ID, "2.0"; the line cut at 1023 characters), MSG of `messageType` and the
// ReturnCode parameter, each line ending in "\n", attributes single-quoted.
std::string replyDocument(std::string_view productName, std::string_view entityGuid,
                          std::string_view messageType, int returnCode);

// The reply document for the plug-in's product and this agent's ENTITY_guid into `text`: 0; -1 for
// a null type; the read's code when ENTITY_guid cannot be read (the text then unchanged).
int EN_GetXMLReplyMsg(std::string& text, const char* messageType, int returnCode);

// The reply builders answer on `reply` through the router client's MR_reply, which spends the
// handle: once it is called, `reply` is set to null. They return MR_reply's result, or 0 when no
// reply was built (the handle then stays with the caller).

// MR_reply(reply, type, 1, body, priority, security). The body stays the caller's.
int EN_ReplyMsgErr(mgmt::MR_ReplyHandle*& reply, mgmt::KHV_MsgbufDesc* body, std::uint16_t type,
                   std::uint16_t priority, std::uint16_t security);
// Get-data reply (2106): the four texts, n and the n data bytes followed by a 0 byte. Data of more
// than kMaxDataBlock bytes is refused (0, no reply).
int EN_SendOVGetDataMsgReply(mgmt::MR_ReplyHandle*& reply, const std::string& sourceType,
                             const std::string& sourceId, const std::string& replyXml,
                             const std::string& dataId, std::uint32_t dataLength,
                             const unsigned char* data);
// Set-data reply (2108): an empty `replyXml` becomes the "SC_CMD_SET_DATA_REPLY" document with
// ReturnCode 0; the block's result field carries `result`.
int EN_SendOVSetDataMsgReply(mgmt::MR_ReplyHandle*& reply, const std::string& sourceType,
                             const std::string& sourceId, std::string& replyXml, int result);
// Beacon start (2112) and stop (2114) replies: the document's ReturnCode and the block's result
// field both carry `result`.
int EN_SendOVStartBeaconReply(mgmt::MR_ReplyHandle*& reply, const std::string& sourceType,
                              const std::string& sourceId, int result);
int EN_SendOVStopBeaconReply(mgmt::MR_ReplyHandle*& reply, const std::string& sourceType,
                             const std::string& sourceId, int result);
// Generic-command reply (2110): an empty `replyXml` becomes the generic reply document; the
// block's last four bytes are a 0 result.
int EN_SendGenericCommandReply(mgmt::MR_ReplyHandle*& reply, const std::string& sourceType,
                               const std::string& sourceId, std::string& replyXml);

// The pieces of an incoming data block's L bytes: up to four texts (source type, source ID,
// command XML, data ID), then n and the data. Absent pieces are the ones the bytes end before.
struct DataBlock {
  std::vector<std::string> texts;
  std::optional<std::uint32_t> dataLength;
  std::string_view data;  // what follows n, into the block's bytes
  // 0 < L <= kMaxDataBlock, a data ID, and exactly n data bytes after n.
  bool valid = false;
};
DataBlock parseDataBlock(std::string_view bytes);

// The data ID of the block in `body` into `dataId` when L is not 0 and the ID is not empty.
// Returns the sum of the two reads' codes.
int EN_CopyDataIDFromMsgBuf(mgmt::KHV_MsgbufDesc* body, std::string& dataId);
// The command XML (when not empty), and, for a valid block, the data ID and the data, from the
// block in `body`. `dataLength` is set from the block whenever it has n. L of 0 or above
// kMaxDataBlock reads nothing more. Returns the sum of the two reads' codes.
int EN_CopyBlobFromMsgBuf(mgmt::KHV_MsgbufDesc* body, std::string& dataId, std::string& xml,
                          std::uint32_t& dataLength, std::vector<unsigned char>& data);

}  // namespace vg::agent
