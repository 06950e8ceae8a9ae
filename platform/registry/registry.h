// The settings registry: keys with typed values under four roots, shared by every process of a
// host.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::platform {

// Value types, with the numbers stored records and exported files carry.
inline constexpr DWORD kRegNone = 0;
inline constexpr DWORD kRegSz = 1;
inline constexpr DWORD kRegExpandSz = 2;
inline constexpr DWORD kRegBinary = 3;
inline constexpr DWORD kRegDword = 4;
inline constexpr DWORD kRegDwordBigEndian = 5;
inline constexpr DWORD kRegLink = 6;
inline constexpr DWORD kRegMultiSz = 7;
inline constexpr DWORD kRegQword = 11;

// Longest key name (one path component) and value name, in UTF-16 units.
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;
// Deepest key: levels below its root. Creating a deeper key fails with 87.
inline constexpr std::size_t kMaxKeyDepth = 512;

// The predefined roots. The 32-bit and 64-bit views of a root are one and the same here.
enum class RootKey { LocalMachine, Users, CurrentUser, ClassesRoot };

struct RegValue {
  DWORD type = kRegNone;
  std::vector<BYTE> data;
};

// One change of a batch (RegistryKey::setValues): set the value, or remove it.
struct RegValueChange {
  std::u16string name;
  bool remove = false;  // removing a value that is missing is no failure
  DWORD type = kRegNone;
  std::vector<BYTE> data;
};

struct RegValueEntry {
  std::u16string name;
  DWORD type = kRegNone;
  std::vector<BYTE> data;
};

// Counts and longest lengths of a key: names in UTF-16 units without terminator, data in bytes.
struct RegKeyInfo {
  DWORD subkeys = 0;
  DWORD maxSubkeyNameLength = 0;
  DWORD values = 0;
  DWORD maxValueNameLength = 0;
  DWORD maxValueDataLength = 0;
};

// One registry: the local store or a remote machine's. Key ids are the backend's own; a
// backend is thread-safe. Paths are backslash-separated relative paths (empty: the key itself).
// Results: 2 missing key or value, 1018 key deleted meanwhile, 259 past the last index,
// 5 deleting a key that has subkeys or a root, 87 bad name.
class RegistryBackend {
 public:
  using KeyId = std::uint64_t;
  virtual ~RegistryBackend() = default;

  virtual KeyId rootId(RootKey root) = 0;
  virtual Expected<KeyId> openKey(KeyId parent, std::u16string_view path) = 0;
  // Creates every missing key of the path; second = true when the last key was created.
  virtual Expected<std::pair<KeyId, bool>> createKey(KeyId parent, std::u16string_view path) = 0;
  virtual Expected<RegValue> queryValue(KeyId key, std::u16string_view name) = 0;
  virtual Status setValue(KeyId key, std::u16string_view name, DWORD type,
                          std::span<const BYTE> data) = 0;
  virtual Status deleteValue(KeyId key, std::u16string_view name) = 0;
  // Deletes parent\path, which must have no subkeys (empty path: the key itself).
  virtual Status deleteKey(KeyId parent, std::u16string_view path) = 0;
  // Deletes parent\path with everything below it; an empty path empties parent and keeps it.
  virtual Status deleteTree(KeyId parent, std::u16string_view path) = 0;
  // Applies the changes in order as one step: another process sees all of them or none, and a
  // failure applies none. The default applies them one by one (a backend without transactions).
  virtual Status setValues(KeyId key, std::span<const RegValueChange> changes);
  // Reads the values as of one moment: one result per name (2 for a missing value). An error of
  // the whole read (1018 key deleted, a store failure) fails the call. The default reads them one
  // by one.
  virtual Expected<std::vector<Expected<RegValue>>> queryValues(
      KeyId key, std::span<const std::u16string_view> names);
  // Subkeys in case-insensitive name order; values in creation order (a rewrite keeps its place).
  virtual Expected<std::u16string> subkeyName(KeyId key, DWORD index) = 0;
  virtual Expected<RegValueEntry> valueAt(KeyId key, DWORD index) = 0;
  virtual Expected<RegKeyInfo> queryInfo(KeyId key) = 0;
  // Called when the last RegistryKey of a key id is gone.
  virtual void closeKey(KeyId key) {}
};

// An open key. Names are case-insensitive and keep the case they were created with. A key
// deleted while open answers 1018. Copies share one open handle. Thread-safe like its backend.
//
// The wide forms take names as UTF-16 and move value data as stored bytes. The narrow forms are
// the ANSI calls: names in UTF-8, and the data of REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ values
// converted between UTF-8 and the stored UTF-16LE (sizes are then those of the UTF-8 bytes).
class RegistryKey {
 public:
  struct Created;

  RegistryKey() = default;

  // The predefined root of the local store (of this host root).
  static RegistryKey root(RootKey root);
  static Expected<RegistryKey> open(RootKey root, std::u16string_view path);
  static Expected<RegistryKey> open(RootKey root, std::string_view path);
  static Expected<Created> create(RootKey root, std::u16string_view path);
  static Expected<Created> create(RootKey root, std::string_view path);

  bool valid() const { return m_backend != nullptr; }
  RegistryBackend* backend() const { return m_backend.get(); }

