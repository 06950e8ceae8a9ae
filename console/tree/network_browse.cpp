// The network browse list's items and requests.
#include "console/tree/network_browse.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "common/crypt_text.h"
#include "console/channel/command_channel.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using protocol::NetBrowseRecord;

// Keeps a network tree as one flat, sorted list of rows and fetches the children of a row when it
// is opened. The request function sends a container record over the command channel and returns
// records, which the model turns into rows with a kind, an indent and a sort key built on the
// parent's key. An opened row's children are found by their deeper indent, so order and indent
// together stand for the tree. A refused request may ask for an account and try again. Two helpers
// at the end pack typed NetWare addresses.
constexpr DWORD kAccessDenied = 5;
constexpr DWORD kNotAuthenticated = 1244;
constexpr DWORD kNoSuchUser = 1317;
constexpr DWORD kMoreData = 234;
constexpr std::size_t kChildNameChars = 53;

// Stops at the first zero or after 256 units, so an unterminated name is not read past its array.
std::u16string nameOf(const NetBrowseRecord& record) {
  const char16_t* end = std::find(record.RemoteName, record.RemoteName + 256, u'\0');
  return std::u16string(record.RemoteName, end);
}

// Clears the whole array first and copies at most 255 units, so no rest of an older name remains
// and the last unit stays zero.
void setName(NetBrowseRecord& record, std::u16string_view name) {
  std::memset(record.RemoteName, 0, sizeof(record.RemoteName));
  const std::size_t count = std::min<std::size_t>(name.size(), 255);
  std::memcpy(record.RemoteName, name.data(), count * sizeof(char16_t));
}

// The kind letter drives expandable and itemText. A record left at zero, as addRoots makes it,
// becomes 'R'; type 3 splits into 'P' for resource type 2 and 'F' otherwise.
char kindOf(const NetBrowseRecord& record) {
  switch (record.DisplayType) {
    case 0: return 'R';
    case 1: return 'C';
    case 2: return 'E';
    case 3: return record.ResourceType == 2 ? 'P' : 'F';
    default: return 'U';
  }
}

bool lessNoCase(const std::string& a, const std::string& b) {
  return platform::toLower(a) < platform::toLower(b);
}

// Accepts both letter cases: 'b' and 'B' give 11.
int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return 0;
}

}  // namespace

// Trusts neither number alone: a count of 10 with bytes for 7 whole records gives 7, and a partial
// record at the end is dropped. Copying the bytes avoids any demand on the alignment of data, and
// each name is terminated by force.
std::vector<NetBrowseRecord> readBrowseRecords(std::span<const std::byte> data, DWORD count) {
  const std::size_t held = data.size() / sizeof(NetBrowseRecord);
  const std::size_t taken = std::min<std::size_t>(count, held);
  std::vector<NetBrowseRecord> records(taken);
  if (taken != 0) std::memcpy(records.data(), data.data(), taken * sizeof(NetBrowseRecord));
  for (NetBrowseRecord& record : records) record.RemoteName[255] = 0;
  return records;
}

// The returned function keeps the bare socket pointer, so the socket must outlive it. A missing
// channel or a failed exchange is reported as kResultNotResponding.
BrowseRequest channelBrowseRequest(CSendSocket* socket) {
  return [socket](const NetBrowseRecord& container, DWORD maxEntries,
                  const protocol::NetCredentialBlock* account) {
    BrowseAnswer answer;
    CommandChannel* channel = CommandChannel::instance();
    if (channel == nullptr) {
      answer.result = kResultNotResponding;
      return answer;
    }
    std::vector<std::byte> buffer(std::size_t{maxEntries} * sizeof(NetBrowseRecord));
    CommandRequest request;
    request.code = account ? protocol::CMD_WNetEnumResource2 : protocol::CMD_WNetEnumResource;
    request.socket = socket;
    std::size_t block = 0;
    // The account, if there is one, must come first and goes with the second command code; the
    // container and the entry limit follow in either case.
    if (account != nullptr) request.in[block++] = {account, sizeof(*account)};
    request.in[block++] = {&container, sizeof(container)};
    request.in[block++] = {&maxEntries, sizeof(maxEntries)};
    request.out1 = {buffer.data(), static_cast<DWORD>(buffer.size())};
    request.retryOnTimeout = true;
    const CommandOutcome outcome = channel->execute(request);
    answer.result = outcome.exchanged ? outcome.result : kResultNotResponding;
    // The count is passed on even when no records are read, because fetchChildren needs it to size
    // the next request after a "more data" result.
    answer.count = outcome.count;
    if (outcome.ok) {
      answer.records = readBrowseRecords(
          std::span<const std::byte>(buffer.data(), std::min<std::size_t>(outcome.dataBytes, buffer.size())),
          outcome.count);
    }
    return answer;
  };
}

