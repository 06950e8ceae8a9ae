// The control library's state, contexts and properties.
#include <algorithm>
#include <cstdio>
#include <set>

#include "common/file_signature.h"
#include "engine/rsx/detail/library_state.h"
#include "engine/rsx/detail/pattern_file.h"
#include "engine/rsx/rsx_lib.h"
#include "platform/core/text.h"
#include "platform/os/file_version.h"

using namespace vg;
using namespace vg::rsx;
using namespace vg::rsx::detail;

namespace vg::rsx::detail {
namespace {

// Keeps the process-wide library state, the set of live contexts and the typed settings of each
// context. RSXInitLib checks the tool and loads the defaults, RSXCreateContext copies them into a
// new context, and the property calls then read or change that copy. Pattern folders, names and
// versions also live in the shared state, so a pattern change made through one context shows in
// the versions read through the others. One mutex guards the state and another the context set;
// the code here takes them one after the other, not nested.
std::mutex g_contextsMutex;
std::set<const RSXContext*> g_contexts;

// Length 0 is a size query and needs no buffer, which is why the buffer is checked last. For "3.5"
// the length needed is 4; a caller passing 3 gets kBufferTooSmall and 4 in length. On success the
// length is left as the caller set it.
DWORD copyOut(const std::u16string& text, WCHAR* buffer, DWORD* length) {
  if (length == nullptr) return kInvalidArgument;
  const auto needed = static_cast<DWORD>(text.size() + 1);
  if (*length == 0) {
    *length = needed;
    return kOk;
  }
  if (*length < needed) {
    *length = needed;
    return kBufferTooSmall;
  }
  if (buffer == nullptr) return kInvalidArgument;
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return kOk;
}

// The integer properties' allowed values.
DWORD checkIntValue(DWORD id, DWORD value) {
  const auto oneOf = [value](std::initializer_list<DWORD> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
  };
  // These ids are refused here whatever the value. Among them are 0x2000002, 0x2000006 and
  // 0x2000007, which RSXGetIntProperty works out from the pattern files.
  if ((id >= 0x1000002 && id <= 0x100000A) || (id >= 0x100000D && id <= 0x100000F) ||
      id == 0x2000002 || id == 0x2000006 || id == 0x2000007) {
    return kInvalidArgument;
  }
  bool ok = true;
  switch (id) {
    case kPropPatternVersion: ok = value <= 1; break;
    case 0x2000001: ok = value <= 5; break;
    case kPropCommandMode: ok = oneOf({0x10001, 0x10002, 0x10011, 0x10012, 0x20001, 0x20002}); break;
    case 0x2000004:
    case 0x2000005: ok = oneOf({0x1ABDD51A, 0x1ABDE31A, 0x1ABDE51A, 0x1ABDE91A}); break;
    case 0x2000008: ok = value <= 1024; break;
    case 0x2000009: ok = value >= 1 && value <= 10000; break;
    // An id without a case of its own is accepted with any value.
    default: break;
  }
  return ok ? kOk : kInvalidArgument;
}

// Replaces (or adds) the one setting of an id.
void storeSetting(SettingList& settings, std::unique_ptr<CRSXLibSetting> setting) {
  for (auto& existing : settings) {
    if (existing->id() == setting->id()) {
      existing = std::move(setting);
      return;
    }
  }
  settings.push_back(std::move(setting));
}

// The first 32 bits of a setting.
DWORD firstDword(const CRSXLibSetting& setting) {
  const auto bytes = setting.valueBytes();
  // The lowest byte comes first: 01 00 01 00 gives 0x10001. The last byte is widened before the
  // shift because 0x80 or more, shifted by 24, would not fit a signed int.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<DWORD>(bytes[3]) << 24;
}

bool validContext(const RSXContext* context) {
  // Membership is tested first, so the check word of a freed or foreign pointer is not read.
  return isLiveContext(context) && context->checkWord == kContextCheckWord;
}

DWORD readToolVersionInto(const std::u16string& program, std::u16string& fileVersion,
                          std::u16string& specialBuild) {
  fileVersion.clear();
  specialBuild.clear();
  const auto info = platform::readFileVersion(platform::toUtf8(program));
  if (!info) return kOk;  // no version information: both empty
  char text[32];
  std::snprintf(text, sizeof text, "%d.%d", info->fileVersion[0], info->fileVersion[1]);
  fileVersion = platform::toUtf16(text);
  // The limit of 259 leaves room for the terminator in the 260-character field that
  // RSXReadToolVersion fills.
  specialBuild = std::u16string(platform::utf16Prefix(platform::toUtf16(info->specialBuild), rsx::kMaxPath - 1));
  return kOk;
}

// "major.minor" at least 3.5, compared as numbers.
bool versionAcceptable(const std::u16string& version) {
  unsigned major = 0, minor = 0;
  if (std::sscanf(platform::toUtf8(version).c_str(), "%u.%u", &major, &minor) != 2) return false;
  return major > 3 || (major == 3 && minor >= 5);
}

}  // namespace

// Must be held for as long as state() or anything reached through it is used.
std::mutex& stateMutex() {
  static std::mutex mutex;
  return mutex;
}

// Null means not initialised; RSXInitLib fills it and RSXQuitLib empties it.
std::unique_ptr<LibraryState>& state() {
  static std::unique_ptr<LibraryState> current;
  return current;
}

// The lock ends with the call, so the answer holds only while no other thread frees the context.
bool isLiveContext(const RSXContext* context) {
  std::lock_guard lock(g_contextsMutex);
  return context != nullptr && g_contexts.count(context) != 0;
}

DWORD readPatternVersionText(const std::u16string& folder, const std::u16string& name,
                             std::u16string& version) {
  if (folder.empty()) return kGeneralFailure;
  const bool separator = folder.back() != u'/';
  // Keeps the path with its terminator within 260 characters. A folder of 200 without a final
  // slash and a name of 58 make 259 plus the terminator; one more character is refused.
  if (folder.size() + name.size() > (separator ? 258u : 259u)) return kInvalidArgument;
  const std::u16string path = folder + (separator ? u"/" : u"") + name;
  const PatternVersion read = detail::readPatternVersion(platform::toUtf8(path));
  switch (read.outcome) {
    case VersionRead::Found:
      // Written only on success, so after a failure the caller's text keeps its earlier value.
      version = platform::toUtf16(std::to_string(read.version));
      return kOk;
    case VersionRead::Missing: return kPatternNotFound;
    case VersionRead::Unopenable: return kPatternUnopenable;
    default: return kGeneralFailure;
  }
}

}  // namespace vg::rsx::detail

