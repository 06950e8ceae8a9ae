// The log database library's process-wide state and its pack thread.
#include "logstore/log_library.h"

#include "logstore/log_settings.h"
#include "platform/core/clock.h"
#include "platform/core/trace.h"
#include "platform/os/paths.h"
#include "platform/xbase/table.h"

namespace vg::logstore {

using platform::kTraceLevelError;
using platform::kTraceLevelInfo;
using platform::tracePrintf;

namespace {

std::atomic<LogLibrary*> g_library{nullptr};

constexpr DWORD kStopWaitMs = 3000;
constexpr int kStopWaits = 10;

}  // namespace

LogLibrary* logLibrary() {
  return g_library.load(std::memory_order_acquire);
}

void attachLogLibrary() {
  if (logLibrary() != nullptr) return;
  auto* library = new LogLibrary();
  library->attach();
  g_library.store(library, std::memory_order_release);
}

void detachLogLibrary() {
  LogLibrary* library = g_library.exchange(nullptr, std::memory_order_acq_rel);
  if (library == nullptr) return;
  library->detach();
  delete library;
}

LogLibrary::~LogLibrary() {
  detach();
}

void LogLibrary::attach() {
  const auto home = homeFolder();
  const std::filesystem::path folder = home ? *home / "VglrLog" : std::filesystem::path();
  m_writer = std::make_unique<LogWriter>(folder);
  m_tableFile = m_writer->tableFile();
  if (!home) {
    tracePrintf(kTraceLogStore, kTraceLevelError, "LogStore: the home folder cannot be read [%d]",
                static_cast<int>(home.code()));
  } else if (!platform::ensureDirectory(folder)) {
    tracePrintf(kTraceLogStore, kTraceLevelError, "!!! Create [%s] Error [%d]", folder.string(),
                static_cast<int>(errno));
  } else if (!platform::ensureDirectory(platform::runDir())) {
    tracePrintf(kTraceLogStore, kTraceLevelError, "!!! Create [%s] Error [%d]",
                platform::runDir().string(), static_cast<int>(errno));
  } else if (auto gate = ReaderGate::open(platform::runDir() / "VglrLog.sync")) {
    m_gate = std::move(*gate);
    rotateAtLoad();
    m_status = m_writer->open(*m_gate);
  } else {
    tracePrintf(kTraceLogStore, kTraceLevelError,
                "LogStore: the reader/writer locks cannot be made [%d]",
                static_cast<int>(gate.code()));
  }
  m_stopping = false;
  m_packRunning = true;
  m_packThread = std::thread([this] { packLoop(); });
}

void LogLibrary::detach() {
  if (m_packThread.joinable()) {
    {
      std::lock_guard lock(m_packMutex);
      m_stopping = true;
    }
    m_packChanged.notify_all();
    if (m_gate) m_gate->wake();
    bool ended = false;
    for (int i = 0; i < kStopWaits && !ended; ++i) {
      std::unique_lock lock(m_packMutex);
      ended = platform::clock().waitFor(lock, m_packChanged, kStopWaitMs,
                                        [this] { return !m_packRunning; });
    }
    if (ended) {
      m_packThread.join();
    } else {
      tracePrintf(kTraceLogStore, kTraceLevelError, "LogStore: the pack thread did not end");
      m_packThread.detach();
    }
  }
  m_writer.reset();
  m_gate.reset();
}

void LogLibrary::rotateAtLoad() {
  auto settings = serviceKey();
  if (!settings) return;
  const auto fix = readDwordSetting(*settings, "EnableDBIssueFix").value_or(0);
  if (fix == 0) return;
  tracePrintf(kTraceLogStore, kTraceLevelInfo, "EnableDBIssueFix is [%d]", static_cast<int>(fix));
  BackupKind kind;
  if (m_writer->dueByAge(*settings)) {
    kind = BackupKind::ByAge;
  } else if (m_writer->dueBySize(&*settings, true)) {
    kind = BackupKind::BySize;
  } else {
    return;
  }
  auto copy = m_writer->backup(kind);
  if (!copy) return;
  if (m_writer->deleteTableFile(*m_gate)) {
    tracePrintf(kTraceLogStore, kTraceLevelInfo, "DB file delete successful");
    return;
  }
  // Keeping both would keep the same records twice.
  tracePrintf(kTraceLogStore, kTraceLevelError, "DB file delete fail");
  std::error_code error;
  if (std::filesystem::remove(*copy, error)) {
    tracePrintf(kTraceLogStore, kTraceLevelInfo, "DB file delete backup file successful");
  } else {
    tracePrintf(kTraceLogStore, kTraceLevelError, "delete backup file error [%d]", error.value());
  }
}

void LogLibrary::requestPack() {
  {
    std::lock_guard lock(m_packMutex);
    m_packRequested = true;
  }
  m_packChanged.notify_all();
}

void LogLibrary::countDeletion() {
  if (!m_gate) return;
  if (m_gate->deletionCounter().fetch_add(1) + 1 > kPackAfterDeletions) requestPack();
}

bool LogLibrary::waitForPacks(std::uint64_t count, DWORD timeoutMs) {
  std::unique_lock lock(m_packMutex);
  return platform::clock().waitFor(lock, m_packChanged, timeoutMs,
                                   [&] { return m_packs >= count; });
}

void LogLibrary::packLoop() {
  for (;;) {
    {
      std::unique_lock lock(m_packMutex);
      m_packChanged.wait(lock, [this] { return m_packRequested || m_stopping; });
      if (m_stopping) break;
      m_packRequested = false;
    }
    if (!m_gate || !m_writer->isOpen()) continue;
    auto exclusive = m_gate->enterExclusive([this] { return m_stopping.load(); });
    if (!exclusive) {
      tracePrintf(kTraceLogStore, kTraceLevelError, "LogStore: waiting for the readers failed [%d]",
                  static_cast<int>(exclusive.code()));
      continue;
    }
    if (!*exclusive) break;  // stopping
    auto& table = m_writer->table();
    if (auto packed = table.pack(); packed) {
      m_gate->deletionCounter().exchange(0);
    } else {
      tracePrintf(kTraceLogStore, kTraceLevelError, "LogStore: pack failed [%d]",
                  static_cast<int>(packed.code()));
    }
    table.unlock();
    m_gate->leaveExclusive();
    {
      std::lock_guard lock(m_packMutex);
      ++m_packs;
    }
    m_packChanged.notify_all();
  }
  {
    std::lock_guard lock(m_packMutex);
    m_packRunning = false;
  }
  m_packChanged.notify_all();
}

}  // namespace vg::logstore
