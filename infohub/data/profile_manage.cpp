// The information server's profile store: scan profiles, the update profile, schedule and
// options, and the pager settings kept by the alert library.
#include "infohub/data/profile_manage.h"

#include <cstring>
#include <string>

#include "common/crypt_text.h"
#include "infohub/data/default_task.h"
#include "infohub/home_key.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/module.h"

namespace vg::infohub {
namespace {

// Keeps scan profiles and the update source, schedule and options as values below the home key's
// Profile key, and converts them to and from byte records of fixed layout. For scan profiles the
// layout is held in tables that tie a value name to an offset and a kind: reading and writing walk
// the common table first, then the table of the profile type. The update passwords take a separate
// path, as enciphered strings beside the binary update record. Pager settings pass through a
// channel object, by default one that loads the alert library on demand. The store's public
// methods run under the object's own lock, while sending a page has a lock and busy flag to
// itself.
constexpr std::u16string_view kProfileKey = u"Profile";
constexpr std::u16string_view kScanNowKey = u"Profile\\ScanNowProfile";
constexpr std::u16string_view kRealtimeKey = u"Profile\\RealtimeProfile";
constexpr std::u16string_view kPatchWaveKey = u"Profile\\PatchWave";
constexpr std::u16string_view kPagerKey = u"Profile\\Pager";
constexpr std::u16string_view kPasswordValue = u"PtwvPassword";
constexpr std::u16string_view kProxyPasswordValue = u"PtwvProxy_Password";
// 48 wide characters are 96 bytes, so the name fills offsets 0 to 95 and the first common field
// starts at 96.
constexpr std::size_t kNameChars = 48;
// 257 wide characters take 514 bytes from offset 124, up to 638; the next field starts at 640, and
// the two bytes between are not touched.
constexpr std::size_t kExtensionChars = 257;
// 664 + 68 = 732, exactly where the field after the scan-now part begins.
constexpr std::size_t kEnhanceBytes = 68;
// 520 bytes are 260 wide characters; the limit applies to the stored value, not to the 260-byte
// field of the record.
constexpr std::size_t kPasswordMaxBytes = 520;

void TraceInfo(const char* format, const auto&... args) {
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, format, args...);
}
void TraceError(const char* format, const auto&... args) {
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError, format, args...);
}

// The values of a scan profile and where they lie in the console's record.
enum class Kind { Number, Flag, BackupFlag, RpeFlag, Extensions, ScanNowEnhance, RealTimeEnhance };
// The offset counts bytes from the start of the record. One row serves both reading and writing,
// so changing it alters the console's layout and the stored value together.
struct Field {
  std::u16string_view value;
  std::size_t offset;
  Kind kind;
};
// The last common word lies at 652, so the part shared by both profile types ends at 656, where
// each type's own table takes over.
constexpr Field kCommonFields[] = {
    {u"ActionForBoot", 96, Kind::Number},
    {u"BackupBeforeClean", 100, Kind::BackupFlag},
    {u"ActionForFile", 104, Kind::Number},
    {u"ActionForMacro", 108, Kind::Number},
    {u"ActionOnCleanFailForBoot", 112, Kind::Number},
    {u"ActionOnCleanFailForFile", 116, Kind::Number},
    {u"ActionOnCleanFailForMacro", 120, Kind::Number},
    {u"SelectedFileExtentionList", 124, Kind::Extensions},
    {u"ScanAllFileTypes", 640, Kind::Flag},
    {u"ScanMacFileTypes", 644, Kind::Number},
    {u"ScanCompressFile", 648, Kind::Flag},
    {u"DecompressLayer", 652, Kind::Number},
};
// From 656 on the same offset means different things per type: 660 is EnableRPE here but Direction
// in a real-time record. A record must therefore be handled with the table of its own type.
constexpr Field kScanNowFields[] = {
    {u"ScanPriority", 656, Kind::Number},
    {u"EnableRPE", 660, Kind::RpeFlag},
    {u"ScanNowEnhance", 664, Kind::ScanNowEnhance},
    {u"DontScanBackupFolder", 732, Kind::Flag},
    {u"DontScanMovedFolder", 736, Kind::Flag},
};
constexpr Field kRealtimeFields[] = {
    {u"Enable", 656, Kind::Flag},
    {u"Direction", 660, Kind::Number},
    {u"ScanFloppyAtStartUp", 664, Kind::Flag},
    {u"ScanFloppyAtShutdown", 668, Kind::Flag},
    {u"ScanBootArea", 672, Kind::Flag},
    {u"DocSentry", 676, Kind::Flag},
    {u"EnableRPE", 680, Kind::RpeFlag},
    {u"RealTimeEnhance", 684, Kind::RealTimeEnhance},
};