NetworkBrowseModel::NetworkBrowseModel(Options options, BrowseRequest request,
                                       CredentialPrompt prompt, std::u16string windowsLabel,
                                       std::u16string netWareLabel)
    : m_options(options),
      m_request(std::move(request)),
      m_prompt(std::move(prompt)),
      m_windowsLabel(std::move(windowsLabel)),
      m_netWareLabel(std::move(netWareLabel)) {}

// The remaining fields stay zero, so kindOf sees display type 0 and each root gets the kind 'R'.
void NetworkBrowseModel::addRoots() {
  for (const auto& [on, type] : {std::pair{m_options.windowsRoot, protocol::kNetTypeWindows},
                                 std::pair{m_options.netWareRoot, protocol::kNetTypeNetWare}}) {
    if (!on) continue;
    NetBrowseRecord record{};
    record.NetType = type;
    record.Usage = 3;
    (void)addItem(record, -1);
  }
}

// Returns the row's index, or -1 for display type 10, which is not listed. The insertion shifts
// later rows and may move the storage, so indexes and references taken before the call can no
// longer be relied on.
int NetworkBrowseModel::addItem(const NetBrowseRecord& source, int parent) {
  if (source.DisplayType == 10) return -1;
  NetworkBrowseItem item;
  item.record = source;
  item.record.RemoteName[255] = 0;
  item.kind = kindOf(item.record);
  if (parent < 0) {
    const std::u16string& label =
        source.NetType == protocol::kNetTypeWindows ? m_windowsLabel : m_netWareLabel;
    setName(item.record, label);
    item.sortKey = platform::toUtf8(label);
    item.indent = 5;
  } else {
    const NetworkBrowseItem& owner = m_items[static_cast<std::size_t>(parent)];
    std::u16string name = nameOf(item.record);
    // The cut applies to the sort key alone; the record keeps its full name for later requests.
    if (name.size() > kChildNameChars) name.resize(kChildNameChars);
    // The parent's key is a prefix of the child's, which sorts the child behind its parent. A
    // child SRV of the root Net gets the key "Net SRV" and indent 20, its own children indent 35.
    item.sortKey = owner.sortKey + " " + platform::toUtf8(name);
    item.indent = owner.indent + 15;
  }
  const auto at = std::upper_bound(
      m_items.begin(), m_items.end(), item,
      [](const NetworkBrowseItem& a, const NetworkBrowseItem& b) { return lessNoCase(a.sortKey, b.sortKey); });
  const auto inserted = m_items.insert(at, std::move(item));
  return static_cast<int>(inserted - m_items.begin());
}

// A server opens only if something below it is to be shown, and a share only if shares are shown.
// Printers and unknown kinds stay closed.
bool NetworkBrowseModel::expandable(const NetworkBrowseItem& item) const {
  switch (item.kind) {
    case 'R':
    case 'C': return true;
    case 'E': return m_options.showPrinters || m_options.showShares;
    case 'F': return m_options.showShares;
    default: return false;
  }
}

