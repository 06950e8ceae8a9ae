// The event log lister: argument parsing and the listing form of an event.
#include "tools/vgevents/event_listing.h"

#include <charconv>
#include <ctime>
#include <map>
#include <optional>
#include <ostream>

#include <fmt/format.h>

#include "platform/core/text.h"

namespace vg::tools {
namespace {

// Turns the host's event log into a readable listing. runEventListing first checks all options and
// gathers them into a query, so a bad argument ends the run before the log is read. For each event
// found it settles on a message catalogue, either the one given or the one installed for the
// event's source, has the message formatted and prints what describeEvent builds. An event without
// a catalogue or message is still listed, just without its message line.
std::optional<std::uint64_t> parseNumber(const std::string& text) {
  std::uint64_t value = 0;
  int base = 10;
  std::string_view digits = text;
  // std::from_chars does not take a "0x" prefix even in base 16, so it is removed first: "0x10" is
  // read as 16.
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    base = 16;
    digits.remove_prefix(2);
  }
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // The whole text must be a number: "12a" stops early, "0x" leaves no digits, "-1" does not fit
  // an unsigned type and a value above 64 bits sets ec.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

// Uses the time zone of the host that runs the lister; a time that cannot be converted is shown as
// its plain number of seconds.
std::string localTime(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (::localtime_r(&time, &local) == nullptr) return std::to_string(seconds);
  char text[32] = {};
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Line breaks of a message become new indented lines; the final one is dropped.
std::string indentMessage(std::u16string_view message) {
  std::string text = platform::toUtf8(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops the CR of a CR LF pair; a CR standing alone is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
    // Eleven spaces, the width of "  Message: ", so that further lines stand under the first.
    if (text[i] == '\n') out += "           ";
  }
  return out;
}

}  // namespace

std::string sidText(std::span<const BYTE> sid) {
  // Byte 1 counts the four-byte parts after the eight-byte head: with 1 the size must be 12. The
  // exact match also keeps the loop below, which reads four bytes at a time, within the span.
  if (sid.size() >= 8 && sid[0] == 1 && sid.size() == 8u + 4u * sid[1]) {
    std::uint64_t authority = 0;
    // The six authority bytes are big-endian, unlike the parts that follow: 0 0 0 0 0 5 gives 5.
    for (int i = 2; i < 8; ++i) authority = (authority << 8) | sid[static_cast<std::size_t>(i)];
    std::string text = fmt::format("S-1-{}", authority);
    for (std::size_t i = 8; i < sid.size(); i += 4) {
      // Little-endian: 20 02 00 00 gives 0x220, printed as 544. The top byte is made unsigned
      // before the shift, since 0x80 << 24 does not fit an int.
      text += fmt::format("-{}", static_cast<std::uint32_t>(sid[i]) | (sid[i + 1] << 8) |
                                     (sid[i + 2] << 16) |
                                     (static_cast<std::uint32_t>(sid[i + 3]) << 24));
    }
    return text;
  }
  std::string hex;
  for (const BYTE b : sid) hex += fmt::format("{:02x}", b);
  return hex;
}

std::string describeEvent(const platform::EventRecord& event, std::u16string_view message) {
  std::string text =
      fmt::format("Record {}  {}  {}  {}\n", event.recordNumber, localTime(event.timeGenerated),
                  platform::eventTypeName(event.type), platform::toUtf8(event.source));
  // Code is the low 16 bits of the identifier: 0xC0010065 gives 0x65, shown as 101.
  text += fmt::format("  Event ID 0x{:08X}  Code {}  Category {}  Computer {}", event.eventId,
                      event.eventId & 0xFFFF, event.category, platform::toUtf8(event.computer));
  if (!event.userSid.empty()) text += "  User " + sidText(event.userSid);
  text += '\n';
  if (!event.strings.empty()) {
    text += "  Strings:";
    for (const auto& s : event.strings) text += fmt::format(" \"{}\"", platform::toUtf8(s));
    text += '\n';
  }
  if (!message.empty()) text += "  Message: " + indentMessage(message) + '\n';
  if (!event.data.empty()) {
    text += "  Data:";
    for (const BYTE b : event.data) text += fmt::format(" {:02x}", b);
    text += '\n';
  }
  return text;
}

int runEventListing(std::span<const std::string> arguments, std::ostream& out,
                    std::ostream& errors) {
  platform::EventQuery query;
  std::optional<std::string> catalogue;
  WORD language = 0;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    if (option == "-h" || option == "--help") {
      out << "usage: vgevents [--source NAME] [--after N] [--count N] [--messages CATALOGUE] "
             "[--lang ID]\n";
      return 0;
    }
    // Every option but help needs a value, so one in last place is refused whatever its name.
    if (i + 1 >= arguments.size()) {
      errors << "vgevents: unknown option or missing value: " << option << '\n';
      return 2;
    }
    const std::string& value = arguments[++i];
    // Tried for every value, but only the numeric options require it; a source or catalogue may
    // have a name that is no number.
    const auto number = parseNumber(value);
    if (option == "--source") {
      query.source = platform::toUtf16(value);
    } else if (option == "--messages") {
      catalogue = value;
    } else if (option == "--after" && number) {
      query.afterRecord = *number;
    } else if (option == "--count" && number) {
      query.maxCount = static_cast<std::size_t>(*number);
    } else if (option == "--lang" && number && *number <= 0xFFFF) {
      // A larger number falls through to the error below instead of being cut to 16 bits, where
      // 70000 would become 4464.
      language = static_cast<WORD>(*number);
    } else {
      errors << "vgevents: bad option " << option << ' ' << value << '\n';
      return 2;
    }
  }
  const auto events = platform::readEvents(query);
  if (!events) {
    errors << fmt::format("vgevents: cannot read {}: error {}\n", platform::eventLogFile().string(),
                          events.code());
    return 1;
  }
  std::map<std::u16string, std::string> installed;  // source → its catalogue, looked up once
  for (const auto& event : *events) {
    std::string name;
    if (catalogue) {
      name = *catalogue;
    } else {
      auto it = installed.find(event.source);
      if (it == installed.end()) {
        // A failed lookup is stored as an empty name, so a source without a catalogue is not
        // looked up again for its next event.
        it = installed
                 .emplace(event.source, platform::eventSourceCatalogue(event.source).valueOr({}))
                 .first;
      }
      name = it->second;
    }
    std::u16string message;
    if (!name.empty()) {
      auto formatted = platform::formatEventMessage(event, name, language);
      if (formatted) message = std::move(*formatted);
    }
    out << describeEvent(event, message);
  }
  return 0;
}

}  // namespace vg::tools