// Goes through memcpy, so the byte buffer needs no particular alignment for a 32-bit read.
DWORD WordAt(const BYTE* record, std::size_t offset) {
  DWORD value = 0;
  std::memcpy(&value, record + offset, 4);
  return value;
}
void PutWord(BYTE* record, std::size_t offset, DWORD value) {
  std::memcpy(record + offset, &value, 4);
}
// The view points into the record: it must not outlive those bytes, and it changes when they are
// overwritten. The offset has to be even for the cast to 16-bit characters.
std::u16string_view WideAt(const BYTE* record, std::size_t offset, std::size_t chars) {
  return platform::fieldText(
      std::span<const char16_t>(reinterpret_cast<const char16_t*>(record + offset), chars));
}
std::span<char16_t> WideField(BYTE* record, std::size_t offset, std::size_t chars) {
  return {reinterpret_cast<char16_t*>(record + offset), chars};
}

// The common library's defaults of a scan-now record's enhanced part (64 bytes).
void DefaultScanNowEnhance(BYTE* part) {
  using Function = DWORD (*)(DWORD*);
  // Without the module or its function the part stays as the caller left it, which in ReadField
  // means all zeros.
  auto module = platform::loadModule("GdCommon");
  if (!module) return;
  if (auto symbol = platform::moduleSymbol(*module, "DUDU_SetScanNowDefaultEnhanceSetting")) {
    // Cleared first because the function's result is ignored: if it writes nothing, zeros are
    // copied. The 16 words are 64 bytes, so the last 4 of the 68-byte field stay 0.
    DWORD words[16] = {};
    (void)reinterpret_cast<Function>(*symbol)(words);
    std::memcpy(part, words, sizeof(words));
  }
  (void)platform::freeModule(*module);
}

// A missing value is no error here; what it becomes depends on the kind, so a profile with only
// some of its values can still be read.
void ReadField(const platform::RegistryKey& key, const Field& field, BYTE* record) {
  switch (field.kind) {
    case Kind::Number:
      PutWord(record, field.offset, key.dwordValue(field.value).valueOr(0));
      break;
    case Kind::Flag:
    case Kind::BackupFlag:
    case Kind::RpeFlag:
      // Any stored number but 0 reads as 1, so a stored 5 reaches the console as 1.
      if (auto stored = key.dwordValue(field.value)) {
        PutWord(record, field.offset, *stored != 0 ? 1 : 0);
      } else if (field.kind != Kind::Flag) {
        // Missing backup and RPE flags count as on. A missing plain Flag leaves the record's word
        // as the caller had it, so a caller that wants 0 there clears the record first, as
        // ListProfiles does.
        PutWord(record, field.offset, 1);
        // Only the RPE default is written back, so that the next read finds it stored; a failed
        // write is ignored, since the record already holds the 1.
        if (field.kind == Kind::RpeFlag) (void)key.setDword(field.value, 1);
      }
      break;
    case Kind::Extensions: {
      const auto text = key.stringValue(field.value).valueOr(std::u16string());
      std::memset(record + field.offset, 0, kExtensionChars * 2);
      // Cut to 256 characters, which leaves the last of the 257 places as the terminating NUL.
      platform::copyToField(WideField(record, field.offset, kExtensionChars),
                            std::u16string_view(text).substr(0, kExtensionChars - 1));
      break;
    }
    case Kind::ScanNowEnhance:
    case Kind::RealTimeEnhance: {
      auto stored = key.value(field.value);
      // Cleared before the copy because a stored value may be shorter than the field: one of 64
      // bytes leaves the last 4 at 0, and one of 80 is cut at 68.
      std::memset(record + field.offset, 0, kEnhanceBytes);
      if (stored) {
        std::memcpy(record + field.offset, stored->data.data(),
                    std::min(stored->data.size(), kEnhanceBytes));
      } else if (field.kind == Kind::ScanNowEnhance) {
        // Only the scan-now part has library defaults; a missing real-time part stays zero.
        DefaultScanNowEnhance(record + field.offset);
      }
      break;
    }
  }
}

