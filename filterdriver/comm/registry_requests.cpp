// The communication driver's registry channel.
#include "filterdriver/comm/registry_requests.h"

#include <cstring>
#include <vector>

#include "filterdriver/comm/comm_protocol.h"
#include "filterdriver/comm/detail/block_words.h"
#include "filterdriver/comm/status_mapping.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::filterdriver::comm {
namespace {

namespace rb = registry_block;
using detail::inArea;
using detail::outArea;
using detail::sectionAt;
using detail::setWord;
using detail::textOf;
using detail::wordAt;
using detail::writeArea;

// Serves registry requests on keys that each session opens and then names by number. serve has
// readRegistryRequest check the block, then either opens a key and files it with remember, or
// finds one with keyOf and acts on it. Absolute paths pass through confinedKeyPath, so only two
// roots can be reached. m_mutex guards the shared number table and is not held while keys are
// opened, read or changed. Query answers are built as whole records first, and answerRecord
// decides how much of them the caller gets.
constexpr DWORD kMaxNameBytes = 2 * 32767;
constexpr DWORD kMaxBuffer = 1u << 20;
constexpr DWORD kNodeHeader = 24;
constexpr DWORD kValueHeader = 20;
constexpr DWORD kFullInformationSize = 48;

// Does no bounds check: the record must already be sized to hold offset + 4 bytes. memcpy avoids
// any demand on alignment.
void put(std::vector<BYTE>& record, std::size_t offset, DWORD value) {
  std::memcpy(record.data() + offset, &value, 4);
}

// A record for a buffer of `room` bytes: the whole record, or only its fixed part (when that
// fits) with STATUS_BUFFER_OVERFLOW, so that the caller learns the lengths.
DWORD answerRecord(WireReply& reply, std::vector<BYTE> record, std::size_t header, DWORD room) {
  if (record.size() <= room) {
    writeArea(reply, rb::kBuffer, record.data(), record.size());
    return kStatusSuccess;
  }
  // With a 20-byte header and a 40-byte record, room for 30 gets the header and the overflow
  // status; room for 10 gets nothing and "too small".
  if (room >= header) writeArea(reply, rb::kBuffer, record.data(), header);
  return room >= header ? kStatusBufferOverflow : kStatusBufferTooSmall;
}

std::vector<BYTE> valueRecord(std::u16string_view name, DWORD type, const std::vector<BYTE>& data) {
  const DWORD nameBytes = static_cast<DWORD>(name.size() * 2);
  // Rounds the data up to a multiple of 4 after the name. A name of 3 characters takes 6 bytes and
  // ends at 26, so the data start at (20 + 6 + 3) / 4 * 4 = 28, with two zero bytes between.
  const DWORD dataOffset = (kValueHeader + nameBytes + 3) / 4 * 4;
  std::vector<BYTE> record(dataOffset + data.size(), 0);
  put(record, 4, type);
  put(record, 8, dataOffset);
  put(record, 12, static_cast<DWORD>(data.size()));
  put(record, 16, nameBytes);
  std::memcpy(record.data() + kValueHeader, name.data(), nameBytes);
  if (!data.empty()) std::memcpy(record.data() + dataOffset, data.data(), data.size());
  return record;
}

bool startsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() &&
         platform::compareNoCase(text.substr(0, prefix.size()), prefix) == 0;
}

}  // namespace

// "\Registry\Machine\Software\" gives LocalMachine and "Software"; a bare root gives an empty
// rest. Any other start gives nothing, which serve answers with access denied.
std::optional<std::pair<platform::RootKey, std::u16string>> confinedKeyPath(
    std::u16string_view path) {
  static constexpr std::pair<std::u16string_view, platform::RootKey> kRoots[] = {
      {u"\\Registry\\Machine", platform::RootKey::LocalMachine},
      {u"\\Registry\\User", platform::RootKey::Users},
  };
  for (const auto& [prefix, root] : kRoots) {
    if (!startsWithNoCase(path, prefix)) continue;
    std::u16string_view rest = path.substr(prefix.size());
    if (!rest.empty() && rest.front() != u'\\') continue;  // "\Registry\MachineX"
    while (!rest.empty() && rest.front() == u'\\') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == u'\\') rest.remove_suffix(1);
    return std::pair{root, std::u16string(rest)};
  }
  return std::nullopt;
}

