// The scan-server entity's commands: each becomes requests to the information server about the
// server, and its outcome is reported to the management server.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "engine/engcore/scan_records.h"
#include "mgmt/agent/entproduct/command_sender.h"
#include "mgmt/agent/entproduct/ldx_policy_file.h"
#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent/entproduct/product_trace.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/system_info.h"
#include "protocol/is_commands.h"

namespace vg::entproduct {
namespace {

// Applied to each request sent through request(). An update under a generation takes its limit
// from the generation instead.
constexpr DWORD kCommandTimeOutMs = 60000;
// The window in which updates of one server are gathered, and the further wait of those that
// joined another command's request.
constexpr DWORD kCombineWindowMs = 5000;
constexpr DWORD kCombinedWaitMs = 3000;
// Byte offset, within the real-time configuration record, of the DWORD that EnableRealtimeScan
// reads and rewrites. The record must hold at least 1616 bytes (1612 + 4) for both copies to stay
// inside it.
constexpr std::size_t kRealtimeSwitchOffset = 1612;
constexpr const char* kReceivedPolicyFile = "NvLdxPolicyReceived.xml";

const char16_t* outcomeText(bool success) { return success ? kCommandSuccess : kCommandFailure; }

}  // namespace

// The record is zeroed first and at most one byte less than the name field is copied, so the name
// always ends in a zero byte, and a longer name is cut. dwServerCount stays 0.
nodelink::structServerName NormalServer::record() const {
  nodelink::structServerName server{};
  std::memcpy(server.szServerName, m_name.data(),
              std::min(m_name.size(), sizeof server.szServerName - 1));
  server.ServerType = m_type;
  return server;
}

// Each call asks for a sender afresh and the caller owns it. request() and DoUpdateCmd use it as a
// temporary that lives until their IOCommand call has returned.
std::unique_ptr<CCommandSender> NormalServer::sender() const {
  if (m_generation != nullptr) return m_generation->Sender(m_infoServerPort);
  return CCommandSender::ForPort(m_infoServerPort);
}

// The server record goes as the first block and `extra` as the second; null with length 0 sends
// the server alone. The returned bool is only IOCommand's answer. A command whose scan server
// gives its own verdict must also check `result` or the reply's dwServerCount, as the ping and
// CMD_LDX_APPLY callers do.
bool NormalServer::request(DWORD command, const void* extra, DWORD extraLength, void* reply,
                           DWORD replyLength, DWORD* result, bool retryOnTimeOut,
                           bool copyOnFailure, DWORD* replyCount) const {
  const nodelink::structServerName server = record();
  return sender()->IOCommand(command, 1, replyCount, &server, sizeof server, extra, extraLength,
                             nullptr, 0, reply, replyLength, nullptr, 0, result, retryOnTimeOut,
                             copyOnFailure, kCommandTimeOutMs);
}

// `reported` and `outcome` are separate because the two callers expect different values: a
// scan-now that went through gives 0 to the plug-in but 1 under a generation. Under a generation
// the tracking text and event code go unused.
int NormalServer::Answer(const char16_t* trackingId, const char16_t* command, bool success,
                         int eventCode, int reported, int outcome) {
  if (m_generation != nullptr) return outcome;
  SendTrackingLog(trackingId, command, outcomeText(success), eventCode, u"", u"", 0);
  return reported;
}

// With skipRemote a server whose name differs from this computer's, ignoring case, counts as on
// line without any request. The local server is still pinged, and so is any server when the
// computer name cannot be had.
bool NormalServer::IsNSOnLine(bool skipRemote) {
  if (skipRemote) {
    const auto computer = platform::computerName();
    if (computer && !platform::equalsNoCase(*computer, m_name)) return true;
  }
  DWORD result = 0;
  if (request(protocol::CMD_PING_NS, nullptr, 0, nullptr, 0, &result, false, false) &&
      result == 0)
    return true;
  EP_TRACEF(kTraceError, "CMD_PING_NS [%s] failed return[%d]", m_name.c_str(),
            static_cast<int>(result));
  return false;
}

// Blocks the calling thread for 5 s, or 8 s for a joining command. Example: a pattern update at 0
// s finds 0 and leads; an engine update at 2 s finds 1 and joins; the leader wakes at 5 s with
// options 3, and the joiner returns at 10 s. `bit` must not be 0, and the caller that gets true
// must clear the options, or every later update would join a request nobody sends.
bool NormalServer::CombineUpdateOption(DWORD bit) {
  // Both waits count from the command's arrival, taken before its bit is published: whoever
  // sees the bit knows when this command's window ends.
  const platform::Clock& clock = platform::clock();
  const platform::MonoTime arrived = clock.monotonic();
  const auto sleepUntil = [&](platform::MonoTime deadline) {
    clock.waitUntil(deadline, [](platform::Nanos budget) {
      std::this_thread::sleep_for(budget);
      return false;
    });
  };
  // The atomic step returns the value before this bit was added, so of several simultaneous
  // commands exactly one sees 0 and becomes the sender. A repeated bit changes nothing but still
  // joins.
  const DWORD old = m_updateOptions.fetch_or(bit);
  const platform::MonoTime windowEnd = arrived + std::chrono::milliseconds(kCombineWindowMs);
  sleepUntil(windowEnd);
  if (old == 0) return true;
  sleepUntil(windowEnd + std::chrono::milliseconds(kCombinedWaitMs));
  return false;
}

int NormalServer::DoUpdateCmd(const char16_t* trackingId, DWORD bit, const char* label,
                              const char16_t* command) {
  if (!CombineUpdateOption(bit)) {
    EP_TRACE(kTraceDebug, std::string("combine update option ") + label, 0);
    // Pings even a remote server, since this command has no request of its own to judge by. Under
    // a generation the answer is 0 whatever the ping says.
    const bool online = IsNSOnLine(false);
    EP_TRACEF(kTraceDebug, online ? "NS [%s] on-line" : "NS [%s] off-line", m_name.c_str());
    // Its outcome is the request it joined: this command only says it was taken.
    return Answer(trackingId, command, online, 0x4000001, 0, 0);
  }
  // Taken and cleared in one step: a command arriving from now on gathers a request of its own
  // instead of joining one that is already on its way.
  const DWORD options = m_updateOptions.exchange(0);
  EP_TRACE(kTraceDebug, "update option", static_cast<int>(options));
  // The server record followed at once by the 16-bit option word, the rest zero. It travels as a
  // single block, so request(), which sends the record and the extra data apart, is not used here.
  unsigned char block[58] = {};
  const nodelink::structServerName server = record();
  std::memcpy(block, &server, sizeof server);
  const auto bits = static_cast<std::uint16_t>(options);
  std::memcpy(block + sizeof server, &bits, sizeof bits);
  nodelink::structServerName reply{};
  // The product library's reply buffer starts zeroed: a request that never arrived still fails.
  reply.dwServerCount = m_generation != nullptr ? 0 : static_cast<DWORD>(-1);
  const DWORD timeOut =
      m_generation != nullptr ? m_generation->UpdateTimeOutMs() : kCommandTimeOutMs;
  const bool sent = sender()->IOCommand(protocol::CMD_PTWV_DO_UPDATE, 1, nullptr, block,
                                        sizeof block, nullptr, 0, nullptr, 0, &reply,
                                        sizeof reply, nullptr, 0, nullptr, false, true, timeOut);
  // dwServerCount of the reply carries the scan server's result word, 0 for success. The on-line
  // check comes last, so it runs only after an accepted request, and it pings only when the server
  // is this computer.
  const bool success = sent && reply.dwServerCount == 0 && IsNSOnLine(true);
  if (success)
    EP_TRACEF(kTraceInfo, "CMD_PTWV_DO_UPDATE [%s] success", m_name.c_str());
  else
    EP_TRACEF(kTraceError, "CMD_PTWV_DO_UPDATE [%s] failed return[%d]", m_name.c_str(),
              static_cast<int>(reply.dwServerCount));
  const int word = static_cast<int>(reply.dwServerCount);
  // Under a generation a failure must never look like 0: a result word of 5 is returned as 5,
  // while a request that never arrived, or a local server that then fails its ping, leaves the
  // word at 0 and gives -1.
  return Answer(trackingId, command, success, 0x4000001, 0, success ? 0 : (word != 0 ? word : -1));
}

// The three update commands use separate bits, so joined ones add up without loss: pattern and
// program together go out as 5.
int NormalServer::DoUpdatePatternCmd(const char16_t* trackingId) {
  return DoUpdateCmd(trackingId, 1, "UPDATE_PATTERN", u"MU_CMD_DEPLOY_AV_PATTERN_REQUEST");
}
int NormalServer::DoUpdateEngineCmd(const char16_t* trackingId) {
  return DoUpdateCmd(trackingId, 2, "UPDATE_ENGINE", u"MU_CMD_DEPLOY_AV_ENGINE_REQUEST");
}
int NormalServer::DoUpdateProductCmd(const char16_t* trackingId) {
  return DoUpdateCmd(trackingId, 4, "UPDATE_PRODUCT", u"MU_CMD_DEPLOY_PROGRAM_REQUEST");
}

// Success means the request went through, not that a scan has finished. Unlike the stop command,
// it asks for no retry after a time-out.
int NormalServer::DoScanNowCmd(const char16_t* trackingId) {
  char reply[64];
  DWORD result = 0;
  const bool sent =
      request(protocol::CMD_PERFORM_SCAN_NOW, nullptr, 0, reply, sizeof reply, &result, false, true);
  return Answer(trackingId, u"EN_CMD_START_SCAN_NOW_REQUEST", sent, 0x4000003, 0, sent ? 1 : 0);
}

int NormalServer::DoStopScanNowCmd(const char16_t* trackingId) {
  const bool sent =
      request(protocol::CMD_TERMINATE_ALL_SCAN_NOW, nullptr, 0, nullptr, 0, nullptr, true, false);
  return Answer(trackingId, u"EN_CMD_STOP_SCAN_NOW_REQUEST", sent, 0x4000004, 0, sent ? 1 : 0);
}

// Reads the whole configuration, changes only the switch and sends everything back, so the
// server's other real-time settings keep the values just read. A failed read returns false and
// nothing is written.
bool NormalServer::EnableRealtimeScan(bool on) {
  engine::STRUCT_RealTimeConfigInfoEx config{};
  if (!request(protocol::CMD_GET_REALTIME_SCAN_EX, nullptr, 0, &config, sizeof config, nullptr,
               true, false))
    return false;
  auto* bytes = reinterpret_cast<unsigned char*>(&config);
  DWORD enabled = 0;
  std::memcpy(&enabled, bytes + kRealtimeSwitchOffset, sizeof enabled);
  // Only 0 and 1 are switched: 0 with on becomes 1, and 1 with off becomes 0. A stored 2 is left
  // alone and reported as success for either request.
  if ((enabled == 0 && on) || (enabled == 1 && !on)) {
    enabled = on ? 1 : 0;
    std::memcpy(bytes + kRealtimeSwitchOffset, &enabled, sizeof enabled);
    char reply[56];
    return request(protocol::CMD_SET_REALTIME_SCAN_EX, &config, sizeof config, reply,
                   sizeof reply, nullptr, true, false);
  }
  return true;  // already so, or a switch value this entity does not change
}

int NormalServer::DoStartRealtimeScanCmd(const char16_t* trackingId) {
  const bool done = EnableRealtimeScan(true);
  return Answer(trackingId, u"EN_CMD_START_REALTIME_SCAN_REQUEST", done, 0x400000E, done ? 1 : 0,
                done ? 1 : 0);
}

int NormalServer::DoStopRealtimeScanCmd(const char16_t* trackingId) {
  const bool done = EnableRealtimeScan(false);
  return Answer(trackingId, u"EN_CMD_STOP_REALTIME_SCAN_REQUEST", done, 0x400000F, done ? 1 : 0,
                done ? 1 : 0);
}

// Composes the policy file from the command's document, then has the scan server apply it. A null
// document is handled as an empty one.
int NormalServer::DoSetBlockConfPair(const char16_t* trackingId, const char* commandDocument) {
  // The product library has no policy-file command.
  if (m_generation != nullptr) return OVEntity::DoSetBlockConfPair(trackingId, commandDocument);
  const std::string document = commandDocument == nullptr ? "" : commandDocument;
  LdxPolicyFile policy;
  // The policy as received, beside the policy file; a failure here does not stop the command.
  if (FILE* received =
          std::fopen((policy.PolicyPath().parent_path() / kReceivedPolicyFile).c_str(), "wb")) {
    std::fwrite(document.data(), 1, document.size(), received);
    std::fclose(received);
  }
  bool success = false;
  {
    // Held from composing the file until the server has answered, so that a Beacon stop, which
    // edits the same file under this lock, cannot change it between the two steps.
    std::lock_guard lock(policyFileLock());
    EP_TRACE(kTraceDebug,
             "I'm in the critical section. No one should be allowed to enter the section.", 0);
    if (!policy.Compose(document.c_str())) {
      // Nothing to apply: the policy file could not be written.
      SendTrackingLog(trackingId, u"EN_CMD_START_BLOCKING_NOW_REQUEST", kCommandFailure,
                      0x4000010, u"", u"", 0);
      return 0;
    }
    EP_TRACE(kTraceDebug, "going to issue CMD_LDX_APPLY to IS. " + m_name, 0);
    const DWORD word = 0;
    nodelink::structServerName reply{};
    DWORD result = 0;
    // Both conditions are needed: the reply starts zeroed, so a dwServerCount of 0 alone would
    // also be seen when no reply came.
    success = request(protocol::CMD_LDX_APPLY, &word, sizeof word, &reply, sizeof reply, &result,
                      true, false) &&
              reply.dwServerCount == 0;
    EP_TRACE(kTraceDebug, "I'm out of the critical section. str_Server2.dwResult",
             static_cast<int>(reply.dwServerCount));
  }
  EP_TRACE(success ? kTraceInfo : kTraceError,
           success ? "CMD_LDX_APPLY to NS succeeded." : "CMD_LDX_APPLY to NS failed.", 0);
  SendTrackingLog(trackingId, u"EN_CMD_START_BLOCKING_NOW_REQUEST", outcomeText(success), 0x4000010,
                  u"", u"", 0);
  return success ? 1 : 0;
}

int NormalServer::DoStartBeaconCmd(const char16_t* trackingId) {
  DWORD result = 0;
  const bool success =
      request(protocol::CMD_PING_NS, nullptr, 0, nullptr, 0, &result, false, false) && result == 0;
  return Answer(trackingId, u"EN_CMD_START_BEACON_ALERT_REQUEST", success, 0x20000003,
                success ? 1 : 0, success ? 1 : 0);
}

// Switches the policy off in its file and has the scan server apply the file, all under the lock
// the policy command uses. This also runs under a generation, where only the reporting differs.
int NormalServer::DoStopBeaconCmd(const char16_t* trackingId) {
  bool success = false;
  {
    std::lock_guard lock(policyFileLock());
    LdxPolicyFile policy;  // the policy file's place
    const auto& path = policy.PolicyPath();
    if (!platform::ini::writeString(path, kLdxSection, std::string_view("Enable"),
                                    std::string_view("0")))
      EP_TRACE(kTraceError, "Cannot turn the policy off in " + path.string(), 0);
    // Must follow the change of Enable and precede CMD_LDX_APPLY, so that the stored checksum
    // belongs to the section as the server will find it.
    writeIniSectionChecksum(path, kLdxSection, kLdxChecksumKey, iniChecksumKeysSetting());
    const DWORD word = 0;
    nodelink::structServerName reply{};
    // The scan server's own result decides, as for the policy command.
    success = request(protocol::CMD_LDX_APPLY, &word, sizeof word, &reply, sizeof reply, nullptr,
                      true, false) &&
              reply.dwServerCount == 0;
  }
  return Answer(trackingId, u"EN_CMD_STOP_BEACON_ALERT_REQUEST", success, 0x20000003,
                success ? 1 : 0, success ? 1 : 0);
}

}  // namespace vg::entproduct