// Numbers and flags are stored as the record has them, without reducing flags to 0 or 1; that
// happens when they are read.
bool WriteField(const platform::RegistryKey& key, const Field& field, const BYTE* record) {
  switch (field.kind) {
    case Kind::Number:
    case Kind::Flag:
    case Kind::BackupFlag:
    case Kind::RpeFlag:
      return key.setDword(field.value, WordAt(record, field.offset)).ok();
    case Kind::Extensions:
      return key.setString(field.value, WideAt(record, field.offset, kExtensionChars)).ok();
    case Kind::ScanNowEnhance:
    case Kind::RealTimeEnhance:
      // The whole 68 bytes are stored, so after one write the library defaults are no longer asked
      // for, even if the part is all zeros.
      return key.setBinary(field.value, std::span<const BYTE>(record + field.offset, kEnhanceBytes))
          .ok();
  }
  // Reached only by a kind outside the enumeration, which then counts as a failed write.
  return false;
}

// Fills a record from the profile's key. An unusable name, a missing home key and a missing
// profile all give the same result, and the record is not touched in these cases.
template <std::size_t N>
DWORD ReadProfile(std::u16string_view listKey, std::u16string_view name, BYTE* record,
                  const Field (&own)[N]) {
  // The name becomes part of a key path, so it is checked before the path is put together.
  if (!IsSafeTaskName(name)) return err::kStoreKeyNotOpened;
  auto home = OpenHomeKey();
  if (!home) return err::kStoreKeyNotOpened;
  auto key = home->openSubkey(std::u16string(listKey) + u"\\" + std::u16string(name));
  if (!key) return err::kStoreKeyNotOpened;
  std::memset(record, 0, kNameChars * 2);
  // The name comes from the argument, not from a stored value, and is cut to 47 characters to keep
  // a NUL at the end.
  platform::copyToField(WideField(record, 0, kNameChars), name.substr(0, kNameChars - 1));
  for (const Field& field : kCommonFields) ReadField(*key, field, record);
  for (const Field& field : own) ReadField(*key, field, record);
  return err::kSuccess;
}

// Stores a record under the name in its first 96 bytes. The key is created when needed, so adding
// a profile under an existing name overwrites its values. The first value that fails ends the run,
// and those written before it stay.
template <std::size_t N>
DWORD WriteProfile(std::u16string_view listKey, const BYTE* record, const Field (&own)[N]) {
  const std::u16string_view name = WideAt(record, 0, kNameChars);
  if (!IsSafeTaskName(name)) return err::kProductBadRequestFormat;
  auto home = OpenHomeKey();
  if (!home) return err::kStoreProfileKeyFailed;
  auto key = home->createSubkey(std::u16string(listKey) + u"\\" + std::u16string(name));
  if (!key) return err::kStoreProfileKeyFailed;
  for (const Field& field : kCommonFields) {
    if (!WriteField(key->key, field, record)) return err::kStoreProfileValueFailed;
  }
  for (const Field& field : own) {
    if (!WriteField(key->key, field, record)) return err::kStoreProfileValueFailed;
  }
  return err::kSuccess;
}

DWORD DeleteProfile(std::u16string_view listKey, const WCHAR* name) {
  if (name == nullptr || !IsSafeTaskName(name)) return err::kProductBadRequestFormat;
  auto home = OpenHomeKey();
  if (!home) return err::kStoreProfileDeleteFailed;
  auto list = home->openSubkey(listKey);
  // The profile is opened first so that deleting a name that does not exist is reported as a
  // failure, whatever deleteTree makes of a missing key.
  if (!list || !list->openSubkey(std::u16string_view(name))) return err::kStoreProfileDeleteFailed;
  return list->deleteTree(std::u16string_view(name)) ? DWORD{err::kSuccess}
                                                     : DWORD{err::kStoreProfileDeleteFailed};
}

// Lists the profiles of a list key: the count without records, else at most *count records.
template <typename Record, typename Read>
DWORD ListProfiles(std::u16string_view listKey, Record* records, DWORD* count, Read read) {
  auto home = OpenHomeKey();
  if (!home) return err::kStoreKeyNotOpened;
  auto list = home->openSubkey(listKey);
  if (!list) return err::kStoreKeyNotOpened;
  // Read before the loop because count is both input and output: room in the array on the way in,
  // profiles found on the way out. After an error it keeps the caller's value.
  const DWORD capacity = *count;
  DWORD filled = 0;
  // With five profiles and room for three, three records are filled and count becomes 3; without
  // records the capacity is ignored and count becomes 5. A caller can thus ask for the count first
  // and then for the records.
  for (DWORD index = 0; records == nullptr || filled < capacity; ++index) {
    auto name = list->subkeyName(index);
    if (!name) break;
    if (records != nullptr) {
      // Cleared so that missing flags read as 0. A profile that cannot be read still takes its
      // place, as an empty record, and is counted.
      records[filled] = {};
      (void)read(*name, &records[filled]);
    }
    ++filled;
  }
  *count = filled;
  return err::kSuccess;
}

