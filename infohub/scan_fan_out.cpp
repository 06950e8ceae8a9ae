// Scan now on many servers at once through a bounded pool of sender threads.
#include "infohub/scan_fan_out.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "infohub/console_context.h"
#include "infohub/console_registry.h"
#include "infohub/is_settings.h"
#include "infohub/request_object.h"
#include "infohub/thread_base.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/module.h"
#include "protocol/is_commands.h"

namespace vg::infohub {
namespace {

constexpr DWORD kMostFanOutThreads = 1024;

struct FanOutJob {
  structServerName server{};
  std::vector<BYTE> request;  // each sender builds, sends and receives its own copy
};

// Shared by the fan-out and its senders, so that a sender that outlives an early return writes
// into memory that is still there.
struct FanOutState {
  std::shared_ptr<ConsoleContext> context;
  std::string consoleAddress;
  DWORD consolePort = 0;
  std::vector<FanOutJob> jobs;
  std::vector<FanOutResultSlot> slots;
  std::atomic<std::size_t> next{0};
};

class CSubThread final : public CBaseThread {
 public:
  CSubThread(std::shared_ptr<FanOutState> state, int id)
      : CBaseThread(ServiceStopEvent()), m_state(std::move(state)), m_id(id) {}

 protected:
  DWORD Run() override {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "CSubThread::Run Start ID=%ld",
                          static_cast<long>(m_id));
    DWORD last = 0;
    for (;;) {
      const std::size_t index = m_state->next.fetch_add(1);
      if (index >= m_state->jobs.size()) break;
      FanOutJob& job = m_state->jobs[index];
      // The key lookup runs here, on the senders, rather than once per target before they start.
      job.request = BuildScanRequest(HoldsPairingKey(job.server.szServerName),
                                     m_state->consoleAddress, m_state->consolePort);
      last = m_state->context->SendCommand(job.server, kNewManualScanRequest, job.request.data(),
                                           static_cast<DWORD>(job.request.size()));
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "SendCommand[%d], Ret[%d]",
                            static_cast<int>(index), static_cast<int>(last));
      // At service stop the sender ends without storing anything. The stop is looked at, not
      // waited for: a wait here would hold every target of the sender's share.
      if (IsTerminate(0) != 0) return last;
      CThreadList& list = FanOutThreads();
      std::lock_guard lock(list);
      if (list.IsCollect() != 0) {
        FanOutResultSlot& slot = m_state->slots[index];
        std::memcpy(slot.szServerName, job.server.szServerName, sizeof(slot.szServerName));
        slot.szServerName[sizeof(slot.szServerName) - 1] = 0;
        slot.ServerType = job.server.ServerType;
        slot.dwResult = last;
        std::memcpy(&slot.dwReplyWord, job.request.data(), sizeof(DWORD));
      }
    }
    (void)FanOutThreads().LeaveThread(this);
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                          "CSubThread::Run Stop ID=%ld [%ld]", static_cast<long>(m_id), last);
    return last;
  }

 private:
  std::shared_ptr<FanOutState> m_state;
  int m_id;
};

using GetNsKeyFunction = DWORD (*)(const char*, char*);

GetNsKeyFunction FindGetNsKey() {
  // The common library's export: the node link compiled into this program has exports of the
  // same names, so it is reached by name.
  auto module = platform::loadModule("GdCommon");
  if (!module) return nullptr;
  auto symbol = platform::moduleSymbol(*module, "DUDU_GetNSKeyFromIS");
  if (!symbol) return nullptr;
  return reinterpret_cast<GetNsKeyFunction>(*symbol);
}

}  // namespace

