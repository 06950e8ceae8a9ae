// The user list's items and requests.
#include "console/tree/user_browse.h"

#include <algorithm>
#include <cstring>

#include "console/channel/command_channel.h"
#include "console/text/console_trace.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

// The group's codes: open 0x11111001, close 0x11111002, read 0x11111003.
constexpr DWORD kUserOpen = protocol::CMD_USER_INFO_OPEN;
// The constant's name reads as an open, but channelUserInfoRequests sends this code to close an
// enumeration, so go by the use here and not by the name.
constexpr DWORD kUserClose = protocol::CMD_OPEN_USER_INFO;
constexpr DWORD kUserRead = protocol::CMD_READ_USER_INFO;

// The length is bounded by the field because a name may fill all 260 bytes without a terminating
// zero.
std::string nameOf(const UserInfoRecord& record) {
  return std::string(record.Name, strnlen(record.Name, sizeof(record.Name)));
}

// Serves the sort order alone. Lookups by sort key elsewhere in this class compare exactly, so two
// keys that differ in case sort as equal but are still told apart.
bool lessNoCase(const std::string& a, const std::string& b) {
  return platform::toLower(a) < platform::toLower(b);
}

}  // namespace

std::optional<std::string> userDisplayName(const UserInfoRecord& record) {
  const std::string name = nameOf(record);
  if (record.Kind != 1) return name;
  // With kind 1, "CN=anna.sales" shows "anna" and "CN=anna" also shows "anna", while "anna" gives
  // no name and addItem then leaves the record out. Kind 3 is a user too but shows its Name whole.
  const std::size_t equals = name.find('=');
  if (equals == std::string::npos) return std::nullopt;
  // The search starts behind the "=", so a point before it does not count: "a.b=c.d" shows "c".
  const std::size_t point = name.find('.', equals + 1);
  return name.substr(equals + 1, point == std::string::npos ? std::string::npos : point - equals - 1);
}

UserInfoRequests channelUserInfoRequests(const nodelink::structServerName& server,
                                         CSendSocket* socket) {
  // The server name is captured by value, so the requests may outlive the caller's reference. The
  // socket is captured as a bare pointer, so whoever holds the requests must keep the socket
  // alive.
  auto exchange = [server, socket](DWORD code, const void* block, DWORD size, UserInfoRecord* out) {
    CommandChannel* channel = CommandChannel::instance();
    if (channel == nullptr) return false;
    CommandRequest request;
    request.code = code;
    request.count = 1;
    request.socket = socket;
    request.in[0] = {&server, sizeof(server)};
    request.in[1] = {block, size};
    if (out != nullptr) request.out1 = {out, sizeof(*out)};
    request.retryOnTimeout = true;
    const CommandOutcome outcome = channel->execute(request);
    // Done whether or not the command succeeded, so a caller finds a terminated name in either
    // case.
    if (out != nullptr) out->Name[sizeof(out->Name) - 1] = '\0';
    return outcome.ok;
  };
  UserInfoRequests requests;
  requests.open = [exchange](const UserInfoRecord& in, UserInfoRecord* out) {
    TracePrintf("Open user handle %x", static_cast<unsigned>(in.Handle));
    return exchange(kUserOpen, &in, sizeof(in), out);
  };
  requests.read = [exchange](const UserInfoRecord& in, UserInfoRecord* out) {
    TracePrintf("Read user handle %x", static_cast<unsigned>(in.Handle));
    return exchange(kUserRead, &in, sizeof(in), out);
  };
  // Close sends just the 4-byte handle where open and read send a whole record, and its outcome is
  // dropped because the enumeration is over for the caller anyway.
  requests.close = [exchange](std::uint32_t handle) {
    TracePrintf("Close user handle %x", static_cast<unsigned>(handle));
    (void)exchange(kUserClose, &handle, sizeof(handle), nullptr);
  };
  return requests;
}

UserBrowseModel::UserBrowseModel(UserInfoRequests requests) : m_requests(std::move(requests)) {}

std::vector<UserInfoRecord> UserBrowseModel::readLevel(const UserInfoRecord& parent) const {
  std::vector<UserInfoRecord> records;
  UserInfoRecord current{};
  // A failed open leaves no enumeration behind, so nothing is closed here.
  if (!m_requests.open || !m_requests.open(parent, &current)) return records;
  UserInfoRecord next{};
  // Each reply is the input of the next read, which is how the handle travels along. A failed read
  // is the single end mark, so an error halfway looks like the end and the records read so far are
  // returned.
  while (m_requests.read && m_requests.read(current, &next)) {
    records.push_back(next);
    current = next;
  }
  // Uses current and not next, since the read that failed may have written into next. When no read
  // succeeded this is the handle from the open reply.
  if (m_requests.close) m_requests.close(current.Handle);
  return records;
}

UserBrowseModel::TopLevel UserBrowseModel::readTop() const {
  UserInfoRecord root{};
  // The record is zeroed above, so the six characters copied stay terminated and Handle and Kind
  // are 0.
  std::memcpy(root.Name, "[ROOT]", 6);
  TopLevel top;
  top.items = readLevel(root);
  if (!top.items.empty()) {
    const UserInfoRecord& last = top.items.back();
    // The children are fetched here so that addTop needs no request of its own on the UI thread.
    if (last.Kind != 1 && last.Kind != 3 && userDisplayName(last)) top.lastChildren = readLevel(last);
  }
  return top;
}

