// The updater's command line: "Update|" and twelve fields, or "Rollback|" and three, in the
// first argument (the launcher's "-N:" and "-T:" texts follow as further arguments and are not
// read).
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::updater {

// The most pieces read (the type word and twelve fields); text after them is ignored.
inline constexpr std::size_t kMaxCommandPieces = 13;
// The console address: at most 15 characters and the terminator.
inline constexpr std::size_t kConsoleAddressChars = 16;

enum class RunType { Update, Rollback };

// Option bits of an update (field 4).
inline constexpr WORD kOptionAllPatterns = 0x0001;
inline constexpr WORD kOptionAllEngines = 0x0002;
inline constexpr WORD kOptionProduct = 0x0004;
inline constexpr WORD kOptionVirusPattern = 0x0100;
inline constexpr WORD kOptionSpywarePattern = 0x0200;
inline constexpr WORD kOptionScanEngine = 0x0400;
inline constexpr WORD kOptionCleanupTemplate = 0x0800;
inline constexpr WORD kOptionCleanupEngines = 0x1000;
inline constexpr WORD kOptionEnginesExtra = 0x2000;

// The command line split and checked: the type and its fields (text after the type word).
struct CommandLine {
  RunType type = RunType::Update;
  std::vector<std::string> fields;
};

struct UpdateParameters {
  DWORD patternVersion = 0;        // field 1, as given
  DWORD engineVersion = 0;         // field 2 before the ".", packed
  DWORD engineBuild = 0;           // field 2 after the "." (0 without one)
  DWORD productVersion = 0;        // field 3, packed
  WORD optionBits = 0;             // field 4, as given (see widenOptionBits)
  std::u16string destinationFolder;  // field 5: the home folder
  std::u16string consoleAddress;   // field 6: the address of the console that asked for the run
                                   // (its status records carry it back, so the information
                                   // server reaches that console)
  DWORD callerValue = 0;           // field 7: handed back unchanged in the result records
  DWORD cleanup32Version = 0;      // fields 8-10: bits 24-31 major, 16-23 minor, 0-15 build
  DWORD cleanup64Version = 0;
  DWORD cleanupServiceVersion = 0;
  DWORD cleanupTemplateVersion = 0;  // field 11
  DWORD spywarePatternVersion = 0;   // field 12, read up to its first non-digit
};

struct RollbackParameters {
  std::u16string destinationFolder;
  std::u16string consoleAddress;
  DWORD callerValue = 0;
};

// Splits at "|" (runs count as one separator, a leading one is skipped, so empty fields vanish),
// keeping at most kMaxCommandPieces pieces. Pure.
std::vector<std::string> splitCommandPieces(std::string_view text);

// Splits and checks the line: a type word ("Update" or "Rollback", any case) and exactly 12 or 3
// fields. kInvalidParameter otherwise (each failure traced).
Expected<CommandLine> retrieveCmdLineParameters(std::string_view text);

// Reads the fields of a checked line. kInvalidParameter when the console address does not fit
// kConsoleAddressChars with its terminator.
Expected<UpdateParameters> setUpdateParameters(const CommandLine& line);
Expected<RollbackParameters> setRollbackParameters(const CommandLine& line);

// The selection an update's option bits make: "all patterns" adds the virus pattern, spyware
// pattern and cleanup template bits; "all engines" the scan engine, cleanup engines and 0x2000.
WORD widenOptionBits(WORD optionBits);

// A decimal number read up to its first non-digit (leading blanks skipped; no digits: 0; a value
// beyond 32 bits stays at 0xFFFFFFFF).
DWORD readDecimal(std::string_view text);

}  // namespace vg::updater
