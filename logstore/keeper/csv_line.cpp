// Lines of the comma-separated log export.
#include "logstore/keeper/csv_line.h"

#include <ctime>

#include "logstore/keeper/log_keeper.h"
#include "platform/core/text.h"

namespace vg::logstore {
namespace {

// Builds one export line per event record from a time prefix, the event code and several texts.
// Each text passes first through withoutLineBreaks, which trades a CR LF for two blanks and so
// keeps its length, then through csvField, which quotes what still needs it, such as a lone CR or
// LF. The message goes last because its space is whatever the other columns leave.
std::string withoutLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "  ";
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string fieldOf(std::string_view fixed) {
  return csvField(withoutLineBreaks(fixed));
}

std::string localTimeText(std::uint64_t recordKey) {
  // The upper 32 bits of the record key hold the time in seconds.
  const std::time_t seconds = static_cast<std::time_t>(recordKey >> 32);
  std::tm local{};
  // The lone comma still yields an empty date and an empty time, so the later columns do not
  // shift.
  if (localtime_r(&seconds, &local) == nullptr) return ",";
  char text[64] = {};
  std::strftime(text, sizeof(text), "%m/%d/%Y,%H:%M:%S", &local);
  return text;
}

}  // namespace

std::string csvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string formatExportLine(const LogEventRecordEx& record) {
  const LogEventRecord& event = record.event;
  std::string line = localTimeText(event.recordKey);
  line += ',' + fieldOf(platform::fieldText(record.levelText));
  line += ',' + fieldOf(platform::fieldText(event.categoryText));
  line += ',' + std::to_string(event.eventCode);
  line += ',' + fieldOf(platform::fieldText(event.userName));
  line += ',' + fieldOf(platform::fieldText(event.computerName));
  line += ',';

  const std::string message = withoutLineBreaks(platform::fieldText(record.message));
  const std::size_t budget =
      line.size() < kMaxExportLineLength ? kMaxExportLineLength - line.size() : 0;
  std::size_t keep = message.size();
  std::string field = csvField(message);
  // The excess is measured on the quoted field but cut from the raw message, so a cut cannot split
  // a doubled quote or lose the closing one. With 100 bytes before it the budget is 923: a
  // 928-byte message with one comma quotes to 930, so keep drops by 7 to 921.
  while (field.size() > budget && keep > 0) {
    keep = platform::utf8Prefix(message, keep - std::min(keep, field.size() - budget)).size();
    field = csvField(std::string_view(message).substr(0, keep));
  }
  if (field.size() > budget) field.clear();
  line += field;
  line += "\r\n";
  return line;
}

}  // namespace vg::logstore