void UserBrowseModel::addTop(const TopLevel& top) {
  int last = -1;
  // An index from addItem holds until the next insertion, so just the one from the final record is
  // kept. It is -1 when that record has no shown name, and then nothing is opened.
  for (const UserInfoRecord& record : top.items) last = addItem(record, -1);
  if (last >= 0 && m_items[static_cast<std::size_t>(last)].kind == 'C') {
    addChildren(last, top.lastChildren);
    // Marked open even when it had no children, as it was read.
    const std::string key = m_items[static_cast<std::size_t>(last)].sortKey;
    for (auto& item : m_items)
      if (item.sortKey == key) item.expanded = true;
  }
}

int UserBrowseModel::addItem(const UserInfoRecord& record, int parent) {
  const std::optional<std::string> shown = userDisplayName(record);
  if (!shown) return -1;
  UserBrowseItem item;
  item.record = record;
  item.record.Name[sizeof(item.record.Name) - 1] = '\0';
  item.kind = record.Kind == 1 || record.Kind == 3 ? 'U' : 'C';
  item.displayName = *shown;
  // A top item has its shown name as key and indent 5. Under an item "Sales" at indent 5, the
  // child "anna" gets the key "Sales anna" and indent 20, so it sorts after its parent.
  if (parent < 0) {
    item.sortKey = *shown;
  } else {
    // This reference is used before the insertion below, which may move the items and leave it
    // dangling.
    const UserBrowseItem& owner = m_items[static_cast<std::size_t>(parent)];
    item.sortKey = owner.sortKey + " " + *shown;
    item.indent = owner.indent + 15;
  }
  // upper_bound puts an item behind those with an equal key, so equal keys keep their order of
  // arrival.
  const auto at = std::upper_bound(m_items.begin(), m_items.end(), item,
                                   [](const UserBrowseItem& a, const UserBrowseItem& b) {
                                     return lessNoCase(a.sortKey, b.sortKey);
                                   });
  // The insertion may move the items: begin() is read after it.
  const auto inserted = m_items.insert(at, std::move(item));
  return static_cast<int>(inserted - m_items.begin());
}

void UserBrowseModel::addChildren(int parent, const std::vector<UserInfoRecord>& children) {
  // A copy, because each insertion below may move the parent item and its key text.
  const std::string parentKey = m_items[static_cast<std::size_t>(parent)].sortKey;
  for (const UserInfoRecord& child : children) {
    // The parent is looked up again for each child, as an earlier insertion may have shifted its
    // index.
    const auto owner = std::find_if(m_items.begin(), m_items.end(),
                                    [&](const auto& each) { return each.sortKey == parentKey; });
    (void)addItem(child, static_cast<int>(owner - m_items.begin()));
  }
}

int UserBrowseModel::expandSelection(int index) {
  if (index < 0 || index >= static_cast<int>(m_items.size())) return 0;
  UserBrowseItem& item = m_items[static_cast<std::size_t>(index)];
  if (item.kind != 'C' && item.kind != 'R') return 0;
  if (item.expanded) {
    // Closing removes the run of following items with a deeper indent, opened sub-levels included.
    // For a container at indent 20 it takes those at 35 and 50 and stops at the next 20 or 5.
    auto end = m_items.begin() + index + 1;
    while (end != m_items.end() && end->indent > item.indent) ++end;
    m_items.erase(m_items.begin() + index + 1, end);
    m_items[static_cast<std::size_t>(index)].expanded = false;
    return 1;
  }
  UserInfoRecord current{};
  // The record and key are copied because addChildren inserts into m_items, after which the
  // reference item may dangle.
  const UserInfoRecord parent = item.record;
  const std::string key = item.sortKey;
  // A failed open also returns 1, with the item left closed and the list unchanged.
  if (!m_requests.open || !m_requests.open(parent, &current)) return 1;
  std::vector<UserInfoRecord> children;
  UserInfoRecord next{};
  while (m_requests.read && m_requests.read(current, &next)) {
    children.push_back(next);
    current = next;
  }
  if (m_requests.close) m_requests.close(current.Handle);
  addChildren(index, children);
  // An empty container stays closed, so the next toggle asks the server again. The item is found
  // by its key because the insertions may have moved it.
  if (!children.empty())
    for (auto& each : m_items)
      if (each.sortKey == key) each.expanded = true;
  return 1;
}

int UserBrowseModel::typeAhead(char typed, int selected) const {
  const int count = static_cast<int>(m_items.size());
  const std::string wanted = platform::toLower(std::string(1, typed));
  for (int step = 1; step <= count; ++step) {
    // The search begins behind the selection and ends on it. With 5 items and selection 3 the
    // order is 4, 0, 1, 2, 3; without a selection it begins at 0. An empty list skips the loop, so
    // there is no division by zero.
    const int index = ((selected < 0 ? -1 : selected) + step + count) % count;
    const std::string& name = m_items[static_cast<std::size_t>(index)].displayName;
    if (!name.empty() && platform::toLower(name.substr(0, 1)) == wanted) return index;
  }
  return -1;
}

int UserBrowseModel::findItem(int start, std::string_view name) const {
  const int count = static_cast<int>(m_items.size());
  for (int step = 1; step <= count; ++step) {
    // A start of -1 makes index 0 the first one tried, and the item at start itself is tried last.
    // The comparison minds case, unlike typeAhead.
    const int index = (start + step + count) % count;
    if (m_items[static_cast<std::size_t>(index)].displayName == name) return index;
  }
  return -1;
}

// Gives the record's full Name, so a kind 1 item returns "CN=anna.sales" where the list shows
// "anna". An index out of range gives an empty text.
std::string UserBrowseModel::itemName(int index) const {
  if (index < 0 || index >= static_cast<int>(m_items.size())) return {};
  return nameOf(m_items[static_cast<std::size_t>(index)].record);
}

bool UserBrowseModel::isUserItem(int index) const {
  return index >= 0 && index < static_cast<int>(m_items.size()) &&
         m_items[static_cast<std::size_t>(index)].kind == 'U';
}

}  // namespace vg::console
