// The browse list of the network as the information server sees it: its items (networks,
// domains, servers, shares, printers), how they expand and collapse, and the request that
// fetches an item's children: at most five attempts, the entry count growing to the total the
// server reported, and the administrator's account asked for when the server refuses.
// Plain C++: the list control draws these items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/types.h"
#include "protocol/browse_records.h"

namespace vg::console {

class CSendSocket;

struct NetworkBrowseItem {
  protocol::NetBrowseRecord record{};
  char kind = 'U';  // R network, C domain, E server, F share, P printer, U other
  bool expanded = false;
  int indent = 5;
  std::string sortKey;
};

// One answer of the information server to a browse request.
struct BrowseAnswer {
  DWORD result = 0;
  DWORD count = 0;  // the total found
  std::vector<protocol::NetBrowseRecord> records;
};

// The records of a reply's data: at most `count`, and never more than the bytes hold.
std::vector<protocol::NetBrowseRecord> readBrowseRecords(std::span<const std::byte> data,
                                                          DWORD count);

// Sends one browse request (with the account when given): the answer.
using BrowseRequest = std::function<BrowseAnswer(
    const protocol::NetBrowseRecord& container, DWORD maxEntries,
    const protocol::NetCredentialBlock* account)>;
// Browse requests over the console's command channel (`socket` null: the main connection).
BrowseRequest channelBrowseRequest(CSendSocket* socket);

struct NetworkAccount {
  std::u16string user;
  std::u16string password;
};
// Asks the administrator for an account for the named container; nothing on Cancel.
using CredentialPrompt = std::function<std::optional<NetworkAccount>(const std::u16string& name)>;

class NetworkBrowseModel {
 public:
  struct Options {
    bool showPrinters = false;
    bool showShares = false;
    bool netWareRoot = true;
    bool windowsRoot = true;
  };
  static constexpr int kAttempts = 5;
  static constexpr DWORD kFirstEntries = 30;

  NetworkBrowseModel(Options options, BrowseRequest request, CredentialPrompt prompt,
                     std::u16string windowsLabel = u"Microsoft Windows Network",
                     std::u16string netWareLabel = u"NetWare or compatible network");

  // The request the items are fetched with (a list that makes its own connection sets it then).
  void setRequest(BrowseRequest request) { m_request = std::move(request); }
  bool hasRequest() const { return static_cast<bool>(m_request); }
  // The top items of the networks the options name.
  void addRoots();
  const std::vector<NetworkBrowseItem>& items() const { return m_items; }

  // Toggles the item when its kind expands in this list: 1 when toggled and not a share, else 0.
  int expandSelection(int index);
  // True when the item's kind expands in this list.
  bool canExpand(int index) const {
    return index >= 0 && index < static_cast<int>(m_items.size()) &&
           expandable(m_items[static_cast<std::size_t>(index)]);
  }
  // Collapses an expanded item or fetches its children: true when it changed.
  bool toggle(int index);
  // The item after `selected` (wrapping) whose name begins with `typed`, without regard to case;
  // -1 when none.
  int typeAhead(char16_t typed, int selected) const;
  // The next item from start + 1 (wrapping; -1 searches all) named `name`; -1 when none.
  int findItem(int start, std::u16string_view name) const;
  // The item's name without a leading "\\"; the text shown (a printer without its server).
  std::u16string itemName(int index) const;
  std::u16string itemText(int index) const;
  // Attempts the last fetch took (for the tests).
  int lastAttempts() const { return m_lastAttempts; }
  // The Result of the last fetch's last answer.
  DWORD lastResult() const { return m_lastResult; }

 private:
  bool expandable(const NetworkBrowseItem& item) const;
  int addItem(const protocol::NetBrowseRecord& record, int parent);
  std::vector<protocol::NetBrowseRecord> fetchChildren(NetworkBrowseItem& item);

  Options m_options;
  BrowseRequest m_request;
  CredentialPrompt m_prompt;
  std::u16string m_windowsLabel;
  std::u16string m_netWareLabel;
  std::vector<NetworkBrowseItem> m_items;
  int m_lastAttempts = 0;
  DWORD m_lastResult = 0;
};

// The 14-byte IPX address block of a NetWare server: family 6, network, node, socket 0.
struct IpxAddressBlock {
  std::uint16_t family = 6;
  std::uint8_t network[4] = {};
  std::uint8_t node[6] = {};
  std::uint16_t socket = 0;
};
static_assert(sizeof(IpxAddressBlock) == 14);

// The 52-byte TCP address block of a NetWare server's address test: protocol 2, then the IP
// address text (at most 43 characters), the rest zero.
struct NwTcpAddressBlock {
  std::uint32_t protocol = 2;
  char address[44] = {};
  std::uint32_t port = 0;
};
static_assert(sizeof(NwTcpAddressBlock) == 52);
NwTcpAddressBlock tcpAddressBlock(std::u16string_view address);

// Checks a NetWare server's address: it needs a "." after its first character, and for IPX
// (type 2) eight characters before the first "." and twelve after it, read as hexadecimal pairs
// (a character that is no hexadecimal digit counts as 0). 0, or 3636 for a bad address.
inline constexpr DWORD kBadAddressMessage = 3636;
DWORD parseNetWareAddress(int type, std::u16string_view address, IpxAddressBlock* ipx);

}  // namespace vg::console
