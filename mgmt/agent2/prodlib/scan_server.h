// The product library's scan servers: the entity generation that makes EntProduct's scan-server
// entity register, report status and answer commands as the product library does, the engine
// table of their status logs, and the library's delete-components flag.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "mgmt/agent/entproduct/server_generation.h"
#include "mgmt/agent2/prodlib/entity_registration.h"

namespace vg::prodlib {

// The delete-components flag: Product.ini's DeleteComponents as the status-log thread read it at
// its start; while it is up the entities' status logs are sent even when unchanged, with the
// components to delete.
bool deleteComponentsFlag();
void setDeleteComponentsFlag(bool on);

// The engine-information record of a scan server's status log, as wide characters: its kind in
// the first character, then the scan engine's version (16) and time (32), the 32-bit cleanup
// engine's, the 64-bit cleanup engine's and the service component's.
inline constexpr std::size_t kEngineTableChars = 193;
std::array<char16_t, kEngineTableChars> engineTable(const ServerComponents& components,
                                                    std::uint8_t kind);

// The status log's values of a scan server's status record (source GUID `guid`).
StatusLogValues scanServerStatusValues(const protocol::ServerStatusRecord& record,
                                       const std::u16string& guid,
                                       const ServerComponents& components,
                                       std::span<const char16_t> engines, bool deleteComponents);

class ProdLibServers : public entproduct::ServerGeneration {
 public:
  const char* GuidValue() const override { return kNvOvGuidValue; }
  bool IsGuid(std::string_view text) const override { return isGuidText(text); }
  bool IsSafeName(std::string_view name) const override { return isSafeEntityName(name); }
  int CreateGuid(std::string& guid) override;
  // Gathers the server's facts (status record and ping, the registration data from the record)
  // and registers it with Pro_Register_Account_Entity under the library's files.
  int RegisterAccount(entproduct::NormalServer& server, const char* parentGuid) override;
  int UnregisterAccount(const std::string& guid) override;
  int UpdateStatus(const std::string& guid, bool online) override;
  // Pro_GenerateStatusLog into a new message sent to the agent: the send's result, or
  // kGenerationBadGuid when the entity's GUID is no GUID.
  int SendStatusLog(entproduct::NormalServer& server,
                    const protocol::ServerStatusRecord& record) override;
  bool ResendUnchangedStatus() const override { return deleteComponentsFlag(); }
  // The library's older-format conversion and its virus and event messages (product_logs.h).
  void ConvertOlderLog(const protocol::OtherOsLogEntry& from,
                       protocol::ManagementLogEntry& to) const override;
  int SendLog(const entproduct::VglrLog& log) override;
  // "SocketTimeoutSeconds" × 1000.
  DWORD UpdateTimeOutMs() const override;
  // ProdLib's request channel (the information server's service state is its gate).
  std::unique_ptr<entproduct::CCommandSender> Sender(int port) const override;
  void Trace(const std::string& line) const override;

  // What the registration asks the information server about a server (tests give their own).
  ServerProbe probe = informationServerProbe();
  // The files the registration reads.
  std::function<RegistrationFiles()> files = libraryRegistrationFiles;
};

// The library's generation, shared by every scan-server entity of its tree.
ProdLibServers& prodLibServers();

}  // namespace vg::prodlib
