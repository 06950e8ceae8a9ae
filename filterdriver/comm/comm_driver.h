// The communication driver: the requests of the device "NVCOMM" (and of the boot-data device
// "ZUDOD") that vgcommd serves for the engine's driver-communication library.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "filterdriver/comm/disk_requests.h"
#include "filterdriver/comm/file_requests.h"
#include "filterdriver/comm/process_lists.h"
#include "filterdriver/comm/registry_requests.h"
#include "filterdriver/device_handler.h"

namespace vg::filterdriver::comm {

struct CommDriverOptions {
  // The mode word answered to request 50037.
  std::uint32_t mode = 0;
  // Answer the handshake with "unknown revision" (a driver of another revision).
  bool refuseRevision = false;
  // A line per session opened and closed and per request ("open 123", "request 90004027 50016",
  // "close 123"), and per sector read its disk, first sector, count and status ("sectors
  // 00700000 2049 1 00000000"); none when empty.
  std::filesystem::path requestLog;
  // Gathers one process method's list (the real methods when empty).
  std::function<MethodList(DWORD method)> gatherProcesses;
  // Serves the file, registry and disk channels and opens processes for callers: they act on
  // this host. Off, they answer "not implemented" (a fuzzing run).
  bool hostAccess = true;
};


// Thread-safe. Every block is checked against its channel's size before it is read, and every
// area beside it against the block's own size word.
class CommDriver : public DeviceHandler {
 public:
  explicit CommDriver(CommDriverOptions options);
  WireReply handle(const SessionKey& session, const WireRequest& request) override;
  void endSession(const SessionKey& session) override;

  // Boot-data blocks (disk request 90001) received so far.
  std::uint32_t bootDataBlocks() const;

 private:
  void log(const std::string& line);
  DWORD control(const SessionKey& session, DWORD code, const WireRequest& request,
                WireReply& reply);
  DWORD process(const SessionKey& session, DWORD code, const WireRequest& request,
                WireReply& reply);
  DWORD createProcessLists(const SessionKey& session, DWORD code, const WireRequest& request,
                           WireReply& reply);
  DWORD createSystemList(const SessionKey& session, DWORD code, const WireRequest& request,
                         WireReply& reply);
  DWORD listRequest(const SessionKey& session, DWORD code, const WireRequest& request,
                    WireReply& reply);

  // A list set opened by a create request, until its close (by the close code of its kind).
  struct ListSet {
    DWORD fetchCode = 0;
    DWORD closeCode = 0;
    DWORD itemSize = 0;
    ListSetHeader header;
    std::vector<ListDescriptor> descriptors;
    std::vector<std::vector<BYTE>> items;  // each list's items back to back
  };
  // Keeps the set for the session and answers its handle and header.
  DWORD keepListSet(const SessionKey& session, ListSet set, WireReply& reply);

  CommDriverOptions m_options;
  mutable std::mutex m_mutex;
  std::set<SessionKey> m_sessions;
  std::uint32_t m_bootDataBlocks = 0;
  std::map<SessionKey, std::map<DWORD, ListSet>> m_listSets;
  // The volume list each session handed over last (request 50036), for its path answers.
  std::map<SessionKey, std::vector<VolumeDeviceEntry>> m_volumes;
  DWORD m_nextListHandle = 1;
  std::atomic<DWORD> m_gatherStamp{0};
  FileRequests m_files;
  RegistryRequests m_registry;
  DiskReads m_disks;
};

// The ZUDOD device: answers the boot-data request with a zeroed record.
class BootDataDevice : public DeviceHandler {
 public:
  WireReply handle(const SessionKey& session, const WireRequest& request) override;
  void endSession(const SessionKey&) override {}
};

// The version text vgcommd stores as the "Version" value of its service key.
inline constexpr char16_t kCommDriverVersion[] = u"1.0.0.1";

// Stores the "Version" value in the key of the service `serviceName` when that service is
// installed (kServiceDoesNotExist otherwise).
Status storeDriverVersion(std::u16string_view serviceName, std::u16string_view version);

// The "RequestLog" value of the service's "Parameters" subkey (empty when there is none).
std::filesystem::path parameterRequestLog(std::u16string_view serviceName);

}  // namespace vg::filterdriver::comm
