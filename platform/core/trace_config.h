// The stored trace settings: what the product configuration file says, apart from the overrides
// of one process's environment. Programs that must change them for a while read and write them.
#pragma once

#include "platform/core/types.h"

namespace vg::platform {

// Reads the [Trace] section of the product configuration file: the flag word, the component mask,
// the level and the trace file's name (a terminated text cut to fileCapacity - 1 bytes; file may
// be null). Flags default as the trace derives them (a mask alone turns the file on). FALSE with
// kFileNotFound in the last error when the file has no [Trace] section, kInvalidParameter for a
// null flag, mask or level pointer.
BOOL VgTraceGetCfgA(DWORD* flags, DWORD* mask, DWORD* level, char* file, DWORD fileCapacity);

// Stores the four settings in the [Trace] section (file may be null: the key is removed) and
// makes this process trace by them at once (environment overrides still win). FALSE with the
// write's error in the last error.
BOOL VgTraceSetCfgA(DWORD flags, DWORD mask, DWORD level, const char* file);

}  // namespace vg::platform