std::vector<BYTE> BuildScanRequest(bool newer, std::string_view consoleAddress, DWORD consolePort) {
  const std::size_t shift = newer ? 0 : 4;
  std::vector<BYTE> request(newer ? kScanRequestSizeNewer : kScanRequestSizeOlder, 0);
  auto put = [&request](std::size_t offset, DWORD value) {
    std::memcpy(request.data() + offset, &value, sizeof(value));
  };
  put(4, 1);
  put(1696 - shift, 1);
  put(1700 - shift, 0);
  const std::u16string address = platform::toUtf16(consoleAddress);
  platform::copyToField(
      std::span<char16_t>(reinterpret_cast<char16_t*>(request.data() + 1708 - shift), 16), address);
  put(1740 - shift, consolePort);
  return request;
}

bool HoldsPairingKey(const char* serverName) {
  static const GetNsKeyFunction getKey = FindGetNsKey();
  if (getKey == nullptr || serverName == nullptr) return false;
  char key[256] = {};
  return getKey(serverName, key) == err::kSuccess;
}

DWORD FanOutPoolSize() {
  const DWORD value = ReadInformationServerDword(u"MaxFanOutThreads").value_or(0);
  if (value == 0) return kDefaultFanOutThreads;
  return std::min(value, kMostFanOutThreads);
}

DWORD CReqObject::RunOnServers(structCommandHeader header, CConsoleInfo& console) {
  if (header.Command != protocol::CMD_PERFORM_SCAN_NOW) return 0;
  header.Result = 0;
  const DWORD count = header.Count;
  if (!ReplyFits(count, sizeof(FanOutResultSlot))) {
    SetReplyResult(header.Command, err::kProductOutOfMemory);
    return 0;
  }
  std::shared_ptr<FanOutState> state;
  try {
    state = std::make_shared<FanOutState>();
    state->context = console.Context();
    state->consoleAddress = console.Address();
    state->consolePort = console.CallbackPort();
    state->slots.resize(count);
    state->jobs.reserve(count);
  } catch (const std::bad_alloc&) {
    SetReplyResult(header.Command, err::kProductOutOfMemory);
    return 0;
  }
  for (FanOutResultSlot& slot : state->slots) slot.dwResult = kFanOutNotRun;

  // The targets are read first; a record that cannot be read still lets the ones before it go.
  bool unreadable = false;
  for (DWORD index = 0; index < count; ++index) {
    FanOutJob job;
    if (!GetTargetServer(header.Command, index, &job.server)) {
      unreadable = true;
      break;
    }
    job.server.szServerName[sizeof(job.server.szServerName) - 1] = 0;
    state->jobs.push_back(std::move(job));
  }

  CThreadList& list = FanOutThreads();
  list.SetCollect(1);
  const std::size_t senders = std::min<std::size_t>(state->jobs.size(), FanOutPoolSize());
  for (std::size_t id = 0; id < senders; ++id) {
    CSubThread* thread = nullptr;
    try {
      thread = new CSubThread(state, static_cast<int>(id));
    } catch (const std::bad_alloc&) {
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                            "Create CSubThread Failed Out-of-memory ID=%d", static_cast<int>(id));
      break;
    }
    (void)list.AddThread(thread);
    if (const DWORD started = thread->CreateThread(); started != err::kSuccess) {
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                            "Create CSubThread Failed ID=%d [%ld]", static_cast<int>(id), started);
      (void)list.RemoveThread(thread);
      delete thread;
      break;
    }
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                          "Create CSubThread Success ID=%d", static_cast<int>(id));
  }
  if (unreadable) return 1;  // the senders keep the shared state until they end

  (void)list.TerminateAllThreads(0);
  list.SetCollect(0);

  header.Count = count;
  if (!AddReplyData(&header, sizeof(header))) return 0;
  for (DWORD index = 0; index < count; ++index) {
    FanOutResultSlot block = state->slots[index];
    // A target whose sender never ran still shows its name.
    std::memcpy(block.szServerName, state->jobs[index].server.szServerName,
                sizeof(block.szServerName));
    block.ServerType = state->jobs[index].server.ServerType;
    TraceCommandResult(block.szServerName, header.Command, &block, sizeof(block),
                       static_cast<LONG>(block.dwResult));
    if (!AddReplyData(&block, sizeof(block))) return 0;
  }
  return 0;
}

}  // namespace vg::infohub
