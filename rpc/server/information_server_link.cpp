// The information-server link: membership test, on-line report, key exchange and event-backs.
#include "rpc/server/information_server_link.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "common/gdcommon/gdcommon.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/socket_address.h"
#include "platform/rpc/agent_link/ag_rpc_client.h"
#include "platform/sync/named_objects.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/detail/rpc_trace.h"
#include "rpc/server/engine_calls.h"
#include "rpc/server/local_key.h"

namespace vg::rpc {
namespace {

// Links this scan server to its information server through CAgRpcClient objects that live for one
// call. The link thread repeats testAgent until it succeeds or its tries run out, then waits in
// waitBackEvent, where signalled local events become event-back codes until the stop event or a
// failure ends the loop. testAgent carries the key exchange and the on-line report along with the
// membership test, and the event loop calls it again through OnLineRepeater. g_keyExchanged is
// shared by all callers of testAgent, so the exchange is attempted once however often the test
// runs.
constexpr int kMembershipTries = 60;
constexpr DWORD kMembershipRetryMs = 5000;
// This time-out exists to give OnLineRepeater a turn. In a quiet loop polls come at about 0, 45
// and 90 seconds, and the 60001 ms interval has first passed at 90, so six repeats take around
// nine minutes; other wakes can bring each one closer to a minute.
constexpr DWORD kEventLoopWaitMs = 45000;
constexpr int kOnLineRepeats = 6;
constexpr auto kOnLineRepeatInterval = std::chrono::milliseconds(60001);
constexpr char kNewInfectionEvent[] = "Event_NewInfection_564e61d0-6f9f-11d2-9eaa-0080c83a5c2c";
constexpr char kLdxEnabledEvent[] = "Event_NvLDX_Enabled_d99dc435-515d-475e-8f3e-a1e660a1eeff_";

// Set before the exchange is attempted and left set when it fails, so later on-line reports do not
// offer another key. Atomic because testAgent runs on the link thread and also in the library's
// stop sequence.
std::atomic<bool> g_keyExchanged{false};

// The address bytes, most significant first: the value 0xC0A80105 gives 192, 168, 1, 5. Host names
// and IPv6 text give nullopt, which fillComputerName uses to tell a name from an address.
std::optional<std::array<BYTE, 4>> dottedAddress(std::string_view text) {
  auto address = platform::SocketAddress::parse(text, 0);
  if (!address || address->family() != platform::AddressFamily::Ipv4) return std::nullopt;
  const std::uint32_t value = address->ipv4Value();
  return std::array<BYTE, 4>{static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16),
                             static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
}

std::string computerAddress(const std::string& computer) {
  char text[64] = {};
  if (DUDU_GetComputerIP(computer.c_str(), text) != 0) return {};
  // Bounded, so the read stays inside the buffer; a dotted IPv4 address has at most 15 characters.
  return std::string(text, ::strnlen(text, 16));
}

// Repeats the on-line report for about the first six minutes of the event loop.
class OnLineRepeater {
 public:
  void poll() {
    if (m_runs >= kOnLineRepeats) return;
    const auto now = platform::clock().monotonic();
    // The first poll only starts the interval, because the link thread has just tried to report
    // before it enters the loop.
    if (!m_started) {
      m_started = true;
      m_last = now;
      return;
    }
    if (now - m_last < kOnLineRepeatInterval) return;
    // Counted before the call, so a failed report also uses up one of the six.
    ++m_runs;
    m_last = now;
    const DWORD result = testAgent(true);
    srvTrace(kTraceInfo, "OnLineStatusForOV:TestAgent(%d)=%d", m_runs, result);
  }

