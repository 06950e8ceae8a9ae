// Scheduled-update reports: one line per server in the run's report file, the run's counter and
// its end event once every server reported.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "infohub/common_exports.h"
#include "infohub/home_key.h"
#include "infohub/rpc_server_thread.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/paths.h"
#include "platform/sync/named_objects.h"

namespace vg::infohub {
namespace {

constexpr auto kEndEventDelay = std::chrono::milliseconds(1000);

// The run's mutex (kept for the life of the process by the first report) and its end event
// (kept until the run ended), by run.
std::mutex g_runsLock;
// Both maps change only under g_runsLock. The run's own named mutex holds back reports of that one
// run only, so reports of two different runs can reach the maps at the same time.
std::map<std::string, platform::NamedMutex> g_runMutexes;
std::map<std::string, platform::NamedEvent> g_endEvents;

// The span carries the field's length N, so a field filled to its last character is not read past
// its end.
template <std::size_t N>
std::u16string Text(const WCHAR (&field)[N]) {
  return std::u16string(platform::fieldText(std::span<const char16_t>(field, N)));
}

// The name goes into a registry path, a file name and a quoted report line, so path separators,
// line breaks and quotes are refused. Two dots in a row are refused anywhere, so "a..b" fails as
// well as "..".
bool IsTaskName(const std::string& name) {
  if (name.empty() || name.find_first_of("\\/\r\n\"") != std::string::npos) return false;
  return name != "." && name.find("..") == std::string::npos;
}

// Exactly twelve digits. The report line cuts this text at fixed offsets 4, 6, 8 and 10, which
// relies on the length checked here.
bool IsStartTime(const std::string& time) {
  if (time.size() != 12) return false;
  for (char c : time)
    if (c < '0' || c > '9') return false;
  return true;
}

// Counts the task's subkeys whose names end in "-0": with "A-0", "B-0" and "B-1" the count is 2.
// The walk ends at the first index that gives no name.
DWORD CountTaskServers(const platform::RegistryKey& task) {
  DWORD count = 0;
  for (DWORD index = 0;; ++index) {
    auto name = task.subkeyName(index);
    if (!name) break;
    const std::u16string_view text(*name);
    if (text.size() >= 2 && text.substr(text.size() - 2) == u"-0") ++count;
  }
  return count;
}

}  // namespace

DWORD DoScheduleUpdateResult(const ScheduleUpdateResult& record) {
  const std::string task = platform::toUtf8(Text(record.taskName));
  const std::string time = platform::toUtf8(Text(record.startTime));
  // Both become parts of key, file and object names: only an existing task and a plain time.
  auto home = OpenHomeKey();
  if (!home || !IsTaskName(task) || !IsStartTime(time)) return err::kProductBadRequestFormat;
  auto taskKey = home->openSubkey(std::string_view("Task\\" + task));
  if (!taskKey) return err::kProductBadRequestFormat;
  // Counted afresh for each report, so the total that ends a run follows the task's subkeys as
  // they are now.
  const DWORD servers = CountTaskServers(*taskKey);

  const std::string run = task + "-" + time;
  auto mutex = platform::NamedMutex::create("Mutex-" + run);
  if (!mutex) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "DoScheduleUpdateResult CreateMutex Failed [%ld]", mutex.code());
    return 0;
  }
  // True when this call created the mutex. That report later keeps the handle, so the name goes on
  // existing and later reports of the run see false here.
  const bool first = !mutex->alreadyExisted();
  (void)platform::waitAny({&*mutex}, kInfinite);

  const auto folder = common_exports::ProgramFolder() / "ISLog";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const auto file = folder / (run + ".LOG");
  if (std::FILE* out = std::fopen(file.c_str(), "a+")) {
    const std::string server = platform::toUtf8(Text(record.serverName));
    // A start time of 203001020304 is written as 2030.01.02 03:04.
    std::fprintf(out, "\"%s\",\"%.4s.%.2s.%.2s %.2s:%.2s\",\"%s\",\"%s\"\r\n", task.c_str(),
                 time.c_str(), time.c_str() + 4, time.c_str() + 6, time.c_str() + 8,
                 time.c_str() + 10, server.c_str(),
                 record.result == 0 ? "The operation completed successfully."
                                    : "Incorrect function.");
    std::fclose(out);
  } else {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "WriteScheduleUpdateReport Open %s Failed [%ld]", file.string(),
                          static_cast<DWORD>(errno));
  }
  const std::u16string counterName = u"RegTime-" + platform::toUtf16(time);
  // A missing counter reads as 0, so the first report stores 1. The read, the addition and the
  // write happen under the run's mutex, so two reports cannot store the same number.
  const DWORD counter = taskKey->dwordValue(std::u16string_view(counterName)).valueOr(0) + 1;
  (void)taskKey->setDword(std::u16string_view(counterName), counter);

  if (first) {
    if (auto event = platform::NamedEvent::create("ENDEV-" + run, platform::ResetMode::Auto)) {
      std::lock_guard lock(g_runsLock);
      g_endEvents[run] = std::move(*event);
    }
  }
  // With three servers the reports store 1, 2 and 3, and only the third enters here. The run's
  // mutex stays held through the delay.
  if (counter == servers) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                          "DoScheduleUpdateResult:All servers done update(%d)", counter);
    if (auto event = platform::NamedEvent::open("ENDEV-" + run)) {
      platform::clock().sleepFor(kEndEventDelay);
      (void)event->set();
    }
    std::lock_guard lock(g_runsLock);
    g_endEvents.erase(run);
  }
  (void)mutex->release();
  // Moving the handle into the map keeps it from closing when this function returns.
  if (first) {
    std::lock_guard lock(g_runsLock);
    g_runMutexes[run] = std::move(*mutex);
  }
  return 0;
}

}  // namespace vg::infohub
