// The information server's registry helper.
#include "infohub/data/reg_util.h"

#include <cstring>
#include <vector>

#include "infohub/thread_base.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/registry/registry_file.h"

namespace vg::infohub {
namespace {

using platform::RegistryKey;
using platform::RootKey;

// Reads, writes, copies and removes registry data below HKEY_LOCAL_MACHINE in two ways: the
// instance reads and writes work on m_key, which OpenKey or CreateKey must have filled, while the
// static key and value calls open what they need for that one call. The wide forms pass their
// names through WideToAnsi and then call the narrow forms, which do the registry work. Results are
// 1 or 0, except for exports and imports, which return an error code with 0 for success.
constexpr std::size_t kAnsiBuffer = 260;

void TraceError(const char* format, DWORD code, std::string_view text = {}) {
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError, format, code,
                        std::string(text));
}

Expected<RegistryKey> OpenLocal(std::string_view path) {
  return RegistryKey::open(RootKey::LocalMachine, path);
}

// An empty server means this machine, so callers need no separate local case.
Expected<RegistryKey> OpenOn(std::string_view server, std::string_view path) {
  if (server.empty()) return OpenLocal(path);
  std::string machine(server);
  // "SRV" becomes "\\SRV". Only the first character is looked at, so a name that already has its
  // prefix stays as given.
  if (machine.front() != '\\') machine = "\\\\" + machine;
  auto root = platform::connectRegistry(platform::toUtf16(machine), RootKey::LocalMachine);
  if (!root) return root;
  return root->openSubkey(path);
}

// An empty parent adds no separator, so the path does not begin with a backslash and stays
// relative to the root key.
std::string JoinPath(std::string_view parent, std::string_view name) {
  if (parent.empty()) return std::string(name);
  std::string path(parent);
  path += '\\';
  path += name;
  return path;
}

// Merges the source into the target: values first, then the subkeys by recursion. Target entries
// that the source does not have remain. The first failure ends the copy and what was written until
// then stays, so after a 0 the target may be incomplete.
BOOL CopyTree(const RegistryKey& source, const RegistryKey& target) {
  for (DWORD index = 0;; ++index) {
    auto value = source.valueAt(index);
    if (!value) {
      // Running past the last index is the normal end. Another error must count as failure,
      // because MoveKey deletes the source on the strength of this result.
      if (value.code() != err::kNoMoreItems) return 0;
      break;
    }
    if (!target.setValue(std::u16string_view(value->name), value->type, value->data.data(),
                         static_cast<DWORD>(value->data.size()))) {
      return 0;
    }
  }
  for (DWORD index = 0;; ++index) {
    auto name = source.subkeyName(index);
    if (!name) return name.code() == err::kNoMoreItems ? 1 : 0;
    auto from = source.openSubkey(std::u16string_view(*name));
    if (!from) return 0;
    auto to = target.createSubkey(std::u16string_view(*name));
    if (!to || !CopyTree(*from, to->key)) return 0;
  }
}

}  // namespace

// The output is filled even when the result is false, so callers must test the result. The limit
// counts UTF-8 bytes, not characters: 259 bytes pass, while 130 two-byte characters make 260 and
// fail.
bool WideToAnsi(std::u16string_view text, std::string* out) {
  *out = platform::toUtf8(text);
  return out->size() < kAnsiBuffer;
}

BOOL CRegUtil::OpenKey(std::string_view keyPath, std::string_view server) {
  // Closed before the attempt, so that after a failed open no key is held and later reads cannot
  // hit the previous one.
  CloseKey();
  auto key = OpenOn(server, keyPath);
  if (!key) {
    if (server.empty()) {
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                            "CRegUtil::OpenKey [E=%ld](local server, Key=%s[%d], dwRet[%d])",
                            key.code(), std::string(keyPath),
                            static_cast<DWORD>(keyPath.size()), key.code());
    } else {
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                            "CRegUtil::OpenKey [E=%ld(%d)](Server=%s[%d], Key=%s[%d], dwRet[%d])",
                            key.code(), key.code(), std::string(server),
                            static_cast<DWORD>(server.size()), std::string(keyPath),
                            static_cast<DWORD>(keyPath.size()), key.code());
    }
    return 0;
  }
  m_key = std::move(*key);
  return 1;
}

