// Lines of the comma-separated log export.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct LogEventRecordEx;

namespace vg::logstore {

// The longest line, without its CR LF, in bytes.
inline constexpr std::size_t kMaxExportLineLength = 1023;

// A field as a standard CSV reader reads it back: quoted (quotes doubled) when it holds a comma,
// a quote or a line break, else as it is.
std::string csvField(std::string_view text);

// "<date>,<time>,<level>,<category>,<event>,<user>,<computer>,<message>" and CR LF, with the
// record's time as local time "%m/%d/%Y,%H:%M:%S". Every CR LF of a text becomes two blanks;
// a line longer than kMaxExportLineLength is cut in its message, which stays one field.
std::string formatExportLine(const LogEventRecordEx& record);

}  // namespace vg::logstore
