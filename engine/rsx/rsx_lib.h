// The cleanup-tool control library (exported by EngCore): checks the cleanup tool ("rsx") and
// its pattern files, keeps the tool's settings as typed properties of a context, runs the tool
// with the settings in a shared block, and sends commands to the running tool.
//
// Every entry point returns a 32-bit result (0 for success, else a code below) unless said
// otherwise; none throws. Wide text is UTF-16; paths are native paths. The library state is
// process-wide (RSXInitLib … RSXQuitLib); contexts belong to one caller at a time. Callers keep
// use of the cleanup components apart with the common library's DUDU_LOCKRPE/DUDU_UNLOCKRPE.
#pragma once

#include <cstddef>

#include "platform/core/export.h"
#include "platform/core/types.h"

namespace vg::rsx {

inline constexpr DWORD kOk = 0;
inline constexpr DWORD kGeneralFailure = 0x80000001;
inline constexpr DWORD kWaitFailed = 0x80000003;
inline constexpr DWORD kExitCodeUnreadable = 0x80000004;
inline constexpr DWORD kInvalidArgument = 0x80000005;
inline constexpr DWORD kCannotStart = 0x80000006;
inline constexpr DWORD kPatternNotFound = 0x80000008;
inline constexpr DWORD kToolRefused = 0x80000009;
inline constexpr DWORD kPatternLocked = 0x8000000A;
inline constexpr DWORD kCannotOpenFile = 0x8000000C;
inline constexpr DWORD kSettingsUnreadable = 0x8000000D;
inline constexpr DWORD kReservedProperty = 0x8000000E;
inline constexpr DWORD kPatternUnopenable = 0x8000000F;
inline constexpr DWORD kNameNotInPattern = 0x80000010;
inline constexpr DWORD kBufferTooSmall = 0x80000011;
inline constexpr DWORD kAlreadyInitialised = 0x80000012;
inline constexpr DWORD kNotInitialised = 0x80000013;
inline constexpr DWORD kSignatureRejected = 0x80000014;
inline constexpr DWORD kPipeUnopenable = 0x80000015;
inline constexpr DWORD kNoReply = 0x80000016;
inline constexpr DWORD kCannotWriteCommand = 0x80000017;
inline constexpr DWORD kToolAnswered20002 = 0x80000018;
inline constexpr DWORD kToolAnswered20003 = 0x80000019;
inline constexpr DWORD kToolAnswered20004 = 0x80000020;
inline constexpr DWORD kNoToolRunning = 0x80000021;
inline constexpr DWORD kToolAnswered20005 = 0x80000022;

// Control commands and the tool's replies.
inline constexpr DWORD kCommandStop = 0x10001;
inline constexpr DWORD kReplySuccess = 0x20000;

// Text properties.
inline constexpr DWORD kPropPatternFolder = 1;
inline constexpr DWORD kPropBackupFolder = 2;
inline constexpr DWORD kPropDebugLogFolder = 3;
inline constexpr DWORD kPropReportFolder = 4;
inline constexpr DWORD kPropExtraOutputs = 5;
inline constexpr DWORD kPropPatternName = 6;
inline constexpr DWORD kPropPatternVersion = 7;
inline constexpr DWORD kPropToolFileVersion = 8;
inline constexpr DWORD kPropSpecialBuild = 12;
inline constexpr DWORD kPropSecondPatternName = 17;
inline constexpr DWORD kPropThirdPatternName = 18;
inline constexpr DWORD kPropSecondPatternVersion = 19;
inline constexpr DWORD kPropThirdPatternVersion = 20;
inline constexpr DWORD kPropProgramPath = 21;
// Flag properties 0x1000002 … 0x1000013, integer properties 0x2000001 … 0x200000B.
inline constexpr DWORD kFlagPropertyBase = 0x1000000;
inline constexpr DWORD kIntPropertyBase = 0x2000000;
inline constexpr DWORD kPropertyKindEnd = 0x3000000;
inline constexpr DWORD kPropCommandMode = 0x2000003;
inline constexpr DWORD kPropPatternVersionNumber = 0x2000002;

inline constexpr std::size_t kMaxPath = 260;
inline constexpr DWORD kNetworkInfoSize = 820;

// A pattern file of the tool: 0 the cleanup pattern, 1 the second, 2 the third.
struct PatternRecord {
  WCHAR fileName[kMaxPath];
  WCHAR version[kMaxPath];
  WCHAR folder[kMaxPath];
};

// The tool program's version texts.
struct ToolVersion {
  WCHAR programPath[kMaxPath];
  WCHAR fileVersion[kMaxPath];   // "<major>.<minor>"
  WCHAR specialBuild[kMaxPath];
};

struct RSXContext;

}  // namespace vg::rsx