int NetworkBrowseModel::expandSelection(int index) {
  if (index < 0 || index >= static_cast<int>(m_items.size())) return 0;
  const NetworkBrowseItem& item = m_items[static_cast<std::size_t>(index)];
  if (!expandable(item)) return 0;
  // Read before toggle, which may change m_items and leave the reference dangling. A share is
  // toggled too but yields 0, so a caller that treats nonzero as handled goes on with it.
  const bool share = item.kind == 'F';
  return toggle(index) && !share ? 1 : 0;
}

// Closes an open row or opens a closed one, and tells whether the list changed.
bool NetworkBrowseModel::toggle(int index) {
  if (index < 0 || index >= static_cast<int>(m_items.size())) return false;
  NetworkBrowseItem& item = m_items[static_cast<std::size_t>(index)];
  if (item.expanded) {
    const int indent = item.indent;
    // The rows below belong to this one for as long as their indent is greater; the first equal or
    // smaller indent ends the range, which removes opened grandchildren as well.
    auto end = m_items.begin() + index + 1;
    while (end != m_items.end() && end->indent > indent) ++end;
    m_items.erase(m_items.begin() + index + 1, end);
    m_items[static_cast<std::size_t>(index)].expanded = false;
    return true;
  }
  const std::vector<NetBrowseRecord> children = fetchChildren(item);
  // Items are inserted by sort key: find the parent again after each insertion.
  const std::string parentKey = m_items[static_cast<std::size_t>(index)].sortKey;
  int added = 0;
  for (const NetBrowseRecord& child : children) {
    const auto parent = std::find_if(m_items.begin(), m_items.end(),
                                     [&](const auto& it) { return it.sortKey == parentKey; });
    if (addItem(child, static_cast<int>(parent - m_items.begin())) >= 0) ++added;
  }
  // With no child added the row stays closed, so the next toggle asks the network again.
  if (added == 0) return false;
  const auto parent = std::find_if(m_items.begin(), m_items.end(),
                                   [&](const auto& it) { return it.sortKey == parentKey; });
  parent->expanded = true;
  return true;
}

// Each round sends one request, and both kinds of retry, for more entries and for an account, draw
// on the same kAttempts. An account once typed stays in use for the later rounds. Failure, a
// cancelled prompt and running out of attempts all return an empty list; m_lastResult keeps the
// last code.
std::vector<NetBrowseRecord> NetworkBrowseModel::fetchChildren(NetworkBrowseItem& item) {
  NetBrowseRecord container = item.record;
  // A network's top level is asked with an empty name.
  if (item.kind == 'R') setName(container, u"");
  // Printers take precedence: with both options on, type 2 is requested.
  container.ResourceType = m_options.showPrinters ? 2 : (m_options.showShares ? 1 : 0);
  container.Usage = 3;
  const std::u16string name = nameOf(item.record);

  DWORD maxEntries = kFirstEntries;
  std::optional<protocol::NetCredentialBlock> account;
  m_lastAttempts = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    ++m_lastAttempts;
    const BrowseAnswer answer =
        m_request(container, maxEntries, account ? &*account : nullptr);
    m_lastResult = answer.result;
    if (answer.result == 0) {
      return std::vector<NetBrowseRecord>(
          answer.records.begin(),
          answer.records.begin() + std::min<std::size_t>(answer.records.size(), answer.count));
    }
    if (answer.result == kMoreData) {
      // Ask again for the total found, within what one reply holds.
      maxEntries = std::min<DWORD>(std::max<DWORD>(answer.count, 1), protocol::kMaxBrowseEntries);
      continue;
    }
    // These Windows error codes mean that other credentials may help, so the user is asked,
    // provided that there is a prompt and a name to show in it.
    if (answer.result == kAccessDenied || answer.result == kNotAuthenticated ||
        answer.result == kNoSuchUser) {
      if (name.empty() || !m_prompt) return {};
      const std::optional<NetworkAccount> typed = m_prompt(name);
      if (!typed) return {};
      // The block starts zeroed and the user name is cut to 127 units before it is copied. The
      // password goes in through EncryptStringW, after which the local plain copy is overwritten.
      protocol::NetCredentialBlock block{};
      std::u16string user = typed->user.substr(0, 127);
      std::memcpy(block.UserName, user.data(), user.size() * sizeof(char16_t));
      std::u16string plain = typed->password.substr(0, 127);
      (void)common::EncryptStringW(plain.c_str(), block.Password);
      std::fill(plain.begin(), plain.end(), u'\0');
      account = block;
      continue;
    }
    return {};
  }
  return {};
}

