// The scan service's crash report: the text appended to "CriticalError.log" when the process
// meets a fatal signal. Everything here is signal-safe: fixed buffers, no allocation, no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/types.h"
#include "platform/os/crash_signals.h"

namespace vg::vglrsvc {

// The exception code a fatal signal stands for: SIGSEGV 0xC0000005, SIGILL 0xC000001D, SIGFPE by
// its kind (0xC0000094 integer division, 0xC000008E float division, …), SIGBUS 0x80000002 for a
// misaligned access else 0xC0000006, SIGABRT 0x40000015.
DWORD exceptionCodeOf(int signal, int code);
// The name the report gives the code ("ACCESS_VIOLATION"); "UNKNOWN" for a code without one.
const char* exceptionNameOf(DWORD code);

// A local time broken down without the C library (whose time calls may lock).
struct CrashTime {
  int year = 1970, month = 1, day = 1;  // month 1-12
  int hour = 0, minute = 0, second = 0;
  int weekday = 4;  // 0 = Sunday
};
CrashTime crashTimeOf(std::int64_t utcSeconds, std::int32_t offsetEastSeconds);
// "Www Mmm dd hh:mm:ss AM": the standard text form of the time on a 12-hour clock (hour 0 shows
// as 12; PM from 12:00). Returns the length written into out (at least 32 bytes).
std::size_t formatCrashTime(const CrashTime& time, char* out);

// Appends the report to an open file as UTF-16LE without byte-order mark.
void writeCrashReport(int file, const platform::CrashContext& crash, const CrashTime& time);

}  // namespace vg::vglrsvc
