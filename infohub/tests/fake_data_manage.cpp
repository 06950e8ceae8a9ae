// A data manager for tests.
#include "infohub/tests/fake_data_manage.h"

#include <algorithm>
#include <chrono>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::infohub::testing {

// Test doubles behind the data manager: an event log, other-OS stores and an agent password kept
// in memory, plus a wrapper over the real task store. Methods answer with a DWORD code, 0 for
// success, and what they record is read back through plain accessors such as Records, DeadFlag,
// Port and Served. The log, task and other-OS classes each guard their state with a mutex of their
// own, while the password is guarded by the data manager itself. Other-OS server names pass
// through Upper before they reach a map, so callers may mix letter case.
DWORD FakeAgentLog::Add(AgentLogRecord* record) {
  record->dwSize = sizeof(AgentLogRecord);
  // The stamp goes into the caller's record as well as the stored copy, and follows the platform
  // clock, so a clock installed by a test decides it.
  record->dwTime = static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::seconds>(platform::clock().now().time_since_epoch())
          .count());
  std::lock_guard lock(m_mutex);
  m_records.push_back(*record);
  return 0;
}

std::vector<AgentLogRecord> FakeAgentLog::Records() const {
  std::lock_guard lock(m_mutex);
  return m_records;
}

DWORD FakeTaskManage::GetApplyServerList(const WCHAR* taskName, structServerName* servers,
                                         DWORD* count, DWORD typeMask) {
  // A counting call passes null for servers and uses up none of the pending growth, so the list
  // grows only after the caller has sized its buffer.
  if (servers != nullptr && taskName != nullptr) {
    std::unique_lock lock(m_mutex);
    if (m_moreData > 0) {
      --m_moreData;
      structServerName grown{};
      platform::copyToField(std::span<char>(grown.szServerName),
                            "GROWN" + std::to_string(++m_grown));
      // The mutex covers just the two counters, so it is released before the store is called. A
      // failed add is ignored, and the read below then finds the list as it was.
      lock.unlock();
      (void)AddApplyServer(taskName, grown);
    }
  }
  return TaskManage::GetApplyServerList(taskName, servers, count, typeMask);
}

bool FakeTaskManage::SetApplyServers(const std::u16string& task,
                                     const std::vector<structServerName>& servers) {
  structTaskHeader header{};
  platform::copyToField(std::span<char16_t>(header.Name), std::u16string_view(task));
  header.OptionFlag = 1;
  if (!InitTaskKey(false) || NewTask(header) != 0) return false;
  // The first refusal ends the loop; the task and the servers added before it stay in the store.
  for (const structServerName& server : servers)
    if (AddApplyServer(task.c_str(), server) != 0) return false;
  return true;
}

void FakeTaskManage::AnswerMoreData(int times) {
  std::lock_guard lock(m_mutex);
  // m_grown is not reset, so new names stay distinct: after GROWN1, a later round adds GROWN2.
  m_moreData = times;
}

FakeDataManage::FakeDataManage() {
  // m_pager is declared before m_Profile and so is destroyed after it, which keeps this pointer
  // good for the profile store's whole life.
  m_Profile.SetPagerChannel(&m_pager);
}

DWORD FakeDataManage::InitRegistryKeys(bool removeStores, bool) {
  if (removeStores) ++m_removeStores;
  return 0;
}

DWORD FakeDataManage::LoginAgent(const WCHAR* password) {
  std::lock_guard lock(*this);
  // Counted before the check, so refused log-ons show in LoginCount too.
  ++m_logins;
  if (password == nullptr) return 0;
  // An empty stored password counts as none: even an empty argument is then refused, and
  // GetAgentPassword reports that no password exists.
  if (m_password.empty() || m_password != password) return err::kProductWrongPassword;
  return 0;
}

DWORD FakeDataManage::SetAgentPassword(const WCHAR* password) {
  std::lock_guard lock(*this);
  if (password == nullptr) return err::kInvalidParameter;
  m_password = password;
  return 0;
}