// The parent is only opened, so it must exist already unless it is empty. As in OpenKey, the held
// key is given up first and a failure leaves none.
BOOL CRegUtil::CreateKey(std::string_view parentPath, std::string_view subkey,
                         std::string_view server) {
  CloseKey();
  // The failure is just a starting value; both paths that reach the check below replace it.
  Expected<RegistryKey::Created> created = fail(err::kInvalidParameter);
  if (parentPath.empty() && server.empty()) {
    created = RegistryKey::create(RootKey::LocalMachine, subkey);
  } else {
    auto parent = OpenOn(server, parentPath);
    if (!parent) {
      TraceError("CRegUtil::CreateKey Failed [%ld]", parent.code());
      return 0;
    }
    created = parent->createSubkey(subkey);
  }
  if (!created) {
    TraceError("CRegUtil::CreateKey Failed [%ld]", created.code());
    return 0;
  }
  m_key = std::move(created->key);
  return 1;
}

void CRegUtil::CloseKey() {
  m_key = RegistryKey();
}

BOOL CRegUtil::ReadKey(std::string_view name, DWORD* type, BYTE* buffer, DWORD* size) {
  // Taken before the query, which may change the caller's size; the failure path has to clear the
  // buffer's full length. Without a size pointer nothing is cleared.
  const DWORD room = size ? *size : 0;
  // With no key held, this error stays in place and takes the same failure path as a failed query.
  Status read = fail(err::kInvalidHandle);
  if (m_key.valid()) read = m_key.queryValue(name, type, buffer, size);
  if (!read) {
    TraceError("CRegUtil::ReadKey 1 [E=%ld][%s]", read.code(), name);
    if (buffer) std::memset(buffer, 0, room);
    return 0;
  }
  return 1;
}

BOOL CRegUtil::ReadKey(std::string_view name, char* buffer, DWORD size) {
  if (size == 0) return 0;
  buffer[0] = '\0';
  Expected<std::string> text = fail(err::kInvalidHandle);
  if (m_key.valid()) text = m_key.stringValue(name);
  // A text that does not fit is refused, not cut: size 4 takes "abc" but not "abcd", since the
  // terminator needs a byte.
  if (!text || text->size() >= size) {
    TraceError("CRegUtil::ReadKey 2 [E=%ld][%s]", text ? DWORD{err::kMoreData} : text.code(),
               name);
    return 0;
  }
  std::memcpy(buffer, text->c_str(), text->size() + 1);
  return 1;
}

BOOL CRegUtil::ReadKey(std::string_view name, DWORD* value) {
  *value = 0;
  Expected<DWORD> read = fail(err::kInvalidHandle);
  if (m_key.valid()) read = m_key.dwordValue(name);
  if (!read) {
    TraceError("CRegUtil::ReadKey 3 [E=%ld][%s]", read.code(), name);
    return 0;
  }
  *value = *read;
  return 1;
}

// Unlike the DWORD read, this one traces nothing on failure, and the caller can preset a default.
// Higher bits are dropped without an error: 0x00012345 gives 0x2345.
BOOL CRegUtil::ReadKeyWord(std::string_view name, WORD* value) {
  if (!m_key.valid()) return 0;
  auto read = m_key.dwordValue(name);
  if (!read) return 0;
  *value = static_cast<WORD>(*read & 0xFFFF);
  return 1;
}

BOOL CRegUtil::ReadKeyBool(std::string_view name, DWORD* value) {
  if (!m_key.valid()) return 0;
  auto read = m_key.dwordValue(name);
  if (!read) return 0;
  *value = *read != 0 ? 1 : 0;
  return 1;
}

