// The information server's console side.
#include "infohub/info_hub.h"

#include <cstdio>

#include "infohub/console_registry.h"
#include "infohub/data/data_manager.h"
#include "infohub/event_push.h"
#include "infohub/home_key.h"
#include "infohub/thread_base.h"
#include "platform/core/error.h"
#include "platform/core/trace.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"

namespace vg::infohub {
namespace {

// A count of ports, not the last port, so the upper check in FirstConsolePort is strict: 5014
// passes and 5005 + 10 = 5015 is refused.
constexpr int kConsolePortRange = 10;

// Creates the key when it is absent, so that ReadMultipleAccess has a place to write its default.
// Callers reach the opened key through the `key` member of the result.
Expected<platform::RegistryKey::Created> InformationServerKey() {
  auto home = OpenHomeKey();
  if (!home) return fail(home.code());
  return home->createSubkey(std::u16string_view(u"InformationServer"));
}

}  // namespace

int FirstConsolePort() {
  const int configured = platform::ini::readInt(platform::productConfigFile(), "NodeLink",
                                                "FirstConsolePort", 0);
  // A configured port may be any from 1 to 65535 and is not held to the ten-port window that
  // limits the registry value. 0, the default for a missing entry, falls through to the registry.
  if (configured > 0 && configured <= 65535) return configured;
  auto key = InformationServerKey();
  if (!key) return kDefaultConsolePort;
  auto port = key->key.dwordValue(std::u16string_view(u"ISPort"));
  if (port && *port >= kDefaultConsolePort && *port < kDefaultConsolePort + kConsolePortRange) {
    return static_cast<int>(*port);
  }
  return kDefaultConsolePort;
}

// Any value other than 0 counts as on. When the key itself cannot be opened the answer is false
// and nothing is written.
bool ReadMultipleAccess() {
  auto key = InformationServerKey();
  if (!key) return false;
  auto value = key->key.dwordValue(std::u16string_view(u"MultipleAccess"));
  if (!value) {
    (void)key->key.setDword(std::u16string_view(u"MultipleAccess"), 0);
    return false;
  }
  return *value != 0;
}

// Harmless after an explicit Stop: the second call finds both listeners null and returns before
// the console list is saved or the shutdown broadcast.
CInfoHub::~CInfoHub() {
  Stop();
}

// The listener stays in a local until its port is bound and its thread runs. A failed start
// therefore leaves m_listener and m_port as they were, and the local's destructor closes the
// socket.
DWORD CInfoHub::Start(int firstPort) {
  // Stop leaves this event set. Without the reset, work of a restarted service that watches it
  // would end at once.
  ServiceStopEvent()->reset();
  // Set before the listener thread exists, so that the first request accepted already meets the
  // setting.
  g_DataMan->SetMultipleAccess(ReadMultipleAccess());
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "Starting IS listen port = %u",
                        static_cast<DWORD>(firstPort));
  auto listener = std::make_unique<CListenThread>();
  int port = firstPort;
  // `port` goes in as the first port to try and comes back as the bound one, for example 5006 when
  // 5005 is taken. Everything below records `port`, not `firstPort`.
  if (const DWORD result = listener->CreateListenPort(&port); result != err::kSuccess) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "Create CListenThread Failed [%ld]", result);
    return result;
  }
  if (const DWORD result = listener->CreateThread(); result != err::kSuccess) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "Create CListenThread Failed [%ld]", result);
    return result;
  }
  platform::trace(kTraceInfoHub, platform::kTraceLevelInfo, "Create CListenThread Success");
  m_listener = std::move(listener);
  m_port = port;
  g_DataMan->SetListenPort(static_cast<DWORD>(port));
  // Failing to record the port or to announce does not fail the start. The announcement comes last
  // because a console that hears it may connect at once.
  if (auto home = OpenHomeKey()) {
    if (auto agent = home->createSubkey(std::u16string_view(u"Agent"))) {
      (void)agent->key.setDword(std::u16string_view(u"LC"), static_cast<DWORD>(port));
    }
  }
  (void)g_DataMan->Console().AnnounceToSavedConsoles();
  return err::kSuccess;
}

DWORD CInfoHub::StartOtherOsListeners(int firstTcpPort) {
  CVglwListenThread spx;
  IpxAddress ipx{};
  // The SPX object lives only for this call; what outlasts it is the address, stored only on
  // success. A failure does not keep the TCP listener from starting.
  if (spx.CreateSocket(ipx.Bytes) == err::kSuccess) g_DataMan->SetOwnIpxAddress(ipx);
  auto listener = std::make_unique<CNSTCPListenThread>();
  int port = firstTcpPort;
  if (const DWORD result = listener->CreateListenPort(&port); result != err::kSuccess)
    return result;
  if (const DWORD result = listener->CreateThread(); result != err::kSuccess) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "Create CNSTCPListenThread Failed [%ld]", result);
    return result;
  }
  SocketAddressIn address{};
  address.sin_family = 2;
  // Swaps the two bytes so that the port lies in network order in memory on a little-endian
  // machine: 5005 is 0x138D and becomes 0x8D13, stored as 13 8D.
  address.sin_port = static_cast<WORD>(((port & 0xFF) << 8) | ((port >> 8) & 0xFF));
  const std::string own = g_DataMan->OwnAddressText();
  unsigned parts[4] = {};
  // Text that does not yield four numbers leaves the address at zero; family and port are still
  // stored.
  if (std::sscanf(own.c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) == 4) {
    for (int i = 0; i < 4; ++i) address.sin_addr[i] = static_cast<BYTE>(parts[i]);
  }
  g_DataMan->SetOwnTcpAddress(address);
  m_otherOsListener = std::move(listener);
  m_otherOsTcpPort = port;
  return err::kSuccess;
}

void CInfoHub::Stop() {
  // Taken before the listeners are reset, because afterwards both pointers are null and no longer
  // tell whether anything was stopped.
  const bool serving = m_listener || m_otherOsListener;
  // Work that connections still run (fan-outs, other-OS transfers) watches the stop event: it
  // ends at once rather than holding the listeners' stop.
  ServiceStopEvent()->set();
  if (m_listener) {
    // The order matters: the shutdown makes the blocked accept fail, the wait lets Run return, and
    // only then is the object deleted whose members Run uses. The wait has no time limit, so it
    // relies on the shutdown.
    m_listener->StopListening();
    (void)m_listener->Handle()->WaitFor(kInfinite);
    m_listener.reset();  // stops the request threads
    m_port = 0;
  }
  if (m_otherOsListener) {
    m_otherOsListener->StopListening();
    (void)m_otherOsListener->Handle()->WaitFor(kInfinite);
    m_otherOsListener.reset();  // stops its request threads
    m_otherOsTcpPort = 0;
  }
  if (!serving) return;
  // Broadcasts that requests left running read the console list and the data manager, which the
  // program frees once the stop returns. Each ends within its consoles' connect time-out.
  (void)BroadcastThreads().TerminateAllThreads(0);
  // The consoles hear of the stop only once nothing listens for them any more and the list they
  // are announced from at the next start is saved.
  (void)g_DataMan->Console().SaveConsoleList();
  (void)BroadcastAgentShutdown();
}

}  // namespace vg::infohub
