// Marks the named entry points a shared library exports; everything else stays hidden.
#pragma once

#define VG_EXPORT __attribute__((visibility("default")))
#define VG_EXTERN_C_EXPORT extern "C" VG_EXPORT