// The size counts the terminator: "abc" needs 4. A larger size adds nothing, a smaller one
// shortens the bytes handed to the registry.
BOOL CRegUtil::WriteKey(std::string_view name, std::string_view text, DWORD size) {
  if (!m_key.valid()) return 0;
  std::vector<char> data(text.begin(), text.end());
  data.push_back('\0');
  if (size < data.size()) data.resize(size);
  // The narrow form converts the UTF-8 bytes to the stored UTF-16 text.
  return m_key.setValue(name, platform::kRegSz, reinterpret_cast<const BYTE*>(data.data()),
                        static_cast<DWORD>(data.size()))
             ? 1
             : 0;
}

BOOL CRegUtil::WriteKey(std::string_view name, DWORD value) {
  return m_key.valid() && m_key.setDword(name, value) ? 1 : 0;
}

BOOL CRegUtil::WriteKey(std::string_view name, DWORD type, const BYTE* data, DWORD size) {
  return m_key.valid() && m_key.setValue(name, type, data, size) ? 1 : 0;
}

// Both names are converted before OpenKey runs, so one that is too long returns 0 with the earlier
// key still held, unlike a failed open.
BOOL CRegUtil::OpenKeyW(std::u16string_view keyPath, std::u16string_view server) {
  std::string path, machine;
  if (!WideToAnsi(keyPath, &path) || !WideToAnsi(server, &machine)) return 0;
  return OpenKey(path, machine);
}

// As in OpenKeyW, a name that is too long returns before CreateKey closes the held key.
BOOL CRegUtil::CreateKeyW(std::u16string_view parentPath, std::u16string_view subkey,
                          std::u16string_view server) {
  std::string parent, name, machine;
  if (!WideToAnsi(parentPath, &parent) || !WideToAnsi(subkey, &name) ||
      !WideToAnsi(server, &machine)) {
    return 0;
  }
  return CreateKey(parent, name, machine);
}

// The size serves twice, as bytes for the ANSI read and as characters for the wide buffer. UTF-8
// never takes fewer bytes than UTF-16 takes units, so a text that passes the first fits the
// second. Two two-byte characters therefore need size 5, although they fill only two wide
// characters.
BOOL CRegUtil::ReadStringW(std::u16string_view name, WCHAR* buffer, DWORD size) {
  if (size == 0) return 0;
  buffer[0] = u'\0';
  std::string ansiName;
  if (!WideToAnsi(name, &ansiName)) return 0;
  std::vector<char> text(size);
  if (!ReadKey(ansiName, text.data(), size)) return 0;
  return platform::copyToField(std::span<char16_t>(buffer, size),
                               std::string_view(text.data()))
             ? 1
             : 0;
}

// The size is passed by value, so the caller learns neither the stored length nor the type. A
// failed query zeroes the buffer, but a name that is too long returns with it untouched.
BOOL CRegUtil::ReadBinaryW(std::u16string_view name, BYTE* buffer, DWORD size) {
  std::string ansiName;
  if (!WideToAnsi(name, &ansiName)) return 0;
  DWORD type = 0;
  return ReadKey(ansiName, &type, buffer, &size);
}

// A failed read sets the value to 0, whereas a name that is too long leaves it as it was.
BOOL CRegUtil::ReadDwordW(std::u16string_view name, DWORD* value) {
  std::string ansiName;
  if (!WideToAnsi(name, &ansiName)) return 0;
  return ReadKey(ansiName, value);
}

BOOL CRegUtil::ReadWordW(std::u16string_view name, WORD* value) {
  std::string ansiName;
  if (!WideToAnsi(name, &ansiName)) return 0;
  return ReadKeyWord(ansiName, value);
}

BOOL CRegUtil::ReadBoolW(std::u16string_view name, DWORD* value) {
  std::string ansiName;
  if (!WideToAnsi(name, &ansiName)) return 0;
  return ReadKeyBool(ansiName, value);
}

BOOL CRegUtil::WriteDwordW(std::u16string_view name, DWORD value) {
  std::string ansiName;
  if (!WideToAnsi(name, &ansiName)) return 0;
  return WriteKey(ansiName, value);
}

