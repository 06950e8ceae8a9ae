// The command-result trace line of a served console command.
#pragma once

#include <string>

#include "platform/core/types.h"

namespace vg::infohub {

// The line for one served command: "[server] NAME fields [result]", with the fields the code's
// family takes from the first words of its data block (missing bytes read as zero). Unknown
// commands (code 4 with the unknown code as the block's first word) give "CMD_UNKNOWN_COMMAND
// Command=%08X [%ld]"; codes that the trace does not name give "[server] Command=0x%08X [%ld]".
std::u16string FormatCommandResult(const char* serverName, DWORD command, const void* data,
                                   DWORD dataLength, LONG result);

}  // namespace vg::infohub
