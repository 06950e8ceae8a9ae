// The host's application event log: event sources, reporting events and reading them back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::platform {

// The Windows event types (their numbers are kept in the store).
enum class EventType : WORD {
  Success = 0,
  Error = 1,
  Warning = 2,
  Information = 4,
  AuditSuccess = 8,
  AuditFailure = 16,
};

// The type of an event from the severity bits 30-31 of its identifier: 0 success,
// 1 information, 2 warning, 3 error.
EventType eventTypeFromId(DWORD eventId);
// "Success", "Information", "Warning", "Error", "Audit Success", "Audit Failure".
std::string_view eventTypeName(EventType type);

// The longest insertion string an event takes, in UTF-16 characters.
inline constexpr std::size_t kMaxEventStringLength = 31839;

// One stored event.
struct EventRecord {
  std::uint64_t recordNumber = 0;  // 1, 2, 3 … in the order written
  std::int64_t timeGenerated = 0;  // seconds since 1970-01-01 UTC, from clock()
  std::int64_t timeWritten = 0;
  std::u16string source;
  std::u16string computer;
  DWORD eventId = 0;
  EventType type = EventType::Success;
  WORD category = 0;
  std::vector<BYTE> userSid;  // binary security identifier; empty when none was given
  std::vector<std::u16string> strings;
  std::vector<BYTE> data;
};

// The event log file of this host root (<root>/data/eventlog.db).
std::filesystem::path eventLogFile();

// Installs a source: which message catalogue (message_catalogue.h) holds its event texts, so
// readers can show them. Replaces an earlier installation of the same name. Reporting does not
// need it.
Status installEventSource(std::u16string_view source, std::string_view messageCatalogue);
// The message catalogue installed for a source; empty when none is.
Expected<std::string> eventSourceCatalogue(std::u16string_view source);

// A registered source through which a process writes events. Thread-safe; any number of
// processes may write at the same time.
class EventSource {
 public:
  // Registers the source (kInvalidParameter for an empty name). The log file is created on the
  // first report.
  static Expected<EventSource> registerSource(std::u16string_view source);

  // Appends one event. kInvalidParameter for more than 0xFFFF strings or a string longer than
  // kMaxEventStringLength; otherwise 0 or the store's error (kDiskFull, kAccessDenied, …).
  Status report(EventType type, WORD category, DWORD eventId, std::span<const BYTE> userSid,
                std::span<const std::u16string_view> strings,
                std::span<const BYTE> data = {}) const;

  const std::u16string& name() const { return m_source; }

 private:
  explicit EventSource(std::u16string source) : m_source(std::move(source)) {}
  std::u16string m_source;
};

// Which events to read.
struct EventQuery {
  std::uint64_t afterRecord = 0;         // records numbered above this one
  std::size_t maxCount = SIZE_MAX;       // at most this many, oldest first
  std::optional<std::u16string> source;  // only this source
};

// Reads events back, oldest first. An event log that does not exist yet holds no events.
Expected<std::vector<EventRecord>> readEvents(const EventQuery& query = {});

// Mirrors every event this process reports to a syslog socket (a Unix datagram socket such as
// "/dev/log"), as "<source>[<event id hex>]: <text>" with the matching priority, facility user.
// The text is the formatted message when the source has a catalogue, else the strings joined by
// "; ". An empty path turns the mirror off (the default). Failures to mirror are ignored.
void setEventLogSyslogMirror(const std::filesystem::path& socketPath);

// Formats an event's message from a catalogue in a language (0 lets the catalogue choose).
// Strings of the form "%%<number>" are replaced by that message of the same catalogue first.
// The catalogue's errors (126, 317, 1815, …) are returned.
Expected<std::u16string> formatEventMessage(const EventRecord& event, std::string_view catalogue,
                                            WORD languageId = 0);

}  // namespace vg::platform
