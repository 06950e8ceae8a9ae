// The information-server entity: the local information server as the management server sees it,
// and the root of the entity tree (its domains, which own their scan servers).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "mgmt/agent/entproduct/ov_entity.h"
#include "platform/core/types.h"
#include "protocol/server_info_records.h"

namespace vg::agent {
struct EN_LogHandler;
}

namespace vg::entproduct {

class DomainServer;
class NormalServer;

// The value of an entity's last sent status checksum, in its store key (the information
// server's and each scan server's).
inline constexpr const char* kStatusChecksumValue = "StatusChecksumData";
// The checksum stored under the key; 0 and false when it cannot be read.
bool ReadStoredStatusChecksum(const std::string& keyPath, DWORD& value);
bool WriteStoredStatusChecksum(const std::string& keyPath, DWORD value);
// The type byte of the information server in a server record.
inline constexpr BYTE kInformationServerType = 2;

// The wrapping sum of the record's 342 little-endian words with the generation time (bytes 84 to
// 147) counted as zero: records that differ only in when they were made sum alike.
DWORD StatusChecksum(const protocol::ServerStatusRecord& record);
// "%Y-%m-%d %X" of a time in seconds since 1970 in local time; "n/a" for 0.
std::u16string timeText(DWORD seconds);
// "%d" of n/100 mod 1000 for n = the digits' value when it is 1000 or more, else of n.
std::u16string FormatPatternNumber(std::u16string_view digits);
// The engine version in a server.ini "ENGINE" value: the third comma-separated field with
// leading blanks removed; none when the value has fewer than three commas.
std::optional<std::string> engineVersionOfValue(const std::string& value);
// The pattern version in a server.ini "PATTERN" value: the second field, likewise; none when the
// value has fewer than two commas.
std::optional<std::string> patternVersionOfValue(const std::string& value);
// Field `field` (from 0) of a comma-separated server.ini value, leading blanks removed; none
// unless a comma ends it.
std::optional<std::string> serverIniField(const std::string& value, int field);
// The agent's last registration time ("ENTITY_last_registration_time"), or "n/a".
std::u16string GetLastRegistrationTime();
// The status-log generator's engine callback: one group per engine of "<home>/VglrShare/
// server.ini". 0.
int AddStatusLogEngineInfo(agent::EN_LogHandler* document, void* user);

// Not thread-safe: the tree is walked and changed under the plug-in's guard.
class InfoServer : public OVEntity {
 public:
  // Reads the domains of the store (Init). Requests go to the console port the request channel
  // finds; `port` is where the console registration starts.
  InfoServer(const char* host, int port, TreeRules rules = {});
  ~InfoServer() override;

  // One domain entity per subkey of the store key: 0, or -1 when the subkeys cannot be walked
  // (the domains read before stay).
  int Init();
  int DeInit();
  void Dump() const;

  const std::string& Host() const { return m_host; }
  int Port() const { return m_port; }

  // Inserts under the name's key (folded to lower case unless the rules keep case); an existing
  // entry stays (the new object is then destroyed). 0.
  int AddDomain(const std::string& name, std::unique_ptr<DomainServer> domain);
  // Takes the entry out and hands the object to the caller (null when absent).
  std::unique_ptr<DomainServer> RemoveDomain(const std::string& name);
  DomainServer* LookupDomainByName(const std::string& name) const;
  // The first server of that name, asking the domains in key order.
  NormalServer* LookupNSByName(const std::string& name) const;
  // The first (null given) or the next domain in key order; null at the end or when `after` is
  // not in the tree.
  DomainServer* FindNextDomain(const DomainServer* after) const;
  // The first domain whose key comes after the key of `name` (the first of all for none); the
  // name need not be in the tree. A walk that keeps its place by name survives changes.
  DomainServer* FindDomainAfterName(const std::optional<std::string>& name) const;
  // The first or the next scan server across all domains (domains and servers in key order).
  NormalServer* FindNextNS(const NormalServer* after) const;
  // This entity, a domain or a server bearing the GUID, or null.
  OVEntity* LookupEntityGuid(const char* guid);
  std::size_t DomainCount() const { return m_domains.size(); }
  const TreeRules& Rules() const { return m_rules; }
  // How the synchronisation makes the servers it adds from now on.
  void SetServerMaker(ServerMaker maker) { m_rules.makeServer = std::move(maker); }

  // Registers the plug-in as a console of the information server (ports from the current one up
  // to 5014): true when one accepted it; the port is then the one that did. After a failure the
  // next call starts at 5005 again.
  bool RegisterConsoleToIS();
  bool UnregisterConsoleFromIS();
  // Full mode: every domain with its servers. Otherwise one step at a time under the guard, each
  // domain and then each of its servers, until the walk ends or the plug-in stops. 0.
  int RegisterToOV(bool fullMode);
  // Every domain with its servers, then the stored status checksum. 0.
  virtual int UnRegisterFromOV();
  // Every domain's servers. 0.
  int LogOffFromOV();

  // Fetches the information server's own status record. True when a status log is to be sent:
  // the request succeeded and, in checksum mode 1, the status changed; `checksum` is then what
  // to store once the log went out.
  virtual bool GetStatusLogInfo(protocol::ServerStatusRecord& record, int checksumMode,
                                DWORD& checksum);
  // The record as a status log in this entity's name: the send result, or -1 without a document.
  virtual int SendSelfStatusLog(const protocol::ServerStatusRecord& record);
  // This server's status log (stored checksum written only after a successful send), then each
  // scan server's in walking order (one guarded step at a time). 0.
  int SendStatusLogs(int checksumMode);
  // Unregisters the GUIDs of the "NS" section of "RegEntity.dat" that no server of the tree owns
  // any more (a GUID whose unregistration fails stays for the next check); an emptied line goes.
  void CheckAllRegisterEntity();
  // The logs of the oldest server of the event-back queue (which reported a virus), its fetch
  // delay forgotten, at twice the fetch count: false when the queue was empty.
  bool SendQueuedLogs();
  // One pass over every scan server's logs, each step first serving a server of the event-back
  // queue (at twice the fetch count). Ends when the walk does or the plug-in stops. 0.
  int SendLogs();
  int ReadStatusLogChecksum(DWORD& value) const;
  int WriteStatusLogChecksum(DWORD value) const;
  // The parent GUID of the domains' registrations: the agent's ("ENTITY_guid") unless the
  // generation registers them under another; none when unknown.
  virtual std::optional<std::string> DomainParentGuid() const;

  void GetEntityName(char16_t* name, int capacity) override;
  // A program update of the information server itself, reported to the management server. 0.
  int DoUpdateProductCmd(const char16_t* trackingId) override;

 protected:
  const std::string& KeyPath() const { return m_keyPath; }

 private:
  std::string m_host;
  int m_port;
  TreeRules m_rules;
  std::map<std::string, std::unique_ptr<DomainServer>> m_domains;
  std::string m_keyPath;
};

}  // namespace vg::entproduct