// A 260-byte ANSI password field (up to its first NUL, at most 259 bytes) as wide text.
std::u16string PasswordText(const BYTE* field) {
  return platform::toUtf16(platform::fieldText(
      std::span<const char>(reinterpret_cast<const char*>(field), 259)));
}

// The CryptText of a password: a text that already is one is taken as it stands.
bool Encipher(const std::u16string& plain, bool acceptCryptText, std::u16string* out) {
  // With acceptCryptText off, a text that already carries the prefix is enciphered once more, so
  // the single decipher step on reading gives back the text as it was sent.
  if (acceptCryptText && plain.starts_with(u"!CRYPT!")) {
    *out = plain;
    return true;
  }
  WCHAR text[common::kWideCryptTextSize] = {};
  // A result of 0 means failure; out is then left unchanged, and the caller must not store it.
  if (common::EncryptStringW(plain.c_str(), text) == 0) return false;
  *out = text;
  return true;
}

// Deciphers a stored password into a 260-byte field of the record. The trace argument is a format
// string that must take exactly one long, the error code.
void ReadPassword(const platform::RegistryKey& key, std::u16string_view value, BYTE* field,
                  const char* trace) {
  // Cleared before the lookup, so a missing password reads as empty and leaves nothing of the
  // binary record in the field.
  std::memset(field, 0, 260);
  auto stored = key.stringValue(value);
  if (!stored) {
    TraceError(trace, stored.code());
    return;
  }
  // Starts as zeros because the decipher result is ignored: if nothing is written here, the field
  // becomes an empty text.
  WCHAR plain[common::kWidePlainSize] = {};
  // size() counts characters and the limit counts bytes: 300 characters are 600 bytes, over 520,
  // and are cut to 260.
  if (stored->size() * 2 > kPasswordMaxBytes) stored->resize(kPasswordMaxBytes / 2);
  (void)common::DecryptStringW(stored->c_str(), plain);
  platform::copyToField(std::span<char>(reinterpret_cast<char*>(field), 260),
                        std::u16string_view(plain));
}

// Loads the alert library at the first call and keeps it until destruction, looking up the
// function anew for each call. Where a DWORD is returned it is either the library's own result or
// the error of the load or lookup, and the caller cannot tell which.
class NotificationPager final : public PagerChannel {
 public:
  ~NotificationPager() override {
    if (m_module) (void)platform::freeModule(*m_module);
  }
  DWORD GetPagerNotifyConfig(BYTE* config) override {
    auto fn = Find<DWORD (*)(BYTE*)>("NTF_GetPagerNotifyConfig");
    return fn ? (*fn)(config) : fn.code();
  }
  DWORD SetPagerNotifyConfig(const BYTE* config) override {
    auto fn = Find<DWORD (*)(const BYTE*)>("NTF_SetPagerNotifyConfig");
    return fn ? (*fn)(config) : fn.code();
  }
  DWORD GetPagerServer(WCHAR* mainServer, DWORD mainSize, WCHAR* backupServer,
                       DWORD backupSize) override {
    auto fn = Find<DWORD (*)(WCHAR*, DWORD, WCHAR*, DWORD)>("NTF_GetPagerServer");
    return fn ? (*fn)(mainServer, mainSize, backupServer, backupSize) : fn.code();
  }
  DWORD SetPagerServer(const WCHAR* mainServer, const WCHAR* backupServer) override {
    auto fn = Find<DWORD (*)(const WCHAR*, const WCHAR*)>("NTF_SetPagerServer");
    return fn ? (*fn)(mainServer, backupServer) : fn.code();
  }
  BOOL DoPagerNotify() override {
    auto fn = Find<BOOL (*)(const void*)>("NTF_DoPagerNotify");
    // A library that cannot be loaded gives 0 here, the same as a page that failed, because a BOOL
    // has no room for the error code.
    return fn ? (*fn)(nullptr) : 0;
  }

 private:
  template <typename Function>
  Expected<Function> Find(const char* name) {
    // Covers loading and lookup only. The library function itself runs after the lock is released,
    // so calls from several threads can be inside the library at once.
    std::lock_guard lock(m_mutex);
    if (!m_module) {
      auto loaded = platform::loadModule("Notification");
      if (!loaded) return fail(loaded.code());
      // Set only after a successful load, so a failed load is tried again at the next call.
      m_module = *loaded;
    }
    auto symbol = platform::moduleSymbol(*m_module, name);
    if (!symbol) return fail(symbol.code());
    // Nothing checks the signature: the Function type named by the caller has to match what the
    // library exports.
    return reinterpret_cast<Function>(*symbol);
  }

