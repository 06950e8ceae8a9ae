// Registry access through the communication driver: the registry block, key paths, the cached
// predefined handles and the calls.
#include "engine/nvtapi/registry_access.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "engine/nvtapi/nvtapi.h"
#include "filterdriver/comm/comm_protocol.h"
#include "platform/core/error.h"
#include "platform/registry/registry.h"

namespace vg::engine::nvtapi {
namespace {

using namespace filterdriver::comm;
using filterdriver::PointerKind;
namespace rb = registry_block;

// Returned when a create call gets a null subkey.
constexpr LONG kErrorBadKey = 1010;
constexpr LONG kErrorOutOfMemory = 14;
// Spare characters, all zero, that openOrCreate adds behind a path in the buffer it sends.
constexpr DWORD kPathRoom = 300;
// Class room, in characters, that the key enumeration assumes when the caller passes no class
// buffer or no class length.
constexpr DWORD kDefaultClassRoom = 260;

// The cached predefined handles, in start-up order.
struct CachedKey {
  RegKey key;
  DWORD access;
};
// Entry i describes the handle kept in g_cached[i], so both arrays must keep the same order and
// size. The same root appears once for write and once for read, because a lookup matches the
// access exactly.
constexpr std::array<CachedKey, 6> kCachedKeys = {{{kHkeyUsers, kKeyWrite},
                                                   {kHkeyClassesRoot, kKeyWrite},
                                                   {kHkeyLocalMachine, kKeyWrite},
                                                   {kHkeyUsers, kKeyRead},
                                                   {kHkeyClassesRoot, kKeyRead},
                                                   {kHkeyLocalMachine, kKeyRead}}};
// Zero means that no handle is held, either before start-up, after shutdown or because the open
// failed. Atomics let requests read a slot while another thread fills or empties it.
std::array<std::atomic<RegKey>, 6> g_cached{};

// One request to the driver and its answer, which comes back in the same bytes. It starts zeroed,
// so a word the caller doesn't set goes out as 0. Offsets are in bytes, and memcpy keeps access to
// them free of alignment rules.
struct RegistryBlock {
  BYTE bytes[kRegistryBlockSize] = {};
  void set(DWORD offset, DWORD value) { std::memcpy(bytes + offset, &value, 4); }
  DWORD get(DWORD offset) const {
    DWORD value = 0;
    std::memcpy(&value, bytes + offset, 4);
    return value;
  }
};

// These are fixed constants rather than handles from the driver, so they must be resolved before a
// request and are never sent to be closed.
bool predefined(RegKey key) {
  return key == kHkeyClassesRoot || key == kHkeyCurrentUser || key == kHkeyLocalMachine ||
         key == kHkeyUsers || key == kHkeyCurrentConfig;
}

// Both zero and all bits set count as "no key".
bool invalidKey(RegKey key) {
  return key == 0 || key == ~RegKey{0};
}

// A null pointer becomes empty text, since building a string view from null is undefined.
std::u16string_view textOf(const char16_t* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

// Sends the block; the error (0, or 234 when the driver said the buffer overflowed).
LONG sendRegistry(RegistryBlock& block, std::span<const RequestArea> areas) {
  const auto device = channelDevice();
  if (!device) return err::kNotReady;
  DWORD returned = 0;
  // There are two levels of failure. If the request itself fails, the block holds no answer and
  // the thread's last error is returned; otherwise the driver's own status in the block decides.
  if (!SendDriverRequest(device.get(), kRegistryChannel, block.bytes, sizeof(block.bytes),
                         &returned, areas))
    return static_cast<LONG>(lastError());
  const DWORD status = block.get(rb::kStatus);
  if (status == kStatusSuccess) return 0;
  return static_cast<LONG>(NtStatusToWin32Error(status));
}

// The NT path of a predefined parent with the subkey appended (relative = false), or the subkey
// alone relative to the parent's handle.
std::u16string keyPath(RegKey parent, std::u16string_view subkey, bool& relative) {
  relative = false;
  std::u16string prefix;
  // Each prefix ends in a backslash, so the subkey is appended as it is: kHkeyLocalMachine with
  // "Software" gives "\Registry\Machine\Software". An empty subkey leaves just the prefix, which
  // is how the roots themselves are opened.
  switch (parent) {
    case kHkeyClassesRoot:
      prefix = u"\\Registry\\Machine\\Software\\Classes\\";
      break;
    case kHkeyLocalMachine:
      prefix = u"\\Registry\\Machine\\";
      break;
    case kHkeyUsers:
      prefix = u"\\Registry\\User\\";
      break;
    case kHkeyCurrentConfig:
      prefix = u"\\Registry\\Machine\\System\\CurrentControlSet\\Hardware Profiles\\Current\\";
      break;
    case kHkeyCurrentUser: {
      UnicodeString user;
      if (NtWrapRtlFormatCurrentUserKeyPath(&user) == kStatusSuccess && user.buffer) {
        // The length of a UnicodeString is in bytes, hence the halving. The text is copied before
        // the string is freed, because its buffer goes away with it.
        prefix.assign(user.buffer, user.length / 2);
        prefix += u'\\';
        NtWrapRtlFreeUnicodeString(&user);
        break;
      }
      relative = true;
      return std::u16string(subkey);
    }
    default:
      relative = true;
      return std::u16string(subkey);
  }
  return prefix + std::u16string(subkey);
}

// Create (11000) or open (11010) through the driver.
LONG openOrCreate(DWORD code, RegKey parent, std::u16string_view subkey, DWORD options,
                  DWORD access, RegKey* key, DWORD* disposition) {
  bool relative = false;
  std::u16string path = keyPath(parent, subkey, relative);
  // The real length is taken before the buffer grows, as the name length sent must not count the
  // padding. For kHkeyLocalMachine and "Software" the path has 18 + 8 = 26 characters, so 52 bytes
  // are announced, while the buffer grows to 300 + 8 + 26 = 334 characters.
  const std::size_t length = path.size();
  path.resize(kPathRoom + subkey.size() + length, u'\0');
  RegistryBlock block;
  block.set(rb::kCode, code);
  block.set(rb::kParent, static_cast<DWORD>(parent));
  // With 0 the path is absolute and stands on its own; with 1 it is to be read from the parent
  // handle set above.
  block.set(rb::kRelative, relative ? 1 : 0);
  block.set(rb::kAccess, access);
  block.set(rb::kNameLength, static_cast<DWORD>(length * 2));
  // Options travel with a create request alone; for an open the argument has no effect. The marker
  // is a single byte, so it is not written with set(), which would store four.
  if (code == kRegCreateKey) {
    block.set(rb::kCreateOptions, options);
    block.bytes[rb::kCreateMarker] = 1;
  }
  const RequestArea areas[] = {
      {rb::kBuffer, path.data(), static_cast<DWORD>(path.size() * 2), PointerKind::BufferIn}};
  const LONG error = sendRegistry(block, areas);
  // On failure neither output is touched, so callers that look at the key afterwards must
  // initialise it themselves.
  if (error != 0) return error;
  *key = block.get(rb::kKey);
  if (disposition) *disposition = block.get(rb::kDisposition);
  return 0;
}

// Closing an invalid or predefined key succeeds without a request, so internal callers need not
// check first.
LONG closeKey(RegKey key) {
  if (invalidKey(key) || predefined(key)) return 0;
  RegistryBlock block;
  block.set(rb::kCode, kRegCloseKey);
  block.set(rb::kKey, static_cast<DWORD>(key));
  return sendRegistry(block, {});
}

// Common checks of a request on a key: 0 or the error.
LONG checkKey(RegKey key) {
  // A missing driver channel is reported before a bad key. Predefined keys pass this check and are
  // resolved later.
  if (!channelDevice()) return err::kNotReady;
  if (invalidKey(key)) return err::kInvalidHandle;
  return 0;
}

// Copies `chars` characters and a terminator when the room (characters) holds them: 0 or 234.
LONG copyName(const BYTE* source, DWORD bytes, char16_t* out, DWORD room) {
  const DWORD chars = bytes / 2;
  // The byte count has no terminator in it, so two more bytes are needed. A name of 10 bytes fits
  // a room of 6 characters (12 >= 12) but not 5 (10 < 12). The 64-bit sums can't wrap, and nothing
  // is written when the name doesn't fit.
  if (std::uint64_t{room} * 2 < std::uint64_t{bytes} + 2) return err::kMoreData;
  std::memcpy(out, source, chars * 2);
  out[chars] = 0;
  return 0;
}

bool stringType(DWORD type) {
  return type == platform::kRegSz || type == platform::kRegExpandSz ||
         type == platform::kRegMultiSz;
}

// Copies value data (and a terminator for text that lacks one, where the room allows): 0 or 234.
LONG copyData(const BYTE* source, DWORD bytes, DWORD type, BYTE* out, DWORD room) {
  // Too little room for the data is an error, but too little for an added terminator is not. Three
  // characters (6 bytes) without a terminator get one in a room of 8; in a room of 6 they are
  // copied as they are and the result is still 0.
  if (room < bytes) return err::kMoreData;
  std::memcpy(out, source, bytes);
  if (stringType(type) && bytes >= 2 && (source[bytes - 2] | source[bytes - 1]) != 0 &&
      room >= bytes + 2) {
    out[bytes] = 0;
    out[bytes + 1] = 0;
  }
  return 0;
}

// A word that would reach past the record reads as 0, so a short record can't cause a read beyond
// its end.
DWORD recordWord(const std::vector<BYTE>& record, std::size_t offset) {
  DWORD value = 0;
  if (offset + 4 <= record.size()) std::memcpy(&value, record.data() + offset, 4);
  return value;
}

// A value's KEY_VALUE_FULL_INFORMATION answer turned into the caller's outputs.
LONG reportValue(const std::vector<BYTE>& record, LONG sent, char16_t* name, DWORD* nameLength,
                 DWORD* type, BYTE* data, DWORD* dataLength) {
  // The fixed part of the record is type at 4, data offset at 8, data length at 12 and name length
  // at 16, with the name itself from 20. Both lengths are in bytes.
  const DWORD valueType = recordWord(record, 4);
  const DWORD dataOffset = recordWord(record, 8);
  const DWORD dataBytes = recordWord(record, 12);
  const DWORD nameBytes = recordWord(record, 16);
  if (type) *type = valueType;
  // The length arguments carry the room in and the needed size out, so the rooms must be saved
  // before the lines below overwrite them.
  const DWORD dataRoom = dataLength ? *dataLength : 0;
  const DWORD nameRoom = nameLength ? *nameLength : 0;
  if (nameLength) *nameLength = nameBytes / 2;
  if (dataLength) *dataLength = dataBytes;
  // The needed lengths and the type are already stored here, so the caller can retry with larger
  // buffers. The name and data buffers stay untouched.
  if (sent == err::kMoreData) return err::kMoreData;
  LONG result = 0;
  if (name) {
    // Name length, data offset and data length come from the answer, so they are checked against
    // the record in 64 bits before anything is copied from it.
    if (20 + std::uint64_t{nameBytes} > record.size()) return err::kInvalidData;
    result = copyName(record.data() + 20, nameBytes, name, nameRoom);
    if (result == 0 && nameLength) *nameLength = nameBytes / 2;
  }
  // Data is copied only once the name, if wanted, has fitted.
  if (result == 0 && data) {
    if (std::uint64_t{dataOffset} + dataBytes > record.size()) return err::kInvalidData;
    result = copyData(record.data() + dataOffset, dataBytes, valueType, data, dataRoom);
  }
  return result;
}

}  // namespace

// Returns 0 both for a pair that is not in the table and for one whose handle isn't open. The
// handle still belongs to the cache and must not be closed by the caller.
RegKey PredefinedKeyHandle(RegKey key, DWORD access) {
  for (std::size_t i = 0; i < kCachedKeys.size(); ++i) {
    if (kCachedKeys[i].key == key && kCachedKeys[i].access == access) return g_cached[i].load();
  }
  return 0;
}

void OpenPredefinedKeyHandles() {
  for (std::size_t i = 0; i < kCachedKeys.size(); ++i) {
    // A failed open is not reported. Its slot stays 0, and ResolveKeyHandle then opens that root
    // anew for each request. Storing does not close a handle already in the slot, so
    // ClosePredefinedKeyHandles must come before a second call.
    RegKey handle = 0;
    if (openOrCreate(kRegOpenKey, kCachedKeys[i].key, u"", 0, kCachedKeys[i].access, &handle,
                     nullptr) != 0)
      handle = 0;
    g_cached[i] = handle;
  }
}

void ClosePredefinedKeyHandles() {
  for (auto& cached : g_cached) {
    // The slot is emptied in the same step that reads it, so two closing threads can't both close
    // one handle, and later lookups find 0.
    const RegKey handle = cached.exchange(0);
    if (handle != 0) (void)closeKey(handle);
  }
}

// Gives the driver's handle for a key. A key that isn't predefined comes back unchanged, even 0
// with *error at 0, so callers run checkKey first. Every handle obtained here goes to
// ReleaseKeyHandle together with the original key, which decides whether it has to be closed.
RegKey ResolveKeyHandle(RegKey key, DWORD access, LONG* error) {
  if (error) *error = 0;
  if (!predefined(key)) return key;
  // These two roots have no entry in the cache table, so they are opened for each request.
  if (key != kHkeyCurrentUser && key != kHkeyCurrentConfig) {
    if (const RegKey cached = PredefinedKeyHandle(key, access); cached != 0) return cached;
  }
  RegKey handle = 0;
  const LONG opened = openOrCreate(kRegOpenKey, key, u"", 0, access, &handle, nullptr);
  if (opened != 0) {
    if (error) *error = opened;
    return 0;
  }
  return handle;
}

// Closes just what ResolveKeyHandle opened for this request. The caller's own handle is left
// alone, as its key isn't predefined, and so is a cached handle, which other requests share.
void ReleaseKeyHandle(RegKey key, RegKey handle) {
  if (!predefined(key) || handle == 0) return;
  for (const auto& cached : g_cached) {
    if (cached.load() == handle) return;
  }
  (void)closeKey(handle);
}

namespace {

// Sends a request on the driver's handle of `key` (a predefined key is opened for `access` for
// this request): the block's code and key words are set here, its other words by the caller. The
// request's result, or the error of resolving the key.
LONG sendOnKey(RegKey key, DWORD access, DWORD code, RegistryBlock& block,
               std::span<const RequestArea> areas) {
  // Resolving may send an open request of its own, but that one uses a separate block, so the
  // words the caller has set in this block survive.
  LONG error = 0;
  const RegKey handle = ResolveKeyHandle(key, access, &error);
  if (handle == 0) return error;
  block.set(rb::kCode, code);
  block.set(rb::kKey, static_cast<DWORD>(handle));
  // The result is kept before the handle is released, so the outcome of closing can't replace it.
  const LONG sent = sendRegistry(block, areas);
  ReleaseKeyHandle(key, handle);
  return sent;
}

}  // namespace

LONG NVTAPI_RegCreateKeyEx(RegKey parent, const char16_t* subkey, DWORD, const char16_t*,
                           DWORD options, DWORD access, const void*, RegKey* key,
                           DWORD* disposition) {
  // The reserved, class and security arguments are accepted but have no effect. Unlike an open, a
  // create needs a subkey: null is refused, while an empty string passes.
  if (const LONG error = checkKey(parent); error != 0) return error;
  if (!key) return err::kInvalidParameter;
  if (!subkey) return kErrorBadKey;
  return openOrCreate(kRegCreateKey, parent, subkey, options, access, key, disposition);
}

LONG NVTAPI_RegCreateKeyPath(RegKey parent, const char16_t* subkey, DWORD reserved,
                             const char16_t* keyClass, DWORD options, DWORD access,
                             const void* security, RegKey* key, DWORD* disposition) {
  // The whole path is tried first, so the walk over the levels happens only when the driver
  // answers "file not found", as it does for a missing parent.
  const LONG first = NVTAPI_RegCreateKeyEx(parent, subkey, reserved, keyClass, options, access,
                                           security, key, disposition);
  if (first != err::kFileNotFound || textOf(subkey).empty()) return first;
  std::u16string copy(textOf(subkey));
  // The text isn't empty here, so back() is valid. Without dropping the final backslash, the loop
  // would also create the last level, and the caller's disposition would then report an existing
  // key.
  if (copy.back() == u'\\') copy.pop_back();
  // Each turn creates a longer prefix, counted from the parent. For "A\B\C" the loop makes "A" and
  // "A\B" and closes them at once; the call after it makes "A\B\C" and fills the caller's key and
  // disposition. If a level fails, those made before it remain.
  for (std::size_t at = copy.find(u'\\'); at != std::u16string::npos;
       at = copy.find(u'\\', at + 1)) {
    RegKey level = 0;
    const std::u16string part = copy.substr(0, at);
    const LONG made = NVTAPI_RegCreateKeyEx(parent, part.c_str(), reserved, keyClass, options,
                                            access, security, &level, nullptr);
    if (made != 0) return made;
    (void)closeKey(level);
  }
  return NVTAPI_RegCreateKeyEx(parent, subkey, reserved, keyClass, options, access, security, key,
                               disposition);
}

LONG NVTAPI_RegOpenKeyEx(RegKey parent, const char16_t* subkey, DWORD options, DWORD access,
                         RegKey* key) {
  if (const LONG error = checkKey(parent); error != 0) return error;
  if (!key) return err::kInvalidParameter;
  // A null subkey counts as empty and so stands for the parent itself.
  return openOrCreate(kRegOpenKey, parent, textOf(subkey), options, access, key, nullptr);
}

LONG NVTAPI_RegDeleteKey(RegKey parent, const char16_t* subkey) {
  if (const LONG error = checkKey(parent); error != 0) return error;
  if (!subkey) return err::kInvalidParameter;
  RegKey key = 0;
  // Deletion works on an open handle, so the subkey is first opened with delete access. The handle
  // is closed whether or not the delete succeeds.
  if (const LONG error = openOrCreate(kRegOpenKey, parent, subkey, 0, kKeyDelete, &key, nullptr);
      error != 0)
    return error;
  RegistryBlock block;
  block.set(rb::kCode, kRegDeleteKey);
  block.set(rb::kKey, static_cast<DWORD>(key));
  const LONG result = sendRegistry(block, {});
  (void)closeKey(key);
  return result;
}

LONG NVTAPI_RegEnumKeyEx(RegKey key, DWORD index, char16_t* name, DWORD* nameLength, DWORD*,
                         char16_t* keyClass, DWORD* classLength, std::uint64_t* lastWriteTime) {
  if (const LONG error = checkKey(key); error != 0) return error;
  if (!name || !nameLength) return err::kInvalidParameter;
  const DWORD classRoom = keyClass && classLength ? *classLength : kDefaultClassRoom;
  // Room for the record's fixed part, the name and the class, in 64 bits so that large lengths
  // can't wrap. A name room of 256 without a class buffer gives 520 + 512 + 36 = 1068 bytes. Sizes
  // above 1 MiB are refused before anything is allocated.
  const std::uint64_t size = std::uint64_t{classRoom} * 2 + std::uint64_t{*nameLength} * 2 + 36;
  if (size > (1u << 20)) return err::kInvalidParameter;
  std::vector<BYTE> record(size, 0);
  RegistryBlock block;
  block.set(rb::kIndex, index);
  block.set(rb::kBufferSize, static_cast<DWORD>(size));
  const RequestArea areas[] = {
      {rb::kBuffer, record.data(), static_cast<DWORD>(size), PointerKind::BufferOut}};
  const LONG sent = sendOnKey(key, kKeyRead, kRegEnumKey, block, areas);
  // An overflow is let through, because the fixed part of the record still tells the needed
  // lengths.
  if (sent != 0 && sent != err::kMoreData) return sent;
  // In this record the write time is at 0, the class length at 16, the name length at 20 and the
  // name from 24.
  const DWORD nameBytes = recordWord(record, 20);
  const DWORD classBytes = recordWord(record, 16);
  // Saved first, since the next line replaces the caller's room with the actual length, not
  // counting a terminator.
  const DWORD room = *nameLength;
  *nameLength = nameBytes / 2;
  if (classLength) *classLength = classBytes / 2;
  if (lastWriteTime) std::memcpy(lastWriteTime, record.data(), 8);
  if (sent == err::kMoreData || 24 + std::uint64_t{nameBytes} > record.size())
    return err::kMoreData;
  return copyName(record.data() + 24, nameBytes, name, room);
}

LONG NVTAPI_RegEnumValue(RegKey key, DWORD index, char16_t* name, DWORD* nameLength, DWORD*,
                         DWORD* type, BYTE* data, DWORD* dataLength) {
  if (const LONG error = checkKey(key); error != 0) return error;
  if (!name || !nameLength) return err::kInvalidParameter;
  if (data && !dataLength) return err::kMoreData;
  // The name is counted in characters and the data in bytes: rooms of 100 and 50 give 200 + 50 +
  // 24 = 274. The 24 covers the 20 bytes before the name and a little slack.
  const std::uint64_t size = std::uint64_t{*nameLength} * 2 + (dataLength ? *dataLength : 0) + 24;
  if (size > (1u << 20)) return err::kInvalidParameter;
  std::vector<BYTE> record(size, 0);
  RegistryBlock block;
  block.set(rb::kIndex, index);
  block.set(rb::kBufferSize, static_cast<DWORD>(size));
  const RequestArea areas[] = {
      {rb::kBuffer, record.data(), static_cast<DWORD>(size), PointerKind::BufferOut}};
  const LONG sent = sendOnKey(key, kKeyRead, kRegEnumValue, block, areas);
  if (sent != 0 && sent != err::kMoreData) return sent;
  return reportValue(record, sent, name, nameLength, type, data, dataLength);
}

LONG NVTAPI_RegQueryValueEx(RegKey key, const char16_t* valueName, DWORD*, DWORD* type, BYTE* data,
                            DWORD* dataLength) {
  if (const LONG error = checkKey(key); error != 0) return error;
  if (data && !dataLength) return err::kInvalidParameter;
  std::u16string name(textOf(valueName));
  // The answer repeats the value's name, so its bytes are counted as well. "Path" with 100 bytes
  // of data room needs 100 + 8 + 26 = 134. Without a data buffer no data room is added, whatever
  // *dataLength holds.
  const std::uint64_t size = (dataLength && data ? *dataLength : 0) + name.size() * 2 + 26;
  if (size > (1u << 20)) return err::kInvalidParameter;
  std::vector<BYTE> record(size, 0);
  RegistryBlock block;
  block.set(rb::kNameLength, static_cast<DWORD>(name.size() * 2));
  block.set(rb::kBufferSize, static_cast<DWORD>(size));
  // Added after the name length was set, so the terminator lies in the buffer sent but isn't
  // counted in that length.
  name.push_back(u'\0');
  const RequestArea areas[] = {
      {rb::kName, name.data(), static_cast<DWORD>(name.size() * 2), PointerKind::BufferIn},
      {rb::kBuffer, record.data(), static_cast<DWORD>(size), PointerKind::BufferOut}};
  const LONG sent = sendOnKey(key, kKeyRead, kRegQueryValue, block, areas);
  if (sent != 0 && sent != err::kMoreData) return sent;
  const LONG reported = reportValue(record, sent, nullptr, nullptr, type, data, dataLength);
  // Asked for the size only: the size is the answer.
  return !data && reported == err::kMoreData ? 0 : reported;
}

LONG NVTAPI_RegSetValueEx(RegKey key, const char16_t* valueName, DWORD, DWORD type,
                          const BYTE* data, DWORD size) {
  if (const LONG error = checkKey(key); error != 0) return error;
  if (!data && size != 0) return err::kInvalidParameter;
  std::vector<BYTE> bytes;
  try {
    // The data is copied because terminators may have to be added and the caller's buffer is
    // const.
    bytes.assign(data, data + size);
    // Text without its terminator is stored with one (two for a list that lacks both).
    const auto zeroAt = [&](std::size_t from_end) {
      return bytes[bytes.size() - from_end] == 0 && bytes[bytes.size() - from_end + 1] == 0;
    };
    // Two characters without a terminator grow from 4 to 6 bytes. Data shorter than one character
    // is stored unchanged.
    if ((type == platform::kRegSz || type == platform::kRegExpandSz) && size > 1 && !zeroAt(2)) {
      bytes.resize(bytes.size() + 2, 0);
    } else if (type == platform::kRegMultiSz && size >= 2) {
      // A list ends in two zero characters. With none at the end, 4 bytes are added; with one, 2
      // bytes; with both, nothing. A list that is just one zero character stays as it is.
      if (!zeroAt(2)) {
        bytes.resize(bytes.size() + 4, 0);
      } else if (size >= 4 && !zeroAt(4)) {
        bytes.resize(bytes.size() + 2, 0);
      }
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory while copying is returned as an error code instead of leaving as an
    // exception.
    return 8;
  }
  std::u16string name(textOf(valueName));
  RegistryBlock block;
  block.set(rb::kType, type);
  block.set(rb::kNameLength, static_cast<DWORD>(name.size() * 2));
  // Taken after the terminators were added, so the stored size can be up to 4 bytes larger than
  // the caller's.
  block.set(rb::kBufferSize, static_cast<DWORD>(bytes.size()));
  name.push_back(u'\0');
  const RequestArea areas[] = {
      {rb::kName, name.data(), static_cast<DWORD>(name.size() * 2), PointerKind::BufferIn},
      {rb::kBuffer, bytes.data(), static_cast<DWORD>(bytes.size()), PointerKind::BufferIn}};
  // Empty data has no buffer to pass, so only the first area, the name, is sent. The name must
  // therefore stay first in the array.
  return sendOnKey(key, kKeyWrite, kRegSetValue, block, {areas, bytes.empty() ? 1u : 2u});
}

LONG NVTAPI_RegDeleteValue(RegKey key, const char16_t* valueName) {
  if (const LONG error = checkKey(key); error != 0) return error;
  // A null name becomes an empty one, sent with length 0.
  std::u16string name(textOf(valueName));
  RegistryBlock block;
  block.set(rb::kNameLength, static_cast<DWORD>(name.size() * 2));
  name.push_back(u'\0');
  const RequestArea areas[] = {
      {rb::kName, name.data(), static_cast<DWORD>(name.size() * 2), PointerKind::BufferIn}};
  return sendOnKey(key, kKeyWrite, kRegDeleteValue, block, areas);
}

LONG NVTAPI_RegQueryInfoKey(RegKey key, char16_t* keyClass, DWORD* classLength, DWORD*,
                            DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* maxClassLength,
                            DWORD* values, DWORD* maxValueNameLength, DWORD* maxValueLength,
                            DWORD* securityLength, std::uint64_t* lastWriteTime) {
  if (const LONG error = checkKey(key); error != 0) return error;
  // Large enough for the fixed fields read below, the last of which ends at byte 44.
  std::vector<BYTE> record(48, 0);
  RegistryBlock block;
  block.set(rb::kBufferSize, 48);
  const RequestArea areas[] = {{rb::kBuffer, record.data(), 48, PointerKind::BufferOut}};
  const LONG sent = sendOnKey(key, kKeyRead, kRegQueryKey, block, areas);
  // The outputs are written only after full success; here an overflow is returned like other
  // errors.
  if (sent != 0) return sent;
  if (lastWriteTime) std::memcpy(lastWriteTime, record.data(), 8);
  if (classLength) {
    // Read before the length is replaced; with a room of 0 not even a terminator may be written to
    // keyClass.
    const DWORD room = *classLength;
    *classLength = recordWord(record, 16) / 2;
    if (keyClass && room > 0) keyClass[0] = 0;
  }
  if (subKeys) *subKeys = recordWord(record, 20);
  // Name and class lengths arrive in bytes and are returned in characters, so 24 becomes 12. The
  // longest value data below stays in bytes.
  if (maxSubKeyLength) *maxSubKeyLength = recordWord(record, 24) / 2;
  if (maxClassLength) *maxClassLength = recordWord(record, 28) / 2;
  if (values) *values = recordWord(record, 32);
  if (maxValueNameLength) *maxValueNameLength = recordWord(record, 36) / 2;
  if (maxValueLength) *maxValueLength = recordWord(record, 40);
  // This length comes back in the request block, not in the record.
  if (securityLength) *securityLength = block.get(rb::kSecurityLength);
  return 0;
}

LONG NVTAPI_RegCloseKey(RegKey key) {
  if (!channelDevice()) return err::kNotReady;
  // Here an invalid key is an error, whereas closeKey passes over it silently. A predefined key
  // still gives 0 without a request.
  if (invalidKey(key)) return err::kInvalidHandle;
  return closeKey(key);
}

}  // namespace vg::engine::nvtapi
