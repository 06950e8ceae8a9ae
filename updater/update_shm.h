// The block the updater and its companion share: the update items, the pending callback of the
// update library, the rollback-information words; and the three auto-reset events that order
// every access to it. Fixed layout (little-endian 32-bit words, NUL-terminated narrow texts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/core/types.h"

namespace vg::updater {

inline constexpr char kUpdateShmName[] = "Global\\NV_VGLR_PatchWave_SHM";
inline constexpr std::size_t kUpdateShmSize = 0x100000;
inline constexpr char kShmDoCallbackEvent[] = "NV_VGLR_SHM_DO_CALLBACK_EVENT";
inline constexpr char kShmFinishCallbackEvent[] = "NV_VGLR_SHM_FINISH_CALLBACK_EVENT";
inline constexpr char kShmCompanionDoneEvent[] = "NV_VGLR_SHM_32BIT_EVENT";
// The companion program of the work folder and its mode words (compared exactly).
inline constexpr char kCompanionProgram[] = "GdUpdate_32";
inline constexpr char kCompanionUpdate[] = "Update";
inline constexpr char kCompanionRollback[] = "Rollback";
inline constexpr char kCompanionRollbackInfo[] = "RollbackInfo";

inline constexpr std::size_t kShmItemSlots = 10;
inline constexpr std::size_t kShmText = 1024;

// One update item, laid out independently of the processor.
struct UpdateShmItem {
  DWORD klass;
  DWORD identifier;
  DWORD action;
  char destination[kShmText];  // the destination record's folder
  char text1[kShmText];        // its second and third texts
  char text2[kShmText];
  DWORD word1;  // its two words
  DWORD word2;
  DWORD version;  // the installed version triple
  DWORD build;
  DWORD third;
  DWORD newVersion;  // the library's result triple
  DWORD newBuild;
  DWORD newThird;
  DWORD language;
  DWORD fixedWord;
  DWORD further[2];  // read by the companion, not written by the updater
  BYTE unused[2348];
};
static_assert(sizeof(UpdateShmItem) == 5480);
static_assert(offsetof(UpdateShmItem, destination) == 12);
static_assert(offsetof(UpdateShmItem, text1) == 1036);
static_assert(offsetof(UpdateShmItem, text2) == 2060);
static_assert(offsetof(UpdateShmItem, word1) == 3084);
static_assert(offsetof(UpdateShmItem, version) == 3092);
static_assert(offsetof(UpdateShmItem, newVersion) == 3104);
static_assert(offsetof(UpdateShmItem, newThird) == 3112);
static_assert(offsetof(UpdateShmItem, language) == 3116);
static_assert(offsetof(UpdateShmItem, fixedWord) == 3120);
static_assert(offsetof(UpdateShmItem, further) == 3124);

struct UpdateShm {
  UpdateShmItem items[kShmItemSlots];
  std::int32_t count;                   // 54800
  char homeFolder[260];                 // 54804: rollback information's destination
  BYTE reserved55064[57888 - 55064];
  char callbackSource[kShmText];        // 57888: a pending file request's texts
  char callbackDestination[kShmText];   // 58912
  DWORD callbackWord1;                  // 59936: its pass-through words
  DWORD callbackWord2;                  // 59940
  DWORD callbackDone;                   // 59944: its done word; the updater writes it back
  DWORD callbackCode;                   // 59948
  DWORD callbackParameter;              // 59952: for code 12, 0 means no request
  char16_t consoleAddress[16];          // 59956
  DWORD companionStatus;                // 59988: the companion's run status
  DWORD callbackResult;                 // 59992: the updater's answer to the pending callback
  BYTE reserved59996[60008 - 59996];
  DWORD rollbackPattern;                // 60008: rollback information
  DWORD rollbackEngine;                 // 60012
  DWORD rollbackProduct;                // 60016
  DWORD rollbackStatus;                 // 60020
  BYTE reserved60024[60288 - 60024];
  DWORD rollbackEngineBuild;            // 60288
  DWORD historyFlags;                   // 60292: LastUpdateHistory, from the asker
  BYTE rest[kUpdateShmSize - 60296];
};
static_assert(sizeof(UpdateShm) == kUpdateShmSize);
static_assert(offsetof(UpdateShm, count) == 54800);
static_assert(offsetof(UpdateShm, homeFolder) == 54804);
static_assert(offsetof(UpdateShm, callbackSource) == 57888);
static_assert(offsetof(UpdateShm, callbackDestination) == 58912);
static_assert(offsetof(UpdateShm, callbackWord1) == 59936);
static_assert(offsetof(UpdateShm, callbackDone) == 59944);
static_assert(offsetof(UpdateShm, callbackCode) == 59948);
static_assert(offsetof(UpdateShm, callbackParameter) == 59952);
static_assert(offsetof(UpdateShm, consoleAddress) == 59956);
static_assert(offsetof(UpdateShm, companionStatus) == 59988);
static_assert(offsetof(UpdateShm, callbackResult) == 59992);
static_assert(offsetof(UpdateShm, rollbackPattern) == 60008);
static_assert(offsetof(UpdateShm, rollbackStatus) == 60020);
static_assert(offsetof(UpdateShm, rollbackEngineBuild) == 60288);
static_assert(offsetof(UpdateShm, historyFlags) == 60292);

// A text field of the block: up to its first NUL, never past its end.
inline std::string shmText(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}
// Writes a text into a field, cut to leave room for the terminator; the rest zeroed.
template <std::size_t N>
void putShmText(char (&field)[N], const char* text) {
  const std::size_t length = text ? strnlen(text, N - 1) : 0;
  std::memcpy(field, text ? text : "", length);
  std::memset(field + length, 0, N - length);
}

}  // namespace vg::updater
