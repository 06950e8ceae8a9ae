// The information server's console side.
#include "infohub/info_hub.h"

#include "infohub/console_registry.h"
#include "infohub/data/data_manager.h"
#include "infohub/home_key.h"
#include "platform/core/error.h"
#include "platform/core/trace.h"
#include "platform/registry/registry.h"

namespace vg::infohub {
namespace {

constexpr int kConsolePortRange = 10;

Expected<platform::RegistryKey::Created> InformationServerKey() {
  auto home = OpenHomeKey();
  if (!home) return fail(home.code());
  return home->createSubkey(std::u16string_view(u"InformationServer"));
}

}  // namespace

int FirstConsolePort() {
  auto key = InformationServerKey();
  if (!key) return kDefaultConsolePort;
  auto port = key->key.dwordValue(std::u16string_view(u"ISPort"));
  if (port && *port >= kDefaultConsolePort && *port < kDefaultConsolePort + kConsolePortRange) {
    return static_cast<int>(*port);
  }
  return kDefaultConsolePort;
}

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

CInfoHub::~CInfoHub() {
  Stop();
}

DWORD CInfoHub::Start(int firstPort) {
  g_DataMan->SetMultipleAccess(ReadMultipleAccess());
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "Starting IS listen port = %u",
                        static_cast<DWORD>(firstPort));
  auto listener = std::make_unique<CListenThread>();
  int port = firstPort;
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
  if (auto home = OpenHomeKey()) {
    if (auto agent = home->createSubkey(std::u16string_view(u"Agent"))) {
      (void)agent->key.setDword(std::u16string_view(u"LC"), static_cast<DWORD>(port));
    }
  }
  (void)g_DataMan->Console().AnnounceToSavedConsoles();
  return err::kSuccess;
}

void CInfoHub::Stop() {
  if (!m_listener) return;
  m_listener->StopListening();
  (void)m_listener->Handle()->WaitFor(kInfinite);
  m_listener.reset();  // stops the request threads
  (void)g_DataMan->Console().SaveConsoleList();
  m_port = 0;
}

}  // namespace vg::infohub
