// The base of the plug-in's management entities (information server, domains, scan servers):
// the entity's GUID, one operation per management command, and the sender of command results.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "nodelink/records.h"

namespace vg::entproduct {

inline constexpr const char16_t* kCommandSuccess = u"CTS_Success";
inline constexpr const char16_t* kCommandFailure = u"CTS_Failure";

// The plug-in's string table: the descriptions of a received command.
inline constexpr const char* kDescriptionRequested =
    "The command from the OV server has been received by the Information Server, and the Normal "
    "Servers have been requested to perform the command.";
inline constexpr const char* kDescriptionNotRequested =
    "The command from the OV server has been received by the Information Server, but the Normal "
    "Servers could not be requested to perform the command.";

// The fields of one event-tracking log, as the sender fills them.
struct TrackingLogFields {
  std::u16string computerName;
  std::u16string productVersion;
  int platformCode = 4;
  int languageCode = 0x656E0348;
  std::u16string generationTime;
  int timeZone = 0;
  int daylightSaving = 0;
  int severity = 1;
  int component = 10;
  std::u16string reason;
  int reasonSource = 0;
  int eventCode = 0;
  std::u16string description;
  std::u16string trackingId;
  std::u16string command;
  std::u16string status;
};

// How the base operations answer. The plug-in's base reports each command it receives with a
// tracking log and answers the send result; the second-generation product library's base only
// traces one line through `trace` and answers "done" (its command handlers do the reporting).
struct EntityAnswers {
  bool trackingLogs = true;
  void (*trace)(const char* line) = nullptr;
};

class DomainServer;
class NormalServer;
struct TreeRules;
// Makes the entity of one domain of the store (name, information-server address, the rules).
using DomainMaker = std::function<std::unique_ptr<DomainServer>(
    const std::string& domain, const std::string& infoServerAddress, const TreeRules& rules)>;
// Makes the entity of a server the tree synchronisation found new (server record, domain name,
// console port, the rules): null when it cannot be had.
using ServerMaker = std::function<std::unique_ptr<NormalServer>(
    const nodelink::structServerName& server, const std::string& domain, int port,
    const TreeRules& rules)>;

// How a tree of entities (information server, domains, scan servers) is kept. The plug-in folds
// domain and server names to lower case for its maps and says its lifecycle lines on standard
// output; the product library keeps names as they are (two domains may differ in case only) and
// sends those lines to its trace. Every entity of the tree answers as `answers` tells.
class ServerGeneration;
struct TreeRules {
  bool foldNames = true;
  EntityAnswers answers{};
  // The scan-server entities' generation (none: the plug-in's own).
  ServerGeneration* servers = nullptr;
  // The domains' entities: the plug-in's own when empty, a variation of them otherwise.
  DomainMaker makeDomain;
  // The servers the synchronisation adds: the plug-in's entity under these rules when empty.
  ServerMaker makeServer;
};

// A tree's lifecycle line: to the answers' trace when there is one, else to standard output.
void sayLifecycle(const TreeRules& rules, const char* line);
// A map key of a domain or server name under the rules.
std::string treeKey(const TreeRules& rules, const std::string& name);

class OVEntity {
 public:
  OVEntity() = default;
  explicit OVEntity(EntityAnswers answers) : m_answers(answers) {}
  virtual ~OVEntity();

  // The identity is read by every thread that works for the entity (commands, logs, status,
  // event-backs) and written by the registration: each call copies under the entity's lock.
  void SetEntityGuid(const char* guid);
  std::string EntityGuid() const;
  std::string EntityCertificate() const;
  void SetEntityCertificateText(const std::string& certificate);
  // Both at once, so that no reader sees a GUID with another registration's certificate.
  void SetIdentity(const std::string& guid, const std::string& certificate);

  // Slot 0: the entity's name (the base writes an empty one).
  virtual void GetEntityName(char16_t* name, int capacity);
  // Slots 1 to 10: what an entity with nothing to do answers: received and handled.
  virtual int DoScanNowCmd(const char16_t* trackingId);
  virtual int DoStopScanNowCmd(const char16_t* trackingId);
  virtual int DoUpdatePatternCmd(const char16_t* trackingId);
  virtual int DoUpdateEngineCmd(const char16_t* trackingId);
  virtual int DoUpdateProductCmd(const char16_t* trackingId);
  virtual int DoStartRealtimeScanCmd(const char16_t* trackingId);
  virtual int DoStopRealtimeScanCmd(const char16_t* trackingId);
  virtual int DoSetBlockConfPair(const char16_t* trackingId, const char* commandDocument);
  virtual int DoStartBeaconCmd(const char16_t* trackingId);
  virtual int DoStopBeaconCmd(const char16_t* trackingId);

  // Reports a command's outcome to the management server as an event-tracking log in this
  // entity's name: the send result (0 sent).
  int SendTrackingLog(const char16_t* trackingId, const char16_t* command, const char16_t* status,
                      int eventCode, const char16_t* description, const char16_t* reason,
                      int reasonSource);
  // The fields SendTrackingLog sends (an empty description becomes string 1 or 2 by status).
  TrackingLogFields TrackingLog(const char16_t* trackingId, const char16_t* command,
                                const char16_t* status, int eventCode,
                                const char16_t* description, const char16_t* reason,
                                int reasonSource);

 private:
  // The trace-only answer of a base operation.
  int Answered(const char* operation, int done) const;

  EntityAnswers m_answers;
  mutable std::mutex m_identityLock;
  std::string m_guid;
  std::string m_certificate;
};

// The component code of an event-tracking log.
int trackingComponent(int eventCode, const std::u16string& command);

}  // namespace vg::entproduct