DWORD RSXInitLib(const WCHAR* folder, const WCHAR* program, DWORD /*reserved*/) {
  std::lock_guard lock(stateMutex());
  if (state()) return kAlreadyInitialised;
  if (folder == nullptr) return kInvalidArgument;
  std::u16string toolFolder(folder);
  if (toolFolder.size() >= rsx::kMaxPath) return kInvalidArgument;
  if (toolFolder.empty() || toolFolder.back() != u'/') toolFolder += u'/';
  const std::u16string name = program ? std::u16string(program) : std::u16string(u"rsx");
  if (name.size() >= rsx::kMaxPath || (!name.empty() && name.front() == u' ')) return kInvalidArgument;
  // Everything is built in a local object and published at the end, so a failed call leaves the
  // library uninitialised and can be repeated.
  auto created = std::make_unique<LibraryState>();
  created->folder = toolFolder;
  created->programPath = toolFolder + name;
  created->settingsPath = toolFolder + u"RSX.INI";
  // Each part may fit alone and still be too long together: a folder of 200 and a name of 70 make
  // 270.
  if (created->programPath.size() >= rsx::kMaxPath || created->settingsPath.size() >= rsx::kMaxPath) {
    return kInvalidArgument;
  }
  // The signature is checked before anything is read from the program or the settings file.
  if (common::checkFileSignature(platform::toUtf8(created->programPath),
                                 common::signatureSettings()) != 0) {
    return kToolRefused;
  }
  readToolVersionInto(created->programPath, created->fileVersion, created->specialBuild);
  if (!versionAcceptable(created->fileVersion)) return kToolRefused;
  auto defaults = readSettingsFile(platform::toUtf8(created->settingsPath), toolFolder);
  created->defaults = std::move(defaults.settings);
  for (auto& pattern : created->patterns) {
    if (auto* folderSetting = dynamic_cast<CRSXLibStrSetting*>(findSetting(created->defaults, kPropPatternFolder))) {
      pattern.folder = folderSetting->value();
    }
  }
  if (auto* name0 = dynamic_cast<CRSXLibStrSetting*>(findSetting(created->defaults, kPropPatternName))) {
    created->patterns[0].fileName = name0->value();
  }
  if (auto* name1 = dynamic_cast<CRSXLibStrSetting*>(findSetting(created->defaults, kPropSecondPatternName))) {
    created->patterns[1].fileName = name1->value();
  }
  state() = std::move(created);
  return kOk;
}

