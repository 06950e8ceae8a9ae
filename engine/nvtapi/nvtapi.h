// The engine's driver-communication library: the communication driver "nvcomm" as a kernel-driver
// service, the channel to its device "\\.\Global\NVCOMM" with the library's start-up and shut-down,
// the NT entry table, and the conversions between NT and DOS paths. Its callers are inside the
// engine library. Paths: the DOS form is the native POSIX path (a "drive" is a mount point); NT
// device names of mounts are "\Device\" + the mount's source ("\Device\sda1" for /dev/sda1) and
// "\Device\LanmanRedirector\srv\share" for network mounts.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filterdriver/comm/comm_protocol.h"
#include "filterdriver/device_wire.h"
#include "platform/core/text.h"
#include "platform/core/types.h"
#include "platform/service/service_manager.h"
#include "platform/sync/named_objects.h"

namespace vg::filterdriver {
class Device;
}

namespace vg::engine::nvtapi {

using filterdriver::comm::VolumeDeviceEntry;

inline constexpr char16_t kDriverServiceName[] = u"nvcomm";
inline constexpr char16_t kServicesKeyPath[] = u"SYSTEM\\CurrentControlSet\\Services\\";
inline constexpr std::size_t kInstanceMarkers = 16;
inline constexpr std::size_t kDebugPrintChars = 4096;
// The trace component of the debugger output: the engine library's.
inline constexpr DWORD kTraceComponent = 1;

// ---- Driver service control ------------------------------------------------------------------

struct DriverVersion {
  DWORD major = 0;
  DWORD minor = 0;
  DWORD third = 0;
  DWORD fourth = 0;
};

struct VersionText {
  DWORD number = 0;
  char16_t text[32] = {};
};
static_assert(sizeof(VersionText) == 68);

// The host's Windows folder (the host root) and its system folder, where "drivers" lies.
std::filesystem::path windowsDirectory();
std::filesystem::path systemDirectory();
// The driver's program file: <system folder>/drivers/nvcomm.sys.
std::filesystem::path driverFilePath();

// Each returns 1 on success, 0 with the reason in the thread's last error.
BOOL NVTAPI_InstallDriver();
BOOL NVTAPI_StartDriver();
BOOL NVTAPI_StopDriver();
BOOL NVTAPI_UninstallDriver();
BOOL NVTAPI_QueryDriverStatus(platform::ServiceStatus* status);
BOOL NVTAPI_GetDriverVersion(DriverVersion* version);

// The service-manager routines under them (each writes its failure to the debugger output).
BOOL CreateDriverService(const platform::ServiceManager& manager, std::u16string_view name,
                         std::u16string_view driverPath);
BOOL StartNamedService(const platform::ServiceManager& manager, std::u16string_view name);
BOOL StopNamedService(const platform::ServiceManager& manager, std::u16string_view name);
BOOL DeleteNamedService(const platform::ServiceManager& manager, std::u16string_view name);
BOOL IsServiceInstalled(const platform::ServiceManager& manager, std::u16string_view name);
BOOL QueryNamedServiceStatus(const platform::ServiceManager& manager, std::u16string_view name,
                             platform::ServiceStatus* status);

// Instance markers: named objects "mailslot.<service>_INSTANCE<n>", n = 0 … 15. A marker lives
// as long as a handle of a live process holds it: the markers of a process that died are dropped.
using InstanceMarker = platform::NamedEvent;
BOOL CreateInstanceMailslot(std::u16string_view serviceName, InstanceMarker& handle);
bool NoInstanceRunning(std::u16string_view serviceName);
// Closes a held marker (the handle is then empty): always 1.
BOOL CloseHandleRef(InstanceMarker& handle);

// The four dotted numbers of a version text: 0, or 13 (ERROR_INVALID_DATA) for fewer than four
// parts or a part left empty behind a dot.
DWORD ParseDriverVersionText(std::u16string_view text, DriverVersion* version);
// Copies the text (at most 31 characters); with `withNumber` its digits without the dots (at most
// 15) become the number.
void ParseVersionText(const char16_t* text, bool withNumber, VersionText* record);

// The debugger output: a trace line of the engine's component (level 2). A text longer than
// 4095 characters is cut and ends in "...\n". Returns the characters sent. The last error is kept.
int DebugPrintText(std::u16string text);
template <typename... Args>
int DebugPrint(std::u16string_view format, const Args&... args) {
  return DebugPrintText(platform::formatWide(format, args...));
}
// Where the debugger output also goes (tests); empty: the trace only.
void setDebugOutputObserver(std::function<void(std::u16string_view)> observer);

// ---- Channel and start-up ------------------------------------------------------------------------

// One area of the caller's memory named by an address word of a request block.
struct RequestArea {
  DWORD offset = 0;  // byte offset of the address word in the block
  void* data = nullptr;
  DWORD size = 0;
  filterdriver::PointerKind kind = filterdriver::PointerKind::BufferOut;
};

// One synchronous request: the block goes by value with the areas beside it, and comes back
// with what the driver wrote (into the block and the out areas). Win32 BOOL; the last error is 0
// on success or the failure's (6 for a null device, 87 for a block larger than 64 KiB).
// Descriptors of one request: `send` travel with it (as copies: the caller keeps its own);
// `received`, when given, takes the first one the driver handed back (-1 when none came), and the
// caller then owns it. Descriptors not taken are closed.
struct RequestDescriptors {
  std::span<const int> send;
  int* received = nullptr;
};
BOOL SendDriverRequest(filterdriver::Device* device, DWORD controlCode, void* block,
                       DWORD blockSize, DWORD* bytesReturned,
                       std::span<const RequestArea> areas = {},
                       RequestDescriptors descriptors = {});

// Start-up and shut-down, counted: only the first start opens the device, only the last stop
// closes it. Callers serialise them. NVTAPI_Initialize: nonzero, or 0 with the last error
// (1114 the NT entry table did not bind, 2 no driver serves the device, 1305 a driver of another
// revision, the handshake's converted status).
BOOL NVTAPI_Initialize();
BOOL NVTAPI_Uninitialize();

// The open channel (null while the library is not started).
std::shared_ptr<filterdriver::Device> channelDevice();
LONG channelUseCount();
DWORD driverMode();
// The disk table the driver answered at start-up (empty when it did not).
filterdriver::comm::DiskTableBlock diskTable();
bool directFileIo();
bool instanceMarkerHeld();

// A driver status word as a Win32 error (through the NT entry table; 21 when it is not bound).
DWORD NtStatusToWin32Error(DWORD status);
DWORD NVTAPI_GetDriverMode(filterdriver::Device* device);
bool IsIrpFlagDirect();
bool ReadDriverServiceDword(std::u16string_view serviceName, std::u16string_view valueName,
                            DWORD* out);
void ForwardBootData(filterdriver::Device* device);

// Driver commands: 1 when the driver answered success, else 0 with the error (87 for a zero
// argument, before anything is sent; 21 while the library is not started).
BOOL NVTAPI_DriverCommand50020();
BOOL NVTAPI_DriverCommand50022(DWORD argument);
BOOL NVTAPI_DriverCommand50023(DWORD argument);
BOOL NVTAPI_DriverCommand50024();
BOOL NVTAPI_DriverCommand50033(DWORD argument);

// Sleeps a second at a time on the process clock while the word is nonzero, at most `seconds`
// times: true when it is zero at the end.
bool WaitWhileSet(const std::atomic<LONG>& flag, DWORD seconds);

// ---- NT entry table ----------------------------------------------------------------------------

enum class NtEntry : unsigned {
  RtlNtStatusToDosError,
  RtlFormatCurrentUserKeyPath,
  RtlFreeUnicodeString,
  NtRequestWaitReplyPort,
  NtReplyWaitReplyPort,
  NtCreateSection,
  NtAcceptConnectPort,
  NtCompleteConnectPort,
  NtReplyWaitReceivePort,
  NtReplyWaitReceivePortEx,
  NtConnectPort,
  NtCreatePort,
  RtlIntegerToChar,
  RtlInitUnicodeString,
  NtRegisterThreadTerminatePort,
  NtRequestPort,
  NtReplyPort,
  NtListenPort,
  NtCreateEvent,
  NtOpenEvent,
  NtSetEvent,
  NtQueryInformationFile,
  NtQueryObject,
};
inline constexpr std::size_t kNtEntries = 23;

struct UnicodeString {
  WORD length = 0;  // bytes
  WORD maximumLength = 0;
  char16_t* buffer = nullptr;
};

namespace detail {
// Hides a name from the table's lookup (or shows it again), so that the table does not bind.
void hideNtEntry(const std::string& name, bool hidden);
}  // namespace detail

bool BindNtEntryTable();
void UnbindNtEntryTable();
bool NtEntryTableBound();

// The wrappers: STATUS_UNSUCCESSFUL (0xC0000001) when the table is not bound, except as noted.
ULONG NtWrapRtlNtStatusToDosError(DWORD status);                  // 21 unbound
DWORD NtWrapRtlFormatCurrentUserKeyPath(UnicodeString* keyPath);  // 21 unbound, 87 null
void NtWrapRtlFreeUnicodeString(UnicodeString* text);            // nothing unbound
void NtWrapRtlInitUnicodeString(UnicodeString* text, const char16_t* source);  // nothing unbound
DWORD NtWrapRtlIntegerToChar(ULONG value, ULONG base, ULONG length, char* out);
BOOL NtWrapIsWow64Process(BOOL* wow64);  // 0 unbound
// The port, section, event and query entries: forwarded with their arguments. This host has
// none of those objects: a bound entry answers STATUS_NOT_IMPLEMENTED.
DWORD NtWrapCall(NtEntry entry, std::span<void* const> arguments);

// ---- Path conversion -----------------------------------------------------------------------------

BOOL NVTAPI_Win32PathToNtPath(const char16_t* path, char16_t* out, DWORD capacity);
BOOL NVTAPI_NtPathToDosPath(const char16_t* ntPath, char16_t* out, DWORD* length);
BOOL NVTAPI_NtPathToDosPathA(const char* ntPath, char* out, DWORD* length);
LONG NVTAPI_GetVolumeDevices(VolumeDeviceEntry* entries, DWORD capacity);
DWORD NVTAPI_SendVolumeList();

// A drive of this host: a mount, in mount-table order.
struct DriveDevice {
  std::string source;      // as the mount table gives it
  std::string mountPoint;  // the target
  std::string fileSystem;
  std::u16string drive;    // the mount point without its trailing "/" ("" for "/")
  std::u16string device;   // its NT device name
};
std::vector<DriveDevice> hostDrives();
// The NT device name of a mount source.
std::u16string deviceNameOfSource(std::string_view source, std::string_view fileSystem);
// Reads the mount table from `file` instead of /proc/self/mountinfo (empty: the real one).
void setMountTableFile(const std::filesystem::path& file);

// The local NT-to-DOS rules over a given drive list ({drive, device} pairs), for the tests of
// the Windows-shaped cases: 0 or the result in `out`.
bool localNtToDos(std::u16string_view ntPath,
                  const std::vector<std::pair<std::u16string, std::u16string>>& drives,
                  std::u16string& out);

}  // namespace vg::engine::nvtapi
