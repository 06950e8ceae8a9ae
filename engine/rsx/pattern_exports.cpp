// The exports over pattern files and program-file signatures.
#include <algorithm>

#include "common/file_signature.h"
#include "engine/rsx/detail/library_state.h"
#include "engine/rsx/detail/pattern_file.h"
#include "engine/rsx/rsx_lib.h"
#include "platform/core/text.h"

using namespace vg;
using namespace vg::rsx;
using namespace vg::rsx::detail;

namespace {

// Answers questions about pattern files, signatures and pattern versions. The exports check their
// pointers, turn wide paths into UTF-8 and leave the work to shared helpers, whose results they
// pass on or map to codes. Only RSXIsNameInPattern needs a live context.
std::string nativePath(const WCHAR* path) { return platform::toUtf8(path); }

// Stops at the first null or after 260 characters, so a field filled to its end without a
// terminator is not read past.
std::u16string fieldText(const WCHAR (&field)[rsx::kMaxPath]) {
  return std::u16string(field, std::find(field, field + rsx::kMaxPath, u'\0'));
}

}  // namespace

DWORD RSXIsNameInPattern(RSXContext* context, const WCHAR* patternPath, const WCHAR* name) {
  if (!isLiveContext(context) || context->checkWord != kContextCheckWord) return kInvalidArgument;
  std::u16string path;
  if (patternPath) {
    path = patternPath;
  } else {
    // With no path given, the file comes from this context's own settings, not from the
    // process-wide pattern records.
    auto* folder = dynamic_cast<CRSXLibStrSetting*>(findSetting(context->settings, kPropPatternFolder));
    auto* file = dynamic_cast<CRSXLibStrSetting*>(findSetting(context->settings, kPropPatternName));
    if (!folder || !file) return kInvalidArgument;
    path = folder->value();
    if (path.empty() || path.back() != u'/') path += u'/';
    path += file->value();
  }
  // A null name needs no check above: RSXFindNameInPattern turns it into kNameInvalidArgument,
  // which the switch maps.
  const int found = RSXFindNameInPattern(path.c_str(), name);
  switch (found) {
    case kNameFound: return kOk;
    case kNameNotFound: return kNameNotInPattern;
    case kPatternFormatError: return kPatternUnopenable;
    case kNameInvalidArgument: return kInvalidArgument;
    default: return kGeneralFailure;
  }
}

int RSXFindNameInPattern(const WCHAR* path, const WCHAR* name) {
  if (path == nullptr || name == nullptr) return kNameInvalidArgument;
  return findNameInPatternFile(nativePath(path), name);
}

DWORD RSXCheckFileSignature(const WCHAR* path) {
  if (path == nullptr) return kCannotOpenFile;
  return common::checkFileSignature(nativePath(path), common::signatureSettings());
}

int RSXCheckAppendedSignature(const WCHAR* path) {
  if (path == nullptr) return -1;
  return common::checkAppendedSignature(nativePath(path), common::signatureSettings());
}

int RSXCheckAppendedSignatureA(const char* path) {
  if (path == nullptr) return -1;
  return common::checkAppendedSignature(path, common::signatureSettings());
}

DWORD RSXCheckAuthenticode(const WCHAR* path) {
  if (path == nullptr) return kSignatureRejected;
  return common::checkDetachedSignature(nativePath(path), common::signatureSettings());
}

DWORD RSXReadPatternVersion(PatternRecord* record, DWORD* length) {
  if (record == nullptr) return kInvalidArgument;
  std::u16string version;
  // On failure the record's version and the length stay untouched. Version 1234 gives length 5, as
  // the terminator counts.
  const DWORD read = readPatternVersionText(fieldText(record->folder), fieldText(record->fileName), version);
  if (read != kOk) return read;
  std::copy(version.begin(), version.end(), record->version);
  record->version[version.size()] = 0;
  if (length) *length = static_cast<DWORD>(version.size() + 1);
  return kOk;
}

DWORD RSXFileChecksum(DWORD offset, const WCHAR* path) {
  if (path == nullptr) return 0xFFFFFFFF;
  return fileChecksum(nativePath(path), offset).value_or(0xFFFFFFFF);
}

int RSXVersionToExtension(DWORD version, WCHAR* buffer, DWORD* length) {
  if (buffer == nullptr || length == nullptr) return -99;
  const auto extension = versionToExtension(version);
  // The version is checked before the length, so a bad version gives -1 even when the buffer is
  // also too short.
  if (!extension) return -1;
  // Three characters and the terminator make 4.
  if (*length < 4) {
    *length = 4;
    return 4;
  }
  std::copy(extension->begin(), extension->end(), buffer);
  buffer[3] = 0;
  return 0;
}

DWORD RSXExtensionToVersion(const WCHAR* extension) {
  if (extension == nullptr) return 0;
  // Reading stops at a fourth character: "abcdef" is passed on as "abcd", so a longer text is not
  // mistaken for its first three characters.
  std::u16string text;
  while (text.size() < 4 && extension[text.size()] != 0) text += extension[text.size()];
  return extensionToVersion(text);
}
