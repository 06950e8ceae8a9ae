// Splitting and reading the updater's command line.
#include "updater/command_line.h"

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "updater/trace_components.h"
#include "updater/version_forms.h"

namespace vg::updater {
namespace {

// Both counts leave out the type word: twelve fields and the word make the 13 pieces of
// kMaxCommandPieces.
constexpr std::size_t kUpdateFields = 12;
constexpr std::size_t kRollbackFields = 3;

Expected<std::u16string> consoleAddress(std::string_view text) {
  std::u16string address = platform::toUtf16(text);
  if (address.size() >= kConsoleAddressChars) {
    traceError("Fail to convert Console Address");
    return fail(err::kInvalidParameter);
  }
  return address;
}

}  // namespace

// "12a" gives 12 and "-5" gives 0, since a sign is not a digit.
DWORD readDecimal(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  // 64 bits wide, so the next digit cannot overflow it before the limit is tested: "4294967296" is
  // caught and gives 0xFFFFFFFF.
  std::uint64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + static_cast<unsigned>(text[at] - '0');
    if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return static_cast<DWORD>(value);
}

// "|Update||7|8|" gives "Update", "7" and "8". A field left empty shifts the later ones forward,
// and the count check in retrieveCmdLineParameters is what notices it.
std::vector<std::string> splitCommandPieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (pieces.size() < kMaxCommandPieces) {
    while (at < text.size() && text[at] == '|') ++at;
    if (at >= text.size()) break;
    const std::size_t end = std::min(text.find('|', at), text.size());
    pieces.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return pieces;
}

Expected<CommandLine> retrieveCmdLineParameters(std::string_view text) {
  std::vector<std::string> pieces = splitCommandPieces(text);
  if (pieces.empty()) {
    traceError("NO CMD Type");
    return fail(err::kInvalidParameter);
  }
  CommandLine line;
  std::size_t wanted = 0;
  if (platform::equalsNoCase(pieces[0], "Update")) {
    line.type = RunType::Update;
    wanted = kUpdateFields;
  } else if (platform::equalsNoCase(pieces[0], "Rollback")) {
    line.type = RunType::Rollback;
    wanted = kRollbackFields;
  } else {
    traceError("retrieveCmdLineParameters Invalid cmd line Type[%s]", pieces[0]);
    return fail(err::kInvalidParameter);
  }
  // Splitting stops at 13 pieces, so an update with 13 fields passes and loses the last one, while
  // 11 fields are refused. A rollback with four fields makes five pieces and is refused.
  if (pieces.size() != wanted + 1) {
    traceError(line.type == RunType::Update ? "Invalid update parameter [%d]"
                                            : "Invalid Rollback parameter [%d]",
               static_cast<int>(pieces.size()));
    return fail(err::kInvalidParameter);
  }
  line.fields.assign(pieces.begin() + 1, pieces.end());
  return line;
}

// Repeats the type and count check because the fields are read by fixed index, 0 to 11; the field
// numbers in the header start at 1.
Expected<UpdateParameters> setUpdateParameters(const CommandLine& line) {
  if (line.type != RunType::Update || line.fields.size() != kUpdateFields) {
    return fail(err::kInvalidParameter);
  }
  const auto& f = line.fields;
  UpdateParameters p;
  p.patternVersion = readDecimal(f[0]);
  // "8500.1002" gives version 8500, then packed, and build 1002. Without a dot, substr takes the
  // whole text as the version; the build needs its own test, because npos + 1 wraps to 0 and would
  // read the version again.
  const std::size_t dot = f[1].find('.');
  p.engineVersion = PackVersion(readDecimal(std::string_view(f[1]).substr(0, dot)));
  p.engineBuild = dot == std::string::npos ? 0 : readDecimal(std::string_view(f[1]).substr(dot + 1));
  p.productVersion = PackVersion(readDecimal(f[2]));
  // Keeps the low 16 bits: 65537 becomes 1.
  p.optionBits = static_cast<WORD>(readDecimal(f[3]));
  p.destinationFolder = platform::toUtf16(f[4]);
  auto address = consoleAddress(f[5]);
  if (!address) return fail(address.code());
  p.consoleAddress = std::move(*address);
  p.callerValue = readDecimal(f[6]);
  p.cleanup32Version = readDecimal(f[7]);
  p.cleanup64Version = readDecimal(f[8]);
  p.cleanupServiceVersion = readDecimal(f[9]);
  p.cleanupTemplateVersion = readDecimal(f[10]);
  p.spywarePatternVersion = readDecimal(f[11]);
  return p;
}

// Needs a line of type Rollback with three fields; a console address that is too long fails the
// whole call, as for an update.
Expected<RollbackParameters> setRollbackParameters(const CommandLine& line) {
  if (line.type != RunType::Rollback || line.fields.size() != kRollbackFields) {
    return fail(err::kInvalidParameter);
  }
  RollbackParameters p;
  p.destinationFolder = platform::toUtf16(line.fields[0]);
  auto address = consoleAddress(line.fields[1]);
  if (!address) return fail(address.code());
  p.consoleAddress = std::move(*address);
  p.callerValue = readDecimal(line.fields[2]);
  return p;
}

// Only adds bits: 0x0001 becomes 0x0B01 and 0x0002 becomes 0x3402. The product bit is neither
// added nor removed.
WORD widenOptionBits(WORD optionBits) {
  WORD bits = optionBits;
  if (bits & kOptionAllPatterns) {
    bits |= kOptionVirusPattern | kOptionSpywarePattern | kOptionCleanupTemplate;
  }
  if (bits & kOptionAllEngines) {
    bits |= kOptionScanEngine | kOptionCleanupEngines | kOptionEnginesExtra;
  }
  return bits;
}

}  // namespace vg::updater
