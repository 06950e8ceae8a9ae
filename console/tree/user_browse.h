// The user list of an other-OS server: its users and containers as the information server reads
// them through the user-information requests (open, read until a read fails, close), items
// indented by level. Plain C++: the list control draws these items.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nodelink/records.h"
#include "platform/core/types.h"

namespace vg::console {

class CSendSocket;

// One entry of the user-information requests: the enumeration handle, the name, the kind (1 and
// 3 are users, any other value a container).
struct UserInfoRecord {
  std::uint32_t Handle;
  char Name[260];
  std::uint32_t Kind;
};
static_assert(sizeof(UserInfoRecord) == 268);

struct UserBrowseItem {
  UserInfoRecord record{};
  char kind = 'C';  // U user, C container
  bool expanded = false;
  int indent = 5;
  std::string displayName;
  std::string sortKey;
};

// The name shown for a record: for kind 1 the part of Name after the first "=" up to the next
// "." (nothing without "="), for every other kind Name itself.
std::optional<std::string> userDisplayName(const UserInfoRecord& record);

// The three requests: open and read fill `out` and say whether they succeeded; close ends the
// enumeration of that handle.
struct UserInfoRequests {
  std::function<bool(const UserInfoRecord& in, UserInfoRecord* out)> open;
  std::function<bool(const UserInfoRecord& in, UserInfoRecord* out)> read;
  std::function<void(std::uint32_t handle)> close;
};
// The requests for `server` over the console's command channel (`socket` null: the main one).
UserInfoRequests channelUserInfoRequests(const nodelink::structServerName& server,
                                         CSendSocket* socket);

class UserBrowseModel {
 public:
  explicit UserBrowseModel(UserInfoRequests requests);

  // One level read: open on `parent`, read until a read fails, close. The records read (the
  // handle of each reply kept); none when the open failed.
  std::vector<UserInfoRecord> readLevel(const UserInfoRecord& parent) const;
  // The top level from the root record {0, "[ROOT]", 0}, and, when the last item is a container,
  // its children under it (expanded). Safe to run on a reader thread: it only reads.
  struct TopLevel {
    std::vector<UserInfoRecord> items;
    std::vector<UserInfoRecord> lastChildren;
  };
  TopLevel readTop() const;
  // Adds what readTop returned (UI thread).
  void addTop(const TopLevel& top);

  const std::vector<UserBrowseItem>& items() const { return m_items; }
  // Toggles a container (kind C): 1 when toggled, else 0.
  int expandSelection(int index);
  int typeAhead(char typed, int selected) const;
  // The next item from start + 1 (wrapping; -1 searches all) whose shown name equals `name`
  // exactly; -1 when none.
  int findItem(int start, std::string_view name) const;
  // The record's Name of the item.
  std::string itemName(int index) const;
  bool isUserItem(int index) const;

 private:
  int addItem(const UserInfoRecord& record, int parent);
  void addChildren(int parent, const std::vector<UserInfoRecord>& children);

  UserInfoRequests m_requests;
  std::vector<UserBrowseItem> m_items;
};

}  // namespace vg::console
