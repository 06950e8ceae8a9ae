// The information server's registry helper: one held key of HKEY_LOCAL_MACHINE (this machine's
// or a named server's), plain reads and writes, and whole key trees copied, moved, deleted,
// exported and imported (registry editor files and the raw backup form).
//
// Names and texts are ANSI (UTF-8); the wide forms convert every name and text to a 260-byte
// ANSI buffer first and fail when it does not fit. Key paths are relative to HKEY_LOCAL_MACHINE.
// No lock and no shared state: an object belongs to the operation that created it.
#pragma once

#include <string>
#include <string_view>

#include "infohub/data/raw_registry_file.h"
#include "platform/core/types.h"
#include "platform/registry/registry.h"

namespace vg::infohub {

class CRegUtil {
 public:
  CRegUtil() = default;
  ~CRegUtil() = default;
  CRegUtil(const CRegUtil&) = delete;
  CRegUtil& operator=(const CRegUtil&) = delete;

  // ---- The held key (1/0 results). Opening or creating replaces the key held before.
  // A server name that is not empty reaches that server's registry ("\\" prefix optional).
  BOOL OpenKey(std::string_view keyPath, std::string_view server = {});
  // Creates (or opens) subkey below parent (below HKEY_LOCAL_MACHINE without a parent).
  BOOL CreateKey(std::string_view parentPath, std::string_view subkey,
                 std::string_view server = {});
  void CloseKey();
  bool IsOpen() const { return m_key.valid(); }
  const platform::RegistryKey& Held() const { return m_key; }

  // Any type: on failure the whole buffer is zeroed. *size in/out when given as a pointer.
  BOOL ReadKey(std::string_view name, DWORD* type, BYTE* buffer, DWORD* size);
  // Text of at most size − 1 bytes; empty on failure.
  BOOL ReadKey(std::string_view name, char* buffer, DWORD size);
  // 0 on failure.
  BOOL ReadKey(std::string_view name, DWORD* value);
  // The low 16 bits of a DWORD value; unchanged on failure.
  BOOL ReadKeyWord(std::string_view name, WORD* value);
  // 1 for a nonzero DWORD value, else 0; unchanged on failure.
  BOOL ReadKeyBool(std::string_view name, DWORD* value);
  // REG_SZ of the smaller of size and the text's length plus terminator.
  BOOL WriteKey(std::string_view name, std::string_view text, DWORD size);
  BOOL WriteKey(std::string_view name, DWORD value);
  BOOL WriteKey(std::string_view name, DWORD type, const BYTE* data, DWORD size);

  // ---- Wide forms (names and texts converted to ANSI).
  BOOL OpenKeyW(std::u16string_view keyPath, std::u16string_view server = {});
  BOOL CreateKeyW(std::u16string_view parentPath, std::u16string_view subkey,
                  std::u16string_view server = {});
  // At most `size` bytes of ANSI text into a wide buffer of `size` characters; size 0 fails.
  BOOL ReadStringW(std::u16string_view name, WCHAR* buffer, DWORD size);
  BOOL ReadBinaryW(std::u16string_view name, BYTE* buffer, DWORD size);
  BOOL ReadDwordW(std::u16string_view name, DWORD* value);
  BOOL ReadWordW(std::u16string_view name, WORD* value);
  BOOL ReadBoolW(std::u16string_view name, DWORD* value);
  BOOL WriteDwordW(std::u16string_view name, DWORD value);
  // Not written (0) when the ANSI text with terminator exceeds size + 1 bytes.
  BOOL WriteStringW(std::u16string_view name, std::u16string_view text, DWORD size);
  BOOL WriteBinaryW(std::u16string_view name, const BYTE* data, DWORD size);

  // ---- Key paths of this machine, without a held key.
  static BOOL GetRegistryStringValue(std::string_view keyPath, std::string_view name,
                                     char* buffer, DWORD size);
  static BOOL GetRegistryDwordValue(std::string_view keyPath, std::string_view name,
                                    DWORD* value);
  // 1 when the value reads and is nonzero; always succeeds.
  static BOOL GetRegistryBoolValue(std::string_view keyPath, std::string_view name,
                                   DWORD* value);
  static BOOL SetRegistryStringValue(std::string_view keyPath, std::string_view name,
                                     std::string_view text);
  static BOOL SetRegistryDwordValue(std::string_view keyPath, std::string_view name, DWORD value);
  static BOOL SetRegistryBoolValue(std::string_view keyPath, std::string_view name, BOOL value);
  // Deletes parent\name with everything below it. 1 when it is gone (also when it was not
  // there below an existing parent); 0 while it still exists.
  static BOOL DeleteRegistryKey(std::string_view parentPath, std::string_view name);
  static BOOL DeleteRegistryKeyW(std::u16string_view parentPath, std::u16string_view name);
  static BOOL DeleteRegistryValue(std::string_view keyPath, std::string_view name);
  // Creates the target and copies every value and subkey of the source into it.
  static BOOL CopyKey(std::string_view sourceParent, std::string_view sourceName,
                      std::string_view targetParent, std::string_view targetName);
  // Copies parent\oldName to parent\newName and deletes the old tree; 1 at once for equal
  // names (case-sensitive). A target that exists receives the source's values and subkeys.
  static BOOL MoveKey(std::string_view parentPath, std::string_view oldName,
                      std::string_view newName);

  // Registry editor files (platform/registry/registry_file.h): 0 or the error.
  static DWORD ExportKeyWithRegedit(std::string_view keyPath, const std::string& file);
  static DWORD ImportWithRegedit(const std::string& file);
  // The raw backup form (raw_registry_file.h): 0, a file error's cause code, or the error.
  static DWORD ExportRawFile(std::string_view keyPath, const std::string& file);
  static DWORD ExportRawFileW(std::u16string_view keyPath, std::u16string_view file);
  static DWORD ImportRawFile(const std::string& file, std::string_view expectedRoot,
                             const RawRegistryCallback& callback = {});

 private:
  platform::RegistryKey m_key;
};

// ANSI (UTF-8) form of a wide name: fails when it does not fit 260 bytes with its terminator.
bool WideToAnsi(std::u16string_view text, std::string* out);

}  // namespace vg::infohub
