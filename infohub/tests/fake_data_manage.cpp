// A data manager for tests.
#include "infohub/tests/fake_data_manage.h"

#include <algorithm>
#include <chrono>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::infohub::testing {

DWORD FakeAgentLog::Add(AgentLogRecord* record) {
  record->dwSize = sizeof(AgentLogRecord);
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
  std::lock_guard lock(m_mutex);
  const auto it = m_tasks.find(taskName);
  if (it == m_tasks.end()) return err::kStoreKeyNotOpened;
  auto& list = it->second;
  if (servers && m_moreData > 0) {
    --m_moreData;
    structServerName extra{};
    platform::copyToField(std::span<char>(extra.szServerName), "GROWN");
    list.push_back(extra);
    *count = static_cast<DWORD>(list.size());
    return err::kMoreData;
  }
  const DWORD capacity = *count;
  *count = static_cast<DWORD>(list.size());
  if (!servers) return 0;
  std::copy_n(list.begin(), std::min<std::size_t>(capacity, list.size()), servers);
  return capacity < list.size() ? err::kMoreData : 0;
}

void FakeTaskManage::SetApplyServers(const std::u16string& task,
                                     std::vector<structServerName> servers) {
  std::lock_guard lock(m_mutex);
  m_tasks[task] = std::move(servers);
}

void FakeTaskManage::AnswerMoreData(int times) {
  std::lock_guard lock(m_mutex);
  m_moreData = times;
}

DWORD FakeDataManage::InitRegistryKeys(bool removeStores, bool) {
  if (removeStores) ++m_removeStores;
  return 0;
}

DWORD FakeDataManage::LoginAgent(const WCHAR* password) {
  std::lock_guard lock(*this);
  ++m_logins;
  if (password == nullptr) return 0;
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

}  // namespace vg::infohub::testing
