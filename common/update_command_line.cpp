// Builds the updater's argument vector and names the files of the work folders.
#include "common/update_command_line.h"

#include <string>

#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::common {
namespace {

// `\GdUpdate"` and the blank before the type word: the part of the classic tail before argv[1].
constexpr std::size_t kProgramPartLength = 11;

bool holdsBar(std::u16string_view text) { return text.find(u'|') != std::u16string_view::npos; }

// Unsigned decimal without padding, so 4294967295 stays positive.
std::u16string number(DWORD value) { return platform::toUtf16(std::to_string(value)); }

std::u16string sourceOrDefault(const std::u16string& source) {
  return source.empty() ? std::u16string(kDefaultUpdateSource) : source;
}

// argv[1] cut so that the tail stays within kUpdateTailLimit, at a character boundary.
UpdateCommandLine finish(std::u16string first) {
  UpdateCommandLine line;
  // Cutting happens on UTF-16 units before the conversion, as the limits are counted in them: 2047
  // - 11 leaves 2036 for argv[1].
  first = std::u16string(platform::utf16Prefix(first, kUpdateTailLimit - kProgramPartLength));
  // Counts the units kept, not the bytes of the UTF-8 argument, which can be more.
  line.tailLength = kProgramPartLength + first.size();
  line.arguments.push_back(platform::toUtf8(first));
  return line;
}

}  // namespace

// Refuses bars before anything is built, also in texts that would later be dropped. An argv[1]
// that is too long is no error: it is cut, and the caller sees only the length.
Expected<UpdateCommandLine> buildUpdateCommandLine(const UpdateRequest& request) {
  for (const auto* text : {&request.homeFolder, &request.sourceAddress, &request.textN,
                           &request.textT}) {
    if (holdsBar(*text)) return fail(err::kInvalidParameter);
  }
  std::u16string first = u"Update|" + number(request.patternVersion) + u"|" +
                         number(request.engineVersion) + u"." + number(request.engineBuild) +
                         u"|" + number(request.productVersion) + u"|" + number(request.options) +
                         u"|" + request.homeFolder + u"|" + sourceOrDefault(request.sourceAddress) +
                         u"|" + number(request.callerValue) + u"|" +
                         number(request.cleanup32Version) + u"|" +
                         number(request.cleanup64Version) + u"|" +
                         number(request.cleanupServiceVersion) + u"|" +
                         number(request.cleanupTemplateVersion) + u"|" +
                         number(request.spywareVersion);
  UpdateCommandLine line = finish(std::move(first));
  // The texts are judged after the cut. A tail that had to be cut is already past 2034 units, so
  // it never carries texts.
  if (!request.textN.empty() && !request.textT.empty()) {
    const std::u16string n = u"-N:" + request.textN;
    const std::u16string t = u"-T:" + request.textT;
    // ` "-N:…" "-T:…"`: two blanks and four quotes around the two arguments.
    const std::size_t withTexts = line.tailLength + 6 + n.size() + t.size();
    // Both go in or neither does. With a tail of 100, "-N:ab" and "-T:c" give 100 + 6 + 5 + 4 =
    // 115, which passes.
    if (withTexts <= kUpdateTextsTailLimit) {
      line.arguments.push_back(platform::toUtf8(n));
      line.arguments.push_back(platform::toUtf8(t));
      line.tailLength = withTexts;
    }
  }
  return line;
}

// Uses the same default source and the same cut as an update, but has no texts and so always
// yields a single argument.
Expected<UpdateCommandLine> buildRollbackCommandLine(const RollbackRequest& request) {
  if (holdsBar(request.homeFolder) || holdsBar(request.sourceAddress)) {
    return fail(err::kInvalidParameter);
  }
  return finish(u"Rollback|" + request.homeFolder + u"|" + sourceOrDefault(request.sourceAddress) +
                u"|" + number(request.callerValue));
}

std::string workFolderFileName(const WorkFolderFile& file) {
  // A library named "NvUpdate" becomes "libNvUpdate.so"; programs and data files keep their name
  // unchanged.
  if (file.kind == WorkFileKind::Library) return "lib" + std::string(file.name) + ".so";
  return std::string(file.name);
}

}  // namespace vg::common
