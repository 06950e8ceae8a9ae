// Typed item lists of the agent SDK and their wire form.
#include "mgmt/agent2/sdk/item_list.h"

#include <cstring>

#include "mgmt/agent2/sdk/ov_agent_sdk.h"
#include "platform/core/error.h"

namespace vg::agent2 {
namespace {

// Builds, checks and serialises messages made of typed items. Local callers and decode() both add
// items through push(), so bytes from the network meet the same type, size and nesting rules as
// items built in the process. Each accepted item also adds its header and value to a running byte
// count, which therefore equals the length encode() will write. encodeMessages() and
// decodeMessages() wrap several such lists in a count and per-message lengths.
constexpr std::size_t kItemHeaderBytes = 12;

void putWord(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

std::uint32_t getWord(const std::uint8_t* in) {
  return std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 |
         std::uint32_t(in[3]) << 24;
}

// Wide text must have an even size and end in a zero unit: "A" is 41 00 00 00. Only the end is
// checked, so earlier zeros pass. Group marks are handled before this call, so the default refuses
// them along with unknown types.
bool validValue(std::uint32_t type, std::span<const std::uint8_t> value) {
  switch (type) {
    case kItemText:
      return !value.empty() && value.back() == 0;
    case kItemWideText:
      return value.size() >= 2 && value.size() % 2 == 0 && value[value.size() - 1] == 0 &&
             value[value.size() - 2] == 0;
    case kItemBytes:
      return true;
    case kItemInt16:
    case kItemUInt16:
      return value.size() == 2;
    case kItemInt32:
    case kItemUInt32:
      return value.size() == 4;
    default:
      return false;
  }
}

}  // namespace

int ItemList::push(std::uint32_t id, std::uint32_t type, std::span<const std::uint8_t> value) {
  if (type == kItemGroupStart || type == kItemGroupEnd) {
    return value.empty() ? pushGroup(id, type == kItemGroupStart) : kEnInvalidParameter;
  }
  if (!validValue(type, value)) return kEnInvalidParameter;
  // The header counts towards the limit too: a 5-byte value adds 17 bytes.
  if (m_items.size() >= kMaxItems || m_bytes + kItemHeaderBytes + value.size() > kMaxMessageBytes) {
    return kEnInvalidParameter;
  }
  m_items.push_back({id, type, {value.begin(), value.end()}});
  m_bytes += kItemHeaderBytes + value.size();
  return kEnOk;
}

// Nesting is tracked by a counter alone, so an end mark closes the innermost group whatever its
// ID.
int ItemList::pushGroup(std::uint32_t id, bool open) {
  if (open && m_openGroups >= kMaxGroupDepth) return kEnInvalidParameter;
  if (!open && m_openGroups == 0) return kEnInvalidParameter;
  if (m_items.size() >= kMaxItems) return kEnInvalidParameter;
  m_items.push_back({id, open ? kItemGroupStart : kItemGroupEnd, {}});
  m_bytes += kItemHeaderBytes;
  open ? ++m_openGroups : --m_openGroups;
  return kEnOk;
}

// Items stay in the list, so rewind() allows a second reading. A later push may move the items and
// end the life of the returned pointer.
const Item* ItemList::pop() {
  if (m_cursor >= m_items.size()) return nullptr;
  return &m_items[m_cursor++];
}

std::string ItemList::encode() const {
  std::string out;
  out.reserve(m_bytes);
  for (const Item& item : m_items) {
    putWord(out, item.id);
    putWord(out, item.type);
    putWord(out, static_cast<std::uint32_t>(item.value.size()));
    out.append(reinterpret_cast<const char*>(item.value.data()), item.value.size());
  }
  return out;
}

// Empty input gives an empty list, not an error.
Expected<ItemList> ItemList::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxMessageBytes) return fail(err::kInvalidData);
  ItemList list;
  std::size_t at = 0;
  while (at < bytes.size()) {
    // The position never passes the end, so this subtraction cannot wrap; comparing the remainder
    // also avoids adding an untrusted size to the position.
    if (bytes.size() - at < kItemHeaderBytes) return fail(err::kInvalidData);
    const std::uint32_t id = getWord(&bytes[at]);
    const std::uint32_t type = getWord(&bytes[at + 4]);
    const std::uint32_t size = getWord(&bytes[at + 8]);
    at += kItemHeaderBytes;
    if (size > bytes.size() - at) return fail(err::kInvalidData);
    if (list.push(id, type, bytes.subspan(at, size)) != kEnOk) {
      return fail(err::kInvalidData);
    }
    at += size;
  }
  // A group left open can be recognised only once all items are read.
  if (!list.balanced()) return fail(err::kInvalidData);
  return list;
}

std::string encodeMessages(const std::vector<ItemList>& messages) {
  std::string out;
  putWord(out, static_cast<std::uint32_t>(messages.size()));
  for (const ItemList& message : messages) {
    const std::string body = message.encode();
    putWord(out, static_cast<std::uint32_t>(body.size()));
    out += body;
  }
  return out;
}

Expected<std::vector<ItemList>> decodeMessages(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4 || bytes.size() > kMaxMessageBytes) return fail(err::kInvalidData);
  const std::uint32_t count = getWord(bytes.data());
  // Each message takes at least its 4-byte length: a count beyond that is a lie.
  if (count > (bytes.size() - 4) / 4) return fail(err::kInvalidData);
  std::vector<ItemList> messages;
  // The check above bounds this allocation: 12 bytes of input leave 8 after the count, so at most
  // two lists are reserved.
  messages.reserve(count);
  std::size_t at = 4;
  for (std::uint32_t index = 0; index < count; ++index) {
    if (bytes.size() - at < 4) return fail(err::kInvalidData);
    const std::uint32_t size = getWord(&bytes[at]);
    at += 4;
    if (size > bytes.size() - at) return fail(err::kInvalidData);
    auto message = ItemList::decode(bytes.subspan(at, size));
    if (!message) return fail(message.code());
    messages.push_back(std::move(*message));
    at += size;
  }
  // Bytes left after the last counted message make the whole input invalid, which keeps accepted
  // input the same length when encoded again.
  if (at != bytes.size()) return fail(err::kInvalidData);
  return messages;
}

// Writes each unit low byte first whatever the host's byte order, then the zero unit that push()
// demands of wide text.
std::vector<std::uint8_t> wideValue(std::u16string_view text) {
  std::vector<std::uint8_t> value;
  value.reserve((text.size() + 1) * 2);
  for (char16_t unit : text) {
    value.push_back(static_cast<std::uint8_t>(unit));
    value.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  value.push_back(0);
  value.push_back(0);
  return value;
}

// Stops at the first zero unit, so text after an embedded terminator is dropped; an odd last byte
// is ignored.
std::u16string wideText(const Item& item) {
  std::u16string text;
  for (std::size_t at = 0; at + 1 < item.value.size(); at += 2) {
    const char16_t unit = static_cast<char16_t>(item.value[at] | item.value[at + 1] << 8);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

}  // namespace vg::agent2
