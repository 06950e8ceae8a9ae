// The scan service's crash report.
// May contain: write. Nothing here may allocate or lock: it runs inside the crash handler.
#include "vglrsvc/service/crash_report.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace vg::vglrsvc {
namespace {

// Formats a crash report with stack buffers only and sends it out with plain write calls.
// writeCrashReport builds the text in one ReportLine, whose writeTo converts, writes and empties
// it for the next line. The signal is mapped to an exception code, and that code is then looked up
// for its name. The time functions do their own calendar arithmetic, because the C library's local
// time conversion may lock or allocate and so has no place in a signal handler.
constexpr std::size_t kLineCapacity = 1024;
// Bounds the stack walk, so a very deep recursion cannot make the report endless.
constexpr int kMostFrames = 64;

struct ExceptionName {
  DWORD code;
  const char* name;
};
constexpr ExceptionName kExceptionNames[] = {
    {0x80000001, "GUARD_PAGE"},
    {0x80000002, "DATATYPE_MISALIGNMENT"},
    {0x80000003, "BREAKPOINT"},
    {0x80000004, "SINGLE_STEP"},
    {0xC0000005, "ACCESS_VIOLATION"},
    {0xC0000006, "IN_PAGE_ERROR"},
    {0xC0000008, "INVALID_HANDLE"},
    {0xC000001D, "ILLEGAL_INSTRUCTION"},
    {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
    {0xC0000026, "INVALID_DISPOSITION"},
    {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "FLT_DENORMAL_OPERAND"},
    {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "FLT_INEXACT_RESULT"},
    {0xC0000090, "FLT_INVALID_OPERATION"},
    {0xC0000091, "FLT_OVERFLOW"},
    {0xC0000092, "FLT_STACK_CHECK"},
    {0xC0000093, "FLT_UNDERFLOW"},
    {0xC0000094, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "INT_OVERFLOW"},
    {0xC0000096, "PRIV_INSTRUCTION"},
    {0xC00000FD, "STACK_OVERFLOW"},
    {0x40000015, "FATAL_APP_EXIT"},
};

// One line of the report, built in a fixed buffer and written as UTF-16LE.
class ReportLine {
 public:
  // Characters past the capacity are dropped silently; an overlong module path therefore also
  // costs the line its newline.
  ReportLine& text(const char* value) {
    while (*value != 0 && m_length < kLineCapacity) m_text[m_length++] = *value++;
    return *this;
  }
  // At least `digits` upper-case hexadecimal digits.
  ReportLine& hex(std::uintptr_t value, int digits = 8) {
    // Room for every digit of the value, 16 for a 64-bit one. The padding goes into the same
    // array, so `digits` must not exceed that size.
    char reversed[2 * sizeof(value)];
    int count = 0;
    do {
      // Digits are gathered lowest first and copied out backwards: 0x2F with 4 digits is collected
      // as F, 2, 0, 0 and printed as "002F".
      reversed[count++] = "0123456789ABCDEF"[value & 0xF];
      value >>= 4;
    } while (value != 0);
    while (count < digits) reversed[count++] = '0';
    while (count > 0 && m_length < kLineCapacity) m_text[m_length++] = reversed[--count];
    return *this;
  }
  // Writes the line, UTF-8 turned into UTF-16LE, and empties it.
  void writeTo(int file) {
    char16_t wide[kLineCapacity];
    std::size_t units = 0;
    // Stops one unit early because a single round may add two units, a surrogate pair.
    for (std::size_t i = 0; i < m_length && units < kLineCapacity - 1;) {
      const auto byte = static_cast<unsigned char>(m_text[i]);
      char32_t point = byte;
      std::size_t extra = 0;
      if (byte >= 0xF0 && byte < 0xF8) {
        point = byte & 0x07;
        extra = 3;
      } else if (byte >= 0xE0) {
        point = byte & 0x0F;
        extra = 2;
      } else if (byte >= 0xC0) {
        point = byte & 0x1F;
        extra = 1;
      } else if (byte >= 0x80) {
        // A continuation byte without a lead byte becomes the replacement character.
        point = 0xFFFD;
      }
      ++i;
      for (std::size_t k = 0; k < extra; ++k, ++i) {
        // A broken sequence gives one replacement character, and the offending byte is not
        // consumed: E2 41 gives U+FFFD followed by "A".
        if (i >= m_length || (static_cast<unsigned char>(m_text[i]) & 0xC0) != 0x80) {
          point = 0xFFFD;
          break;
        }
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 0xE9.
        point = (point << 6) | (static_cast<unsigned char>(m_text[i]) & 0x3F);
      }
      if (point > 0xFFFF) {
        // Points above 0xFFFF need a surrogate pair: U+1F600 leaves 0xF600, which splits into D83D
        // and DE00.
        point -= 0x10000;
        wide[units++] = static_cast<char16_t>(0xD800 + (point >> 10));
        wide[units++] = static_cast<char16_t>(0xDC00 + (point & 0x3FF));
      } else {
        wide[units++] = static_cast<char16_t>(point);
      }
    }
    // The file's text is little-endian whatever the machine.
    unsigned char bytes[2 * kLineCapacity];
    for (std::size_t i = 0; i < units; ++i) {
      bytes[2 * i] = static_cast<unsigned char>(wide[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<unsigned char>(wide[i] >> 8);
    }
    std::size_t written = 0;
    // write may take only part of the bytes, so it goes on from where it stopped. On an error or a
    // zero result the rest of the line is given up.
    while (written < 2 * units) {
      const ssize_t done = ::write(file, bytes + written, 2 * units - written);
      if (done <= 0) break;
      written += static_cast<std::size_t>(done);
    }
    m_length = 0;
  }

 private:
  char m_text[kLineCapacity];
  std::size_t m_length = 0;
};

// Holds for 0 to 99 and writes no terminator; 7 gives "07".
void twoDigits(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10 % 10);
  at[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

DWORD exceptionCodeOf(int signal, int code) {
  switch (signal) {
    case SIGSEGV: return 0xC0000005;
    case SIGILL: return code == ILL_PRVOPC || code == ILL_PRVREG ? 0xC0000096 : 0xC000001D;
    case SIGBUS: return code == BUS_ADRALN ? 0x80000002 : 0xC0000006;
    case SIGABRT: return 0x40000015;
    case SIGFPE:
      switch (code) {
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTINV: return 0xC0000090;
        case FPE_FLTSUB: return 0xC000008C;
        // Integer division by zero has no case of its own and arrives here, together with unlisted
        // codes.
        default: return 0xC0000094;
      }
    default: return 0xC0000025;
  }
}

// Each code that exceptionCodeOf returns is in the table, so "UNKNOWN" can only come from a code
// of another origin.
const char* exceptionNameOf(DWORD code) {
  for (const ExceptionName& entry : kExceptionNames) {
    if (entry.code == code) return entry.name;
  }
  return "UNKNOWN";
}

CrashTime crashTimeOf(std::int64_t utcSeconds, std::int32_t offsetEastSeconds) {
  // The offset is added before splitting into days, so the date changes at local midnight.
  const std::int64_t local = utcSeconds + offsetEastSeconds;
  std::int64_t days = local / 86400;
  std::int64_t rest = local % 86400;
  // Division rounds towards zero, so moments before 1970 need correcting: -1 second gives day 0
  // and rest -1, which becomes day -1 and 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  CrashTime time;
  time.hour = static_cast<int>(rest / 3600);
  time.minute = static_cast<int>(rest / 60 % 60);
  time.second = static_cast<int>(rest % 60);
  // Counted from Sunday as 0: day 0 gives 11 % 7 = 4. Adding 11 also keeps negative days in range:
  // day -1 gives 10 % 7 = 3, a Wednesday.
  time.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Civil date from a day count (H. Hinnant's algorithm).
  const std::int64_t shifted = days + 719468;
  // An era is 400 years, or 146097 days. Years are counted from 1 March, which puts the leap day
  // at the end. Day 0 gives era 4 and day 135080 within it.
  const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const std::int64_t dayOfEra = shifted - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Index 0 is March and 10 is January. For day 0 the year of the era is 369 and the day of the
  // year 306, so the index is 10 and the date 1 January.
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  time.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  time.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  // January and February still belong to the year that began the March before, hence the added 1:
  // 369 + 1600 + 1 = 1970.
  time.year = static_cast<int>(yearOfEra + era * 400 + (time.month <= 2 ? 1 : 0));
  return time;
}

// `out` needs room for 23 characters, including the terminator. The returned length leaves the
// terminator out.
std::size_t formatCrashTime(const CrashTime& time, char* out) {
  static constexpr char kDays[] = "SunMonTueWedThuFriSat";
  static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // "Www Mmm dd hh:mm:ss": the first 19 characters of the standard form, the day padded with a
  // blank.
  std::memcpy(out, kDays + 3 * (time.weekday % 7), 3);
  out[3] = ' ';
  // Months 1 to 12 become table places 0 to 11; the remainder keeps a month of 0 inside the table
  // as well.
  std::memcpy(out + 4, kMonths + 3 * ((time.month + 11) % 12), 3);
  out[7] = ' ';
  twoDigits(out + 8, time.day);
  if (out[8] == '0') out[8] = ' ';
  out[10] = ' ';
  // On the 12-hour clock both 0 and 12 show as 12, and the suffix tells them apart: 0 is "12 AM"
  // and 13 is "01 PM".
  const int hour = time.hour % 12 == 0 ? 12 : time.hour % 12;
  twoDigits(out + 11, hour);
  out[13] = ':';
  twoDigits(out + 14, time.minute);
  out[16] = ':';
  twoDigits(out + 17, time.second);
  std::memcpy(out + 19, time.hour >= 12 ? " PM" : " AM", 3);
  out[22] = 0;
  return 22;
}

// Each line is written as soon as it is built, so a further fault during the stack walk leaves the
// earlier lines in the file.
void writeCrashReport(int file, const platform::CrashContext& crash, const CrashTime& time) {
  ReportLine line;
  char stamp[32];
  formatCrashTime(time, stamp);
  line.text("[VglrSvc] Exception Trapper Application exception occurred at : ")
      .text(stamp)
      .text("\n")
      .writeTo(file);
  for (int i = 0; i < 81; ++i) line.text("*");
  line.text("\n").writeTo(file);
  const DWORD code = exceptionCodeOf(crash.signal, crash.code);
  line.text("Exception Code: \t").hex(code).text("\n").writeTo(file);
  line.text("Exception action: \t").text(exceptionNameOf(code)).text("\n").writeTo(file);
  // Only an access violation gets the line with the kind of access and the address that was
  // touched.
  if (code == 0xC0000005) {
    line.text("Exception Action: \t")
        .text(crash.writeAccess ? "Write" : "Read")
        .text(" \t@ ")
        .hex(crash.faultAddress)
        .text("\n")
        .writeTo(file);
  }
  platform::CrashModule module;
  const bool known = platform::findCrashModule(crash.instruction, module);
  line.text("Fault Address: \t\t").hex(crash.instruction).text("\n").writeTo(file);
  line.text("Fault Module: \t\t").text(known ? module.path : "").text("\n").writeTo(file);

  line.text("\nCall stack:\n").writeTo(file);
  line.text("Address   Frame     Logical addr  Module\n").writeTo(file);
  std::uintptr_t instruction = crash.instruction;
  std::uintptr_t frame = crash.frame;
  for (int count = 0; count < kMostFrames; ++count) {
    line.hex(instruction).text("  ").hex(frame).text("  ");
    if (platform::findCrashModule(instruction, module)) {
      line.hex(module.segment, 4).text(":").hex(module.offset).text(" ").text(module.path);
    }
    line.text("\n").writeTo(file);
    // After a crash the frame pointer may be garbage, so the memory is checked before it is read.
    // The current frame has already been printed by then.
    if (frame == 0 || !platform::writableMemory(frame, 2 * sizeof(std::uintptr_t))) break;
    std::uintptr_t words[2];
    std::memcpy(words, reinterpret_cast<const void*>(frame), sizeof(words));
    const std::uintptr_t next = words[0];
    // Callers' frames lie higher on a stack that grows downwards, so each link must rise; this
    // also rules out endless loops. A misaligned or unreadable link ends the walk.
    if (next % 4 != 0 || next <= frame || !platform::writableMemory(next, 8)) break;
    frame = next;
    // The word after the saved frame pointer is the return address, so frames after the first show
    // where execution would have resumed, not the call itself.
    instruction = words[1];
  }
  line.text("\n\n\n\n\n").writeTo(file);
}

}  // namespace vg::vglrsvc
