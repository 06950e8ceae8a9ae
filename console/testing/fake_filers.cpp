// The fake information server's devices of one scan server.
#include "console/testing/fake_filers.h"

#include <algorithm>
#include <cstring>

#include "console/testing/relayed_request.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"

namespace vg::console::testing {
namespace {

using engine::structFilerInfo;
// Answers the device requests of a fake information server from an in-memory list of device
// records. The constructor registers one handler for the device codes, so requests reach serve on
// the server's connection threads, while a test calls the setters and getters from its own thread;
// m_mutex guards what both sides touch. Serve checks the payload's leading target record, then
// reads the body behind it and answers by request code. States, scripted failures and resolved
// addresses are kept in maps by name beside the records, so a test can set them for a name that
// has no record.
constexpr std::size_t kRecord = sizeof(structFilerInfo);
// Answered for the device count when m_multi is false, and for a code that serve has no case for.
constexpr DWORD kNotSupported = 1764;
// Used in two ways: as the state word inside a successful status reply, and as the result when a
// logon change or a removal names a device that is not in the list.
constexpr DWORD kNotListed = 0xFFFFFFFF;
constexpr DWORD kAlreadyListed = 52;

// The span limits the read to the 257 units of the name field. This text is the key for m_states
// and m_removeFailures, so lookups by name must go through here.
std::u16string nameOf(const structFilerInfo& record) {
  return std::u16string(platform::fieldText(std::span<const char16_t>(
      reinterpret_cast<const char16_t*>(record.wszFilerName), 257)));
}

// Copies with memcpy because the record may start at any byte of the payload. A payload that ends
// too early gives false and leaves the record as it was.
bool recordAt(const std::vector<std::byte>& payload, std::size_t offset, structFilerInfo& record) {
  if (payload.size() < offset + kRecord) return false;
  std::memcpy(&record, payload.data() + offset, kRecord);
  return true;
}

}  // namespace

// The handlers keep a pointer to this store, so it must outlive the requests the server still
// serves.
FakeFilerStore::FakeFilerStore(FakeInfoServer& server, bool multi) : m_multi(multi) {
  for (DWORD code : {protocol::CMD_GET_FILER_INFO, protocol::CMD_SET_FILER_INFO,
                     protocol::CMD_GET_FILER_COUNT, protocol::CMD_GET_FILER_STATUS,
                     protocol::CMD_CHANGE_FILER_LOGON_INFO, protocol::CMD_ADD_FILER,
                     protocol::CMD_REMOVE_FILER, protocol::CMD_GET_ALL_FILER_INFO,
                     protocol::CMD_GET_FILER_CFG, protocol::CMD_SET_FILER_CFG,
                     protocol::CMD_GET_FQDN_SUPPORT, protocol::CMD_GET_HOST_IP_LIST,
                     protocol::CMD_GET_C_MODE_FILER_STATUS})
    server.on(code, [this](const FakeRequest& request) { return serve(request); });
}

// Appends without looking for the name: a second record of the same name shares the one state
// entry, and find returns the first of them.
void FakeFilerStore::add(const structFilerInfo& record, DWORD state) {
  std::lock_guard lock(m_mutex);
  m_records.push_back(record);
  m_states[nameOf(record)] = state;
}

std::vector<structFilerInfo> FakeFilerStore::records() const {
  std::lock_guard lock(m_mutex);
  return m_records;
}

void FakeFilerStore::setState(const std::u16string& name, DWORD state) {
  std::lock_guard lock(m_mutex);
  m_states[name] = state;
}

// Stays in force for each later removal of this name, unlike failNextAdd, which is used up by one
// add.
void FakeFilerStore::failRemove(const std::u16string& name, DWORD code) {
  std::lock_guard lock(m_mutex);
  m_removeFailures[name] = code;
}

void FakeFilerStore::failNextAdd(DWORD code) {
  std::lock_guard lock(m_mutex);
  m_nextAdd = code;
}

// The text's size counts its zero bytes too. A namedSize of 0 means that the real size is named.
void FakeFilerStore::setInterfaceText(std::string text, DWORD namedSize) {
  std::lock_guard lock(m_mutex);
  m_interfaces = std::move(text);
  m_namedSize = namedSize;
}

void FakeFilerStore::setResolved(const std::u16string& fqdn, std::vector<std::u16string> addresses) {
  std::lock_guard lock(m_mutex);
  m_resolved[fqdn] = std::move(addresses);
}

void FakeFilerStore::setFqdnSupport(bool supported) {
  std::lock_guard lock(m_mutex);
  m_fqdn = supported;
}

// The separate flag lets a test script a count of 0, which m_count alone could not tell from not
// being set.
void FakeFilerStore::setCountWord(DWORD count) {
  std::lock_guard lock(m_mutex);
  m_countSet = true;
  m_count = count;
}

DWORD FakeFilerStore::option() const {
  std::lock_guard lock(m_mutex);
  return m_option;
}

void FakeFilerStore::setOption(DWORD value) {
  std::lock_guard lock(m_mutex);
  m_option = value;
}

// Call with m_mutex held. The pointer is good only until m_records grows or shrinks.
structFilerInfo* FakeFilerStore::find(const std::u16string& name) {
  for (auto& record : m_records)
    if (nameOf(record) == name) return &record;
  return nullptr;
}

FakeReply FakeFilerStore::serve(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  const auto& payload = request.payload;
  if (request.count != 1 || payload.size() < kTargetRecord) return FakeReply::answer(kShortRequest);
  // The request's own data starts behind the target record.
  constexpr std::size_t at = kTargetRecord;
  structFilerInfo record{};
  switch (request.code) {
    case protocol::CMD_GET_FILER_COUNT:
      if (!m_multi) return FakeReply::answer(kNotSupported);
      return FakeReply::answer(0, m_countSet ? m_count : static_cast<DWORD>(m_records.size()));
    case protocol::CMD_GET_ALL_FILER_INFO: {
      DWORD count = 0;
      if (!readAt(payload, at, count) || count == 0) return FakeReply::answer(kShortRequest);
      std::vector<std::byte> reply;
      // Sends at most as many records as the caller has room for: with 3 devices and a count of 2,
      // the first two go out. The reply's count word stays 0, so the payload length tells how many
      // came.
      for (std::size_t i = 0; i < std::min<std::size_t>(count, m_records.size()); ++i)
        reply.insert(reply.end(), reinterpret_cast<const std::byte*>(&m_records[i]),
                     reinterpret_cast<const std::byte*>(&m_records[i]) + kRecord);
      return FakeReply::answer(0, 0, std::move(reply));
    }
    case protocol::CMD_GET_FILER_STATUS: {
      // The block is 258 name units (516 bytes) and the state word at 516, 520 bytes together. It
      // goes back as it came with only the state filled in.
      if (payload.size() < at + 520) return FakeReply::answer(kShortRequest);
      std::vector<std::byte> block(payload.begin() + at, payload.begin() + at + 520);
      std::u16string name(platform::fieldText(std::span<const char16_t>(
          reinterpret_cast<const char16_t*>(block.data()), 258)));
      const auto found = m_states.find(name);
      const DWORD state = found == m_states.end() ? kNotListed : found->second;
      std::memcpy(block.data() + 516, &state, sizeof(state));
      return FakeReply::answer(0, 0, std::move(block));
    }
    case protocol::CMD_GET_FILER_INFO:
      if (m_records.empty()) return FakeReply::answer(2);
      return FakeReply::answer(0, 0, bytesOf(m_records.front()));
    case protocol::CMD_SET_FILER_INFO:
      if (!recordAt(payload, at, record)) return FakeReply::answer(kShortRequest);
      // The single-device request always means the first record, whatever name it carries.
      if (m_records.empty()) m_records.push_back(record);
      else m_records.front() = record;
      return FakeReply::answer(0);
    case protocol::CMD_CHANGE_FILER_LOGON_INFO: {
      if (!recordAt(payload, at, record)) return FakeReply::answer(kShortRequest);
      structFilerInfo* found = find(nameOf(record));
      if (!found) return FakeReply::answer(kNotListed);
      *found = record;
      return FakeReply::answer(0);
    }
    case protocol::CMD_ADD_FILER: {
      if (!recordAt(payload, at, record)) return FakeReply::answer(kShortRequest);
      // The scripted code is taken before the duplicate check, so an add of a listed name uses it
      // up as well; a short request does not.
      if (const DWORD code = std::exchange(m_nextAdd, 0)) return FakeReply::answer(code);
      if (find(nameOf(record))) return FakeReply::answer(kAlreadyListed);
      m_records.push_back(record);
      m_states[nameOf(record)] = 1;
      return FakeReply::answer(0);
    }
    case protocol::CMD_REMOVE_FILER: {
      if (!recordAt(payload, at, record)) return FakeReply::answer(kShortRequest);
      const std::u16string name = nameOf(record);
      // Checked before the list, so the scripted code is answered even for a name that has no
      // record.
      if (const auto failure = m_removeFailures.find(name); failure != m_removeFailures.end())
        return FakeReply::answer(failure->second);
      const auto found = std::find_if(m_records.begin(), m_records.end(),
                                      [&](const structFilerInfo& each) { return nameOf(each) == name; });
      if (found == m_records.end()) return FakeReply::answer(kNotListed);
      m_records.erase(found);
      return FakeReply::answer(0);
    }
    case protocol::CMD_GET_FILER_CFG:
      return FakeReply::answer(0, 0, bytesOf(m_option));
    case protocol::CMD_SET_FILER_CFG:
      if (!readAt(payload, at, m_option)) return FakeReply::answer(kShortRequest);
      return FakeReply::answer(0);
    case protocol::CMD_GET_FQDN_SUPPORT:
      return FakeReply::answer(0, m_fqdn ? 1 : 0);
    case protocol::CMD_GET_HOST_IP_LIST: {
      engine::HostIPList list{};
      if (payload.size() < at + sizeof(list)) return FakeReply::answer(kShortRequest);
      std::memcpy(&list, payload.data() + at, sizeof(list));
      const std::u16string host(platform::fieldText(std::span<const char16_t>(
          reinterpret_cast<const char16_t*>(list.wszHostName), 258)));
      const auto found = m_resolved.find(host);
      if (found == m_resolved.end()) return FakeReply::answer(11001);
      engine::HostIPList answer{};
      std::memcpy(answer.wszHostName, list.wszHostName, sizeof(answer.wszHostName));
      answer.dwIPCount = static_cast<DWORD>(std::min<std::size_t>(found->second.size(), 10));
      // The first nine addresses go to slots of 18 units and the tenth (k = 9) to a field of its
      // own with 16, hence the limit of 10 above.
      for (DWORD k = 0; k < answer.dwIPCount; ++k) {
        std::span<char16_t> slot =
            k < 9 ? std::span<char16_t>(reinterpret_cast<char16_t*>(answer.wszIPAddress[k]), 18)
                  : std::span<char16_t>(reinterpret_cast<char16_t*>(answer.wszLastIPAddress), 16);
        (void)platform::copyToField(slot, found->second[k]);
      }
      return FakeReply::answer(0, 0, bytesOf(answer));
    }
    case protocol::CMD_GET_C_MODE_FILER_STATUS: {
      DWORD capacity = 0;
      if (!readAt(payload, at, capacity)) return FakeReply::answer(kShortRequest);
      const DWORD size = static_cast<DWORD>(m_interfaces.size());
      DWORD head[4] = {capacity, 0, 0, 0};
      std::vector<std::byte> reply;
      // The caller learns the size by asking twice. With 300 bytes of text and a capacity of 100
      // the head is {100, 300, 0, 111} and no text follows; asked again with 300 it is {300, 0,
      // 300, 0} and the text. The reply's result is 0 both times.
      if (size > capacity) {
        // The scripted size is named once. If it is still too small, the next reply names the real
        // size, so a test can make the caller go round again.
        head[1] = m_namedSize ? std::exchange(m_namedSize, 0) : size;
        head[3] = 111;
        reply = bytesOf(head);
      } else {
        head[2] = size;
        reply = bytesOf(head);
        const auto* text = reinterpret_cast<const std::byte*>(m_interfaces.data());
        reply.insert(reply.end(), text, text + size);
      }
      return FakeReply::answer(0, 0, std::move(reply));
    }
    default:
      return FakeReply::answer(kNotSupported);
  }
}

}  // namespace vg::console::testing