BOOL CRegUtil::WriteStringW(std::u16string_view name, std::u16string_view text, DWORD size) {
  std::string ansiName;
  if (!WideToAnsi(name, &ansiName)) return 0;
  const std::string ansiText = platform::toUtf8(text);
  // Only the name is held to the 260-byte limit; the text is bounded by size, without its
  // terminator. With size 5, "abcde" passes and 6 bytes are written, so ReadStringW needs a size
  // of 6 to read it back.
  if (ansiText.size() + 1 > static_cast<std::size_t>(size) + 1) return 0;
  return WriteKey(ansiName, ansiText, static_cast<DWORD>(ansiText.size() + 1));
}

BOOL CRegUtil::WriteBinaryW(std::u16string_view name, const BYTE* data, DWORD size) {
  std::string ansiName;
  if (!WideToAnsi(name, &ansiName)) return 0;
  return WriteKey(ansiName, platform::kRegBinary, data, size);
}

// Does the work of the text read above with a key opened for this call: the buffer is emptied
// first, and a text that does not fit with its terminator fails.
BOOL CRegUtil::GetRegistryStringValue(std::string_view keyPath, std::string_view name,
                                      char* buffer, DWORD size) {
  if (size == 0) return 0;
  buffer[0] = '\0';
  auto key = OpenLocal(keyPath);
  if (!key) {
    TraceError("CRegUtil::GetRegistryStringValue RegOpenKeyExA Failed [%ld]", key.code());
    return 0;
  }
  auto text = key->stringValue(name);
  if (!text || text->size() >= size) {
    TraceError("CRegUtil::GetRegistryStringValue RegQueryValueExA Failed [%ld]",
               text ? DWORD{err::kMoreData} : text.code());
    return 0;
  }
  std::memcpy(buffer, text->c_str(), text->size() + 1);
  return 1;
}

BOOL CRegUtil::GetRegistryDwordValue(std::string_view keyPath, std::string_view name,
                                     DWORD* value) {
  *value = 0;
  auto key = OpenLocal(keyPath);
  if (!key) {
    TraceError("CRegUtil::GetRegistryDwordValue RegOpenKeyExA Failed [%ld]", key.code());
    return 0;
  }
  auto read = key->dwordValue(name);
  if (!read) {
    TraceError("CRegUtil::GetRegistryDwordValue RegQueryValueExA Failed [%ld]", read.code());
    return 0;
  }
  *value = *read;
  return 1;
}

// A missing key, an unreadable value and a stored 0 all give 0 with result 1, so callers cannot
// tell them apart.
BOOL CRegUtil::GetRegistryBoolValue(std::string_view keyPath, std::string_view name,
                                    DWORD* value) {
  *value = 0;
  auto key = OpenLocal(keyPath);
  if (key) {
    if (auto read = key->dwordValue(name); read && *read != 0) *value = 1;
  }
  return 1;
}

// The key is opened, not created, so writing below a path that does not exist returns 0. The DWORD
// and Boolean setters keep the same rule.
BOOL CRegUtil::SetRegistryStringValue(std::string_view keyPath, std::string_view name,
                                      std::string_view text) {
  auto key = OpenLocal(keyPath);
  return key && key->setString(name, text) ? 1 : 0;
}

BOOL CRegUtil::SetRegistryDwordValue(std::string_view keyPath, std::string_view name,
                                     DWORD value) {
  auto key = OpenLocal(keyPath);
  return key && key->setDword(name, value) ? 1 : 0;
}

BOOL CRegUtil::SetRegistryBoolValue(std::string_view keyPath, std::string_view name,
                                    BOOL value) {
  return SetRegistryDwordValue(keyPath, name, value ? 1 : 0);
}

// The parent must open: if it is missing the result is 0, even though the child cannot exist
// either.
BOOL CRegUtil::DeleteRegistryKey(std::string_view parentPath, std::string_view name) {
  auto parent = OpenLocal(parentPath);
  if (!parent) {
    TraceError("CRegUtil::DeleteRegistryKey RegOpenKeyExA Failed [%ld]", parent.code());
    return 0;
  }
  if (name.empty()) return 0;  // never empties the parent itself
  const Status deleted = parent->deleteTree(name);
  // A key that was already absent counts as deleted, so repeating the call gives 1 again.
  if (deleted || deleted.code() == err::kFileNotFound) return 1;
  TraceError("CRegUtil::DeleteRegistryKey RegDeleteKeyA Failed [%ld]", deleted.code());
  // Only a key that is really gone counts as deleted.
  return parent->openSubkey(name).code() == err::kFileNotFound ? 1 : 0;
}

