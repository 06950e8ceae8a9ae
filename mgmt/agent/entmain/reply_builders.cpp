// The reply builders and the data-block readers of the agent program.
#include "mgmt/agent/entmain/reply_builders.h"

#include <cstdio>
#include <cstring>

#include "mgmt/agent/common/router_client.h"
#include "mgmt/agent/entmain/agent_log.h"
#include "mgmt/agent/entmain/message_loop.h"
#include "mgmt/agent/entmain/message_util.h"
#include "mgmt/agent/entmain/product_plugin.h"
#include "mgmt/agent/entmain/settings.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/agent/vocabulary/vocabulary.h"
#include "mgmt/sdk/msgbuf.h"

namespace vg::agent {
namespace {

// Builds the agent's answers to the management server and takes incoming data blocks apart. A
// data-block reply is laid out in one string, as NUL-terminated texts followed by big-endian
// numbers, and sendDataBlock puts its length L in front and hands it to the router client. The
// error reply skips that step and sends the caller's body directly. In the other direction,
// readBlock fetches L and the bytes, and parseDataBlock splits them for the two EN_Copy functions.
// The router client and the plug-in come from the message loop through messageRouter and
// messageProduct.
constexpr std::uint16_t kGetDataReply = 2106;
constexpr std::uint16_t kSetDataReply = 2108;
constexpr std::uint16_t kGenericCommandReply = 2110;
constexpr std::uint16_t kStartBeaconReply = 2112;
constexpr std::uint16_t kStopBeaconReply = 2114;
// The size includes the terminating NUL, so 1023 characters of the Document line fit.
constexpr std::size_t kDocumentLine = 1024;

// Writes the highest byte first whatever the machine's byte order: 258 becomes 00 00 01 02.
void putBigEndian(std::string& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFF);
}

// Reads back what putBigEndian writes. It does not check the length, so the caller must make sure
// that four bytes exist from `at` on; parseDataBlock does so before the call.
std::uint32_t bigEndianAt(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Each text must hold exactly one NUL, its last byte, because the reader finds the fields by their
// NULs. A text "ab" takes 3 bytes and an empty text takes 1.
void putText(std::string& bytes, const std::string& text) {
  bytes.append(text.c_str(), std::strlen(text.c_str()) + 1);  // up to an inner NUL, and a NUL
}

// Sends the L bytes of a data block as the body of reply `type`: MR_reply's result, or 0 when the
// body could not be made.
int sendDataBlock(mgmt::MR_ReplyHandle*& reply, std::uint16_t type, const std::string& block,
                  const char* function) {
  // Until the handle is passed on below, each failure returns 0 and leaves `reply` unchanged, so
  // the caller can still answer on it.
  mgmt::KHV_MsgbufDesc* body = nullptr;
  if (mgmt::KHV_allocMsgbuf(&body, 0) != 0 || !body) {
    messageUtilLog(kLogFatal, __LINE__, function, "cannot alloc messagebuf", 0);
    return 0;
  }
  const auto length = static_cast<std::uint32_t>(block.size());
  // L goes in ahead of the bytes because a reader needs it to know how many to take. The body is
  // therefore 4 bytes longer than L, which is the second figure in the log line below.
  int result = mgmt::KHV_putBufUint4(length, body);
  if (result == 0) result = mgmt::KHV_putBufStringL(block.data(), length, body);
  if (result != 0) {
    messageUtilLog(kLogFatal, __LINE__, function, "Allocated puszBlobData buffer fail.", result);
    mgmt::KHV_freeMsgbuf(body);
    return 0;
  }
  messageUtilLog(kLogInfo, __LINE__, function,
                 formatText("[iMsgLen = %u, iCurMsgLen = %u]", length, length + 4));
  const RouterClient* router = messageRouter();
  // The handle is copied and the caller's reference cleared before the call, so nobody can use the
  // handle again after MR_reply has spent it.
  mgmt::MR_ReplyHandle* handle = reply;
  reply = nullptr;  // MR_reply spends the handle whatever its result
  // Without a usable router client the result is -1, which sets it apart from the 0 of a body that
  // could not be made.
  result = router && router->reply ? router->reply(handle, type, 1, body, 1, 0) : -1;
  // The body stays this function's own after MR_reply, so it is freed here whether or not the
  // reply succeeded.
  mgmt::KHV_freeMsgbuf(body);
  return result;
}

// The three texts and the result of a set-data or Beacon reply.
std::string resultBlock(const std::string& sourceType, const std::string& sourceId,
                        const std::string& replyXml, std::uint32_t result) {
  std::string block;
  putText(block, sourceType);
  putText(block, sourceId);
  putText(block, replyXml);
  putBigEndian(block, result);
  return block;
}

// Common path of both Beacon replies. The document is built first because its text is part of the
// block. Should that fail, `replyXml` stays empty and the reply still goes out with an empty third
// text and the result field.
int sendBeaconReply(mgmt::MR_ReplyHandle*& reply, std::uint16_t type, const char* messageType,
                    const std::string& sourceType, const std::string& sourceId, int result,
                    const char* function) {
  messageUtilLog(kLogInfo, __LINE__, function, "step in.");
  std::string replyXml;
  const int built = EN_GetXMLReplyMsg(replyXml, messageType, result);
  messageUtilLog(kLogDebug, __LINE__, function,
                 formatText("[strXMLReplyMsg=%s:iRet=%d]", replyXml.c_str(), built), built);
  const int sent = sendDataBlock(
      reply, type, resultBlock(sourceType, sourceId, replyXml, static_cast<std::uint32_t>(result)),
      function);
  messageUtilLog(kLogInfo, __LINE__, function, "step out.", sent);
  return sent;
}

// Reads L and the L bytes of the block in `body`: the two reads' codes, summed, in `codes`.
// L of 0, or one the caller refuses, leaves the bytes unread.
std::string readBlock(mgmt::KHV_MsgbufDesc* body, std::uint32_t& length, int& codes,
                      bool (*acceptable)(std::uint32_t)) {
  length = 0;
  // The second read happens only when this one returned 0, so the summed code is in fact the code
  // of whichever read failed.
  codes = mgmt::KHV_getBufUint4(&length, body);
  // The caller's test runs before the bytes are requested, so a refused length never reaches
  // KHV_getBufStringL. `length` keeps the refused value, and the caller can tell this case from a
  // failed read by `codes` being 0.
  if (codes != 0 || !acceptable(length)) return {};
  void* bytes = nullptr;
  const int read = mgmt::KHV_getBufStringL(&bytes, length, body);
  codes += read;
  std::string block;
  // The copy takes `length` bytes rather than stopping at a NUL, because the block holds NULs
  // between its fields.
  if (read == 0 && bytes) block.assign(static_cast<const char*>(bytes), length);
  // The buffer from the read is released here; callers work on the copy.
  mgmt::nv_mp_free(bytes);
  return block;
}

}  // namespace

std::string replyDocument(std::string_view productName, std::string_view entityGuid,
                          std::string_view messageType, int returnCode) {
  char line[kDocumentLine];
  // A string_view need not end in a NUL, so name and GUID are printed with explicit lengths. When
  // the line is too long, snprintf drops its end, including the closing bracket and the newline.
  std::snprintf(line, sizeof line,
                "<Document SrcType='%.*s' SrcID='%.*s' DstType='%s' DstID='%s' Version='%s'>\n",
                static_cast<int>(productName.size()), productName.data(),
                static_cast<int>(entityGuid.size()), entityGuid.data(), "SLF_PRODUCT_KZDQ",
                "000000000000-00000000-0000-0000-0000", "2.0");
  std::string document = "<?xml version='1.0' encoding='UTF-8'?>\n";
  document += line;
  document += "<MSG Type='";
  document += messageType;
  // A return code of 5 gives the line <P Name='ReturnCode' Value='5'/>.
  document += "'>\n<P Name='ReturnCode' Value='" + std::to_string(returnCode) + "'/>\n";
  document += "</MSG>\n</Document>\n";
  return document;
}

// Gathers the two values that replyDocument needs: the GUID from the settings and the product name
// through the plug-in. `text` is written only at the end, so both -1 returns leave it as it was.
int EN_GetXMLReplyMsg(std::string& text, const char* messageType, int returnCode) {
  constexpr const char* kFunction = "EN_GetXMLReplyMsg";
  if (!messageType) return -1;
  // entityValue keeps no error code, so any failed read of the GUID comes back as -1 here.
  const SettingValue guid = entityValue("ENTITY_guid");
  if (!guid) return -1;
  int product = 0;
  messageUtilLog(kLogInfo, __LINE__, kFunction, "[Before product api:EN_getProductName]");
  ProductPlugin* plugin = messageProduct();
  // A missing plug-in or a failing call does not stop the document: the result is only logged, and
  // `product` is then looked up as it stands, 0 if nobody changed it.
  const int asked = plugin && plugin->getProductName ? plugin->getProductName(&product) : -1;
  messageUtilLog(kLogInfo, __LINE__, kFunction, "[After product api:EN_getProductName]", asked);
  const char* name = EN_productCodeToName(product);
  text = replyDocument(name ? name : "", *guid, messageType, returnCode);
  return 0;
}

// Sends a body the caller has already made, with the caller's priority and security instead of the
// fixed 1 and 0 of sendDataBlock. It does not free the body, and `reply` is null on return.
int EN_ReplyMsgErr(mgmt::MR_ReplyHandle*& reply, mgmt::KHV_MsgbufDesc* body, std::uint16_t type,
                   std::uint16_t priority, std::uint16_t security) {
  const RouterClient* router = messageRouter();
  mgmt::MR_ReplyHandle* handle = reply;
  reply = nullptr;
  const int result =
      router && router->reply ? router->reply(handle, type, 1, body, priority, security) : -1;
  messageUtilLog(kLogInfo, __LINE__, "EN_ReplyMsgErr", formatText("MR_reply(%u)", type), result);
  return result;
}

int EN_SendOVGetDataMsgReply(mgmt::MR_ReplyHandle*& reply, const std::string& sourceType,
                             const std::string& sourceId, const std::string& replyXml,
                             const std::string& dataId, std::uint32_t dataLength,
                             const unsigned char* data) {
  constexpr const char* kFunction = "EN_SendOVGetDataMsgReply";
  messageUtilLog(kLogInfo, __LINE__, kFunction, "step in.");
  // The limit is checked before `data` is read or copied. It covers the data bytes alone; the
  // texts, the length field and the closing 0 come on top, so L itself may be larger.
  if (dataLength > kMaxDataBlock) {
    messageUtilLog(kLogFatal, __LINE__, kFunction,
                   formatText("Blob data size is invalid!(DataBlobLen=%u), "
                              "EXTRA_MAX_BQX_BUF_SIZE=%u",
                              dataLength, kMaxDataBlock));
    return 0;
  }
  std::string block;
  putText(block, sourceType);
  putText(block, sourceId);
  putText(block, replyXml);
  putText(block, dataId);
  // n counts only the data, not the 0 byte added after it. With n = 3 the texts are followed by 4
  // + 3 + 1 = 8 bytes, all counted in L.
  putBigEndian(block, dataLength);
  // The n data bytes and a terminating 0: the plug-in's blocks are exactly n bytes long.
  if (data && dataLength > 0)
    block.append(reinterpret_cast<const char*>(data), dataLength);
  else
    block.append(dataLength, '\0');
  block += '\0';
  messageUtilLog(kLogInfo, __LINE__, kFunction,
                 formatText("[iMsgLen = %zu,strSrcType = %s,strSrcID = %s,strXMLReplyMsg = %s,"
                            "strDataID = %s,uiDataBlobLen = %u]",
                            block.size(), sourceType.c_str(), sourceId.c_str(), replyXml.c_str(),
                            dataId.c_str(), dataLength));
  const int sent = sendDataBlock(reply, kGetDataReply, block, kFunction);
  messageUtilLog(kLogInfo, __LINE__, kFunction, "step out.", sent);
  return sent;
}

int EN_SendOVSetDataMsgReply(mgmt::MR_ReplyHandle*& reply, const std::string& sourceType,
                             const std::string& sourceId, std::string& replyXml, int result) {
  constexpr const char* kFunction = "EN_SendOVSetDataMsgReply";
  messageUtilLog(kLogInfo, __LINE__, kFunction, "step in.");
  // The default document is written into the caller's string, so the caller sees it after the
  // return. Its ReturnCode is 0 even when `result` is not; the outcome then travels only in the
  // block's last four bytes.
  if (replyXml.empty()) {
    const int built = EN_GetXMLReplyMsg(replyXml, "SC_CMD_SET_DATA_REPLY", 0);
    messageUtilLog(kLogDebug, __LINE__, kFunction,
                   formatText("[strXMLReplyMsg=%s:iRet=%d]", replyXml.c_str(), built), built);
  }
  const int sent = sendDataBlock(
      reply, kSetDataReply,
      resultBlock(sourceType, sourceId, replyXml, static_cast<std::uint32_t>(result)), kFunction);
  messageUtilLog(kLogInfo, __LINE__, kFunction, "step out.", sent);
  return sent;
}

int EN_SendOVStartBeaconReply(mgmt::MR_ReplyHandle*& reply, const std::string& sourceType,
                              const std::string& sourceId, int result) {
  return sendBeaconReply(reply, kStartBeaconReply, "SC_CMD_START_BEACON_ALERT_REPLY", sourceType,
                         sourceId, result, "EN_SendOVStartBeaconReply");
}

int EN_SendOVStopBeaconReply(mgmt::MR_ReplyHandle*& reply, const std::string& sourceType,
                             const std::string& sourceId, int result) {
  return sendBeaconReply(reply, kStopBeaconReply, "SC_CMD_STOP_BEACON_ALERT_REPLY", sourceType,
                         sourceId, result, "EN_SendOVStopBeaconReply");
}

int EN_SendGenericCommandReply(mgmt::MR_ReplyHandle*& reply, const std::string& sourceType,
                               const std::string& sourceId, std::string& replyXml) {
  constexpr const char* kFunction = "EN_SendGenericCommandReply";
  messageUtilLog(kLogInfo, __LINE__, kFunction, "step in.");
  // As in the set-data reply, the default text is stored in the caller's string. It is assembled
  // here with its own destination and an ErrorDescription parameter, without asking the plug-in or
  // the settings.
  if (replyXml.empty())
    replyXml = "<Document SrcType=\"" + sourceType + "\" SrcID=\"" + sourceId +
               "\" DstType=\"SLF_PRODUCT_GENERIC\" DstID=\"XXXXXXXX-XXXX-XXXX-XXXXXXXXXXXX\" "
               "Version=\"2.0\"><MSG Type=\"SC_CMD_GENERIC_COMMAND_REPLY\"><P Name=\"ReturnCode\" "
               "Value=\"0\"/><P Name=\"ErrorDescription\" Value=\"SC_CMD_GENERIC_COMMAND_REPLY\"/>"
               "</MSG></Document>";
  messageUtilLog(kLogDebug, __LINE__, kFunction,
                 formatText("[strXMLReplyMsg=%s]", replyXml.c_str()));
  // The last four bytes, counted in L, are a 0 result as in the other replies.
  const int sent = sendDataBlock(reply, kGenericCommandReply,
                                 resultBlock(sourceType, sourceId, replyXml, 0), kFunction);
  messageUtilLog(kLogInfo, __LINE__, kFunction, "step out.", sent);
  return sent;
}

// Walks the bytes once from the front and stops at the first piece that is incomplete, returning
// what it has with `valid` false. Callers must therefore check the number of texts before they
// index them.
DataBlock parseDataBlock(std::string_view bytes) {
  DataBlock block;
  std::size_t at = 0;
  std::size_t textBytes = 0;
  while (block.texts.size() < 4) {
    const std::size_t end = bytes.find('\0', at);
    // A text without its NUL is dropped rather than taken as cut off: "A\0B" yields one text, "A".
    if (end == std::string_view::npos) return block;
    block.texts.emplace_back(bytes.substr(at, end - at));
    // Adds up the text lengths without their NULs for the length check at the end.
    textBytes += end - at;
    at = end + 1;
  }
  // `at` is at most one past the last NUL, so it never exceeds the size and the unsigned
  // subtraction cannot wrap.
  if (bytes.size() - at < 4) return block;
  block.dataLength = bigEndianAt(bytes, at);
  at += 4;
  // This is a view, not a copy: it is usable only as long as the bytes passed in exist, so a
  // caller has to copy the data before its buffer goes.
  block.data = bytes.substr(at);
  const std::uint64_t length = bytes.size();
  // The 8 is made of four NULs and the four bytes of n. Texts of 1, 1, 4 and 2 characters with n =
  // 3 make 8 + 4 + 4 + 3 = 19 bytes, and 19 - 8 = 11 = 3 + 8. One data byte more or less fails the
  // test. The sum is done in 64 bits, since an n close to the 32-bit maximum would wrap when 8 is
  // added.
  block.valid = length > 0 && length <= kMaxDataBlock && !block.texts[3].empty() &&
                length - textBytes == std::uint64_t{*block.dataLength} + 8;
  return block;
}

// Fetches just the ID, and does so even for a block whose data length does not fit, since it looks
// at the texts and not at `valid`. `dataId` keeps its old value when no ID is found, so the
// returned code alone does not show whether one was.
int EN_CopyDataIDFromMsgBuf(mgmt::KHV_MsgbufDesc* body, std::string& dataId) {
  constexpr const char* kFunction = "EN_CopyDataIDFromMsgBuf";
  messageUtilLog(kLogInfo, __LINE__, kFunction, "step in.");
  std::uint32_t length = 0;
  int codes = 0;
  const std::string bytes =
      readBlock(body, length, codes, [](std::uint32_t size) { return size != 0; });
  messageUtilLog(kLogInfo, __LINE__, kFunction, formatText("[iBufLen=%u]", length));
  // A length of 0 that was read correctly is an empty block; the branch after it covers reads that
  // failed.
  if (codes == 0 && length == 0) {
    messageUtilLog(kLogFatal, __LINE__, kFunction, "Invalid BQX Blob data!", codes);
  } else if (bytes.empty()) {
    messageUtilLog(kLogInfo, __LINE__, kFunction, "Blob data is EMPTY!", codes);
  } else {
    const DataBlock block = parseDataBlock(bytes);
    if (block.texts.size() == 4 && !block.texts[3].empty()) dataId = block.texts[3];
  }
  messageUtilLog(kLogInfo, __LINE__, kFunction, "step out.", codes);
  return codes;
}

// The outputs are filled independently, each as far as the block allows. A block with a wrong n
// still delivers its XML and its n, while `dataId` and `data` change only when the whole block is
// valid. Outputs that are not set keep the caller's values, and the return is 0 in these cases
// too.
int EN_CopyBlobFromMsgBuf(mgmt::KHV_MsgbufDesc* body, std::string& dataId, std::string& xml,
                          std::uint32_t& dataLength, std::vector<unsigned char>& data) {
  constexpr const char* kFunction = "EN_CopyBlobFromMsgBuf";
  messageUtilLog(kLogInfo, __LINE__, kFunction, "step in.");
  std::uint32_t length = 0;
  int codes = 0;
  const std::string bytes = readBlock(
      body, length, codes, [](std::uint32_t size) { return size != 0 && size <= kMaxDataBlock; });
  // With codes of 0, a bad length means that readBlock refused it and left the bytes unread, so
  // there is nothing to parse.
  if (codes == 0 && (length == 0 || length > kMaxDataBlock)) {
    messageUtilLog(kLogFatal, __LINE__, kFunction, "Invalid BQX Blob data!", codes);
  } else if (codes == 0) {
    const DataBlock block = parseDataBlock(bytes);
    if (block.texts.size() >= 3 && !block.texts[2].empty()) xml = block.texts[2];
    if (block.dataLength) dataLength = *block.dataLength;
    if (block.valid) {
      dataId = block.texts[3];
      // Copies the bytes out, because block.data points into the local `bytes`, which ends with
      // this function.
      data.assign(block.data.begin(), block.data.end());
    }
  }
  messageUtilLog(kLogInfo, __LINE__, kFunction, "step out.", codes);
  return codes;
}

}  // namespace vg::agent
