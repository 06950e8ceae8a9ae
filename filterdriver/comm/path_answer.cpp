// The communication driver's NT-to-DOS answer.
#include "filterdriver/comm/path_answer.h"

#include <algorithm>
#include <cstring>

#include "filterdriver/comm/detail/block_words.h"
#include "platform/core/text.h"

namespace vg::filterdriver::comm {
namespace {

using detail::inArea;
using detail::sectionAt;
using detail::writeArea;

// Turns NT paths into DOS paths by prefix and, for device paths, by the caller's volume list.
// answerNtToDos checks the block's three areas, lets driverNtToDos do the conversion, and then
// fits the answer to the caller's room. driverNtToDos touches no wire data and can be called on
// its own.
constexpr std::u16string_view kNtPrefix = u"\\??\\";
constexpr std::u16string_view kNtUncPrefix = u"\\??\\UNC\\";
constexpr std::u16string_view kDevicePrefix = u"\\Device\\";
// The longest path the driver reads or answers, in characters.
constexpr std::size_t kMaxPathChars = 32767;

bool startsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() &&
         platform::equalsNoCase(text.substr(0, prefix.size()), prefix);
}

// A field without a terminator is taken at its full width. The view points into the entry, which
// must outlive it.
std::u16string_view fieldText(const char16_t* field, std::size_t room) {
  return {field, static_cast<std::size_t>(std::find(field, field + room, u'\0') - field)};
}

}  // namespace

std::optional<std::u16string> driverNtToDos(std::u16string_view nt,
                                            std::span<const VolumeDeviceEntry> volumes) {
  // Tested before the shorter prefix, which also matches these paths and would leave
  // "UNC\srv\share".
  if (nt.starts_with(kNtUncPrefix)) {
    std::u16string_view rest = nt.substr(kNtUncPrefix.size());
    while (!rest.empty() && rest.front() == u'\\') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    return u"\\\\" + std::u16string(rest);
  }
  if (nt.starts_with(kNtPrefix)) {
    if (nt.size() == kNtPrefix.size()) return std::nullopt;
    return std::u16string(nt.substr(kNtPrefix.size()));
  }
  if (!startsWithNoCase(nt, kDevicePrefix)) return std::nullopt;
  const VolumeDeviceEntry* best = nullptr;
  std::size_t bestLength = 0;
  for (const auto& volume : volumes) {
    const std::u16string_view device = fieldText(volume.device, std::size(volume.device));
    // A name no longer than "\Device\" identifies no volume, so empty fields drop out here. On
    // equal length the earlier entry wins.
    if (device.size() <= kDevicePrefix.size() || device.size() <= bestLength) continue;
    if (!startsWithNoCase(nt, device)) continue;
    // The name must end at a separator: "\Device\Disk1" does not claim "\Device\Disk10\x".
    if (nt.size() > device.size() && nt[device.size()] != u'\\') continue;
    best = &volume;
    bestLength = device.size();
  }
  if (!best) return std::nullopt;
  std::u16string result(fieldText(best->mountPath, std::size(best->mountPath)));
  // Mount path "/mnt/a" and the rest "\dir\f" give "/mnt/a/dir/f".
  for (char16_t c : nt.substr(bestLength)) result += c == u'\\' ? u'/' : c;
  if (result.empty()) result = u"/";
  return result;
}

DWORD answerNtToDos(const WireRequest& request, WireReply& reply,
                    std::span<const VolumeDeviceEntry> volumes) {
  const WireSection* path = sectionAt(request, kProcessPathOffset);
  const WireSection* result = sectionAt(request, kProcessResultOffset);
  const WireSection* length = sectionAt(request, kProcessLengthOffset);
  if (!inArea(path) || !result || result->kind != PointerKind::BufferOut || !inArea(length) ||
      length->length != 4 || path->length > (kMaxPathChars + 1) * 2)
    return kStatusInvalidParameter;
  DWORD room = 0;
  std::memcpy(&room, length->data.data(), 4);
  // Widened to 64 bits before doubling; in 32 bits a room of 0x80000000 would wrap to 0 and pass.
  if (room == 0 || std::uint64_t{room} * 2 > result->length) return kStatusInvalidParameter;
  const std::u16string nt = detail::textOf(path, path->length);
  const auto dos = driverNtToDos(nt, volumes);
  if (!dos) return kStatusObjectNameNotFound;
  const DWORD needed = static_cast<DWORD>(dos->size() + 1);
  // Written before the room is tested, so that a caller told "too small" learns the size it needs.
  // An answer of 4 characters needs 5.
  writeArea(reply, kProcessLengthOffset, &needed, sizeof(needed));
  if (needed > room) return kStatusBufferTooSmall;
  writeArea(reply, kProcessResultOffset, dos->c_str(), needed * 2);
  return kStatusSuccess;
}

}  // namespace vg::filterdriver::comm
