// Images, kinds, names and cell texts of server node records.
#include "console/tree/server_node_info.h"

#include <algorithm>
#include <cstring>

#include "console/datetime/date_time.h"

namespace vg::console {

// A failed request wins over whatever the record still holds, so old information never hides the
// stop sign. Other-OS servers have one plain and one infected image and ignore both platform and
// alarm.
int serverImage(bool requestSucceeded, const structServerNodeInfo& record) {
  if (!requestSucceeded) return kImageStopSign;
  const ServerInformation& info = record.info;
  if (record.ServerName.ServerType != kServerTypeWindows)
    return info.Inf != 0 ? kImageOtherOsFlame : kImageServerOtherOs;
  const bool alarm = info.dwLdxEnable == 1;
  // The image is built by offsets, so it depends on the numeric order of NodeImage. The 64-bit
  // image follows its 32-bit one; the infected one lies 4 further on without alarm and 2 with it.
  // A 64-bit infected server gives 3 + 1 + 4 = 8, and with alarm 11 + 1 + 2 = 14. Renumbering the
  // enum breaks this.
  int image = alarm ? kImageServer32Alarm : kImageServer32;
  if (info.WinPlatform != 0) image += 1;
  if (info.Inf != 0) image += alarm ? 2 : 4;
  return image;
}

// The default takes in the stop sign, the question mark and the other-OS images, so a 64-bit
// server that stops answering changes from kind 4 to kind 3 until its image is set again.
int kindOfImage(int image) {
  switch (image) {
    case kImageInformationServer:
      return kKindInformationServer;
    case kImageDomain:
    case kImageDomainInfected:
      return kKindDomain;
    case kImageServer64:
    case kImageServer64Flame:
    case kImageServer64Alarm:
    case kImageServer64AlarmFlame:
      return kKindServer64;
    default:
      return kKindServer;
  }
}

bool isInfectedImage(int image) {
  return image == kImageServer32Flame || image == kImageServer64Flame ||
         image == kImageOtherOsFlame || image == kImageServer32AlarmFlame ||
         image == kImageServer64AlarmFlame;
}

// The record's name is cleared before the source is read, so `name` must not refer to
// record.ServerName itself. Clearing also supplies the terminator after a name of 51 bytes.
void setRecordName(structServerNodeInfo& record, const nodelink::structServerName& name) {
  record.ServerName = {};
  const std::string_view text = fieldText(name.szServerName);
  const std::size_t length = std::min<std::size_t>(text.size(), 51);
  std::memcpy(record.ServerName.szServerName, text.data(), length);
  record.ServerName.ServerType = name.ServerType;
  // The key is made from the cut text, not the full one, so it agrees with the name that
  // recordName returns later.
  record.key = serverKey(std::string_view(text.data(), length));
}

std::string_view recordName(const structServerNodeInfo& record) {
  return fieldText(record.ServerName.szServerName);
}

// On a reply that is too short, `info` is left untouched. Otherwise it is zeroed first, so an
// older reply cannot keep extension values from an earlier one, and bytes past 840 are ignored.
bool decodeServerInformation(const void* reply, std::size_t size, ServerInformation& info) {
  if (reply == nullptr || size < kServerInformationV1Size) return false;
  info = {};
  std::memcpy(&info, reply, std::min(size, sizeof(ServerInformation)));
  return true;
}

namespace {

std::string orNotAvailable(std::string_view text) {
  return text.empty() ? std::string("N/A") : std::string(text);
}

}  // namespace

std::string serverCellText(const structServerNodeInfo& record, DWORD columnBit,
                           const CellWords& words) {
  if (!record.bReachable) return {};
  const ServerInformation& info = record.info;
  // Each call expects exactly one bit; a combination such as 3 matches no case and gives an empty
  // text.
  switch (columnBit) {
    case 1:
      return std::string(fieldText(info.Prog));
    case 2:
      return std::string(fieldText(info.szOSVersion));
    case 4:
      return std::string(fieldText(info.Eng));
    case 8:
      return std::string(fieldText(info.Ptn));
    case 16:
      return info.Inf != 0 ? words.virusFound : words.normal;
    case 32:
      // The direction acts as two bits, 1 for incoming and 2 for outgoing, so 3 shows both words
      // joined by a plus sign.
      switch (info.RTDir) {
        case 0:
          return words.disable;
        case 1:
          return words.incoming;
        case 2:
          return words.outgoing;
        case 3:
          return words.incoming + " + " + words.outgoing;
        default:
          return {};
      }
    case 64: {
      // A zero time means there is nothing to show, so the cell stays empty instead of showing a
      // formatted date.
      if (info.Last == 0) return {};
      std::string text;
      FormatServerDateTime(static_cast<LONG>(info.Last), text, info.TZ);
      return text;
    }
    case 128:
      // This field and the next three show "N/A" when empty, while the first four columns leave
      // the cell blank.
      return orNotAvailable(fieldText(info.QEN));
    case 256:
      return orNotAvailable(fieldText(info.SpywareActiveMonitorPattern));
    case 512:
      return orNotAvailable(fieldText(info.RPT));
    case 1024:
      return orNotAvailable(fieldText(info.RPE));
    default:
      return {};
  }
}

}  // namespace vg::console
