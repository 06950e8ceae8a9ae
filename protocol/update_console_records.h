// Records of the console's update commands (group 0xE000): the component versions the
// information server holds, the update source, schedule and retry settings, the download
// request, the deploy and rollback targets and their replies, and the product information of a
// scan server. Shared by the information server and the console; header-only. Every layout is
// part of the wire format (32-bit little-endian words, ANSI text zero-padded to its field).
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string>

#include "nodelink/records.h"
#include "platform/core/types.h"
#include "protocol/schedule_records.h"

namespace vg::protocol {

// An ANSI text field read without trusting its terminator.
inline std::string fieldText(const char* field, std::size_t size) {
  return std::string(field, ::strnlen(field, size));
}
template <std::size_t N>
inline std::string fieldText(const char (&field)[N]) {
  return fieldText(field, N);
}
// Copies text into a field, cut at the field's size less one, the rest zero.
template <std::size_t N>
inline void setFieldText(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size() < N - 1 ? text.size() : N - 1);
}

// The component versions the information server has downloaded (reply of 0x21).
struct ISComponentInfo {
  char szPatternVersion[32];     // 0
  char szEngineVersion[32];      // 32
  char szOtherOsEngineVersion[32];  // 64
  char szEngine64Version[32];    // 96
  char szProgramVersion[32];     // 128
  DWORD tPattern;                // 160: seconds since 1970 (UTC), 0 = none
  DWORD tEngine;                 // 164
  DWORD tOtherOsEngine;          // 168
  DWORD tEngine64;               // 172
  DWORD tProgram;                // 176
  char szCleanupEngineVersion[32];    // 180
  char szCleanupEngine64Version[32];  // 212
  char szRootkitDriverVersion[32];    // 244
  char szCleanupTemplateVersion[32];  // 276
  char szSpywarePatternVersion[32];   // 308
  DWORD tCleanupEngine;          // 340
  DWORD tCleanupEngine64;        // 344
  DWORD tRootkitDriver;          // 348
  DWORD tCleanupTemplate;        // 352
  DWORD tSpywarePattern;         // 356
};
static_assert(sizeof(ISComponentInfo) == 360);
static_assert(offsetof(ISComponentInfo, tPattern) == 160);
static_assert(offsetof(ISComponentInfo, szCleanupEngineVersion) == 180);
static_assert(offsetof(ISComponentInfo, szSpywarePatternVersion) == 308);
static_assert(offsetof(ISComponentInfo, tSpywarePattern) == 356);

// Source kinds of VglrSourceInfo.
inline constexpr char kSourceInternet = 'd';
inline constexpr char kSourceUncPath = 'e';

// Where the information server downloads from and how it reaches the Internet.
struct VglrSourceInfo {
  char szSource[1023];       // 0: the Internet address or the UNC path of a folder
  char cSourceKind;          // 1023: 'd' Internet, 'e' UNC path
  DWORD dwReserved;          // 1024
  char szUncUser[260];       // 1028
  char szUncPassword[260];   // 1288
  char szProxyUser[260];     // 1548
  char szProxyPassword[260];  // 1808: CryptText in 0xE005 and 0xE009
  char szProxyServer[260];   // 2068
  DWORD bUseProxy;           // 2328
  DWORD dwProxyPort;         // 2332: 0..60000
  DWORD bUnc;                // 2336: the source begins with two backslashes
  DWORD bUnc2;               // 2340: set together with bUnc
};
static_assert(sizeof(VglrSourceInfo) == 2344);
static_assert(offsetof(VglrSourceInfo, cSourceKind) == 1023);
static_assert(offsetof(VglrSourceInfo, szUncUser) == 1028);
static_assert(offsetof(VglrSourceInfo, szUncPassword) == 1288);
static_assert(offsetof(VglrSourceInfo, szProxyPassword) == 1808);
static_assert(offsetof(VglrSourceInfo, szProxyServer) == 2068);
static_assert(offsetof(VglrSourceInfo, bUseProxy) == 2328);
static_assert(offsetof(VglrSourceInfo, bUnc2) == 2340);

// When the information server downloads on its own (0xE00C reply, 0xE00B request).
// The last two words are zero on the wire; the information server keeps the time of its last
// scheduled download there. Frequency 0 hourly, 1 daily, 2 weekly, 0xFFFF when off; Date is sent
// as 0.
using PtWvSchedule = structScheduleSetting;

inline constexpr WORD kNoFrequency = 0xFFFF;
inline constexpr DWORD kSockOptionSocks4 = 0x10000;

// Retries of a download and the proxy protocol (0xE010 reply, 0xE00F request).
struct PtWvOption {
  DWORD Retry;       // 0: retries after a connection failure, 0..3
  DWORD Delay;       // 4: seconds between retries
  DWORD SockOption;  // 8: kSockOptionSocks4 or 0 (HTTP)
  DWORD Padding;     // 12
};
static_assert(sizeof(PtWvOption) == 16);