Expected<RegistryRequest> readRegistryRequest(const WireRequest& wire) {
  RegistryRequest request;
  const auto& block = wire.input;
  request.code = wordAt(block, rb::kCode);
  request.key = wordAt(block, rb::kKey);
  const DWORD nameLength = wordAt(block, rb::kNameLength);
  // Both sizes are limited before the switch, so the limits hold even for codes that use neither
  // name nor buffer.
  if (nameLength > kMaxNameBytes) return fail(err::kInvalidParameter);
  request.bufferSize = wordAt(block, rb::kBufferSize);
  if (request.bufferSize > kMaxBuffer) return fail(err::kInvalidParameter);
  const WireSection* buffer = sectionAt(wire, rb::kBuffer);
  switch (request.code) {
    case kRegCreateKey:
    case kRegOpenKey: {
      // The path lies in the buffer at 72.
      if (!inArea(buffer)) return fail(err::kInvalidParameter);
      request.name = textOf(buffer, nameLength);
      request.relative = wordAt(block, rb::kRelative) != 0;
      // Replaces the key read above: for create and open the parent has its own word, and kKey is
      // where serve puts the new number.
      request.key = wordAt(block, rb::kParent);
      break;
    }
    case kRegEnumKey:
    case kRegEnumValue:
    case kRegQueryKey:
      request.index = wordAt(block, rb::kIndex);
      if (!outArea(buffer, request.bufferSize)) return fail(err::kInvalidParameter);
      break;
    case kRegQueryValue:
    case kRegDeleteValue:
    case kRegSetValue: {
      const WireSection* name = sectionAt(wire, rb::kName);
      // A missing name section is accepted; one that is present must be an input area.
      if (name && !inArea(name)) return fail(err::kInvalidParameter);
      request.name = textOf(name, nameLength);
      if (request.code == kRegQueryValue && !outArea(buffer, request.bufferSize))
        return fail(err::kInvalidParameter);
      if (request.code == kRegSetValue) {
        request.type = wordAt(block, rb::kType);
        // The data are the size word's bytes, whole: no more, no fewer.
        if ((request.bufferSize || buffer) &&
            (!inArea(buffer) || buffer->data.size() != request.bufferSize))
          return fail(err::kInvalidParameter);
        // Points into the wire request without owning anything, so the request read here must not
        // outlive `wire`. Null stands for a value set without data.
        request.data = buffer ? &buffer->data : nullptr;
      }
      break;
    }
    case kRegDeleteKey:
    case kRegCloseKey:
      break;
    default:
      return fail(err::kInvalidFunction);
  }
  return request;
}

// The session's keys are moved out under the lock and released after it. The explicit unlock
// matters: `keys` is declared after `lock` and is destroyed first, so without it the keys would be
// released while other sessions wait.
void RegistryRequests::endSession(const SessionKey& session) {
  std::unique_lock lock(m_mutex);
  auto keys = m_keys.extract(session);
  lock.unlock();
}

// Returns the key by value, so that no reference into the table outlives the lock. An unknown
// session or number gives an invalid key, which callers must test for. Numbers are looked up per
// session: one session's number does not open another's key.
platform::RegistryKey RegistryRequests::keyOf(const SessionKey& session, DWORD number) {
  std::lock_guard lock(m_mutex);
  auto keys = m_keys.find(session);
  if (keys == m_keys.end()) return {};
  auto key = keys->second.find(number);
  return key == keys->second.end() ? platform::RegistryKey() : key->second;
}

DWORD RegistryRequests::remember(const SessionKey& session, platform::RegistryKey key,
                                 DWORD& number) {
  std::lock_guard lock(m_mutex);
  auto& keys = m_keys[session];
  // The limit is per session. The key was moved in, so a refusal also releases it.
  if (keys.size() >= kMaxOpenKeys) return kStatusInsufficientResources;
  // Numbers stay clear of the predefined keys' values (0x80000000 and up).
  do {
    number = m_nextKey++;
    // The counter is shared by all sessions and goes from 0x7FFFFFFF back to 1. After that a
    // number may still be in use, so the loop skips those this session holds.
    if (m_nextKey >= 0x80000000u) m_nextKey = 1;
  } while (number == 0 || keys.count(number));
  keys.emplace(number, std::move(key));
  return kStatusSuccess;
}