// Starts behind the selected row and wraps, so typing the same letter again moves to the next
// match. With 5 rows and row 3 selected the order is 4, 0, 1, 2, 3; without a selection it begins
// at 0.
int NetworkBrowseModel::typeAhead(char16_t typed, int selected) const {
  const int count = static_cast<int>(m_items.size());
  const char16_t wanted = platform::toLower(std::u16string(1, typed))[0];
  for (int step = 1; step <= count; ++step) {
    const int index = ((selected < 0 ? -1 : selected) + step + count) % count;
    const std::u16string name = itemName(index);
    if (!name.empty() && platform::toLower(name.substr(0, 1))[0] == wanted) return index;
  }
  return -1;
}

// Compares the stored name, leading backslashes included, unlike typeAhead. The row at start is
// tested last, and a start of -1 begins at row 0.
int NetworkBrowseModel::findItem(int start, std::u16string_view name) const {
  const int count = static_cast<int>(m_items.size());
  for (int step = 1; step <= count; ++step) {
    const int index = (start + step + count) % count;
    if (platform::equalsNoCase(nameOf(m_items[static_cast<std::size_t>(index)].record), name)) {
      return index;
    }
  }
  return -1;
}

std::u16string NetworkBrowseModel::itemName(int index) const {
  if (index < 0 || index >= static_cast<int>(m_items.size())) return {};
  std::u16string name = nameOf(m_items[static_cast<std::size_t>(index)].record);
  if (name.rfind(u"\\\\", 0) == 0) name.erase(0, 2);
  return name;
}

// A printer shows only what follows its server: \\SRV\LASER becomes SRV\LASER in itemName and
// LASER here.
std::u16string NetworkBrowseModel::itemText(int index) const {
  std::u16string text = itemName(index);
  if (index >= 0 && index < static_cast<int>(m_items.size()) &&
      m_items[static_cast<std::size_t>(index)].kind == 'P') {
    const std::size_t slash = text.find(u'\\');
    if (slash != std::u16string::npos) text.erase(0, slash + 1);
  }
  return text;
}

NwTcpAddressBlock tcpAddressBlock(std::u16string_view address) {
  NwTcpAddressBlock block;
  const std::string text = platform::toUtf8(address.substr(0, 43));
  // Cut a second time because 43 UTF-16 units can become more than 43 bytes in UTF-8.
  std::memcpy(block.address, text.data(), std::min<std::size_t>(text.size(), 43));
  return block;
}

// For types other than 2 a point that is not the first character is enough. Type 2 needs 8 digits
// for the network and 12 for the node, and ipx, which may be null, is written on success only.
DWORD parseNetWareAddress(int type, std::u16string_view address, IpxAddressBlock* ipx) {
  const std::size_t point = address.find(u'.');
  if (point == std::u16string_view::npos || point == 0) return kBadAddressMessage;
  if (type != 2) return 0;
  const std::u16string_view network = address.substr(0, point);
  const std::u16string_view node = address.substr(point + 1);
  if (network.size() != 8 || node.size() != 12) return kBadAddressMessage;
  IpxAddressBlock block;
  for (std::size_t i = 0; i < 4; ++i) {
    // Two digits make one byte, high digit first: "3F" gives 3 * 16 + 15 = 63.
    block.network[i] = static_cast<std::uint8_t>(hexValue(network[2 * i]) * 16 + hexValue(network[2 * i + 1]));
  }
  for (std::size_t i = 0; i < 6; ++i) {
    block.node[i] = static_cast<std::uint8_t>(hexValue(node[2 * i]) * 16 + hexValue(node[2 * i + 1]));
  }
  if (ipx != nullptr) *ipx = block;
  return 0;
}

}  // namespace vg::console
