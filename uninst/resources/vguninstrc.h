// The entry point of the resource library vguninstrc, loaded by name (dlopen) by the uninstaller.
#pragma once

#include "platform/core/export.h"
#include "platform/core/types.h"

// Copies text `id` into `buffer` (at most size - 1 bytes, UTF-8, always terminated) and returns
// its length; 0 (and an empty buffer) for an unknown id. With no buffer it returns the length.
VG_EXTERN_C_EXPORT int VgUninstLoadString(vg::UINT id, char* buffer, int size);

inline constexpr char kVgUninstLoadStringExport[] = "VgUninstLoadString";
using VgUninstLoadStringFunction = int (*)(vg::UINT, char*, int);