DWORD RegistryRequests::serve(const SessionKey& session, const WireRequest& wire,
                              WireReply& reply) {
  auto parsed = readRegistryRequest(wire);
  if (!parsed) {
    // An unknown code and a malformed block get different statuses, so a caller can tell a missing
    // function from its own mistake.
    return parsed.code() == err::kInvalidFunction ? kStatusNotImplemented : kStatusInvalidParameter;
  }
  const RegistryRequest& request = *parsed;
  // Handled before the common key lookup, because an absolute path has no parent key that could be
  // looked up.
  if (request.code == kRegCreateKey || request.code == kRegOpenKey) {
    platform::RegistryKey parent;
    std::u16string path;
    if (request.relative) {
      // A relative name needs no root check: it starts from a key this session already holds.
      parent = keyOf(session, request.key);
      if (!parent.valid()) return kStatusInvalidHandle;
      path = request.name;
    } else {
      auto confined = confinedKeyPath(request.name);
      if (!confined) return kStatusAccessDenied;
      parent = platform::RegistryKey::root(confined->first);
      path = confined->second;
    }
    platform::RegistryKey key;
    bool created = false;
    if (request.code == kRegCreateKey) {
      auto made = parent.createSubkey(path);
      if (!made) return statusFromError(made.code());
      key = made->key;
      created = made->created;
    } else {
      auto opened = parent.openSubkey(path);
      if (!opened) return statusFromError(opened.code());
      key = *opened;
    }
    DWORD number = 0;
    if (const DWORD status = remember(session, std::move(key), number); status != kStatusSuccess)
      return status;
    setWord(reply.output, rb::kKey, number);
    // 1 and 2 are the registry's usual dispositions: created new, and opened existing.
    if (request.code == kRegCreateKey) setWord(reply.output, rb::kDisposition, created ? 1 : 2);
    return kStatusSuccess;
  }
  if (request.code == kRegCloseKey) {
    std::lock_guard lock(m_mutex);
    auto keys = m_keys.find(session);
    // erase returns 0 for an unknown number, so closing the same key twice fails the second time.
    if (keys == m_keys.end() || !keys->second.erase(request.key)) return kStatusInvalidHandle;
    return kStatusSuccess;
  }
  const platform::RegistryKey key = keyOf(session, request.key);
  if (!key.valid()) return kStatusInvalidHandle;
  switch (request.code) {
    case kRegDeleteKey: {
      // The number stays in the session's table after the deletion and counts towards its limit
      // until it is closed.
      const Status deleted = key.deleteSubkey(std::u16string_view());
      return deleted ? kStatusSuccess : statusFromError(deleted.code());
    }
    case kRegEnumKey: {
      auto name = key.subkeyName(request.index);
      if (!name) return statusFromError(name.code());
      // Lengths in the records are bytes, not characters: a name of 3 characters gives 6 and a
      // record of 24 + 6 = 30.
      const DWORD nameBytes = static_cast<DWORD>(name->size() * 2);
      std::vector<BYTE> record(kNodeHeader + nameBytes, 0);
      put(record, 12, kNodeHeader + nameBytes);  // the class would follow the name: none
      put(record, 20, nameBytes);
      std::memcpy(record.data() + kNodeHeader, name->data(), nameBytes);
      return answerRecord(reply, std::move(record), kNodeHeader, request.bufferSize);
    }
    case kRegEnumValue: {
      auto value = key.valueAt(request.index);
      if (!value) return statusFromError(value.code());
      return answerRecord(reply, valueRecord(value->name, value->type, value->data), kValueHeader,
                          request.bufferSize);
    }
    case kRegQueryValue: {
      auto value = key.value(request.name);
      if (!value) return statusFromError(value.code());
      // The record carries the name as the caller spelled it; an enumeration carries the name the
      // key reports.
      return answerRecord(reply, valueRecord(request.name, value->type, value->data), kValueHeader,
                          request.bufferSize);
    }
    case kRegQueryKey: {
      auto info = key.queryInfo();
      if (!info) return statusFromError(info.code());
      std::vector<BYTE> record(kFullInformationSize, 0);
      put(record, 12, kFullInformationSize);
      put(record, 20, info->subkeys);
      // The name lengths are doubled from characters to bytes; the data length below goes in as it
      // is.
      put(record, 24, info->maxSubkeyNameLength * 2);
      put(record, 32, info->values);
      put(record, 36, info->maxValueNameLength * 2);
      put(record, 40, info->maxValueDataLength);
      // The header is the whole record here, so the overflow status cannot occur: the caller gets
      // all 48 bytes or "too small".
      return answerRecord(reply, std::move(record), kFullInformationSize, request.bufferSize);
    }
    case kRegSetValue: {
      // Absent and empty data both become a null pointer with size 0.
      const BYTE* data = request.data && !request.data->empty()
                             ? reinterpret_cast<const BYTE*>(request.data->data())
                             : nullptr;
      const Status set = key.setValue(request.name, request.type, data,
                                      static_cast<DWORD>(request.data ? request.data->size() : 0));
      return set ? kStatusSuccess : statusFromError(set.code());
    }
    case kRegDeleteValue: {
      const Status deleted = key.deleteValue(request.name);
      return deleted ? kStatusSuccess : statusFromError(deleted.code());
    }
    default:
      return kStatusNotImplemented;
  }
}

}  // namespace vg::filterdriver::comm