  // Opens a subkey (2 when missing); an empty path opens this key again.
  Expected<RegistryKey> openSubkey(std::u16string_view path) const;
  Expected<RegistryKey> openSubkey(std::string_view path) const;
  // Opens the subkey, creating every missing key on the way.
  Expected<Created> createSubkey(std::u16string_view path) const;
  Expected<Created> createSubkey(std::string_view path) const;

  // Reads a value the Win32 way: with data == nullptr only *size (and *type) are filled; when
  // *size is smaller than the value, 234 with *size set to the size needed. type may be null.
  Status queryValue(std::u16string_view name, DWORD* type, BYTE* data, DWORD* size) const;
  Status queryValue(std::string_view name, DWORD* type, BYTE* data, DWORD* size) const;
  // Stores the bytes as given (no terminator is added).
  Status setValue(std::u16string_view name, DWORD type, const BYTE* data, DWORD size) const;
  Status setValue(std::string_view name, DWORD type, const BYTE* data, DWORD size) const;
  Status deleteValue(std::u16string_view name) const;
  Status deleteValue(std::string_view name) const;
  // Deletes a subkey without subkeys of its own (5 otherwise); an empty path deletes this key.
  Status deleteSubkey(std::u16string_view path) const;
  Status deleteSubkey(std::string_view path) const;
  // Deletes a subkey and everything below it; an empty path empties this key.
  Status deleteTree(std::u16string_view path) const;
  Status deleteTree(std::string_view path) const;

  // Enumeration by index until 259. *nameLength: room in characters (UTF-8 bytes for the
  // narrow form) on entry, the name's length without terminator on return; a name that does not
  // fit with its terminator gives 234 and the length needed.
  Status enumSubkey(DWORD index, char16_t* name, DWORD* nameLength) const;
  Status enumSubkey(DWORD index, char* name, DWORD* nameLength) const;
  // Data as queryValue (data may be null to learn the size); type and data may be null.
  Status enumValue(DWORD index, char16_t* name, DWORD* nameLength, DWORD* type, BYTE* data,
                   DWORD* dataSize) const;
  Status enumValue(DWORD index, char* name, DWORD* nameLength, DWORD* type, BYTE* data,
                   DWORD* dataSize) const;
  Expected<RegKeyInfo> queryInfo() const;

  // Conveniences over the calls above.
  Expected<RegValue> value(std::u16string_view name) const;
  // REG_DWORD (or REG_DWORD_BIG_ENDIAN, converted) of exactly 4 bytes; 13 for another type.
  Expected<DWORD> dwordValue(std::u16string_view name) const;
  Expected<DWORD> dwordValue(std::string_view name) const;
  Expected<QWORD> qwordValue(std::u16string_view name) const;
  // REG_SZ or REG_EXPAND_SZ, up to its first terminator; 13 for another type.
  Expected<std::u16string> stringValue(std::u16string_view name) const;
  Expected<std::string> stringValue(std::string_view name) const;
  Expected<std::vector<std::u16string>> multiStringValue(std::u16string_view name) const;
  Status setDword(std::u16string_view name, DWORD value) const;
  Status setDword(std::string_view name, DWORD value) const;
  Status setQword(std::u16string_view name, QWORD value) const;
  // Stores the text as UTF-16LE with its terminator.
  Status setString(std::u16string_view name, std::u16string_view text, DWORD type = kRegSz) const;
  Status setString(std::string_view name, std::string_view text, DWORD type = kRegSz) const;
  Status setMultiString(std::u16string_view name, const std::vector<std::u16string>& items) const;
  Status setBinary(std::u16string_view name, std::span<const BYTE> data) const;
  // Several values written, and read, as one (RegistryBackend::setValues and queryValues): a
  // record kept in several values is never seen half written.
  Status setValues(std::span<const RegValueChange> changes) const;
  Expected<std::vector<Expected<RegValue>>> queryValues(
      std::span<const std::u16string_view> names) const;
  Expected<std::u16string> subkeyName(DWORD index) const;
  Expected<RegValueEntry> valueAt(DWORD index) const;

 private:
  struct Handle;
  RegistryKey(std::shared_ptr<RegistryBackend> backend, RegistryBackend::KeyId id, bool closeable);

  std::shared_ptr<RegistryBackend> m_backend;
  std::shared_ptr<Handle> m_handle;
  RegistryBackend::KeyId m_id = 0;

  friend Expected<RegistryKey> connectRegistry(std::u16string_view machine, RootKey root);
};

struct RegistryKey::Created {
  RegistryKey key;
  bool created = false;  // false: the key existed and was opened
};

// Reaches another machine's registry: given the host name (without leading backslashes),
// returns its registry or an error (53 when it cannot be reached).
using RemoteRegistryConnector =
    std::function<Expected<std::shared_ptr<RegistryBackend>>(std::u16string_view host)>;

// Installs the connector used for other machines (the remote-administration layer); an empty
// one restores the default, which answers 53 for every other machine.
void setRemoteRegistryConnector(RemoteRegistryConnector connector);

// Opens a root of a machine's registry: "", this host's name, "localhost" or "127.0.0.1" (each
// with or without leading "\\") reach the local store. Only LocalMachine and Users can be
// connected (6 otherwise).
Expected<RegistryKey> connectRegistry(std::u16string_view machine, RootKey root);

// True when the name designates this machine, as connectRegistry decides it.
bool isLocalMachineName(std::u16string_view machine);

}  // namespace vg::platform
