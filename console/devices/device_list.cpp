// The device list's requests and rows.
#include "console/devices/device_list.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "console/channel/command_channel.h"
#include "console/text/console_trace.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"

namespace vg::console::devices {
namespace {

// Replies are capped at kMaxReplyBytes, so the record count is capped at the whole records that
// fit in it; the integer division drops any remainder.
constexpr DWORD kRecordBytes = sizeof(structFilerInfo);
constexpr DWORD kMaxRecords = kMaxReplyBytes / kRecordBytes;
constexpr std::size_t kNameChars = 257;
constexpr std::size_t kNarrowNameChars = 256;
constexpr std::size_t kLifNameChars = 257;
constexpr std::size_t kStateCompareChars = 20;

// Reads through memcpy, so the offset needs no alignment. Bytes too short for the whole word give
// 0 instead of a read past the end: offset 12 needs at least 16 bytes.
DWORD readWord(std::span<const std::byte> bytes, std::size_t offset) {
  DWORD value = 0;
  if (bytes.size() >= offset + sizeof(value)) std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

// The text after `key` in `entry` up to the next ','; `needComma`: nothing when no ',' follows.
bool keyValue(std::string_view entry, std::string_view key, bool needComma, std::string_view& value) {
  // For "vlif:i=lif1,s=connected" the key "i=" gives "lif1" and "s=" gives "connected", the latter
  // only because its caller accepts a value that ends with the entry. On false, `value` keeps what
  // it held.
  const std::size_t at = entry.find(key);
  if (at == std::string_view::npos) return false;
  const std::string_view rest = entry.substr(at + key.size());
  const std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) {
    if (needComma) return false;
    value = rest;
    return true;
  }
  value = rest.substr(0, comma);
  return true;
}

// The value must match completely: "connected" gives 1, but a trailing blank or any other word
// gives -1, which statusText() shows as "unknown".
std::int32_t stateOf(std::string_view value) {
  const std::string_view compared = value.substr(0, kStateCompareChars);
  if (compared == "connected") return 1;
  if (compared == "disconnected") return 0;
  return -1;
}

DeviceRow row(RowKind kind, std::string name, std::string status, std::string mode) {
  return DeviceRow{kind, std::move(name), std::move(status), std::move(mode)};
}

}  // namespace

const char* statusText(long state) {
  if (state == 0) return "offline";
  if (state == 1) return "online";
  return "unknown";
}

std::vector<CModeLifRecord> parseInterfaceText(std::string_view raw) {
  std::string text(raw);
  // Zero bytes become ';' so that one separator ends every entry, whether the text came with zeros
  // or with semicolons.
  std::replace(text.begin(), text.end(), '\0', ';');
  std::vector<CModeLifRecord> records;
  CModeLifRecord current{};
  current.state = -1;
  std::size_t at = 0;
  while ((at = text.find("vlif:", at)) != std::string::npos) {
    // The last entry may have no ';': find() then gives npos and min() brings it back to the end
    // of the text. `end` always lies beyond `at`, so the loop moves on with each entry.
    const std::size_t end = std::min(text.find(';', at), text.size());
    const std::string_view entry = std::string_view(text).substr(at, end - at);
    std::string_view value;
    if (keyValue(entry, "i=", true, value)) {
      // At most 257 of the 260 bytes of `name` are filled after it is zeroed, so the name stays
      // zero-terminated and nothing of a longer earlier name remains behind it.
      value = value.substr(0, kLifNameChars);
      std::memset(current.name, 0, sizeof(current.name));
      std::memcpy(current.name, value.data(), value.size());
      if (keyValue(entry, "s=", false, value)) current.state = stateOf(value);
    }
    records.push_back(current);
    at = end;
  }
  return records;
}

std::vector<CModeLifRecord> parseInterfaceReply(std::span<const std::byte> reply) {
  if (reply.size() < kInterfaceHeaderBytes) return {};
  const std::size_t room = reply.size() - kInterfaceHeaderBytes;
  // The size word at 8 comes from the server, so it is held to the bytes really behind the header:
  // with a 272-byte buffer, a named size of 300 is read as 256.
  const std::size_t size = std::min<std::size_t>(readWord(reply, 8), room);
  return parseInterfaceText(
      std::string_view(reinterpret_cast<const char*>(reply.data()) + kInterfaceHeaderBytes, size));
}

// Rows take their names from here and recordOf() compares with the same result, so both must keep
// using this function or a row no longer finds its record.
std::string deviceName(const structFilerInfo& record) {
  const std::u16string_view wide = platform::fieldText(std::span<const char16_t>(
      reinterpret_cast<const char16_t*>(record.wszFilerName), kNameChars));
  std::string narrow = platform::toUtf8(wide.substr(0, kNarrowNameChars));
  return narrow;
}

DeviceReply askDevices(const nodelink::structServerName& server, DWORD code,
                       std::span<const std::byte> in, std::span<std::byte> out, bool waitWindow) {
  DeviceReply reply;
  CommandChannel* channel = CommandChannel::instance();
  // Without a channel nothing is sent and the reply keeps its defaults: `ok` false with `result`
  // 0. Callers therefore have to look at `ok`, not at `result` alone.
  if (!channel) return reply;
  CommandRequest request;
  request.code = code;
  request.count = 1;
  request.in[0] = {&server, sizeof(server)};
  request.in[1] = {in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size())};
  request.out1 = {out.empty() ? nullptr : out.data(), static_cast<DWORD>(out.size())};
  request.retryOnTimeout = true;
  request.showWaitWindow = waitWindow;
  const CommandOutcome outcome = channel->execute(request);
  reply.ok = outcome.ok;
  // A completed exchange passes on the server's own result and count even when `ok` is false. Only
  // when no exchange took place is the result set to kResultNotResponding.
  if (outcome.exchanged) {
    reply.result = outcome.result;
    reply.count = outcome.count;
    // Held to the caller's buffer, so load() can turn the byte count into a number of records
    // without running past its vector.
    reply.bytes = std::min<DWORD>(outcome.dataBytes, static_cast<DWORD>(out.size()));
  } else {
    reply.result = kResultNotResponding;
  }
  return reply;
}