// Contexts outlive this call because they hold their own copies of the settings and program path.
// Reading a pattern or tool version through them then gives kNotInitialised.
DWORD RSXQuitLib() {
  std::lock_guard lock(stateMutex());
  if (!state()) return kNotInitialised;
  state().reset();
  return kOk;
}

DWORD RSXCreateContext(RSXContext** context) {
  if (context == nullptr) return kInvalidArgument;
  auto made = std::make_unique<RSXContext>();
  {
    std::lock_guard lock(stateMutex());
    if (!state()) return kNotInitialised;
    made->programPath = state()->programPath;
    made->patternName = state()->patterns[0].fileName;
    // Copies are made under the state lock, so later changes to the context leave the defaults as
    // they are.
    for (const auto& setting : state()->defaults) made->settings.push_back(copySetting(*setting));
  }
  made->settings.push_back(std::make_unique<CRSXLibIntSetting>(kPropCommandMode, 0x10001));
  std::lock_guard lock(g_contextsMutex);
  *context = made.release();
  g_contexts.insert(*context);
  return kOk;
}

DWORD RSXFreeContext(RSXContext* context) {
  {
    std::lock_guard lock(g_contextsMutex);
    // Removing the pointer from the set decides who may delete it: a second call for the same
    // context finds nothing and gets kInvalidArgument.
    if (context == nullptr || g_contexts.erase(context) == 0) return kInvalidArgument;
  }
  delete context;
  return kOk;
}

DWORD RSXSetStrProperty(RSXContext* context, DWORD id, const WCHAR* text) {
  if (!validContext(context) || text == nullptr) return kInvalidArgument;
  std::u16string value(text);
  switch (id) {
    case kPropPatternVersion: case kPropToolFileVersion: case kPropSpecialBuild:
    case kPropSecondPatternVersion: case kPropThirdPatternVersion:
      return kInvalidArgument;
    case 10: case 11:
      return kReservedProperty;
    case kPropPatternFolder: case kPropBackupFolder: case kPropDebugLogFolder:
    case kPropReportFolder: case kPropPatternName: case kPropSecondPatternName:
    case kPropThirdPatternName:
      if (value.size() >= rsx::kMaxPath) return kInvalidArgument;
      break;
    case kPropProgramPath:
      // A new program path must pass the signature check before it is stored; otherwise the
      // check's own code is returned and the context keeps its old path.
      if (const DWORD checked = common::checkFileSignature(platform::toUtf8(value),
                                                          common::signatureSettings());
          checked != 0) {
        return checked;
      }
      break;
    default:
      if (id >= kFlagPropertyBase) return kInvalidArgument;  // not a text property
      break;
  }
  const bool appends = id == 5 || id == 9 || (id >= 13 && id <= 16);
  auto* existing = dynamic_cast<CRSXLibStrSetting*>(findSetting(context->settings, id));
  // These ids collect lines instead of replacing: setting "a" and then "b" stores both, separated
  // by a line feed. The joined text is built before storeSetting frees the existing setting.
  if (appends && existing && !existing->value().empty()) value = existing->value() + u"\n" + value;
  storeSetting(context->settings, std::make_unique<CRSXLibStrSetting>(id, value));
  std::lock_guard lock(stateMutex());
  // Without an initialised library the value still stays in the context, and the call succeeds.
  if (!state()) return kOk;
  auto& patterns = state()->patterns;
  if (id == kPropPatternFolder) {
    // One folder serves all three pattern records.
    for (auto& pattern : patterns) pattern.folder = value;
  } else if (id == kPropPatternName) {
    patterns[0].fileName = value;
    context->patternName = value;
  } else if (id == kPropSecondPatternName) {
    patterns[1].fileName = value;
  } else if (id == kPropThirdPatternName) {
    patterns[2].fileName = value;
  } else if (id == kPropProgramPath) {
    context->programPath = value;
  }
  return kOk;
}

