// The other-OS server store.
#include "infohub/data/vglw_manage.h"

#include <cstring>
#include <mutex>
#include <span>

#include "infohub/data/server_names.h"
#include "infohub/home_key.h"
#include "infohub/server_connection.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"

namespace vg::infohub {
namespace {

// Keeps one registry key per other-OS server below NW in the home key, holding its dead flag, TCP
// address and port, and IPX address. A server name is checked with IsSafeStoreName before it
// becomes part of a key path. Setters create the server's key when it is absent, except the port
// setter, which needs an existing one; getters only open it. The narrow dead-flag calls convert
// the name and hand over to the wide ones, while the address calls hold the object's own lock
// until they return.
constexpr std::u16string_view kNwKey = u"NW";
constexpr std::size_t kWideNameMax = 64;
// SetServerAddrTCP looks at no more than the first 43 of these bytes, so a field without a
// terminator still ends there.
constexpr std::size_t kTcpTextBytes = 44;
constexpr WORD kIpxFamily = 6;
constexpr WORD kIpxSocket = 0x8888;

// The name goes into the path unchanged ("SRV1" gives NW\SRV1), so callers must have checked it
// first.
std::u16string ServerKey(std::string_view name) {
  return std::u16string(kNwKey) + u"\\" + platform::toUtf16(name);
}

Expected<platform::RegistryKey> OpenServerKey(std::string_view name) {
  auto home = OpenHomeKey();
  if (!home) return fail(home.code());
  return home->openSubkey(ServerKey(name));
}

Expected<platform::RegistryKey> CreateServerKey(std::string_view name) {
  auto home = OpenHomeKey();
  if (!home) return fail(home.code());
  auto created = home->createSubkey(ServerKey(name));
  if (!created) return fail(created.code());
  return created->key;
}

}  // namespace

// The result is a yes or no and not an error code; a home key that does not open also counts as 0.
DWORD VglwManage::InitRegistryKey(bool remove) {
  std::lock_guard lock(*this);
  auto home = OpenHomeKey();
  if (!home) return 0;
  if (remove) return home->deleteTree(kNwKey) ? 1 : 0;
  return home->createSubkey(kNwKey) ? 1 : 0;
}

DWORD VglwManage::SetDeadFlag(const char* serverName, DWORD flag) {
  const std::string_view name = serverName != nullptr ? serverName : "";
  const std::u16string wide = platform::toUtf16(name);
  // A name of 64 UTF-16 units passes and one of 65 is refused before the registry is touched.
  if (wide.size() > kWideNameMax) return err::kCantWrite;
  return SetDeadFlagW(wide.c_str(), flag);
}

DWORD VglwManage::SetDeadFlagW(const WCHAR* serverName, DWORD flag) {
  const std::string name = platform::toUtf8(serverName != nullptr ? serverName : u"");
  if (!IsSafeStoreName(name)) return err::kProductBadRequestFormat;
  auto key = CreateServerKey(name);
  // Creating the key here lets a dead flag be recorded for a server that has no address yet.
  if (!key || !key->setDword(u"DeadFlag", flag)) return err::kCantWrite;
  return err::kSuccess;
}

DWORD VglwManage::GetDeadFlag(const char* serverName, BYTE serverType, DWORD* flag) {
  const std::string_view name = serverName != nullptr ? serverName : "";
  const std::u16string wide = platform::toUtf16(name);
  if (wide.size() > kWideNameMax) return err::kCantWrite;
  return GetDeadFlagW(wide.c_str(), serverType, flag);
}

DWORD VglwManage::GetDeadFlagW(const WCHAR* serverName, BYTE serverType, DWORD* flag) {
  if (flag == nullptr) return err::kInvalidParameter;
  const std::string name = platform::toUtf8(serverName != nullptr ? serverName : u"");
  if (!IsSafeStoreName(name)) return err::kProductBadRequestFormat;
  // A missing key and a missing value are treated alike: both fall through to the live test below.
  if (auto key = OpenServerKey(name)) {
    if (auto stored = key->dwordValue(u"DeadFlag")) {
      *flag = *stored;
      return err::kSuccess;
    }
  }
  // No flag recorded yet: the server's state is what a test finds now.
  structServerName server{};
  (void)platform::copyToField(std::span<char>(server.szServerName), name);
  server.ServerType = serverType;
  *flag = m_dataMan.TestNormalServer(server);
  // The tested state is not written back, so the next call tests again until SetDeadFlag stores a
  // value.
  return err::kSuccess;
}

DWORD VglwManage::DeleteServer(const char* serverName) {
  const std::string_view name = serverName != nullptr ? serverName : "";
  // The check has to precede deleteTree, because the name decides which tree is removed.
  if (!IsSafeStoreName(name)) return err::kProductBadRequestFormat;
  std::lock_guard lock(*this);
  auto home = OpenHomeKey();
  if (home) (void)home->deleteTree(ServerKey(name));
  // Deletion is best effort: a home key that does not open or a tree that is not deleted still
  // gives success.
  return err::kSuccess;
}

DWORD VglwManage::SetServerAddrTCP(const char* serverName, const structVglwAddress* address) {
  if (address == nullptr) return err::kSuccess;
  const std::string_view name = serverName != nullptr ? serverName : "";
  if (!IsSafeStoreName(name)) return err::kProductBadRequestFormat;
  std::lock_guard lock(*this);
  auto key = CreateServerKey(name);
  if (!key) return err::kStoreKeyMissing;
  const std::string_view text =
      platform::fieldText(std::span<const char>(address->szAddress, kTcpTextBytes - 1));
  // The two values are written in turn, so a failure on the port leaves the new address text
  // stored.
  if (!key->setString(std::string_view("TCP"), text) || !key->setDword(u"Port", address->dwPort))
    return err::kStoreKeyMissing;
  return err::kSuccess;
}

DWORD VglwManage::SetServerPort(const WCHAR* serverName, DWORD port) {
  const std::string name = platform::toUtf8(serverName != nullptr ? serverName : u"");
  if (!IsSafeStoreName(name)) return err::kProductBadRequestFormat;
  std::lock_guard lock(*this);
  // Opened and not created, so a port cannot be stored for a server without a key.
  auto key = OpenServerKey(name);
  if (!key || !key->setDword(u"Port", port)) return err::kStoreKeyMissing;
  return err::kSuccess;
}

DWORD VglwManage::GetServerAddrTCP(const char* serverName, structVglwAddress* address) {
  if (address == nullptr) return err::kInvalidParameter;
  const std::string_view name = serverName != nullptr ? serverName : "";
  if (!IsSafeStoreName(name)) return err::kProductBadRequestFormat;
  std::lock_guard lock(*this);
  // Set before the key is opened, so the caller gets the default port even when the call fails.
  address->dwPort = kOtherOsDefaultPort;
  DWORD result = err::kStoreKeyMissing;
  if (auto key = OpenServerKey(name)) {
    if (auto text = key->stringValue(std::string_view("TCP"))) {
      // Clearing the whole field removes the tail of a longer address that the caller's record may
      // still hold.
      std::memset(address->szAddress, 0, sizeof(address->szAddress));
      (void)platform::copyToField(std::span<char>(address->szAddress), *text);
      result = err::kSuccess;
    }
    // Read independently of the address: a stored port is returned even if "TCP" is missing and
    // the result is an error.
    if (auto port = key->dwordValue(u"Port")) address->dwPort = *port;
  }
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CVglwManage::GetServerAddrTCP %s [%s] %d [%ld]", std::string(name),
                        std::string(platform::fieldText(std::span<const char>(address->szAddress))),
                        static_cast<int>(address->dwPort), result);
  return result;
}