  std::mutex m_mutex;
  std::optional<platform::ModuleHandle> m_module;
};

// The console's 668-byte pager record and the alert library's 1192-byte configuration share
// their leading layout: numbers (528 bytes), port, modem init string, pager string.
constexpr std::size_t kPagerConfigSize = 1192;
// Only bytes 0 to 661 are carried between the two layouts; the last 6 of the console's 668 are not
// passed on.
constexpr std::size_t kPagerTextsEnd = 662;

}  // namespace

std::unique_ptr<PagerChannel> MakeNotificationPagerChannel() {
  return std::make_unique<NotificationPager>();
}

// Also converts update passwords stored under another value type into strings, because
// ReadPassword asks for a string value. A missing key or a failed conversion is only traced, and
// construction goes on.
ProfileManage::ProfileManage() : m_defaultPager(MakeNotificationPagerChannel()) {
  TraceInfo("CProfileManage::CProfileManage ~~~~~~~~~~~~~");
  auto home = OpenHomeKey();
  // A missing home key is turned into error 2 in the same result type, so one test of key covers
  // both failures.
  auto key = home ? home->openSubkey(kPatchWaveKey) : Expected<platform::RegistryKey>(fail(2));
  if (!key) {
    TraceInfo("CProfileManage::CProfileManage RegOpenKeyEx Failed [%ld]", key.code());
  } else {
    for (const auto value : {kPasswordValue, kProxyPasswordValue}) {
      auto stored = key->value(value);
      // Values that are already strings need no conversion, and those over 520 bytes are left as
      // they are.
      if (!stored || stored->type == platform::kRegSz || stored->data.size() > kPasswordMaxBytes)
        continue;
      // Whole characters only: 15 stored bytes give 7 characters, and the odd last byte is dropped
      // by the copy of 14.
      std::u16string text(stored->data.size() / 2, u'\0');
      std::memcpy(text.data(), stored->data.data(), text.size() * 2);
      // Ends the text at its first NUL, so a terminator stored with the data does not become part
      // of the string. A value without one works too, since c_str always ends in NUL.
      text.resize(std::char_traits<char16_t>::length(text.c_str()));
      if (!key->setString(value, text)) {
        TraceError(value == kPasswordValue
                       ? "CProfileManage::CProfileManage RegSetValueEx(REG_PTWV_PASSWORD) Failed [%ld]"
                       : "CProfileManage::CProfileManage RegSetValueEx Failed [%ld]",
                   lastError());
      }
    }
  }
  TraceInfo("~~~~~~~~~~~~ CProfileManage::CProfileManage");
}

ProfileManage::~ProfileManage() = default;

// The channel is not owned: it must stay alive as long as it is set, and until any call already
// using it has returned. Null brings back the default channel.
void ProfileManage::SetPagerChannel(PagerChannel* channel) {
  std::lock_guard lock(*this);
  m_pager = channel;
}

// The lock covers only the choice of channel; the reference is used after it is released, as in
// DoPager.
PagerChannel& ProfileManage::Pager() {
  std::lock_guard lock(*this);
  return m_pager != nullptr ? *m_pager : *m_defaultPager;
}

// Prepares the keys, or with remove deletes the whole Profile tree, including the update settings
// and passwords. The update methods open their key without creating it, so they fail until this
// has run.
BOOL ProfileManage::InitRegistryKey(bool remove) {
  std::lock_guard lock(*this);
  auto home = OpenHomeKey();
  if (!home) return 0;
  if (remove) return home->deleteTree(kProfileKey) ? 1 : 0;
  for (const auto key : {kRealtimeKey, kScanNowKey, kPatchWaveKey, kPagerKey}) {
    // Stops at the first key that fails; keys made before it remain.
    if (!home->createSubkey(key)) return 0;
  }
  return 1;
}

DWORD ProfileManage::GetScanNowProfileList(structScanNowProfile* profiles, DWORD* count) {
  // GetScanNowProfile takes this lock again on the same thread while it is held here, so the
  // object's lock has to be recursive.
  std::lock_guard lock(*this);
  return ListProfiles(kScanNowKey, profiles, count,
                      [this](const std::u16string& name, structScanNowProfile* profile) {
                        return GetScanNowProfile(name.c_str(), profile);
                      });
}

DWORD ProfileManage::GetRealtimeScanProfileList(structRealtimeProfile* profiles, DWORD* count) {
  std::lock_guard lock(*this);
  return ListProfiles(kRealtimeKey, profiles, count,
                      [this](const std::u16string& name, structRealtimeProfile* profile) {
                        return GetRealtimeScanProfile(name.c_str(), profile);
                      });
}