DWORD RSXGetStrProperty(RSXContext* context, DWORD id, WCHAR* buffer, DWORD* length) {
  if (!validContext(context)) return kInvalidArgument;
  std::u16string text;
  {
    std::lock_guard lock(stateMutex());
    // Version texts are not settings of the context: a pattern version is read from its file again
    // on each call, under the state lock, and the tool's version was read by RSXInitLib.
    const int pattern = id == kPropPatternVersion ? 0
                        : id == kPropSecondPatternVersion ? 1
                        : id == kPropThirdPatternVersion ? 2 : -1;
    if (pattern >= 0 || id == kPropToolFileVersion || id == kPropSpecialBuild) {
      if (!state()) return kNotInitialised;
      if (pattern >= 0) {
        auto& record = state()->patterns[static_cast<std::size_t>(pattern)];
        if (const DWORD read = readPatternVersionText(record.folder, record.fileName, record.version);
            read != kOk) {
          return read;
        }
        text = record.version;
      } else {
        text = id == kPropToolFileVersion ? state()->fileVersion : state()->specialBuild;
      }
      return copyOut(text, buffer, length);
    }
  }
  // The cast gives null for a flag or number as well as for a missing id, so both end in
  // kInvalidArgument.
  auto* setting = dynamic_cast<CRSXLibStrSetting*>(findSetting(context->settings, id));
  if (!setting) return kInvalidArgument;
  return copyOut(setting->value(), buffer, length);
}

DWORD RSXSetIntProperty(RSXContext* context, DWORD id, DWORD value) {
  if (!validContext(context)) return kInvalidArgument;
  if (const DWORD checked = checkIntValue(id, value); checked != kOk) return checked;
  auto& settings = context->settings;
  // These two ids can hold several values each, so a value is added rather than replaced. It is
  // first taken out of the other id's entries: adding 0x1ABDD51A to 0x2000004 removes one entry
  // with that value from 0x2000005.
  if (id == 0x2000004 || id == 0x2000005) {
    const DWORD other = id == 0x2000004 ? 0x2000005 : 0x2000004;
    const auto same = std::find_if(settings.begin(), settings.end(), [&](const auto& setting) {
      auto* number = dynamic_cast<const CRSXLibIntSetting*>(setting.get());
      return setting->id() == other && number && number->value() == value;
    });
    if (same != settings.end()) settings.erase(same);
    settings.push_back(std::make_unique<CRSXLibIntSetting>(id, value));
    return kOk;
  }
  storeSetting(settings, std::make_unique<CRSXLibIntSetting>(id, value));
  return kOk;
}

DWORD RSXGetIntProperty(RSXContext* context, DWORD id, DWORD* value) {
  if (!validContext(context) || value == nullptr) return kInvalidArgument;
  // These three ids give the version of the first, second and third pattern as a number, read
  // afresh from the file.
  const int pattern = id == 0x2000002 ? 0 : id == 0x2000006 ? 1 : id == 0x2000007 ? 2 : -1;
  if (pattern >= 0) {
    std::lock_guard lock(stateMutex());
    if (!state()) return kNotInitialised;
    auto& record = state()->patterns[static_cast<std::size_t>(pattern)];
    if (const DWORD read = readPatternVersionText(record.folder, record.fileName, record.version);
        read != kOk) {
      return read;
    }
    *value = static_cast<DWORD>(std::stoul(platform::toUtf8(record.version)));
    return kOk;
  }
  // The setting's type is not checked: a flag gives its value, and a text gives its first two
  // characters as one number.
  const CRSXLibSetting* setting = findSetting(context->settings, id);
  if (!setting) return kInvalidArgument;
  *value = firstDword(*setting);
  return kOk;
}

DWORD RSXSetFlagProperty(RSXContext* context, DWORD id, BOOL value) {
  if (!validContext(context)) return kInvalidArgument;
  // Any non-zero value is kept as 1, so setting 5 stores 1.
  storeSetting(context->settings, std::make_unique<CRSXLibFlgSetting>(id, value != 0));
  return kOk;
}

DWORD RSXGetFlagProperty(RSXContext* context, DWORD id, DWORD* value) {
  if (!validContext(context) || value == nullptr) return kInvalidArgument;
  const CRSXLibSetting* setting = findSetting(context->settings, id);
  if (!setting) return kInvalidArgument;
  *value = firstDword(*setting);
  return kOk;
}

DWORD RSXReadToolVersion(ToolVersion* version) {
  if (version == nullptr) return kInvalidArgument;
  std::u16string fileVersion, specialBuild;
  const std::u16string program(version->programPath,
                               std::find(version->programPath, version->programPath + rsx::kMaxPath, u'\0'));
  // A program without version information still gives kOk, with both texts empty.
  readToolVersionInto(program, fileVersion, specialBuild);
  std::copy(fileVersion.begin(), fileVersion.end(), version->fileVersion);
  version->fileVersion[fileVersion.size()] = 0;
  std::copy(specialBuild.begin(), specialBuild.end(), version->specialBuild);
  version->specialBuild[specialBuild.size()] = 0;
  return kOk;
}
