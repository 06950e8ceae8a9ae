// The filter-driver client of the engine library: the channel to the driver "NVFILTER" (device,
// requests, result convention, the report pump and its two workers, the drive table) and one
// wrapper per driver request.
//
// Results: wrappers return kTrue/kFalse with the reason in the thread's last error (the client's
// own codes below, a mapped driver code, or the send's error), unless a count, value or handle is
// named (then -1 on failure).
#pragma once

#include <cstdint>
#include <string_view>

#include "filterdriver/iot_protocol.h"
#include "platform/core/types.h"

namespace vg::engine {

using vg::filterdriver::IotDriveEntry;
using vg::filterdriver::IotDriveTable;

// A scan context handle of the driver (0: the real-time/global settings).
using IotContext = std::uint64_t;
inline constexpr IotContext kIotInvalidContext = ~IotContext{0};

// Called on a worker thread with the report (the record from its kind field on) and the user value.
using IotScanCallback = void (*)(void* report, void* userValue);

// Library error codes the client sets itself.
inline constexpr DWORD kIotAlreadyOpen = 0xF000;
inline constexpr DWORD kIotNoPatternFolder = 0xF001;
inline constexpr DWORD kIotBadPatternFolder = 0xF002;
inline constexpr DWORD kIotCannotCreate = 0xF003;
inline constexpr DWORD kIotNotOpen = 0xF005;
inline constexpr DWORD kIotBelowRange = 0xF008;
inline constexpr DWORD kIotAboveRange = 0xF009;
inline constexpr DWORD kIotBufferTooSmall = 0xF01D;
inline constexpr DWORD kIotNoMemory = 0xF02A;
inline constexpr DWORD kIotInvalidArgument = 0xF02B;
inline constexpr DWORD kIotNoContext = 0xF022;
inline constexpr DWORD kIotEnableSignatureFailed = 0xF02E;
inline constexpr DWORD kIotFindSignatureFailed = 0xF033;
inline constexpr DWORD kIotNullList = 0xF110;
inline constexpr DWORD kIotBadFileType = 0xF111;
inline constexpr DWORD kIotQueryFailed = 0xF113;
// A file scan that IOT_StopScanContext ended before its end (the driver's -1030, mapped): the
// file was not scanned and no report follows.
inline constexpr DWORD kIotScanAborted = 0xF506;

// --- channel ---
// The only path to the driver: DeviceIoControl on the open device, waiting for its completion.
BOOL IOT_SendRequest(void* device, DWORD code, void* input, DWORD inputLength, void* output,
                     DWORD outputLength, DWORD* bytesReturned);
DWORD IOT_MapErrorToLibError(std::int32_t driverCode);
// The device name for a Windows version (the old name up to 4.x, except 0.0).
std::u16string_view IOT_DeviceName(DWORD major, DWORD minor);

// --- start and stop ---
BOOL IOT_InitializeDeviceAndScanEngine(const char16_t* patternFolder, IotScanCallback callback,
                                       void* userValue);
BOOL IOT_InitializeDeviceAndScanEngine(const char16_t* patternFolder, IotScanCallback callback,
                                       void* userValue, BYTE startMode);
BOOL IOT_InitializeDeviceAndScanEngine(const char16_t* patternFolder, IotScanCallback callback,
                                       void* userValue, DWORD optionA, BYTE* flagOut,
                                       BYTE startMode);
BOOL IOT_InitializeDeviceAndScanEngine(const char16_t* patternFolder, IotScanCallback callback,
                                       void* userValue, DWORD optionA, DWORD optionB);
BOOL IOT_InitializeDeviceAndScanEngine(const char16_t* patternFolder, IotScanCallback callback,
                                       void* userValue, DWORD optionA, BYTE* flagOut);
BOOL IOT_DeInitializeDeviceAndScanEngine();
BOOL IOT_LoadSpecificPattern(IotContext value, const char16_t* patternFile);
// The file the last initialisation failed on (260 characters, refreshed from the driver when open).
const char16_t* IOT_GetErrorFileName();
// Named mutex callers hold around pattern loads, and how long they wait for it.
inline constexpr char kPatternOperationMutex[] = "NameOfMutexForPatternOperation";
inline constexpr DWORD kPatternOperationWaitMs = 20000;
// Event pulsed after every successful initialisation.
inline constexpr char kDriverReadyEvent[] = "Norvale Soft Event";

// --- client-side operations ---
LONG IOT_SetThresHold(LONG threshold);
LONG IOT_GetQueuedItemByContext(IotContext context);
// Waits at most `timeoutMs` until every report of `context` the pump has taken has been handed
// to its callback and the callback returned: false on time-out or when the channel closes.
BOOL IOT_WaitForContextReports(IotContext context, DWORD timeoutMs);
LONG IOT_GetRealTimeQueueCount();
LONG IOT_GetManualQueueCount();

// --- drive table ---
BOOL IOT_GetRealDeviceNameForAllDrive(IotDriveTable* table);
BOOL IOT_GetRealDeviceNameForDrive(int driveIndex, IotDriveEntry* entry);
BOOL IOT_SetDriveTable(const IotDriveTable* table);

// --- families (also for the requests that have no wrapper of their own) ---
enum class IotContextRule { Mirrored, Default, Unchanged };
BOOL iotSetFlag(DWORD function, IotContext context, BOOL flag);
BYTE iotGetFlag(DWORD function, IotContext context);
BOOL iotSetValue(DWORD function, IotContext context, DWORD value);
DWORD iotGetValue(DWORD function, IotContext context);  // 0xFFFFFFFF on failure
BOOL iotSetString(DWORD function, const char16_t* text);
BOOL iotSetPathList(DWORD function, const char16_t* doubleZeroList);
BOOL iotSetPath(DWORD function, const char16_t* path);
BOOL iotRawString(DWORD function, const char16_t* text);
BOOL iotTwoStrings(DWORD function, IotContext context, const char16_t* first,
                   const char16_t* second);
BOOL iotExtended(DWORD function, IotContext handle, std::uint64_t value7, std::uint64_t value6 = 0);
// A byte flag in slot 1 whose answer comes back in slot 1 (0x170 with a context, 0x190 without).
LONG iotFlagExchange(DWORD function, IotContext context, BYTE flag, IotContextRule rule);

// --- requests ---
BOOL IOT_SetScanDirection(DWORD mask);
BOOL IOT_SetScanExtensionList(const char16_t* list);
BOOL IOT_StartRealTimeScan();
BOOL IOT_StopRealTimeScan();
BOOL IOT_SetExceptionFolderList(const char16_t* doubleZeroList);
BOOL IOT_SetExceptionFileList(const char16_t* doubleZeroList);
BOOL IOT_SetDeniedAccessFolderList(const char16_t* doubleZeroList);
IotContext IOT_InitializeManualScanContext(IotScanCallback callback, void* userValue);
BOOL IOT_DeInitializeManualScanContext(IotContext context);
BOOL IOT_SetVirusFoundAction(IotContext context, DWORD target, DWORD action);
BOOL IOT_SetSecondVirusFoundAction(IotContext context, DWORD target, DWORD action);
BOOL IOT_SetMovePath(IotContext context, const char16_t* path);
BOOL IOT_SetSecondMovePath(IotContext context, const char16_t* path);
BOOL IOT_SetRenameExtension(IotContext context, const char16_t* extension);
BOOL IOT_SetSecondRenameExtension(IotContext context, const char16_t* extension);
BOOL IOT_SetBackupFlag(IotContext context, BOOL flag);
BOOL IOT_SetDecompressLayer(IotContext context, int layers);
BOOL IOT_SetTempFolder(IotContext context, const char16_t* folder);
BOOL IOT_ActOnAFile(IotContext context, const char16_t* file, DWORD action);
BOOL IOT_ActOnAFileEx(IotContext context, const char16_t* file, DWORD action, BYTE flag);
// 0 clean, positive infected; -1 with the mapped error.
int IOT_ScanAFile(IotContext context, const char16_t* file, int fileType);
int IOT_ScanAFileEx(IotContext context, const char16_t* file, int fileType, BYTE flag);
BOOL IOT_StopScanContext(IotContext context);
// Scans the program file and the loaded modules of every running process in a manual scan
// context (each file with IOT_ScanAFileEx, `flag` passed on): the number of files found infected,
// each counted once per process that has it loaded, or -1 (context 0: last error 0xF022). Clean
// files are scanned once per call. Ends early when the context is stopped.
int IOT_ScanProcesses(IotContext context, BYTE flag);
BOOL IOT_SetExtractFileSizeLimit(IotContext context, DWORD bytes);
DWORD IOT_GetExtractFileSizeLimit(IotContext context);
BOOL IOT_SetExtractFileCountLimit(IotContext context, DWORD count);
DWORD IOT_GetExtractFileCountLimit(IotContext context);
BOOL IOT_SetExtractFileRatioLimit(IotContext context, DWORD ratio);
DWORD IOT_GetExtractFileRatioLimit(IotContext context);
BOOL IOT_GetPatternInfo(IotContext context, void* info612);
BOOL IOT_GetPatternInfoEx(IotContext context, void* info20);
int IOT_GetRemedySetList(IotContext context, int selector, void* buffer);
BOOL IOT_ReadFirstDetectableVirus(IotContext context, void* entry32);
BOOL IOT_ReadNextDetectableVirus(IotContext context, void* entry32);
int IOT_ScanBootVirus(IotContext context, int drive, void* bootRecord32);
BOOL IOT_CleanBootVirus(IotContext context, int drive, const void* bootRecord32);
BOOL IOT_SetBackupPath(IotContext context, const char16_t* path);
IotContext IOT_FindFirstFile(const char16_t* searchPath, void* findRecord648);
BOOL IOT_FindNextFile(IotContext search, void* findRecord648);
BOOL IOT_FindClose(IotContext search);
BYTE IOT_SetCharacterEnvType(BYTE type);
BOOL IOT_SetDeniedWriteExtensionList(const char16_t* list);
BOOL IOT_EnableSignature(IotContext context, DWORD index, BOOL enable);
BOOL IOT_SetExceptionExtension(const char16_t* list);
BOOL IOT_FindSignature(IotContext context, const char16_t* name, DWORD number, DWORD* index);
BOOL IOT_MoveFile(IotContext context, const char16_t* source, const char16_t* destination);
BOOL IOT_CopyFile(IotContext context, const char16_t* source, const char16_t* destination);
BOOL IOT_DeleteFile(IotContext context, const char16_t* file);
BOOL IOT_GetEngineDefaultExtList(IotContext context, char16_t* buffer, DWORD* sizeInCharacters);
BOOL IOT_SetSpywareFlag(IotContext context, BOOL flag);
BYTE IOT_GetSpywareFlag(IotContext context);
int IOT_QueryDetectionName(IotContext context, const char* name, DWORD selector, void* buffer);

}  // namespace vg::engine