DWORD ProfileManage::GetScanNowProfile(const WCHAR* name, structScanNowProfile* profile) {
  std::lock_guard lock(*this);
  // Tested here because the call below turns the pointer into a string_view, which is undefined
  // for null.
  if (name == nullptr) return err::kStoreKeyNotOpened;
  return ReadProfile(kScanNowKey, name, profile->Bytes, kScanNowFields);
}

DWORD ProfileManage::GetRealtimeScanProfile(const WCHAR* name, structRealtimeProfile* profile) {
  std::lock_guard lock(*this);
  if (name == nullptr) return err::kStoreKeyNotOpened;
  return ReadProfile(kRealtimeKey, name, profile->Bytes, kRealtimeFields);
}

DWORD ProfileManage::AddScanNowProfile(const structScanNowProfile& profile) {
  std::lock_guard lock(*this);
  return WriteProfile(kScanNowKey, profile.Bytes, kScanNowFields);
}

DWORD ProfileManage::AddRealtimeScanProfile(const structRealtimeProfile& profile) {
  std::lock_guard lock(*this);
  return WriteProfile(kRealtimeKey, profile.Bytes, kRealtimeFields);
}

DWORD ProfileManage::DeleteScanNowProfile(const WCHAR* name) {
  std::lock_guard lock(*this);
  return DeleteProfile(kScanNowKey, name);
}

DWORD ProfileManage::DeleteRealtimeScanProfile(const WCHAR* name) {
  std::lock_guard lock(*this);
  return DeleteProfile(kRealtimeKey, name);
}

// Changes the caller's record: once the key is open, both password fields come back blank, whether
// or not the rest succeeds. A caller that still needs the passwords must keep its own copy.
DWORD ProfileManage::SetPtWvProfile(structPtWvProfile* profile) {
  std::lock_guard lock(*this);
  BYTE* record = profile->Bytes;
  auto home = OpenHomeKey();
  if (!home) return err::kStoreKeyNotOpened;
  auto key = home->openSubkey(kPatchWaveKey);
  if (!key) return err::kStoreKeyNotOpened;
  // Consoles send the source password in plain text (or, newer ones, as CryptText) and the
  // proxy password already enciphered, which they decipher again after reading it back.
  std::u16string password;
  std::u16string proxyPassword;
  const bool enciphered = Encipher(PasswordText(record + 1288), true, &password) &&
                          Encipher(PasswordText(record + 1808), false, &proxyPassword);
  // Blanked after the texts are taken and before the record is stored, since the whole record goes
  // into the VglrSourceInfo value. Moving this below the write would put the password fields into
  // that value.
  std::memset(record + 1288, 0, 260);
  std::memset(record + 1808, 0, 260);
  if (!enciphered) {
    TraceError("CProfileManage::SetPtWvProfile a password is too long to be enciphered");
    return err::kInvalidParameter;
  }
  // The writes are not one transaction: a failure further on leaves the new record stored with the
  // old passwords. The port is kept twice, inside the record and as a value of its own.
  if (!key->setBinary(u"VglrSourceInfo", std::span<const BYTE>(record, sizeof(profile->Bytes))) ||
      !key->setDword(u"ProxyPortNumber", WordAt(record, 2332))) {
    return err::kStoreProfileValueFailed;
  }
  if (auto status = key->setString(kPasswordValue, password); !status) {
    TraceError("CProfileManage::SetPtWvProfile RegSetValueEx(REG_PTWV_PASSWORD) Failed [%ld]",
               status.code());
    return err::kStoreProfileValueFailed;
  }
  if (auto status = key->setString(kProxyPasswordValue, proxyPassword); !status) {
    TraceError("CProfileManage::SetPtWvProfile RegSetValueEx Failed [%ld]", status.code());
    return err::kStoreProfileValueFailed;
  }
  return err::kSuccess;
}

