// The event log lister behind vgevents: arguments in, a readable listing out.
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "platform/eventlog/event_log.h"

namespace vg::tools {

// Runs vgevents with its arguments (program name excluded):
//   --source NAME      only events of this source
//   --after N          only records numbered above N
//   --count N          at most N events
//   --messages NAME    format messages from this catalogue (default: the source's installed one)
//   --lang ID          message language (default 0: the catalogue chooses)
// Returns the exit code: 0 listed, 1 the log could not be read, 2 bad arguments.
int runEventListing(std::span<const std::string> arguments, std::ostream& out,
                    std::ostream& errors);

// The text form of a binary security identifier ("S-1-5-18"), or its bytes in hex when it is not
// one.
std::string sidText(std::span<const BYTE> sid);

// One event as the listing shows it. `message` is the formatted text or empty.
std::string describeEvent(const platform::EventRecord& event, std::u16string_view message);

}  // namespace vg::tools