std::string DeviceList::serverName() const {
  return std::string(platform::fieldText(std::span<const char>(m_server.szServerName, 51)));
}

bool DeviceList::open() {
  const DeviceReply count = askDevices(m_server, protocol::CMD_GET_FILER_COUNT, {}, {});
  // Only the success of the count request decides the mode; the count itself is not used here.
  // m_single must be set before reload(), which picks its loader by it.
  m_single = !count.ok;
  TracePrintf(m_single ? "[%s] is SingleFiler NS" : "[%s] is MultiFiler NS", serverName());
  reload();
  return !m_single;
}

// Builds the rows in display order: server, 7-Mode devices, connector, then its interfaces. Each
// early return leaves a shorter but usable list, at least the server row. Every device costs one
// more status request, so the time taken grows with the list.
void DeviceList::load() {
  m_rows.clear();
  m_rows.push_back(row(RowKind::Server, serverName(), {}, {}));

  const DeviceReply count = askDevices(m_server, protocol::CMD_GET_FILER_COUNT, {}, {});
  if (!count.ok) return;
  // The records of the last load go whatever the count: a list whose last device was removed
  // shows none.
  m_records.clear();
  if (count.count > 0) {
    // The count is the server's word: the records asked for stay within the reply cap.
    const DWORD wanted = std::min(count.count, kMaxRecords);
    std::vector<structFilerInfo> records;
    // When memory runs out the list ends with the server row instead of an exception reaching the
    // dialog.
    try {
      records.assign(wanted, structFilerInfo{});
    } catch (const std::bad_alloc&) {
      return;
    }
    const DWORD asked = wanted;
    const DeviceReply all = askDevices(
        m_server, protocol::CMD_GET_ALL_FILER_INFO,
        std::as_bytes(std::span<const DWORD>(&asked, 1)),
        std::as_writable_bytes(std::span<structFilerInfo>(records)));
    if (!all.ok) return;
    // Only the records the reply held: the rest of the buffer is no device.
    records.resize(std::min<std::size_t>(records.size(), all.bytes / kRecordBytes));
    m_records = std::move(records);
  }

  std::string connectorStatus;
  bool connector = false;
  for (const structFilerInfo& record : m_records) {
    // One block serves as request and reply. The name takes 257 * 2 = 514 bytes, the 258th
    // character stays zero, and the state is read from offset 516 once the server has answered.
    std::byte block[kStatusBlockBytes] = {};
    std::memcpy(block, record.wszFilerName, kNameChars * sizeof(WCHAR));
    const DeviceReply status = askDevices(m_server, protocol::CMD_GET_FILER_STATUS, block, block);
    // A device whose status request fails is still listed, as "unknown".
    long state = -1;
    if (status.ok) state = static_cast<LONG>(readWord(block, kStatusStateOffset));
    const std::string name = deviceName(record);
    // The connector is held back until the loop ends, so its row follows all the devices and its
    // interface rows come directly after it, wherever its record stood.
    if (name != kConnectorName) {
      m_rows.push_back(row(RowKind::Device, name, statusText(state), kModeSeven));
    } else {
      connector = true;
      connectorStatus = statusText(state);
    }
  }
  if (!connector) return;
  m_rows.push_back(row(RowKind::Connector, kConnectorName, connectorStatus, kModeConnector));
  // Interfaces are asked for only while the connector is online; otherwise its own row is the last
  // one.
  if (connectorStatus != "online") return;

  std::vector<std::byte> reply;
  DWORD capacity = kInterfaceTextCapacity;
  // The first request, and once more with the size the server named (capped).
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      // Zeroed for each attempt, so a reply shorter than the header reads as result 0 with size 0
      // and adds no interface rows.
      reply.assign(capacity + kInterfaceHeaderBytes, std::byte{0});
    } catch (const std::bad_alloc&) {
      return;
    }
    const DeviceReply answered = askDevices(
        m_server, protocol::CMD_GET_C_MODE_FILER_STATUS,
        std::as_bytes(std::span<const DWORD>(&capacity, 1)), reply);
    if (!answered.ok) return;
    // `answered.ok` covers the request as a whole; this word in the reply tells whether the text
    // fitted.
    const DWORD result = readWord(reply, 12);
    if (result == 0) {
      for (const CModeLifRecord& lif : parseInterfaceReply(reply))
        m_rows.push_back(row(RowKind::Interface, lif.name, statusText(lif.state), kModeInterface));
      return;
    }
    const DWORD needed = readWord(reply, 4);
    // A retry needs result 111 and a size that is larger but still within the cap with its header.
    // From 256, a needed size of 1000 leads to a 1016-byte buffer; a size of 200 or one above
    // 1048560 ends the load. A second 111 ends it too, as the loop allows two attempts.
    if (result != kInterfaceMoreRoom || needed <= capacity ||
        needed > kMaxReplyBytes - kInterfaceHeaderBytes)
      return;
    capacity = needed;
  }
}