BOOL CRegUtil::DeleteRegistryKeyW(std::u16string_view parentPath, std::u16string_view name) {
  std::string parent, ansiName;
  if (!WideToAnsi(parentPath, &parent) || !WideToAnsi(name, &ansiName)) return 0;
  return DeleteRegistryKey(parent, ansiName);
}

BOOL CRegUtil::DeleteRegistryValue(std::string_view keyPath, std::string_view name) {
  auto key = OpenLocal(keyPath);
  return key && key->deleteValue(name) ? 1 : 0;
}

// The source is opened before the target is created, so a missing source leaves no empty target
// behind. The target's parent must exist.
BOOL CRegUtil::CopyKey(std::string_view sourceParent, std::string_view sourceName,
                       std::string_view targetParent, std::string_view targetName) {
  auto source = OpenLocal(JoinPath(sourceParent, sourceName));
  if (!source) return 0;
  auto parent = OpenLocal(targetParent);
  if (!parent) return 0;
  auto target = parent->createSubkey(targetName);
  if (!target) return 0;
  return CopyTree(*source, target->key);
}

// The old tree is deleted only after a complete copy, so a failed copy leaves it whole under its
// old name. If the deletion fails, the result is 0 although the new name already holds the full
// copy.
BOOL CRegUtil::MoveKey(std::string_view parentPath, std::string_view oldName,
                       std::string_view newName) {
  if (oldName == newName) return 1;
  if (platform::equalsNoCase(oldName, newName)) {
    // Names compare without case: the copy would land on the key itself. Go through a
    // temporary name so that the key takes the new spelling.
    const std::string temporary = std::string(newName) + "~move";
    // Renaming "Task" to "TASK" goes through "TASK~move". From the deletion until the second move
    // has copied it, the tree exists only under that temporary name.
    if (!CopyKey(parentPath, oldName, parentPath, temporary)) return 0;
    if (!DeleteRegistryKey(parentPath, oldName)) return 0;
    // The two names now differ by the suffix, so this call takes the ordinary path below and the
    // recursion ends after one level.
    return MoveKey(parentPath, temporary, newName);
  }
  if (!CopyKey(parentPath, oldName, parentPath, newName)) return 0;
  return DeleteRegistryKey(parentPath, oldName);
}

DWORD CRegUtil::ExportKeyWithRegedit(std::string_view keyPath, const std::string& file) {
  // Opened only as a test: a missing key returns its own error code before an export is started.
  if (auto key = OpenLocal(keyPath); !key) return key.code();
  const Status exported = platform::exportRegistryFile(
      u"HKEY_LOCAL_MACHINE\\" + platform::toUtf16(keyPath), std::filesystem::path(file));
  return exported.code();
}

DWORD CRegUtil::ImportWithRegedit(const std::string& file) {
  return platform::importRegistryFile(std::filesystem::path(file)).code();
}

DWORD CRegUtil::ExportRawFile(std::string_view keyPath, const std::string& file) {
  return ExportRawRegistryFile(keyPath, file);
}

DWORD CRegUtil::ExportRawFileW(std::u16string_view keyPath, std::u16string_view file) {
  std::string path;
  // The length limit applies to the key path alone; the file name is converted without one.
  if (!WideToAnsi(keyPath, &path)) return err::kInvalidParameter;
  return ExportRawRegistryFile(path, platform::toUtf8(file));
}

DWORD CRegUtil::ImportRawFile(const std::string& file, std::string_view expectedRoot,
                              const RawRegistryCallback& callback) {
  return ImportRawRegistryFile(file, expectedRoot, callback);
}

}  // namespace vg::infohub