 private:
  int m_runs = 0;
  bool m_started = false;
  platform::MonoTime m_last{};
};

DWORD waitBackEvent(const platform::StopEvent& stop) {
  constexpr char kName[] = "WaitBackEvent";
  const platform::SyncHandle* taskEvent = engineTaskEvent();
  if (taskEvent == nullptr) {
    // Read before tracing, which could overwrite the thread's last error.
    const DWORD error = lastError();
    srvTrace(kTraceError, "%s End : ENG_GetTaskEventHandle() = %u", kName, error);
    return error;
  }
  // Opened, not created: if this event does not exist yet, the link thread ends here with the
  // error. The LDX event below is created when needed.
  auto infection = platform::NamedEvent::open(kNewInfectionEvent);
  if (!infection) {
    srvTrace(kTraceError, "%s End : OpenEvent(%s) = %u", kName, kNewInfectionEvent,
             infection.code());
    return infection.code();
  }
  auto ldx = platform::NamedEvent::create(kLdxEnabledEvent, platform::ResetMode::Auto);
  if (!ldx) {
    srvTrace(kTraceError, "%s End : CreateEvent(%s) = %u", kName, kLdxEnabledEvent, ldx.code());
    return ldx.code();
  }
  OnLineRepeater onLine;
  for (;;) {
    onLine.poll();
    // The position in this list is the offset from kWaitObject0 in the cases below, so both must
    // change together. Results of the sends are dropped there: a failed event-back neither ends
    // the loop nor is repeated.
    const DWORD woke =
        platform::waitAny({&stop.waitable(), taskEvent, &*infection, &*ldx}, kEventLoopWaitMs);
    switch (woke) {
      case platform::kWaitObject0:
        srvTrace(kTraceInfo, "%s End = %u", kName, err::kRpcCallCancelled);
        return err::kRpcCallCancelled;
      case platform::kWaitObject0 + 1:
        srvTrace(kTraceInfo, "%s send task update event to agent now.", kName);
        (void)sendEventBack(RPCFN_EVENTBACK_WorkingTaskUpdate);
        break;
      case platform::kWaitObject0 + 2:
        srvTrace(kTraceInfo, "%s send virus found event to agent now.", kName);
        (void)sendEventBack(RPCFN_EVENTBACK_VirusFound);
        break;
      case platform::kWaitObject0 + 3:
        srvTrace(kTraceInfo, "%s send LDX enabled event to agent now.", kName);
        (void)sendEventBack(RPCFN_EVENTBACK_LdxEnabled);
        break;
      case platform::kWaitTimeout:
        break;
      default: {
        // Only a failed wait has its reason in the last error; any other unexpected code is itself
        // the result.
        const DWORD error = woke == platform::kWaitFailed ? lastError() : woke;
        srvTrace(kTraceError, "%s End = %u", kName, error);
        return error;
      }
    }
  }
}

}  // namespace

DWORD sendEventBack(DWORD code, BYTE* record, DWORD size) {
  CAgRpcClient client;
  if (const INT bound = client.CreateBindingAuto(); bound != 0) return static_cast<DWORD>(bound);
  return client.IO(code, record, size);
}

void forgetKeyExchange() {
  g_keyExchanged = false;
}

Expected<std::array<BYTE, kNsIdBytes>> serverIdentity() {
  auto service = detail::openHomeKey(detail::kHomeKeyVglrService);
  if (!service) return fail(service.code());
  // A stored value longer than kNsIdBytes is cut to its first bytes; a shorter one counts as
  // missing and is replaced.
  std::array<BYTE, kNsIdBytes> id{};
  if (auto stored = service->value(std::u16string_view(u"NS_ID"));
      stored && stored->data.size() >= kNsIdBytes) {
    std::memcpy(id.data(), stored->data.data(), kNsIdBytes);
    return id;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           platform::clock().now().time_since_epoch())
                           .count();
  // A clock set before 1970 counts as 0 instead of wrapping to a huge unsigned value.
  const std::uint64_t time = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
  const DWORD thread = static_cast<DWORD>(::gettid());
  std::memcpy(id.data(), &time, 8);
  std::memcpy(id.data() + 8, &thread, 4);
  // Without an IPv4 address these last four bytes stay zero and the identity is still stored.
  if (auto address = dottedAddress(computerAddress(detail::localComputerName())))
    std::memcpy(id.data() + 12, address->data(), 4);
  // An identity that could not be stored is not handed out, since the next call would make a
  // different one.
  if (auto stored = service->setBinary(u"NS_ID", id); !stored) return fail(stored.code());
  std::string dump;
  for (BYTE b : id) dump += platform::formatNarrow("%02X ", b);
  srvTrace(kTraceInfo, "NS_ID: %s", dump);
  return id;
}

bool fillComputerName(OnLineRecord& record) {
  const std::string computer = detail::localComputerName();
  if (computer.empty()) return false;
  // Zeroes the terminators that the bounded copies below rely on.
  std::memset(&record, 0, sizeof record);
  const std::string address = computerAddress(computer);
  std::memcpy(record.address, address.data(), std::min(address.size(), sizeof record.address - 1));
  auto service = detail::openHomeKey(detail::kHomeKeyVglrService);
  if (!service) return false;
  std::u16string chosen = platform::toUtf16(computer);
  bool useChosen = true;
  if (auto stored = service->stringValue(std::u16string_view(u"ComputerName"))) {
    const std::string storedName = platform::toUtf8(*stored);
    auto useIpName = service->dwordValue(std::u16string_view(u"UseIPName"));
    // An explicit UseIPName decides; when it is missing, the server counts as known by address if
    // its stored name parses as IPv4.
    const bool addressName =
        useIpName ? *useIpName == 1 : dottedAddress(storedName).has_value();
    if (platform::compareNoCase(computer, storedName) == 0) {
      chosen = *stored;
      useChosen = false;
    } else if (!addressName) {
      useChosen = true;
    } else if (address != storedName) {
      chosen = platform::toUtf16(address);
      useChosen = true;
    } else {
      chosen = *stored;
      useChosen = false;
    }
  }
  const std::size_t count = std::min<std::size_t>(chosen.size(), 15);
  std::memcpy(record.serverName, chosen.data(), count * sizeof(char16_t));
  // Without an identity the field stays zero and the report still goes out.
  if (auto id = serverIdentity()) std::memcpy(record.nsId, id->data(), kNsIdBytes);
  return useChosen;
}

DWORD exchangeKey(CAgRpcClient& client) {
  auto made = detail::generateKeyText();
  if (!made) {
    srvTrace(kTraceError, "CheckLocalGuid...Genarete new GUID failed!!!");
    return err::kProductBadPairingKey;
  }
  KeyExchangeRecord record{};
  // Only the enciphered text travels; the plain text stays in `made` to be stored once the other
  // side has accepted it.
  const std::string block = detail::encipherKeyText(*made);
  std::memcpy(record.keyBlock, block.data(), std::min(block.size(), sizeof record.keyBlock - 1));
  const DWORD sent = client.IO(RPCFN_EVENTBACK_ExchangeServerGuid,
                               reinterpret_cast<BYTE*>(&record), sizeof record);
  srvTrace(sent == 0 ? kTraceInfo : kTraceError, "ExchangeKey: RPCFN_EVENTBACK_ExchangeServerGuid = %u",
           sent);
  if (sent != err::kSuccess) return sent;
  if (auto stored = detail::setLocalNsKey(*made); !stored) return stored.code();
  return localKey().reload();
}

DWORD testAgent(bool force) {
  srvTrace(kTraceInfo, "GdRpcSrv: TestAgent() Begin!");
  CAgRpcClient client;
  DWORD result = static_cast<DWORD>(client.CreateBindingAuto());
  if (result == err::kSuccess) {
    result = client.IO(RPCFN_EVENTBACK_IsMember, nullptr, 0);
    srvTrace(kTraceInfo, "GdRpcSrv: TestAgent() RPCFN_EVENTBACK_IsMember ret - %d", result);
    if (result == err::kSuccess || force) {
      // The atomic swap lets one caller through even when two threads arrive together. A failed
      // exchange does not hold back the report.
      if (!g_keyExchanged.exchange(true)) (void)exchangeKey(client);
      OnLineRecord record{};
      // When the name is to stay as it is, or the record could not be filled, the report goes
      // without data.
      if (fillComputerName(record)) {
        result = client.IO(RPCFN_EVENTBACK_OnLineEx, reinterpret_cast<BYTE*>(&record),
                           sizeof record);
      } else {
        result = client.IO(RPCFN_EVENTBACK_OnLineEx, nullptr, 0);
      }
    }
  }
  srvTrace(result == 0 ? kTraceInfo : kTraceError, "GdRpcSrv: TestAgent() End = %u", result);
  return result;
}

DWORD runInformationServerLink(const platform::StopEvent& stop) {
  constexpr char kName[] = "ThreadTestAgentAndWaitBackEvent";
  srvTrace(kTraceInfo, "%s Begin!", kName);
  // testAgent(false) also fails when the member's on-line report fails, so that is retried here
  // too.
  for (int tries = 1; testAgent(false) != err::kSuccess; ++tries) {
    if (stop.waitFor(kMembershipRetryMs)) {
      srvTrace(kTraceInfo, "%s End = %u", kName, err::kRpcCallCancelled);
      return err::kRpcCallCancelled;
    }
    // Reached after the sixtieth failed test and its wait, about 300 seconds plus the calls. The
    // forced result is ignored: the event loop starts even if this server is still no member.
    if (tries == kMembershipTries) {
      (void)testAgent(true);
      break;
    }
  }
  const DWORD result = waitBackEvent(stop);
  srvTrace(result == err::kRpcCallCancelled ? kTraceInfo : kTraceError, "%s End = %u", kName,
           result);
  return result;
}

}  // namespace vg::rpc