// Builds the record in layers: stored or default source, then the separate port, then both
// passwords deciphered into their fields.
DWORD ProfileManage::GetPtWvProfile(structPtWvProfile* profile) {
  std::lock_guard lock(*this);
  *profile = {};
  BYTE* record = profile->Bytes;
  auto home = OpenHomeKey();
  auto key = home ? home->openSubkey(kPatchWaveKey) : Expected<platform::RegistryKey>(fail(2));
  auto stored = key ? key->value(u"VglrSourceInfo") : Expected<platform::RegValue>(fail(2));
  if (stored) {
    // A shorter stored value leaves the rest of the record at 0 from the clearing above; a longer
    // one is cut.
    std::memcpy(record, stored->data.data(), std::min(stored->data.size(), sizeof(profile->Bytes)));
  } else {
    // Used before the key is tested, so even a caller that gets kStoreKeyNotOpened holds the
    // default source.
    std::memcpy(record, kDefaultUpdateSource, sizeof(kDefaultUpdateSource));
  }
  if (!key) {
    TraceError("CProfileManage::GetPtWvProfile RegOpenKeyEx Failed [%ld]", key.code());
    return err::kStoreKeyNotOpened;
  }
  // The separate value wins over the word inside the record; if it is missing, the record's word
  // stays.
  if (auto port = key->dwordValue(u"ProxyPortNumber")) PutWord(record, 2332, *port);
  ReadPassword(*key, kPasswordValue, record + 1288,
               "CProfileManage::GetPtWvProfile RegQueryValueEx(REG_PTWV_PASSWORD) Failed [%ld]");
  ReadPassword(*key, kProxyPasswordValue, record + 1808,
               "CProfileManage::GetPtWvProfile RegQueryValueEx(REG_PTWV_PROXY_PASSWORD) Failed [%ld]");
  return err::kSuccess;
}

// The time of the last run is not written here, so changing the schedule does not reset it.
// Writing stops at the first value that fails.
DWORD ProfileManage::SetPtWvSchedule(const structScheduleSetting& schedule) {
  std::lock_guard lock(*this);
  auto home = OpenHomeKey();
  auto key = home ? home->openSubkey(kPatchWaveKey) : Expected<platform::RegistryKey>(fail(2));
  if (!key) return err::kStoreKeyNotOpened;
  const bool written =
      key->setDword(u"Enable", schedule.Enable) && key->setDword(u"Frequency", schedule.Frequency) &&
      key->setDword(u"WeekDay", schedule.WeekDay) && key->setDword(u"Date", schedule.Date) &&
      key->setDword(u"Hour", schedule.Hour) && key->setDword(u"Minute", schedule.Minute);
  return written ? DWORD{err::kSuccess} : DWORD{err::kStoreProfileValueFailed};
}

// Reading can also write: an incomplete schedule is replaced by the default one and stored.
DWORD ProfileManage::GetPtWvSchedule(structScheduleSetting* schedule) {
  std::lock_guard lock(*this);
  *schedule = {};
  auto home = OpenHomeKey();
  auto key = home ? home->openSubkey(kPatchWaveKey) : Expected<platform::RegistryKey>(fail(2));
  if (!key) return err::kStoreKeyNotOpened;
  auto enable = key->dwordValue(u"Enable");
  auto frequency = key->dwordValue(u"Frequency");
  auto weekDay = key->dwordValue(u"WeekDay");
  auto date = key->dwordValue(u"Date");
  auto hour = key->dwordValue(u"Hour");
  auto minute = key->dwordValue(u"Minute");
  // A schedule set before the first scheduled update has no last run yet: that is no reason to
  // put the default schedule in its place.
  const DWORD last = key->dwordValue(u"LastPerformTime").valueOr(0);
  // Tests that the values exist, not what they hold: a stored Enable of 0 with the other five
  // present is a complete, switched-off schedule.
  if (enable && frequency && weekDay && date && hour && minute) {
    schedule->Enable = *enable != 0 ? 1 : 0;
    // Stored as 32 bits but cut to 16 here, so 65537 would come back as 1.
    schedule->Frequency = static_cast<WORD>(*frequency);
    schedule->WeekDay = static_cast<WORD>(*weekDay);
    schedule->Date = static_cast<WORD>(*date);
    schedule->Hour = static_cast<WORD>(*hour);
    schedule->Minute = static_cast<WORD>(*minute);
    schedule->LastPerformTime = last;
    return err::kSuccess;
  }
  // One missing value of the six is enough to discard the others. The default is Enable 1 and
  // Frequency 1 with all else 0 from the clearing above; success is returned even if storing it
  // fails.
  schedule->Enable = 1;
  schedule->Frequency = 1;
  (void)SetPtWvSchedule(*schedule);
  (void)SetPtWvLastPerformTime(0);
  return err::kSuccess;
}

DWORD ProfileManage::SetPtWvLastPerformTime(DWORD time) {
  std::lock_guard lock(*this);
  auto home = OpenHomeKey();
  auto key = home ? home->openSubkey(kPatchWaveKey) : Expected<platform::RegistryKey>(fail(2));
  if (!key) return err::kStoreKeyNotOpened;
  return key->setDword(u"LastPerformTime", time) ? DWORD{err::kSuccess}
                                                  : DWORD{err::kStoreProfileValueFailed};
}

