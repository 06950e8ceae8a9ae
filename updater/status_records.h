// What the updater sends the information server: the status records of an update and of a
// rollback, the version reports after a successful run, and the file request.
#pragma once

#include <cstddef>

#include "platform/core/types.h"

namespace vg::updater {

// Request codes.
inline constexpr DWORD kRequestPatchWaveEx = 0x1F0049;     // UpdateBackEvEx
inline constexpr DWORD kRequestPatchWave = 0x1F0040;       // RollBackBackEv
inline constexpr DWORD kRequestVersionUpdateEx = 0x1F0050;  // after an update
inline constexpr DWORD kRequestVersionUpdate = 0x1F0011;    // after a rollback
inline constexpr DWORD kRequestCopyXWSrc = 0x1F0042;        // a file from the information server

// The result word while a run goes on.
inline constexpr DWORD kResultRunning = 0xFFFFFFFF;

// New versions of an update (0: not changed).
#pragma pack(push, 4)
struct UpdateResults {
  BYTE reserved0[40];
  DWORD virusPattern;     // 40
  DWORD scanEngine;       // 44
  DWORD product;          // 48
  DWORD cleanupEngine32;  // 52
  DWORD cleanupEngine64;  // 56
  DWORD cleanupService;   // 60
  DWORD cleanupTemplate;  // 64
  DWORD spywarePattern;   // 68
  BYTE reserved72[228];
};
static_assert(sizeof(UpdateResults) == 300);
static_assert(offsetof(UpdateResults, virusPattern) == 40);
static_assert(offsetof(UpdateResults, spywarePattern) == 68);

// Versions a rollback went back to (0: not rolled back).
struct RollbackResults {
  BYTE reserved0[20];
  DWORD pattern;  // 20
  DWORD engine;   // 24
  DWORD product;  // 28
  BYTE reserved32[268];
};
static_assert(sizeof(RollbackResults) == 300);
static_assert(offsetof(RollbackResults, pattern) == 20);
static_assert(offsetof(RollbackResults, product) == 28);

// The update's status: a progress report (code and parameter of the library's callback, result
// kResultRunning) or the final record (code and parameter 0, the update's result).
struct UpdateBackEvEx {
  char16_t szServerName[50];
  DWORD callbackCode;       // 100
  DWORD callbackParameter;  // 104
  DWORD result;             // 108
  UpdateResults results;    // 112
  BYTE reserved412[40];
  char16_t consoleAddress[16];  // 452
  DWORD consolePort;            // 484: the caller value, handed back unchanged
};
static_assert(sizeof(UpdateBackEvEx) == 488);
static_assert(offsetof(UpdateBackEvEx, callbackCode) == 100);
static_assert(offsetof(UpdateBackEvEx, result) == 108);
static_assert(offsetof(UpdateBackEvEx, results) == 112);
static_assert(offsetof(UpdateBackEvEx, consoleAddress) == 452);
static_assert(offsetof(UpdateBackEvEx, consolePort) == 484);

struct RollBackBackEv {
  char16_t szServerName[50];
  BYTE reserved100[8];
  DWORD result;  // 108
  RollbackResults results;  // 112
  char16_t consoleAddress[16];  // 412
  DWORD consolePort;            // 444
};
static_assert(sizeof(RollBackBackEv) == 448);
static_assert(offsetof(RollBackBackEv, result) == 108);
static_assert(offsetof(RollBackBackEv, results) == 112);
static_assert(offsetof(RollBackBackEv, consoleAddress) == 412);
static_assert(offsetof(RollBackBackEv, consolePort) == 444);

// The versions after a successful update.
struct VersionUpdateExReport {
  char16_t szServerName[50];
  DWORD virusPattern;     // 100
  DWORD scanEngine;       // 104: unpacked (UnpackVersion3)
  DWORD product;          // 108: unpacked (UnpackVersion2)
  DWORD cleanupEngine32;  // 112: unpacked (UnpackVersion3)
  DWORD cleanupEngine64;  // 116
  DWORD cleanupService;   // 120
  DWORD cleanupTemplate;  // 124
  DWORD spywarePattern;   // 128
};
static_assert(sizeof(VersionUpdateExReport) == 132);
static_assert(offsetof(VersionUpdateExReport, virusPattern) == 100);
static_assert(offsetof(VersionUpdateExReport, spywarePattern) == 128);

// The versions after a successful rollback (0 where nothing was rolled back).
struct VersionUpdateReport {
  char16_t szServerName[50];
  DWORD pattern;  // 100
  DWORD engine;   // 104: unpacked (UnpackVersion3)
  DWORD product;  // 108: unpacked (UnpackVersion2)
};
static_assert(sizeof(VersionUpdateReport) == 112);
static_assert(offsetof(VersionUpdateReport, product) == 108);

// A file the update library asks for, pushed by the information server.
inline constexpr std::size_t kFilePathChars = 261;
struct CopyXWSrcRequest {
  char16_t serverName[49];
  char16_t source[kFilePathChars];       // 98
  char16_t destination[kFilePathChars];  // 620
};
#pragma pack(pop)
static_assert(sizeof(CopyXWSrcRequest) == 1142);
static_assert(offsetof(CopyXWSrcRequest, source) == 98);
static_assert(offsetof(CopyXWSrcRequest, destination) == 620);

}  // namespace vg::updater
