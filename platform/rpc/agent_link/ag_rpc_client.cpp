// The agent-link client: binding to the information server, identity fields, packing, sending.
#include "platform/rpc/agent_link/ag_rpc_client.h"

#include <mutex>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/rpc/agent_link/agent_identity.h"
#include "platform/rpc/rpc_cipher/rpc_cipher.h"
#include "platform/rpc/runtime/client.h"
#include "platform/rpc/runtime/nv_rpc_io.h"

namespace {

using vg::BYTE;
using vg::DWORD;
namespace rpc = vg::platform::rpc;
using Identity = vg::platform::rpc::AgentLinkIdentity;

// Sends requests to the information server through a binding held by each client object, under an
// identity shared by the whole process. The identity supplies names, addresses and keys, so it
// must be installed before automatic binding or a request can succeed. A binding is kept only
// after its ping succeeded. A request is then copied, completed with the sender's fields, packed
// under the chosen key and sent, while the reply goes straight into the caller's buffer.
constexpr DWORD kOnLineReport = 0x1F0017;
constexpr std::size_t kNameField = 32;
constexpr std::size_t kKeyFieldOffset = 32;
constexpr std::size_t kKeyField = 128;

// The range must lie inside the vector, as nothing is checked here; withIdentity grows the request
// before it asks.
bool allZero(const std::vector<BYTE>& bytes, std::size_t from, std::size_t count) {
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(from + count),
                     [](BYTE b) { return b == 0; });
}

// The request as sent: the caller's bytes with the sender's name (and key) filled in.
std::vector<BYTE> withIdentity(const Identity& identity, DWORD code, const BYTE* buffer,
                               DWORD size) {
  std::vector<BYTE> request(buffer, buffer + size);
  // An on-line report needs 32 + 128 = 160 bytes, any other code 32. A 10-byte request grows to 32
  // with zeros, and a longer one keeps its length.
  const std::size_t wanted = code == kOnLineReport ? kKeyFieldOffset + kKeyField : kNameField;
  if (request.size() < wanted) request.resize(wanted, 0);
  if (allZero(request, 0, kNameField)) {
    // 15 UTF-16 units fill 30 of the 32 bytes, so the last two stay zero and end the name.
    const std::u16string name = identity.computerName().substr(0, 15);
    for (std::size_t i = 0; i < name.size(); ++i) {
      // Low byte first, whatever the host's byte order: 0x0041 is stored as 41 00.
      request[i * 2] = static_cast<BYTE>(name[i]);
      request[i * 2 + 1] = static_cast<BYTE>(name[i] >> 8);
    }
  }
  if (code == kOnLineReport && allZero(request, kKeyFieldOffset, kKeyField)) {
    const std::string text = identity.localKeyBlockText();
    // Strictly less, so at least one zero byte ends the text. A text of 128 characters or more is
    // left out and the field stays zero.
    if (text.size() < kKeyField)
      std::copy(text.begin(), text.end(), request.begin() + kKeyFieldOffset);
  }
  return request;
}

// Guards the pointer only. Callers get their own shared_ptr, so a request under way keeps its
// identity alive when another is installed.
std::mutex g_identityMutex;
std::shared_ptr<const Identity> g_identity;

}  // namespace

namespace vg::platform::rpc {

void setAgentLinkIdentity(std::shared_ptr<const AgentLinkIdentity> identity) {
  std::lock_guard lock(g_identityMutex);
  g_identity = std::move(identity);
}

std::shared_ptr<const AgentLinkIdentity> agentLinkIdentity() {
  std::lock_guard lock(g_identityMutex);
  return g_identity;
}

}  // namespace vg::platform::rpc

CAgRpcClient::CAgRpcClient() = default;
CAgRpcClient::~CAgRpcClient() = default;

vg::INT CAgRpcClient::CreateBindingAuto() {
  const auto identity = rpc::agentLinkIdentity();
  if (!identity) return static_cast<vg::INT>(vg::err::kNotFound);
  std::u16string name = identity->agentAddress();
  if (name.empty()) name = identity->agentName();
  if (name.empty()) return static_cast<vg::INT>(vg::err::kNotFound);
  return CreateBinding(name.c_str());
}

