// A scan server's devices as the Device List shows and edits them: network filers and the
// cluster-mode connector that runs on the scan server itself ("127.0.0.1"). Plain C++: every
// request goes through the console's command channel with the scan server's name record first,
// a count of 1 and one retry after a time-out; the dialogs only draw what this holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engcore/eng_filer.h"
#include "nodelink/records.h"
#include "platform/core/types.h"

namespace vg::console::devices {

using engine::HostIPList;
using engine::structFilerInfo;

inline constexpr char kConnectorName[] = "127.0.0.1";
inline constexpr char kModeSeven[] = "7-Mode";
inline constexpr char kModeConnector[] = "Cluster-Mode AV Connector";
inline constexpr char kModeInterface[] = "C-Mode";
// Sizes a scan server names are never taken beyond this.
inline constexpr DWORD kMaxReplyBytes = 1u << 20;
// The interface text's first request and the bytes before the text in its reply.
inline constexpr DWORD kInterfaceTextCapacity = 256;
inline constexpr DWORD kInterfaceHeaderBytes = 16;
inline constexpr DWORD kInterfaceMoreRoom = 111;
// The device status block of 0x101B: the name (258 wide characters) and the state at 516.
inline constexpr std::size_t kStatusBlockBytes = 520;
inline constexpr std::size_t kStatusStateOffset = 516;

// One interface of the connector, as the "vlif:" entries describe it.
struct CModeLifRecord {
  char name[260];
  std::int32_t state;  // 1 connected, 0 disconnected, -1 other
};
static_assert(sizeof(CModeLifRecord) == 264);

// "offline" for 0, "online" for 1, "unknown" otherwise.
const char* statusText(long state);

// The interfaces of a reply to the connector's interface request (the whole reply: capacity,
// needed size, returned size, result, text). The returned size is taken within the reply.
std::vector<CModeLifRecord> parseInterfaceReply(std::span<const std::byte> reply);
// The same over the text alone (zero bytes separate the entries).
std::vector<CModeLifRecord> parseInterfaceText(std::string_view text);

// A device record's name: its first 257 wide characters, as narrow text of at most 256.
std::string deviceName(const structFilerInfo& record);

enum class RowKind { Server, Device, Connector, Interface };

// One row of the list. Devices and the connector sit under the server row, the interfaces under
// the connector row.
struct DeviceRow {
  RowKind kind = RowKind::Server;
  std::string name;
  std::string status;
  std::string mode;
};

// The channel's answer to one request.
struct DeviceReply {
  bool ok = false;
  DWORD result = 0;
  DWORD count = 0;
  DWORD bytes = 0;  // reply data written into the caller's buffer
};

// One request for the scan server `server`: its name record, then `in`; the reply's data into
// `out`. The wait window shows while it runs when `waitWindow` is set.
DeviceReply askDevices(const nodelink::structServerName& server, DWORD code,
                       std::span<const std::byte> in, std::span<std::byte> out,
                       bool waitWindow = false);

// The device list of one scan server.
class DeviceList {
 public:
  explicit DeviceList(const nodelink::structServerName& server) : m_server(server) {}

  // Asks whether the server keeps several devices (0x101A) and loads the list either way.
  // True in multi-device mode.
  bool open();
  // Multi-device mode: the rows again from the device records, their states and the
  // connector's interfaces. A failed request leaves the rows added so far.
  void load();
  // Single-device mode: the one device (0x1017).
  void loadSingle();
  // load() or loadSingle(), as the mode is.
  void reload() { m_single ? loadSingle() : load(); }

  const nodelink::structServerName& server() const { return m_server; }
  std::string serverName() const;
  bool singleDevice() const { return m_single; }
  const std::vector<structFilerInfo>& records() const { return m_records; }
  const std::vector<DeviceRow>& rows() const { return m_rows; }
  // The device record of this name (compared as deviceName() gives it), or null.
  const structFilerInfo* recordOf(std::string_view name) const;

 private:
  nodelink::structServerName m_server;
  bool m_single = false;
  std::vector<structFilerInfo> m_records;
  std::vector<DeviceRow> m_rows;
};

// Remove and Logon Info after a click: with nothing selected both are off. A focused interface
// row, or a selected server row, is unselected again; with one row selected both are then off.
struct SelectionRule {
  bool unselectFocused = false;
  bool enableButtons = false;
};
SelectionRule selectionRule(std::span<const RowKind> selected, RowKind focused);

// The outcome of Remove over the selected rows.
struct RemoveOutcome {
  bool several = false;
  DWORD code = 0;                   // one row: the request's result (0 when it worked)
  std::vector<std::string> failed;  // several rows: the devices whose removal failed, in order
};
// One row: its record is removed (0x101E). Several: each row in order whose mode is not
// "C-Mode", going on after a failure. A row without a record sends nothing (and fails, alone).
RemoveOutcome removeDevices(const DeviceList& list, std::span<const DeviceRow> selected);

// The global device option (0x1024 / 0x1025): the request's result.
DWORD readDeviceOption(const nodelink::structServerName& server, DWORD& value);
DWORD writeDeviceOption(const nodelink::structServerName& server, DWORD value);
// Whether the server resolves FQDNs (0x1026 answered with 1).
bool fqdnSupported(const nodelink::structServerName& server);

}  // namespace vg::console::devices
