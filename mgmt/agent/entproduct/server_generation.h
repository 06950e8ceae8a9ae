// What a scan-server entity leaves to the agent it belongs to. The plug-in's entity talks to the
// management server through the agent SDK utility library itself and gives no generation; the
// second-generation product library gives one, and the entity then registers, reports status and
// answers commands as that library does.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/core/types.h"
#include "protocol/management_log_records.h"
#include "protocol/server_info_records.h"

namespace vg::entproduct {

class NormalServer;
class CCommandSender;
class VglrLog;

// The results the entity answers with under a generation.
inline constexpr int kGenerationRefused = -1012;   // a bad parent GUID or name: nothing touched
inline constexpr int kGenerationBadGuid = -1000;   // a status log for an entity without a GUID
inline constexpr int kGenerationNoBuffer = -1037;  // a request or reply buffer could not be had

class ServerGeneration {
 public:
  virtual ~ServerGeneration() = default;

  // The store value that holds the entity's GUID (there is no certificate value).
  virtual const char* GuidValue() const = 0;
  // Whether a text may stand as a GUID, and a name as a store key or a line of RegEntity.dat.
  virtual bool IsGuid(std::string_view text) const = 0;
  virtual bool IsSafeName(std::string_view name) const = 0;
  // A new GUID into `guid`: 0, or the creation's error.
  virtual int CreateGuid(std::string& guid) = 0;
  // Registers the server under the parent with the data it gathers: 0 or the error.
  virtual int RegisterAccount(NormalServer& server, const char* parentGuid) = 0;
  // Unregisters a GUID the server was once registered under: 0 when done.
  virtual int UnregisterAccount(const std::string& guid) = 0;
  // The entity's status (on line or off line) to the management server: 0 or the error.
  virtual int UpdateStatus(const std::string& guid, bool online) = 0;
  // The record as the entity's status log: 0 handed over, kGenerationBadGuid without a GUID.
  virtual int SendStatusLog(NormalServer& server, const protocol::ServerStatusRecord& record) = 0;
  // Whether a status whose checksum did not change is sent all the same.
  virtual bool ResendUnchangedStatus() const = 0;
  // An other-OS server's record in the management form, as this generation converts it.
  virtual void ConvertOlderLog(const protocol::OtherOsLogEntry& from,
                               protocol::ManagementLogEntry& to) const = 0;
  // The log's fetched record sent as this generation's virus or event log in the log's entity
  // name: the send result (0 sent), or 0 for a record that is skipped.
  virtual int SendLog(const VglrLog& log) = 0;
  // How long an update request waits for the scan server.
  virtual DWORD UpdateTimeOutMs() const = 0;
  // The generation's request channel to the information server's console port `port` (0: the
  // one a search finds).
  virtual std::unique_ptr<CCommandSender> Sender(int port) const = 0;
  // The generation's trace.
  virtual void Trace(const std::string& line) const = 0;
};

}  // namespace vg::entproduct