// The request of 0xE006: the source as 0xE005 gave it and what to download.
struct PtWvDuplicateRequest {
  VglrSourceInfo Source;  // 0
  BYTE Reserved[788];     // 2344
  DWORD dwProduct;        // 3132: kUpdateProduct
  DWORD dwLanguage;       // 3136
  DWORD dwVersion;        // 3140: kUpdateRequestVersion
  DWORD dwItemCount;      // 3144: 1 (the information server sets its own)
  DWORD dwOptions;        // 3148: PtWvOption::SockOption | 2
  DWORD dwCleanupGroup;   // 3152: 4
  DWORD dwFurtherGroup;   // 3156: 0x30
};
static_assert(sizeof(PtWvDuplicateRequest) == 3160);
static_assert(offsetof(PtWvDuplicateRequest, dwProduct) == 3132);
static_assert(offsetof(PtWvDuplicateRequest, dwFurtherGroup) == 3156);

inline constexpr DWORD kUpdateProduct = 470;
inline constexpr DWORD kUpdateRequestVersion = 0x1401;
inline constexpr DWORD kDuplicateOptionBit = 2;
inline constexpr DWORD kCleanupGroup = 4;
inline constexpr DWORD kFurtherGroup = 0x30;

// One target of a deploy (0xE007) or a rollback (0xE002).
#pragma pack(push, 2)
struct UpdateTarget {
  nodelink::structServerName Server;  // 0: name, type byte at 52
  WORD wOptions;                      // 56: component bits
};
#pragma pack(pop)
static_assert(sizeof(UpdateTarget) == 58);
static_assert(offsetof(UpdateTarget, wOptions) == 56);

// Component bits of UpdateTarget::wOptions.
inline constexpr WORD kOptionPattern3 = 0x0001;  // servers with three components
inline constexpr WORD kOptionEngine3 = 0x0002;
inline constexpr WORD kOptionProgram = 0x0004;
inline constexpr WORD kOptionPattern = 0x0100;
inline constexpr WORD kOptionSpyware = 0x0200;
inline constexpr WORD kOptionEngine = 0x0400;
inline constexpr WORD kOptionCleanupTemplate = 0x0800;
inline constexpr WORD kOptionCleanupEngine = 0x1000;
inline constexpr WORD kOptionRootkitDriver = 0x2000;

// One reply entry of 0xE007 and 0xE002, in request order.
struct UpdateTargetResult {
  char szServerName[52];
  LONG nResult;  // 0: the relay was accepted
};
static_assert(sizeof(UpdateTargetResult) == 56);

// A scan server's versions (reply of 0xE004; 0xE00A has the same layout with the versions a
// rollback returns to, where a text beginning with '0' means none).
struct STRUCT_ProductInfo {
  char szPatternVersion[20];  // 0
  char szProgramVersion[20];  // 20
  char szEngineVersion[20];   // 40
  BYTE Reserved[260];         // 60
};
static_assert(sizeof(STRUCT_ProductInfo) == 320);

// The further components (reply of 0xE011).
struct STRUCT_ProductInfoEx {
  char szCleanupEngineVersion[20];    // 0
  char szRootkitDriverVersion[20];    // 20
  char szCleanupTemplateVersion[20];  // 40
  char szSpywarePatternVersion[20];   // 60
};
static_assert(sizeof(STRUCT_ProductInfoEx) == 80);

// The pushed status of a deploy or rollback (0x8007: 448 bytes, 0x8017: 488 bytes) as the
// console reads it; the updater owns the full layouts (updater/status_records.h).
inline constexpr std::size_t kPatchWaveStatusSize = 448;
inline constexpr std::size_t kPatchWaveStatusExSize = 488;
struct PatchWaveStatusView {
  std::u16string serverName;  // at 0, 50 UTF-16 units at most
  DWORD kind = 0;             // at 100
  DWORD word = 0;             // at 104
  LONG result = -1;           // at 108: -1 not final, 0 and 1 success
  std::u16string consoleAddress;  // at 412 (448-byte form) or 452 (488-byte form)
  DWORD consolePort = 0;          // at 444 or 484
};

// Decodes either form; a short block reads as zero beyond its end, an unterminated name stops
// at its field's end.
inline PatchWaveStatusView decodePatchWaveStatus(std::span<const std::byte> bytes, bool extended) {
  auto word = [&](std::size_t at) {
    DWORD value = 0;
    if (at + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + at, 4);
    return value;
  };
  auto text = [&](std::size_t at, std::size_t units) {
    std::u16string out;
    for (std::size_t i = 0; i < units && at + 2 * i + 2 <= bytes.size(); ++i) {
      char16_t unit = 0;
      std::memcpy(&unit, bytes.data() + at + 2 * i, 2);
      if (unit == 0) break;
      out.push_back(unit);
    }
    return out;
  };
  PatchWaveStatusView view;
  view.serverName = text(0, 50);
  view.kind = word(100);
  view.word = word(104);
  view.result = static_cast<LONG>(word(108));
  view.consoleAddress = text(extended ? 452 : 412, 16);
  view.consolePort = word(extended ? 484 : 444);
  return view;
}

}  // namespace vg::protocol