vg::INT CAgRpcClient::CreateBinding(const vg::WCHAR* serverName) {
  // The old binding goes first, so a failed attempt leaves the client unbound rather than bound to
  // the earlier server.
  m_binding.reset();
  const std::u16string name = serverName ? serverName : u"";
  auto binding = rpc::isThisHost(name)
                     ? std::make_unique<rpc::RpcBinding>(rpc::Protseq::Local, u"", u"AgentRPC")
                     : std::make_unique<rpc::RpcBinding>(rpc::Protseq::Tcp, name, u"3628");
  const DWORD ping = rpc::callNvRpcIo(*binding, 0, nullptr, 0, nullptr, 0);
  if (ping != vg::err::kSuccess) return static_cast<vg::INT>(ping);
  m_binding = std::move(binding);
  return 0;
}

vg::INT CAgRpcClient::CreateBindingEx(DWORD flags) {
  const auto identity = rpc::agentLinkIdentity();
  if (!identity) return static_cast<vg::INT>(vg::err::kNotFound);
  std::u16string name;
  // With the flag set the name stays empty, so only the address can be used; without it the
  // address is the fallback.
  if ((flags & BINDING_USE_IP_ADDRESS) == 0) name = identity->agentName();
  if (name.empty()) name = identity->agentAddress();
  if (name.empty()) return static_cast<vg::INT>(vg::err::kNotFound);
  return CreateBinding(name.c_str());
}

DWORD CAgRpcClient::Ping() {
  if (!m_binding) return vg::err::kRpcInvalidBinding;
  return rpc::callNvRpcIo(*m_binding, 0, nullptr, 0, nullptr, 0);
}

void CAgRpcClient::BindingFree() {
  m_binding.reset();
}

void CAgRpcClient::SetAgentGuid(const char* key) {
  // Only the pointer is kept and its text is read again at each request, so the buffer must
  // outlive the matching reset.
  m_temporaryKey = key;
}
void CAgRpcClient::ResetAgentGuid() {
  m_temporaryKey = nullptr;
}

DWORD CAgRpcClient::IO(DWORD code, BYTE* buffer, DWORD size) {
  if (!m_binding) return vg::err::kRpcInvalidBinding;
  if (buffer == nullptr && size != 0) return vg::err::kInvalidParameter;
  const auto identity = rpc::agentLinkIdentity();
  if (!identity) return vg::err::kProductBadPairingKeyLength;
  std::string keyText;
  // strnlen stops at 128, so a buffer without a terminator is not read past its end. A malformed
  // temporary key falls back to the stored one.
  if (m_temporaryKey != nullptr &&
      identity->isValidKeyText({m_temporaryKey, ::strnlen(m_temporaryKey, 128)})) {
    keyText.assign(m_temporaryKey, 32);
  } else {
    auto stored = identity->agentKey();
    if (!stored) return vg::err::kProductBadPairingKeyLength;
    keyText = *stored;
  }
  const auto request = withIdentity(*identity, code, buffer, size);
  // Always at least the 36 bytes of overhead above the request: 160 bytes give 1 * 256 + 276 =
  // 532, where 196 are needed.
  const std::uint64_t capacity = std::uint64_t{request.size()} / 128 * 256 + 276;
  std::vector<BYTE> packed(capacity);
  DWORD packedLength = static_cast<DWORD>(capacity);
  const auto key = identity->keyBytes(keyText);
  if (PackRpcData(key.data(), request.data(), static_cast<DWORD>(request.size()), packed.data(),
                  &packedLength) != 0)
    return vg::err::kInvalidFunction;
  // packedLength now holds the real packed size, not the capacity. The reply is bounded by the
  // caller's size, even when the request was grown.
  return rpc::callNvRpcIo(*m_binding, code, packed.data(), packedLength, buffer, size);
}
