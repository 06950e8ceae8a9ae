// The program's data manager until the data layer's stores are built.
#include "infohub/data/agent_data_manage.h"

#include <mutex>

#include "infohub/home_key.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"

namespace vg::infohub {
namespace {

// Keeps the log-on password as one string value under the Agent key and compares log-ons against
// it. Every call opens the home key afresh, so nothing is cached between calls. The password
// methods hold the object's lock, and a log-on goes through the same read method that outside
// callers use.
constexpr std::u16string_view kAgentKey = u"Agent";
constexpr std::u16string_view kPasswordValue = u"AgentPassword";
// The stored CryptText of a password: at most 127 characters.
constexpr std::size_t kMaxStoredPassword = 127;

}  // namespace

DWORD AgentDataManage::InitRegistryKeys(bool, bool removeAgentKey) {
  auto home = OpenHomeKey();
  if (!home) return home.code();
  if (removeAgentKey) {
    (void)home->deleteTree(kAgentKey);
    (void)home->deleteSubkey(kAgentKey);
    return err::kSuccess;
  }
  auto created = home->createSubkey(kAgentKey);
  return created ? err::kSuccess : created.code();
}

DWORD AgentDataManage::LoginAgent(const WCHAR* password) {
  std::lock_guard lock(*this);
  if (password == nullptr) return err::kSuccess;
  WCHAR stored[kMaxStoredPassword + 1] = {};
  // GetAgentPassword takes the lock again, so the lock must be re-entrant. A missing key, a
  // missing value and an empty value all end as a wrong password here.
  if (GetAgentPassword(stored, static_cast<DWORD>(std::size(stored))) != err::kSuccess) {
    return err::kProductWrongPassword;
  }
  return std::u16string_view(stored) == std::u16string_view(password) ? err::kSuccess
                                                                      : err::kProductWrongPassword;
}

DWORD AgentDataManage::SetAgentPassword(const WCHAR* password) {
  if (password == nullptr || *password == u'\0') return err::kInvalidParameter;
  const std::u16string_view text(password);
  // 127 characters plus the terminating zero exactly fill the 128-character buffer LoginAgent
  // reads into; a longer text would be cut on reading and never match.
  if (text.size() > kMaxStoredPassword) return err::kInvalidParameter;
  std::lock_guard lock(*this);
  auto home = OpenHomeKey();
  if (!home) return err::kProductNoAgentPassword;
  auto agent = home->createSubkey(kAgentKey);
  // A key that cannot be created and a value that cannot be written give the same code.
  if (!agent || !agent->key.setString(kPasswordValue, text)) return err::kProductNoAgentPassword;
  return err::kSuccess;
}

DWORD AgentDataManage::GetAgentPassword(WCHAR* buffer, DWORD chars) {
  std::lock_guard lock(*this);
  auto home = OpenHomeKey();
  if (!home) return err::kProductNoAgentPassword;
  auto agent = home->openSubkey(kAgentKey);
  if (!agent) return err::kProductNoAgentPassword;
  auto stored = agent->stringValue(kPasswordValue);
  if (!stored || stored->empty()) return err::kProductNoAgentPassword;
  platform::copyToField(std::span<char16_t>(buffer, chars),
                        std::u16string_view(*stored).substr(0, kMaxStoredPassword));
  return err::kSuccess;
}

}  // namespace vg::infohub