DWORD FakeDataManage::GetAgentPassword(WCHAR* buffer, DWORD chars) {
  std::lock_guard lock(*this);
  if (m_password.empty()) return err::kProductNoAgentPassword;
  platform::copyToField(std::span<char16_t>(buffer, chars), m_password);
  return 0;
}

namespace {
std::string Upper(std::string_view name) {
  return platform::toUpperAscii(std::string(name));
}
}  // namespace

DWORD FakeVglwManage::SetDeadFlag(const char* serverName, DWORD flag) {
  std::lock_guard lock(m_mutex);
  m_deadFlags[Upper(serverName)] = flag;
  return 0;
}

DWORD FakeVglwManage::SetDeadFlagW(const WCHAR* serverName, DWORD flag) {
  // No lock is taken here, because SetDeadFlag takes the same non-recursive mutex.
  return SetDeadFlag(platform::toUtf8(serverName).c_str(), flag);
}

DWORD FakeVglwManage::GetDeadFlag(const char* serverName, BYTE, DWORD* flag) {
  std::lock_guard lock(m_mutex);
  // A server without a flag reads as 0 with success; DeadFlag is the call that tells "none stored"
  // from a stored 0.
  const auto it = m_deadFlags.find(Upper(serverName));
  *flag = it == m_deadFlags.end() ? 0 : it->second;
  return 0;
}

DWORD FakeVglwManage::GetDeadFlagW(const WCHAR* serverName, BYTE serverType, DWORD* flag) {
  return GetDeadFlag(platform::toUtf8(serverName).c_str(), serverType, flag);
}

DWORD FakeVglwManage::SetServerAddrTCP(const char* serverName, const structVglwAddress* address) {
  std::lock_guard lock(m_mutex);
  m_addresses[Upper(serverName)] = *address;
  return 0;
}

DWORD FakeVglwManage::SetServerPort(const WCHAR* serverName, DWORD port) {
  std::lock_guard lock(m_mutex);
  // Creates the entry when the server has none, so GetServerAddrTCP then succeeds for a server
  // that was given only a port.
  m_addresses[Upper(platform::toUtf8(serverName))].dwPort = port;
  return 0;
}

DWORD FakeVglwManage::GetServerAddrTCP(const char* serverName, structVglwAddress* address) {
  std::lock_guard lock(m_mutex);
  const auto it = m_addresses.find(Upper(serverName));
  if (it == m_addresses.end()) return err::kFileNotFound;
  *address = it->second;
  return 0;
}

DWORD FakeVglwManage::DeleteServer(const char* serverName) {
  std::lock_guard lock(m_mutex);
  // Erasing an absent name does nothing, so deleting an unknown server also answers 0.
  m_deadFlags.erase(Upper(serverName));
  m_addresses.erase(Upper(serverName));
  return 0;
}

std::optional<DWORD> FakeVglwManage::DeadFlag(const std::string& serverName) {
  std::lock_guard lock(m_mutex);
  const auto it = m_deadFlags.find(Upper(serverName));
  if (it == m_deadFlags.end()) return std::nullopt;
  return it->second;
}

std::optional<DWORD> FakeVglwManage::Port(const std::string& serverName) {
  std::lock_guard lock(m_mutex);
  const auto it = m_addresses.find(Upper(serverName));
  if (it == m_addresses.end()) return std::nullopt;
  return it->second.dwPort;
}

DWORD FakeVglwNotifyManage::CommandDispatcher(const structServerName&, DWORD code, BYTE*, DWORD) {
  std::lock_guard lock(m_mutex);
  m_served.push_back(code);
  return 0;
}

DWORD FakeVglwNotifyManage::SendEMail(const structServerName&, BYTE*, DWORD) {
  std::lock_guard lock(m_mutex);
  // Mail requests join the same list as dispatched codes, so Served shows both in order of
  // arrival.
  m_served.push_back(0x30047);
  return 0;
}

std::vector<DWORD> FakeVglwNotifyManage::Served() {
  std::lock_guard lock(m_mutex);
  return m_served;
}

}  // namespace vg::infohub::testing