DWORD VglwManage::SetServerAddrIPX(const char* serverName, IpxAddress* address) {
  if (address == nullptr) return err::kInvalidParameter;
  const std::string_view name = serverName != nullptr ? serverName : "";
  if (!IsSafeStoreName(name)) return err::kProductBadRequestFormat;
  std::lock_guard lock(*this);
  auto key = CreateServerKey(name);
  if (!key) return err::kCantOpen;
  // Family goes to bytes 0 and 1 and socket to bytes 12 and 13, in host byte order. The caller's
  // record is changed too, even if the write below fails.
  std::memcpy(address->Bytes, &kIpxFamily, 2);
  std::memcpy(address->Bytes + 12, &kIpxSocket, 2);
  if (!key->setBinary(u"IPX", std::span<const BYTE>(address->Bytes))) return err::kCantWrite;
  return err::kSuccess;
}

DWORD VglwManage::GetServerAddrIPX(const char* serverName, IpxAddress* address) {
  if (address == nullptr) return err::kInvalidParameter;
  const std::string_view name = serverName != nullptr ? serverName : "";
  if (!IsSafeStoreName(name)) return err::kProductBadRequestFormat;
  std::lock_guard lock(*this);
  auto key = OpenServerKey(name);
  if (!key) return err::kCantOpen;
  auto value = key->value(u"IPX");
  // Only a value of exactly the record's size is accepted, which keeps the copy below within both
  // buffers.
  if (!value || value->data.size() != sizeof(address->Bytes)) return err::kCantWrite;
  std::memcpy(address->Bytes, value->data.data(), sizeof(address->Bytes));
  return err::kSuccess;
}

}  // namespace vg::infohub
