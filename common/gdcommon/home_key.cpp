// The product's home key by type, its home folder, the update language and the version stamps.
#include <algorithm>
#include <cstring>

#include "common/gdcommon/detail/home.h"
#include "common/gdcommon/detail/trace_lines.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"

namespace vg::common::detail {

using platform::RegistryKey;
using platform::RootKey;

// Builds registry paths under the machine-wide home key and keeps the home folder, language number
// and version text there. A type number becomes a subkey name, then a full path, which
// createHomeKey creates or opens; openHomeSubkey opens a path given as text. homeDirectory reads
// the stored folder or works it out from the running program. The exported functions wrap these
// helpers and turn their results into a BOOL or a returned code, and the narrow variants call the
// wide ones and convert to UTF-8.
std::u16string_view homeSubkeyName(DWORD type) {
  switch (type) {
    case kHomeKeyEngine:
      return u"Engine";
    case kHomeKeyNotification:
      return u"Notification";
    case kHomeKeyRpc:
      return u"RPC";
    case kHomeKeyLogKeeper:
      return u"LogKeeper";
    case kHomeKeyVglrService:
      return u"VglrService";
    case kHomeKeyTask:
      return u"Task";
    // kHomeKeyHome has no case of its own, so it lands here; the empty name makes homeKeyPath
    // return the home key itself.
    default:
      return u"";
  }
}

std::u16string homeKeyPath(DWORD type) {
  std::u16string path(kHomeKeyPath);
  const auto subkey = homeSubkeyName(type);
  // The separator goes in only with a subkey, so the bare home path never ends in a backslash.
  if (!subkey.empty()) {
    path += u'\\';
    path += subkey;
  }
  return path;
}

Expected<RegistryKey> createHomeKey(DWORD type) {
  auto created = RegistryKey::create(RootKey::LocalMachine, homeKeyPath(type));
  if (!created) return fail(created.code());
  return std::move(created->key);
}

Expected<RegistryKey> openHomeSubkey(std::u16string_view path) {
  std::u16string full(kHomeKeyPath);
  if (!path.empty()) {
    full += u'\\';
    full += path;
  }
  return RegistryKey::open(RootKey::LocalMachine, full);
}

Expected<std::string> readAnsiString(const RegistryKey& key, std::string_view name,
                                     DWORD maxBytes) {
  std::string data(maxBytes, '\0');
  DWORD size = maxBytes;
  DWORD type = 0;
  const Status read = key.queryValue(name, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  if (!read) return fail(read.code());
  if (type != platform::kRegSz && type != platform::kRegExpandSz) return fail(err::kInvalidData);
  // The reported size is capped at the buffer length, so this resize can only shrink the string.
  data.resize(std::min<DWORD>(size, maxBytes));
  // The stored size may count the terminator: "5.80" written with 5 bytes comes back as 5
  // characters, and this cut leaves 4.
  if (const auto zero = data.find('\0'); zero != std::string::npos) data.resize(zero);
  return data;
}

Expected<std::u16string> readWideString(const RegistryKey& key, std::u16string_view name,
                                        DWORD maxBytes) {
  std::vector<BYTE> data(maxBytes);
  DWORD size = maxBytes;
  DWORD type = 0;
  const Status read = key.queryValue(name, &type, data.data(), &size);
  if (!read) return fail(read.code());
  if (type != platform::kRegSz && type != platform::kRegExpandSz) return fail(err::kInvalidData);
  // Two bytes make one code unit, so an odd last byte is dropped: 7 bytes give 3 units.
  std::u16string text(size / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The low byte comes first: 0x41, 0x00 gives 0x41 | 0x00 << 8, the letter A.
    text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  }
  if (const auto zero = text.find(u'\0'); zero != std::u16string::npos) text.resize(zero);
  return text;
}

// A stored folder wins over the program's location and stays in force until
// DUDU_DeleteHomeDirectory removes it.
Expected<std::u16string> homeDirectory() {
  if (auto key = createHomeKey(kHomeKeyHome)) {
    auto stored = readWideString(*key, u"HomeDirectory", static_cast<DWORD>(kMaxPath * 2));
    if (stored && !stored->empty()) {
      std::u16string folder = std::move(*stored);
      // One trailing separator is dropped; the length test keeps a folder that consists of a
      // single separator from becoming empty.
      if (folder.size() > 1 && platform::isPathSeparator(folder.back())) folder.pop_back();
      return folder;
    }
  }
  // Not stored (or unreadable): the running program's folder, written back for the next call.
  const auto program = platform::executablePath();
  if (program.empty()) return fail(err::kFileNotFound);
  std::u16string folder(platform::folderPart(platform::toUtf16(program.string())));
  // The folder must stay below kMaxPath so that it fits, with its terminator, in the kMaxPath
  // buffer of DUDU_GetHomeDirectoryA.
  if (folder.empty() || folder.size() >= kMaxPath) return fail(err::kFilenameExcedRange);
  if (auto key = createHomeKey(kHomeKeyHome)) {
    // A failed write is only traced: the folder is still valid for this call, and the next call
    // works it out again.
    if (const Status written = key->setString(u"HomeDirectory", folder); !written) {
      traceError("HomeDirectory not stored [%u]", written.code());
    }
  }
  return folder;
}

std::filesystem::path optionFile() {
  const auto home = homeDirectory();
  // Without a home folder the result is an empty path, not a bare file name that would resolve
  // against the current directory.
  if (!home) return {};
  return std::filesystem::path(platform::toUtf8(*home)) / "VGNSOPT.DAT";
}

}  // namespace vg::common::detail

using namespace vg;
using namespace vg::common;
using vg::platform::RegistryKey;

BOOL DUDU_GetHomeKeyNameW(DWORD type, WCHAR* buffer, DWORD capacity) {
  const std::u16string path = detail::homeKeyPath(type);
  const std::size_t subkey = detail::homeSubkeyName(type).size();
  // The 2 stands for the separator and the terminator: "Engine" needs the home path plus 6 + 2
  // units. A type without a subkey is held to the same sum, although it writes no separator.
  if (buffer == nullptr || capacity < detail::kHomeKeyPath.size() + subkey + 2) return 0;
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = 0;
  return 1;
}

BOOL DUDU_GetHomeKeyNameA(DWORD type, char* buffer, DWORD capacity) {
  WCHAR wide[kMaxPath];
  if (!DUDU_GetHomeKeyNameW(type, wide, kMaxPath)) {
    // The wide function returns 0 without setting a last error, so it is set here.
    setLastError(err::kInsufficientBuffer);
    return 0;
  }
  const std::string narrow = platform::toUtf8(wide);
  if (buffer == nullptr || narrow.size() + 1 > capacity) {
    setLastError(err::kInsufficientBuffer);
    return 0;
  }
  std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
  return 1;
}

LONG DUDU_OpenHomeKey(DWORD type, RegistryKey* key) {
  if (key == nullptr) return static_cast<LONG>(err::kInvalidParameter);
  WCHAR path[kMaxPath];
  // The path is built only to check that it fits in kMaxPath units; if not, the result is -1
  // instead of an error code.
  if (!DUDU_GetHomeKeyNameW(type, path, kMaxPath)) return -1;
  auto created = detail::createHomeKey(type);
  if (!created) return static_cast<LONG>(created.code());
  *key = std::move(*created);
  return 0;
}

// Once the value is gone, the next homeDirectory call falls back to the running program's folder
// and stores that.
LONG DUDU_DeleteHomeDirectory() {
  auto key = detail::createHomeKey(kHomeKeyHome);
  if (!key) return static_cast<LONG>(key.code());
  return static_cast<LONG>(key->deleteValue(u"HomeDirectory").code());
}

BOOL DUDU_GetHomeDirectoryW(WCHAR* buffer, DWORD* size) {
  if (buffer == nullptr || size == nullptr) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  const auto folder = detail::homeDirectory();
  if (!folder) {
    setLastError(folder.code());
    return 0;
  }
  // *size counts characters with the terminator, on entry and on success: a folder of 10
  // characters needs at least 11 and sets *size to 11. A failure leaves it unchanged.
  if (folder->size() + 1 > *size) {
    setLastError(err::kInsufficientBuffer);
    return 0;
  }
  std::copy(folder->begin(), folder->end(), buffer);
  buffer[folder->size()] = 0;
  *size = static_cast<DWORD>(folder->size() + 1);
  return 1;
}

BOOL DUDU_GetHomeDirectoryA(char* buffer, DWORD* size) {
  if (buffer == nullptr || size == nullptr) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  WCHAR wide[kMaxPath];
  DWORD wideSize = kMaxPath;
  if (!DUDU_GetHomeDirectoryW(wide, &wideSize)) return 0;
  const std::string narrow = platform::toUtf8(wide);
  // Here *size counts UTF-8 bytes, which can be more than the number of wide characters.
  if (narrow.size() + 1 > *size) {
    setLastError(err::kInsufficientBuffer);
    return 0;
  }
  std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
  *size = static_cast<DWORD>(narrow.size() + 1);
  return 1;
}

DWORD DUDU_GetXwLanguage() {
  auto key = detail::createHomeKey(kHomeKeyHome);
  if (!key) return 1;
  DWORD language = 0;
  DWORD size = sizeof(language);
  // No type is asked for, so the bytes are taken as a DWORD whatever type was stored. A missing
  // key or value gives language 1.
  if (!key->queryValue(u"XwLanguage", nullptr, reinterpret_cast<BYTE*>(&language), &size)) return 1;
  return language;
}

LONG DUDU_VerifyProduceVersion() {
  if (auto key = detail::openHomeSubkey(u"")) {
    const auto version = detail::readAnsiString(*key, "Version", kMaxPath);
    // Only the first four characters are compared, so "5.80.1" passes too. Any other or unreadable
    // version is not reported as a mismatch but overwritten below.
    if (version && version->compare(0, 4, "5.80") == 0) return 0;
  }
  auto key = detail::createHomeKey(kHomeKeyHome);
  if (!key) return static_cast<LONG>(key.code());
  static constexpr char kVersion[] = "5.80";
  return static_cast<LONG>(key->setValue("Version", platform::kRegSz,
                                         reinterpret_cast<const BYTE*>(kVersion), sizeof(kVersion))
                               .code());
}

// The uninstall entry is opened, not created, so its absence ends the call with an error code.
// Once it is open the result is 0, even if a single value could not be written.
LONG SetUninstallInfo() {
  auto key =
      RegistryKey::open(platform::RootKey::LocalMachine,
                        u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vigilor for NT");
  if (!key) return static_cast<LONG>(key.code());
  const auto put = [&](std::string_view name, std::string_view text) {
    // A string_view need not end in a zero; the copy provides one, which the size() + 1 below
    // includes.
    const std::string data(text);
    return key->setValue(name, platform::kRegSz, reinterpret_cast<const BYTE*>(data.c_str()),
                         static_cast<DWORD>(data.size() + 1));
  };
  (void)put("Publisher", "Norvale Soft");
  (void)put("DisplayVersion", "5.80");
  (void)put("HelpLink", "http://www.norvalesoft.com");
  return 0;
}