DWORD ProfileManage::SetPtWvOption(const structPtWvOption& option) {
  std::lock_guard lock(*this);
  auto home = OpenHomeKey();
  auto key = home ? home->openSubkey(kPatchWaveKey) : Expected<platform::RegistryKey>(fail(2));
  if (!key) return err::kStoreKeyNotOpened;
  const bool written = key->setDword(u"Retry", option.Retry) &&
                       key->setDword(u"Delay", option.Delay) &&
                       key->setDword(u"SockOption", option.SockOption);
  return written ? DWORD{err::kSuccess} : DWORD{err::kStoreProfileValueFailed};
}

// Each missing option simply reads as 0, and unlike the schedule nothing is written back.
DWORD ProfileManage::GetPtWvOption(structPtWvOption* option) {
  std::lock_guard lock(*this);
  *option = {};
  auto home = OpenHomeKey();
  auto key = home ? home->openSubkey(kPatchWaveKey) : Expected<platform::RegistryKey>(fail(2));
  if (!key) return err::kStoreKeyNotOpened;
  option->Retry = key->dwordValue(u"Retry").valueOr(0);
  option->Delay = key->dwordValue(u"Delay").valueOr(0);
  option->SockOption = key->dwordValue(u"SockOption").valueOr(0);
  return err::kSuccess;
}

DWORD ProfileManage::SetNotifyPagerConfig(const structPagerConfig& config) {
  std::lock_guard lock(*this);
  // The library's configuration is larger than the console's record, so a full 1192-byte buffer is
  // handed over with zeros behind the copied part.
  std::vector<BYTE> full(kPagerConfigSize, 0);
  // Numbers, port and both texts whole; the word at 664 stays 0.
  std::memcpy(full.data(), config.Bytes, kPagerTextsEnd);
  const DWORD result = Pager().SetPagerNotifyConfig(full.data());
  TraceInfo("CProfileManage::SetNotifyPagerConfig NTF_SetPagerNotifyConfig [%ld]", result);
  return result;
}

DWORD ProfileManage::GetNotifyPagerConfig(structPagerConfig* config) {
  std::lock_guard lock(*this);
  std::vector<BYTE> full(kPagerConfigSize, 0);
  const DWORD result = Pager().GetPagerNotifyConfig(full.data());
  *config = {};
  // Copied only on success; after a failure the caller gets an empty record along with the
  // library's result.
  if (result == err::kSuccess) std::memcpy(config->Bytes, full.data(), kPagerTextsEnd);
  return result;
}

DWORD ProfileManage::SetPagerServer(const structPagerServer& server) {
  std::lock_guard lock(*this);
  // Copied into strings so that both texts end in NUL for the library, even when all 48 characters
  // of a field are used.
  const std::u16string main(WideAt(server.Bytes, 0, kNameChars));
  const std::u16string backup(WideAt(server.Bytes, 98, kNameChars));
  return Pager().SetPagerServer(main.c_str(), backup.c_str());
}

DWORD ProfileManage::GetPagerServer(structPagerServer* server) {
  std::lock_guard lock(*this);
  *server = {};
  // The sizes are passed as 96, the bytes of 48 wide characters. The backup name starts at 98, two
  // bytes after the main name's 96.
  return Pager().GetPagerServer(reinterpret_cast<WCHAR*>(server->Bytes), kNameChars * 2,
                                reinterpret_cast<WCHAR*>(server->Bytes + 98), kNameChars * 2);
}

// Sends one page at a time. A caller that arrives during a page gets success at once, without a
// page of its own and without waiting.
DWORD ProfileManage::DoPager() {
  {
    std::lock_guard lock(m_pagerLock);
    if (m_bPagerBusy != 0) {
      TraceInfo("CProfileManage::DoPager Someone is doing pager.. return");
      return err::kSuccess;
    }
    m_bPagerBusy = 1;
  }
  DWORD result = err::kSuccess;
  // Runs with no lock held, so a slow page blocks neither the profile store nor other callers; the
  // busy flag alone keeps a second page out.
  if (Pager().DoPagerNotify()) {
    TraceInfo("CProfileManage::DoPager NTF_DoPagerNotify Success");
  } else {
    TraceError("CProfileManage::DoPager NTF_DoPagerNotify failed");
    // Becomes 4294967295 in the unsigned result; the notify call gives no error code to pass on.
    result = static_cast<DWORD>(-1);
  }
  std::lock_guard lock(m_pagerLock);
  // Every path that set the flag has to come through here. A return added above would leave it at
  // 1, and later calls would report success without sending anything.
  m_bPagerBusy = 0;
  return result;
}

}  // namespace vg::infohub