// ---- Library and contexts -------------------------------------------------------------------
// folder: the tool's folder; program: its file name (null: "rsx"); reserved: unused.
VG_EXTERN_C_EXPORT vg::DWORD RSXInitLib(const vg::WCHAR* folder, const vg::WCHAR* program,
                                        vg::DWORD reserved);
VG_EXTERN_C_EXPORT vg::DWORD RSXQuitLib();
VG_EXTERN_C_EXPORT vg::DWORD RSXCreateContext(vg::rsx::RSXContext** context);
VG_EXTERN_C_EXPORT vg::DWORD RSXFreeContext(vg::rsx::RSXContext* context);

// ---- Properties -----------------------------------------------------------------------------
VG_EXTERN_C_EXPORT vg::DWORD RSXSetStrProperty(vg::rsx::RSXContext* context, vg::DWORD id,
                                               const vg::WCHAR* text);
// length: in/out, characters with the terminator; 0 asks for the length needed.
VG_EXTERN_C_EXPORT vg::DWORD RSXGetStrProperty(vg::rsx::RSXContext* context, vg::DWORD id,
                                               vg::WCHAR* buffer, vg::DWORD* length);
VG_EXTERN_C_EXPORT vg::DWORD RSXSetIntProperty(vg::rsx::RSXContext* context, vg::DWORD id,
                                               vg::DWORD value);
VG_EXTERN_C_EXPORT vg::DWORD RSXGetIntProperty(vg::rsx::RSXContext* context, vg::DWORD id,
                                               vg::DWORD* value);
VG_EXTERN_C_EXPORT vg::DWORD RSXSetFlagProperty(vg::rsx::RSXContext* context, vg::DWORD id,
                                                vg::BOOL value);
VG_EXTERN_C_EXPORT vg::DWORD RSXGetFlagProperty(vg::rsx::RSXContext* context, vg::DWORD id,
                                                vg::DWORD* value);

// ---- Running the tool -----------------------------------------------------------------------
// Runs the tool with the context's settings and waits for it: its exit code, or a result code
// when it cannot run. mode: 0 or 1.
VG_EXTERN_C_EXPORT vg::DWORD RSXRun(vg::rsx::RSXContext* context, vg::DWORD mode);
// Sends a command to the tool that RSXRun (on another thread) waits for.
VG_EXTERN_C_EXPORT vg::DWORD RSXSendControl(vg::DWORD command);

// ---- Pattern files and signatures -----------------------------------------------------------
// 0 when the detection name is in the cleanup pattern (path null: the context's pattern folder
// and name), kNameNotInPattern when not.
VG_EXTERN_C_EXPORT vg::DWORD RSXIsNameInPattern(vg::rsx::RSXContext* context,
                                                const vg::WCHAR* patternPath,
                                                const vg::WCHAR* name);
// 0 accepted, kCannotOpenFile, kSignatureRejected, kGeneralFailure.
VG_EXTERN_C_EXPORT vg::DWORD RSXCheckFileSignature(const vg::WCHAR* path);
// 1 valid, 0 none or invalid, -1 the file cannot be examined.
VG_EXTERN_C_EXPORT int RSXCheckAppendedSignature(const vg::WCHAR* path);
VG_EXTERN_C_EXPORT int RSXCheckAppendedSignatureA(const char* path);
// The detached signature "<path>.p7s": 0 or kSignatureRejected.
VG_EXTERN_C_EXPORT vg::DWORD RSXCheckAuthenticode(const vg::WCHAR* path);
// Fills the record's version text; length (may be null) gets the characters with terminator.
VG_EXTERN_C_EXPORT vg::DWORD RSXReadPatternVersion(vg::rsx::PatternRecord* record,
                                                   vg::DWORD* length);
// 1 found, 0 not found, -1 invalid argument, -2 file or format error, -3 memory or inflation.
VG_EXTERN_C_EXPORT int RSXFindNameInPattern(const vg::WCHAR* path, const vg::WCHAR* name);
// Fills the version texts of version->programPath (empty when it has no version information).
VG_EXTERN_C_EXPORT vg::DWORD RSXReadToolVersion(vg::rsx::ToolVersion* version);
// The checksum of the file from `offset`; 0xFFFFFFFF when it cannot be opened or positioned.
VG_EXTERN_C_EXPORT vg::DWORD RSXFileChecksum(vg::DWORD offset, const vg::WCHAR* path);
// 0, 4 (buffer shorter than 4: *length = 4), -1 (version not 1 … 3599), -99 (null pointer).
VG_EXTERN_C_EXPORT int RSXVersionToExtension(vg::DWORD version, vg::WCHAR* buffer,
                                             vg::DWORD* length);
// The version of a three-character extension; 0 when it is no such extension.
VG_EXTERN_C_EXPORT vg::DWORD RSXExtensionToVersion(const vg::WCHAR* extension);
