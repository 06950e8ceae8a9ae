// Open registry keys, the Win32-shaped calls over a backend, and connecting to a machine.
#include "platform/registry/registry.h"

#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/core/text.h"
#include "platform/registry/key_names.h"
#include "platform/registry/local_registry.h"

namespace vg::platform {

// Releases a remote key on the other side when its last RegistryKey goes.
struct RegistryKey::Handle {
  // Shared ownership keeps the backend alive until closeKey has run: the destructor's body is
  // executed before this member is released.
  std::shared_ptr<RegistryBackend> backend;
  RegistryBackend::KeyId id;
  ~Handle() { backend->closeKey(id); }
};

namespace {

// The types whose data is text and is therefore converted between UTF-16LE and UTF-8 for narrow
// callers. Other types pass through unchanged.
bool isStringType(DWORD type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

std::vector<BYTE> toBytes(const std::string& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Stored UTF-16LE string data as the narrow (UTF-8) bytes an ANSI caller gets.
std::vector<BYTE> narrowData(DWORD type, std::vector<BYTE> data) {
  if (!isStringType(type)) return data;
  // Terminators are converted like any other character, and the length usually changes: the 4
  // bytes 61 00 00 00 become the 2 bytes 61 00.
  return toBytes(toUtf8(fromLittleEndianBytes(data.data(), data.size())));
}

// Narrow string data of an ANSI caller as the UTF-16LE bytes that are stored.
std::vector<BYTE> wideData(DWORD type, const BYTE* data, DWORD size) {
  // Covers null before a vector or a string view is built from the pointer.
  if (data == nullptr || size == 0) return {};
  if (!isStringType(type)) return {data, data + size};
  // The view takes its length from size and does not stop at a null, so all items of a
  // multi-string are converted.
  return toBytes(toLittleEndianBytes(toUtf16({reinterpret_cast<const char*>(data), size})));
}

// Copies value data into a caller's buffer the Win32 way.
Status deliver(const std::vector<BYTE>& bytes, DWORD valueType, DWORD* type, BYTE* data,
               DWORD* size) {
  // A buffer without a size gives no way to know its capacity.
  if (data != nullptr && size == nullptr) return fail(err::kInvalidParameter);
  // Set before the size check, so the caller learns the type even when the data does not fit.
  if (type != nullptr) *type = valueType;
  // With neither buffer nor size the call only tells that the value exists and, if asked, its
  // type.
  if (size == nullptr) return {};
  const auto needed = static_cast<DWORD>(bytes.size());
  // A short buffer receives nothing, just the size it needs. A null buffer with a size is a plain
  // size query and succeeds below.
  if (data != nullptr && *size < needed) {
    *size = needed;
    return fail(err::kMoreData);
  }
  // An empty vector may have a null data pointer, which memcpy must not be given, hence the test
  // for zero.
  if (data != nullptr && needed > 0) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return {};
}

// On entry *nameLength is the room including the terminator, on return the length without it.
// "Run" needs room for 4 and reports 3. A short or null buffer reports 3 as well, with kMoreData,
// so a caller that retries must add one for the terminator.
template <typename Char>
Status deliverName(const std::basic_string<Char>& text, Char* name, DWORD* nameLength) {
  if (nameLength == nullptr) return fail(err::kInvalidParameter);
  const auto length = static_cast<DWORD>(text.size());
  if (name == nullptr || *nameLength < length + 1) {
    *nameLength = length;
    return fail(err::kMoreData);
  }
  std::copy(text.begin(), text.end(), name);
  name[length] = Char{};
  *nameLength = length;
  return {};
}

// A local static is built on first use and under the language's own lock, so the mutex is ready
// even for a call made while other globals are being constructed.
std::mutex& connectorMutex() {
  static std::mutex mutex;
  return mutex;
}

// Empty until setRemoteRegistryConnector is called. Read or replace it only while holding
// connectorMutex.
RemoteRegistryConnector& connector() {
  static RemoteRegistryConnector instance;
  return instance;
}

// Accepts the \\HOST form as well as the bare name, and a name made only of backslashes becomes
// empty.
std::u16string_view stripBackslashes(std::u16string_view machine) {
  while (!machine.empty() && machine.front() == u'\\') machine.remove_prefix(1);
  return machine;
}

// Changes A to Z only, so the bytes of multi-byte UTF-8 characters stay intact.
std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// closeable decides whether the id is given back to the backend through a Handle. The Handle is
// built from m_backend because the parameter has already been moved from.
RegistryKey::RegistryKey(std::shared_ptr<RegistryBackend> backend, RegistryBackend::KeyId id,
                         bool closeable)
    : m_backend(std::move(backend)), m_id(id) {
  // Made in place: a temporary Handle would close the key as it goes.
  if (closeable) m_handle = std::shared_ptr<Handle>(new Handle{m_backend, id});
}

RegistryKey RegistryKey::root(RootKey root) {
  auto store = LocalRegistry::current();
  // Read in a statement of its own because store is moved away in the next one.
  const auto id = store->rootId(root);
  // Local roots carry no Handle, and keys opened below them inherit that, so closeKey is not
  // called for them.
  return RegistryKey(std::move(store), id, false);
}

Expected<RegistryKey> RegistryKey::open(RootKey root, std::u16string_view path) {
  return RegistryKey::root(root).openSubkey(path);
}
// The narrow overloads convert and forward. The explicit view type selects the wide overload, and
// the temporary string behind it lives until the call has returned.
Expected<RegistryKey> RegistryKey::open(RootKey root, std::string_view path) {
  return open(root, std::u16string_view(toUtf16(path)));
}
Expected<RegistryKey::Created> RegistryKey::create(RootKey root, std::u16string_view path) {
  return RegistryKey::root(root).createSubkey(path);
}
Expected<RegistryKey::Created> RegistryKey::create(RootKey root, std::string_view path) {
  return create(root, std::u16string_view(toUtf16(path)));
}

Expected<RegistryKey> RegistryKey::openSubkey(std::u16string_view path) const {
  // A RegistryKey may hold no key, so the methods that reach the backend test this before using
  // m_backend.
  if (!valid()) return fail(err::kInvalidHandle);
  auto id = m_backend->openKey(m_id, path);
  if (!id.ok()) return fail(id.code());
  // A key gets a Handle exactly when its parent has one: keys of a remote machine are closed one
  // by one, keys of the local store are not.
  return RegistryKey(m_backend, *id, m_handle != nullptr);
}
Expected<RegistryKey> RegistryKey::openSubkey(std::string_view path) const {
  return openSubkey(std::u16string_view(toUtf16(path)));
}

Expected<RegistryKey::Created> RegistryKey::createSubkey(std::u16string_view path) const {
  if (!valid()) return fail(err::kInvalidHandle);
  auto made = m_backend->createKey(m_id, path);
  if (!made.ok()) return fail(made.code());
  return Created{RegistryKey(m_backend, made->first, m_handle != nullptr), made->second};
}
Expected<RegistryKey::Created> RegistryKey::createSubkey(std::string_view path) const {
  return createSubkey(std::u16string_view(toUtf16(path)));
}

Status RegistryKey::queryValue(std::u16string_view name, DWORD* type, BYTE* data,
                               DWORD* size) const {
  // value checks the handle, so there is no separate test here.
  auto found = value(name);
  if (!found.ok()) return fail(found.code());
  return deliver(found->data, found->type, type, data, size);
}
Status RegistryKey::queryValue(std::string_view name, DWORD* type, BYTE* data, DWORD* size) const {
  auto found = value(toUtf16(name));
  if (!found.ok()) return fail(found.code());
  // The conversion comes before deliver, so the size the caller sees counts UTF-8 bytes and not
  // the stored ones.
  return deliver(narrowData(found->type, std::move(found->data)), found->type, type, data, size);
}

Status RegistryKey::setValue(std::u16string_view name, DWORD type, const BYTE* data,
                             DWORD size) const {
  if (!valid()) return fail(err::kInvalidHandle);
  if (data == nullptr && size != 0) return fail(err::kInvalidParameter);
  // Null with size 0 is allowed and stores an empty value.
  return m_backend->setValue(m_id, name, type,
                             std::span<const BYTE>(data, data == nullptr ? 0 : size));
}
Status RegistryKey::setValue(std::string_view name, DWORD type, const BYTE* data,
                             DWORD size) const {
  // Has to be tested before the conversion: wideData turns null into an empty vector, which the
  // wide overload would accept as an empty value.
  if (data == nullptr && size != 0) return fail(err::kInvalidParameter);
  const auto bytes = wideData(type, data, size);
  // The size passed on is that of the converted data, not the caller's: "ab" with its terminator
  // comes in as 3 bytes and is stored as 6.
  return setValue(std::u16string_view(toUtf16(name)), type, bytes.data(),
                  static_cast<DWORD>(bytes.size()));
}

Status RegistryKey::deleteValue(std::u16string_view name) const {
  if (!valid()) return fail(err::kInvalidHandle);
  return m_backend->deleteValue(m_id, name);
}
Status RegistryKey::deleteValue(std::string_view name) const {
  return deleteValue(std::u16string_view(toUtf16(name)));
}

Status RegistryKey::deleteSubkey(std::u16string_view path) const {
  if (!valid()) return fail(err::kInvalidHandle);
  return m_backend->deleteKey(m_id, path);
}
Status RegistryKey::deleteSubkey(std::string_view path) const {
  return deleteSubkey(std::u16string_view(toUtf16(path)));
}

Status RegistryKey::deleteTree(std::u16string_view path) const {
  if (!valid()) return fail(err::kInvalidHandle);
  return m_backend->deleteTree(m_id, path);
}
Status RegistryKey::deleteTree(std::string_view path) const {
  return deleteTree(std::u16string_view(toUtf16(path)));
}

Status RegistryKey::enumSubkey(DWORD index, char16_t* name, DWORD* nameLength) const {
  auto found = subkeyName(index);
  if (!found.ok()) return fail(found.code());
  return deliverName(*found, name, nameLength);
}
Status RegistryKey::enumSubkey(DWORD index, char* name, DWORD* nameLength) const {
  // The index counts subkeys, and only the finished name is converted, so narrow and wide callers
  // see the same order.
  auto found = subkeyName(index);
  if (!found.ok()) return fail(found.code());
  return deliverName(toUtf8(*found), name, nameLength);
}

Status RegistryKey::enumValue(DWORD index, char16_t* name, DWORD* nameLength, DWORD* type,
                              BYTE* data, DWORD* dataSize) const {
  auto found = valueAt(index);
  if (!found.ok()) return fail(found.code());
  // Name and data are delivered independently, so when both buffers are short one call reports
  // both needed sizes. The name's failure is the one returned.
  auto named = deliverName(found->name, name, nameLength);
  auto delivered = deliver(found->data, found->type, type, data, dataSize);
  return named.ok() ? delivered : named;
}
Status RegistryKey::enumValue(DWORD index, char* name, DWORD* nameLength, DWORD* type, BYTE* data,
                              DWORD* dataSize) const {
  auto found = valueAt(index);
  if (!found.ok()) return fail(found.code());
  auto named = deliverName(toUtf8(found->name), name, nameLength);
  // found->name has been used by now and only the data is moved out, so the type read in the same
  // call is still intact.
  auto delivered =
      deliver(narrowData(found->type, std::move(found->data)), found->type, type, data, dataSize);
  return named.ok() ? delivered : named;
}

Expected<RegKeyInfo> RegistryKey::queryInfo() const {
  if (!valid()) return fail(err::kInvalidHandle);
  return m_backend->queryInfo(m_id);
}

Expected<RegValue> RegistryKey::value(std::u16string_view name) const {
  if (!valid()) return fail(err::kInvalidHandle);
  return m_backend->queryValue(m_id, name);
}

Expected<DWORD> RegistryKey::dwordValue(std::u16string_view name) const {
  auto found = value(name);
  if (!found.ok()) return fail(found.code());
  const auto& d = found->data;
  // Checked before the bytes are indexed; shorter or longer data is refused whatever its type.
  if (d.size() != 4) return fail(err::kInvalidData);
  if (found->type == kRegDword)
    return DWORD(d[0]) | DWORD(d[1]) << 8 | DWORD(d[2]) << 16 | DWORD(d[3]) << 24;
  // Same number, opposite byte order: 12 34 56 78 of this type and 78 56 34 12 of kRegDword both
  // give 0x12345678.
  if (found->type == kRegDwordBigEndian)
    return DWORD(d[3]) | DWORD(d[2]) << 8 | DWORD(d[1]) << 16 | DWORD(d[0]) << 24;
  return fail(err::kInvalidData);
}
Expected<DWORD> RegistryKey::dwordValue(std::string_view name) const {
  return dwordValue(std::u16string_view(toUtf16(name)));
}

Expected<QWORD> RegistryKey::qwordValue(std::u16string_view name) const {
  auto found = value(name);
  if (!found.ok()) return fail(found.code());
  if (found->type != kRegQword || found->data.size() != 8) return fail(err::kInvalidData);
  QWORD result = 0;
  // Goes from the highest byte down, each step shifting the earlier ones up, so byte 0 ends
  // lowest. This is the reverse of the loop in setQword.
  for (int i = 7; i >= 0; --i) result = result << 8 | found->data[static_cast<std::size_t>(i)];
  return result;
}

Expected<std::u16string> RegistryKey::stringValue(std::u16string_view name) const {
  auto found = value(name);
  if (!found.ok()) return fail(found.code());
  if (found->type != kRegSz && found->type != kRegExpandSz) return fail(err::kInvalidData);
  std::u16string text = fromLittleEndianBytes(found->data.data(), found->data.size());
  // Cuts at the first null, so a terminator and whatever follows it are not returned. Data stored
  // without a terminator is used whole.
  if (auto end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
  return text;
}
Expected<std::string> RegistryKey::stringValue(std::string_view name) const {
  auto text = stringValue(std::u16string_view(toUtf16(name)));
  if (!text.ok()) return fail(text.code());
  return toUtf8(*text);
}

Expected<std::vector<std::u16string>> RegistryKey::multiStringValue(
    std::u16string_view name) const {
  auto found = value(name);
  if (!found.ok()) return fail(found.code());
  if (found->type != kRegMultiSz) return fail(err::kInvalidData);
  const std::u16string text = fromLittleEndianBytes(found->data.data(), found->data.size());
  std::vector<std::u16string> items;
  std::size_t start = 0;
  // Items end at a null or at the end of the data, so a list without its closing nulls is still
  // read. "a", null, "bc", null, null has items at 0 and 2, and start 5 meets the null that ends
  // the list.
  while (start < text.size()) {
    std::size_t end = text.find(u'\0', start);
    if (end == std::u16string::npos) end = text.size();
    if (end == start) break;  // the empty item that ends the list
    items.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

Status RegistryKey::setDword(std::u16string_view name, DWORD value) const {
  // Lowest byte first whatever the machine's own order, as dwordValue expects: 0x201 is stored as
  // 01 02 00 00.
  const BYTE bytes[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
  return setValue(name, kRegDword, bytes, 4);
}
Status RegistryKey::setDword(std::string_view name, DWORD value) const {
  return setDword(std::u16string_view(toUtf16(name)), value);
}

Status RegistryKey::setQword(std::u16string_view name, QWORD value) const {
  BYTE bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<BYTE>(value >> (8 * i));
  return setValue(name, kRegQword, bytes, 8);
}

Status RegistryKey::setString(std::u16string_view name, std::u16string_view text,
                              DWORD type) const {
  std::string bytes = toLittleEndianBytes(text);
  // Two zero bytes make one UTF-16 terminator, so "ab" is stored as 6 bytes. The caller passes the
  // text without it.
  bytes.append(2, '\0');
  return setValue(name, type, reinterpret_cast<const BYTE*>(bytes.data()),
                  static_cast<DWORD>(bytes.size()));
}
Status RegistryKey::setString(std::string_view name, std::string_view text, DWORD type) const {
  return setString(std::u16string_view(toUtf16(name)), std::u16string_view(toUtf16(text)), type);
}

Status RegistryKey::setMultiString(std::u16string_view name,
                                   const std::vector<std::u16string>& items) const {
  std::u16string text;
  // Each item gets its own terminator and one more closes the list, so an empty list is stored as
  // 2 zero bytes. An item that is empty would end the list early when multiStringValue reads it.
  for (const auto& item : items) {
    text += item;
    text.push_back(u'\0');
  }
  text.push_back(u'\0');
  const std::string bytes = toLittleEndianBytes(text);
  return setValue(name, kRegMultiSz, reinterpret_cast<const BYTE*>(bytes.data()),
                  static_cast<DWORD>(bytes.size()));
}

Status RegistryKey::setBinary(std::u16string_view name, std::span<const BYTE> data) const {
  return setValue(name, kRegBinary, data.data(), static_cast<DWORD>(data.size()));
}

// Hands over the whole batch in one backend call rather than one call per change.
Status RegistryKey::setValues(std::span<const RegValueChange> changes) const {
  if (!valid()) return fail(err::kInvalidHandle);
  return m_backend->setValues(m_id, changes);
}

Expected<std::vector<Expected<RegValue>>> RegistryKey::queryValues(
    std::span<const std::u16string_view> names) const {
  if (!valid()) return fail(err::kInvalidHandle);
  return m_backend->queryValues(m_id, names);
}

// Applies the changes in order and stops at the first failure, with the earlier ones already made.
// Later entries for the same name act on the result of earlier ones.
Status RegistryBackend::setValues(KeyId key, std::span<const RegValueChange> changes) {
  for (const auto& change : changes) {
    Status done = change.remove ? deleteValue(key, change.name)
                                : setValue(key, change.name, change.type, change.data);
    // Removing a value that is not there counts as done; the same code from setValue is still a
    // failure.
    if (!done.ok() && !(change.remove && done.code() == err::kFileNotFound)) return done;
  }
  return {};
}

Expected<std::vector<Expected<RegValue>>> RegistryBackend::queryValues(
    KeyId key, std::span<const std::u16string_view> names) {
  std::vector<Expected<RegValue>> values;
  values.reserve(names.size());
  for (auto name : names) {
    auto found = queryValue(key, name);
    // A missing value keeps its place in the result as a failed entry, so entry i belongs to
    // names[i]. Any other failure concerns the key as a whole and ends the call.
    if (!found.ok() && found.code() != err::kFileNotFound) return fail(found.code());
    values.push_back(std::move(found));
  }
  return values;
}

Expected<std::u16string> RegistryKey::subkeyName(DWORD index) const {
  if (!valid()) return fail(err::kInvalidHandle);
  return m_backend->subkeyName(m_id, index);
}

// Callers count the index up from 0 until kNoMoreItems, as the export of registry text does.
Expected<RegValueEntry> RegistryKey::valueAt(DWORD index) const {
  if (!valid()) return fail(err::kInvalidHandle);
  return m_backend->valueAt(m_id, index);
}

void setRemoteRegistryConnector(RemoteRegistryConnector newConnector) {
  // connectRegistry copies the connector under the same mutex, so it gets either the old one or
  // the new one whole.
  std::lock_guard lock(connectorMutex());
  connector() = std::move(newConnector);
}

bool isLocalMachineName(std::u16string_view machine) {
  const std::string name = lowerAscii(toUtf8(stripBackslashes(machine)));
  // An empty name means this machine, and so does one made only of backslashes.
  if (name.empty() || name == "localhost" || name == "127.0.0.1") return true;
  char host[256] = {};
  // The zeroed array and the size less one keep host terminated even if the name is cut. If the
  // host name cannot be read, the machine counts as remote.
  if (::gethostname(host, sizeof(host) - 1) != 0) return false;
  const std::string full = lowerAscii(host);
  // Matches the full host name or its part before the first dot. Without a dot find gives npos and
  // both comparisons are the same.
  return name == full || name == full.substr(0, full.find('.'));
}

Expected<RegistryKey> connectRegistry(std::u16string_view machine, RootKey root) {
  // Only these two roots can be reached through a connection, and the rule holds for the local
  // machine too, as it is tested first.
  if (root != RootKey::LocalMachine && root != RootKey::Users) return fail(err::kInvalidHandle);
  if (isLocalMachineName(machine)) return RegistryKey::root(root);
  RemoteRegistryConnector connect;
  {
    // The lock covers just the copy. The connector runs outside it, so a slow connection does not
    // hold up other threads, and a connector may itself call setRemoteRegistryConnector without a
    // deadlock.
    std::lock_guard lock(connectorMutex());
    connect = connector();
  }
  if (!connect) return fail(err::kBadNetPath);
  auto backend = connect(stripBackslashes(machine));
  if (!backend.ok()) return fail(backend.code());
  // A connector may report success and still return no backend, which must be caught before the
  // pointer is used.
  if (*backend == nullptr) return fail(err::kBadNetPath);
  // Taken before the backend is moved into the key on the next line.
  const auto id = (*backend)->rootId(root);
  // true gives the remote root a Handle, and through openSubkey and createSubkey the keys below it
  // get theirs.
  return RegistryKey(std::move(*backend), id, true);
}

}  // namespace vg::platform