// Unlike load(), the server row is added only after the request succeeded, so a failure leaves no
// rows at all. No status is asked for here, hence the fixed -1, shown as "unknown".
void DeviceList::loadSingle() {
  m_rows.clear();
  structFilerInfo record{};
  const DeviceReply single = askDevices(m_server, protocol::CMD_GET_FILER_INFO, {},
                                        std::as_writable_bytes(std::span(&record, 1)));
  if (!single.ok) return;
  m_records.assign(1, record);
  m_rows.push_back(row(RowKind::Server, serverName(), {}, {}));
  m_rows.push_back(row(RowKind::Device, deviceName(record), statusText(-1), kModeSeven));
}

// The pointer leads into m_records and is invalid after the next load that replaces them. With
// equal names the first record wins.
const structFilerInfo* DeviceList::recordOf(std::string_view name) const {
  for (const structFilerInfo& record : m_records)
    if (deviceName(record) == name) return &record;
  return nullptr;
}

SelectionRule selectionRule(std::span<const RowKind> selected, RowKind focused) {
  SelectionRule rule;
  if (selected.empty()) return rule;
  const bool serverSelected =
      std::find(selected.begin(), selected.end(), RowKind::Server) != selected.end();
  // An interface clicked alone gives one selected row, so it is unselected and the buttons go off.
  // Clicked in addition to a device there are two rows, and the buttons stay on for the device
  // that remains.
  if (focused == RowKind::Interface || serverSelected) {
    rule.unselectFocused = true;
    rule.enableButtons = selected.size() > 1;
    return rule;
  }
  rule.enableButtons = true;
  return rule;
}

// Only sends the requests; the list is const and keeps its rows and records until the caller
// reloads it.
RemoveOutcome removeDevices(const DeviceList& list, std::span<const DeviceRow> selected) {
  RemoveOutcome outcome;
  outcome.several = selected.size() > 1;
  const auto remove = [&](const DeviceRow& each) -> DWORD {
    const structFilerInfo* record = list.recordOf(each.name);
    // Rows without a record, such as the server row, end here with 0xFFFFFFFF and no request.
    if (!record) return static_cast<DWORD>(-1);
    return askDevices(list.server(), protocol::CMD_REMOVE_FILER,
                      std::as_bytes(std::span(record, 1)), {}, true)
        .result;
  };
  if (!outcome.several) {
    if (!selected.empty()) outcome.code = remove(selected.front());
    return outcome;
  }
  for (const DeviceRow& each : selected) {
    // These rows stand for no removable record; without the skip they would be reported as failed
    // removals.
    if (each.mode == kModeInterface || each.kind == RowKind::Server) continue;
    if (remove(each) != 0) outcome.failed.push_back(each.name);
  }
  return outcome;
}

DWORD readDeviceOption(const nodelink::structServerName& server, DWORD& value) {
  // Read into a local first, so the caller's `value` changes only when the request succeeded.
  DWORD read = 0;
  const DeviceReply reply = askDevices(server, protocol::CMD_GET_FILER_CFG, {},
                                       std::as_writable_bytes(std::span(&read, 1)), true);
  if (reply.ok) value = read;
  return reply.ok ? 0 : reply.result;
}

DWORD writeDeviceOption(const nodelink::structServerName& server, DWORD value) {
  const DeviceReply reply = askDevices(server, protocol::CMD_SET_FILER_CFG,
                                       std::as_bytes(std::span(&value, 1)), {}, true);
  return reply.ok ? 0 : reply.result;
}

bool fqdnSupported(const nodelink::structServerName& server) {
  const DeviceReply reply = askDevices(server, protocol::CMD_GET_FQDN_SUPPORT, {}, {});
  TracePrintf("nSupport=[%d]", static_cast<int>(reply.count));
  // The answer comes in the reply's count, not in a data buffer. A failed request counts as no
  // support, whatever the count says.
  const bool supported = reply.ok && reply.count == 1;
  TracePrintf(supported ? "[%s] support FQDN" : "[%s] not support FQDN",
              std::string(platform::fieldText(std::span<const char>(server.szServerName, 51))));
  return supported;
}

}  // namespace vg::console::devices
