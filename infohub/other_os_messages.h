// The message handling of one other-OS server connection: alerts raised on the server's behalf,
// event-backs passed on to the consoles, the membership question.
#pragma once

#include <string>

#include "infohub/other_os_listener.h"

namespace vg::infohub {

#pragma pack(push, 1)
// The first block of every alert message: the server's name and the event's time, both sent
// as ANSI text in wide fields.
struct OtherOsSenderBlock {
  BYTE Name[96];   // 48 wide characters
  BYTE Time[128];  // 64 wide characters
};
static_assert(sizeof(OtherOsSenderBlock) == 224);
#pragma pack(pop)

inline constexpr DWORD kOtherOsInfection = 0x30286;
inline constexpr DWORD kOtherOsDenyWrite = 0x30287;
inline constexpr DWORD kOtherOsServiceUnload = 0x30288;
inline constexpr DWORD kOtherOsConfigChange = 0x30289;
inline constexpr DWORD kOtherOsPatternOutOfDate = 0x3028A;
inline constexpr DWORD kOtherOsOutbreak = 0x3028D;
inline constexpr DWORD kOtherOsServiceLoad = 0x30295;
inline constexpr DWORD kOtherOsInfectionEx = 0x30296;
inline constexpr std::size_t kOtherOsInfectionRecord = 1960;
inline constexpr std::size_t kOtherOsInfectionExRecord = 2480;
inline constexpr std::size_t kOtherOsOutbreakRecord = 148;

// An entry point of the alert library (loaded by name once for the process), or null.
void* NotificationSymbol(const char* name);
template <typename Function>
Function NotificationFunction(const char* name) {
  return reinterpret_cast<Function>(NotificationSymbol(name));
}

// Converts a field of `characters` wide characters that holds ANSI text into wide text in place.
void ConvertAnsiField(BYTE* field, std::size_t characters);

// Handles one package of an other-OS server (see OtherOsMessageHandler): the outcome. Every read
// is bounded by the payload's length; a payload too short for its blocks is traced and dropped.
// Update, hot-fix and log-print requests need the connection (without it nothing is sent).
DWORD HandleOtherOsMessage(BYTE serverType, const std::string& peer,
                           const structCommandHeader& header, const BYTE* payload,
                           DWORD payloadLength, ReplyBuffer* reply,
                           OtherOsConnection* connection = nullptr);

}  // namespace vg::infohub
