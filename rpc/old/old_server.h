// The client side of the old interface: typed calls of its procedures on one binding, and the
// old server's registry keys as objects that close themselves.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"
#include "rpc/old/old_procedures.h"

namespace vg::platform::rpc {
class RpcBinding;
}

namespace vg::rpc::old {

// The old product key under HKEY_LOCAL_MACHINE of an old server.
inline constexpr char16_t kOldProductKey[] = u"SOFTWARE\\NORVALE\\Vigilor\\CurrentVersion";
inline constexpr DWORD kKeyRead = 0x20019;
inline constexpr DWORD kKeyWrite = 0x20006;
inline constexpr DWORD kKeyAllAccess = 0xF003F;

// Calls on one binding; thread-safe as the binding is. Every reply's sizes are checked against
// what was asked: a reply longer than the caller's room is 1726, never copied past it.
class OldServer {
 public:
  // Sends one call's stub data and returns the reply's (or the runtime's error).
  using Transport =
      std::function<Expected<std::vector<BYTE>>(WORD opnum, std::span<const BYTE> stub)>;

  explicit OldServer(platform::rpc::RpcBinding& binding);
  explicit OldServer(Transport transport) : m_transport(std::move(transport)) {}

  // One procedure: the reply's fields (the last is the result word). Runtime errors, 1783 for a
  // reply that does not have the procedure's shape.
  Expected<std::vector<Field>> call(WORD opnum, const std::vector<Field>& request);
  // A procedure whose reply is the result word alone.
  Expected<DWORD> callResult(WORD opnum, const std::vector<Field>& request);

  // Procedure 0: the old server's computer name.
  Expected<std::u16string> computerName();
  // Procedure 114 with 0x302B: the home folder; the result word (1: success) beside the text.
  Expected<std::pair<DWORD, std::u16string>> homeFolder();

  // Registry procedures: the Win32 error of the old server (0 for success).
  DWORD regOpenKey(DWORD parent, std::u16string_view name, DWORD access, DWORD* key);
  DWORD regCreateKey(DWORD parent, std::u16string_view name, DWORD access, DWORD* key);
  // Reads up to `capacity` bytes: 234 with *size set when the value is larger.
  DWORD regQueryValue(DWORD key, std::u16string_view name, DWORD capacity, DWORD* type,
                      std::vector<BYTE>* data);
  DWORD regQueryValueAnsi(DWORD key, std::string_view name, DWORD capacity, DWORD* type,
                          std::vector<BYTE>* data);
  DWORD regSetValue(DWORD key, std::u16string_view name, DWORD type, std::span<const BYTE> data);
  DWORD regCloseKey(DWORD key);
  DWORD regEnumKey(DWORD key, DWORD index, std::u16string* name);
  DWORD regEnumValue(DWORD key, DWORD index, std::u16string* name);
  DWORD regDeleteValue(DWORD key, std::u16string_view name);
  DWORD regDeleteKey(DWORD key, std::u16string_view name);

 private:
  Transport m_transport;
};

// An open key of the old server's registry, closed (procedure 37) when the object goes.
class OldKey {
 public:
  OldKey() = default;
  OldKey(OldServer& server, DWORD handle) : m_server(&server), m_handle(handle) {}
  ~OldKey() { close(); }
  OldKey(OldKey&& other) noexcept { *this = std::move(other); }
  OldKey& operator=(OldKey&& other) noexcept {
    if (this != &other) {
      close();
      m_server = std::exchange(other.m_server, nullptr);
      m_handle = std::exchange(other.m_handle, 0);
    }
    return *this;
  }
  OldKey(const OldKey&) = delete;
  OldKey& operator=(const OldKey&) = delete;

  // Opens (or creates) a subkey of the old product key; the old server's error on failure.
  static Expected<OldKey> open(OldServer& server, std::u16string_view subkey, DWORD access);
  static Expected<OldKey> create(OldServer& server, std::u16string_view subkey);
  // Opens a key under HKEY_LOCAL_MACHINE by its full path.
  static Expected<OldKey> openMachine(OldServer& server, std::u16string_view path, DWORD access);

  DWORD handle() const { return m_handle; }
  OldServer& server() const { return *m_server; }

  Expected<DWORD> dword(std::u16string_view name) const;
  // REG_SZ text up to its terminator, read into at most `capacity` bytes.
  Expected<std::u16string> text(std::u16string_view name, DWORD capacity) const;
  Expected<std::vector<BYTE>> bytes(std::u16string_view name, DWORD capacity) const;
  Status setDword(std::u16string_view name, DWORD value) const;
  Status setText(std::u16string_view name, std::u16string_view text) const;
  Status setBytes(std::u16string_view name, DWORD type, std::span<const BYTE> data) const;
  // Every value name, in the old server's order.
  Expected<std::vector<std::u16string>> valueNames() const;
  Expected<std::vector<std::u16string>> subkeyNames() const;
  Status deleteValue(std::u16string_view name) const;
  // Deletes a subkey and everything below it.
  Status deleteTree(std::u16string_view name) const;

  void close();

 private:
  OldServer* m_server = nullptr;
  DWORD m_handle = 0;
};

}  // namespace vg::rpc::old
