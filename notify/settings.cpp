// The alert settings: records by type, the whole block, categories, channels, templates and the
// pager's settings.
#include "notify/settings.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#include "notify/alert_text.h"
#include "notify/notification.h"
#include "notify/notify_trace.h"
#include "notify/settings_store.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::notify {
namespace {

using platform::RegValueChange;

// The masks are plain DWORD values and the server names plain texts, so they are read and written
// one by one and have no field table of their own.
constexpr std::u16string_view kChannelMaskValue = u"ChannelMask";
constexpr std::u16string_view kCategoryMaskValue = u"CategoryMask";
constexpr std::u16string_view kMainPagerServerValue = u"MainPagerServer";
constexpr std::u16string_view kBackupPagerServerValue = u"BackupPagerServer";
// Reader and writer both index szPagerNumber up to this count, so it must not exceed the number of
// slots in the record.
constexpr std::size_t kPagerNumberSlots = 8;
constexpr std::size_t kPagerTextLength = 32;  // characters of a pager number or text

// A multi-string field is stored whole, at its full size, so the value's size follows
// sizeof(szServerList) and not the length of the names in it.
constexpr FieldRule kServerListFields[] = {
    {u"Server", offsetof(NotifyServerList, szServerList), sizeof(NotifyServerList::szServerList),
     FieldKind::MultiString},
};
// The same table drives reading and writing. The password is copied as the record holds it in both
// directions, with no conversion here.
constexpr FieldRule kPrinterFields[] = {
    {u"PrinterUserName", offsetof(NotifyPrinterConfig, szUserName),
     sizeof(NotifyPrinterConfig::szUserName), FieldKind::Text},
    {u"PrinterPassword", offsetof(NotifyPrinterConfig, szPassword),
     sizeof(NotifyPrinterConfig::szPassword), FieldKind::Text},
    {u"PrinterDeviceName", offsetof(NotifyPrinterConfig, szDeviceName),
     sizeof(NotifyPrinterConfig::szDeviceName), FieldKind::Text},
};
// Table order is read order. If SMTPSubject is missing, szServer has already been filled while
// szFrom and szTo keep what they held, so a caller must not use a record whose read failed.
constexpr FieldRule kMailFields[] = {
    {u"SMTPMailServer", offsetof(NotifyMailConfig, szServer), sizeof(NotifyMailConfig::szServer),
     FieldKind::Text},
    {u"SMTPSubject", offsetof(NotifyMailConfig, szSubject), sizeof(NotifyMailConfig::szSubject),
     FieldKind::Text},
    {u"SMTPFrom", offsetof(NotifyMailConfig, szFrom), sizeof(NotifyMailConfig::szFrom),
     FieldKind::Text},
    {u"SMTPTo", offsetof(NotifyMailConfig, szTo), sizeof(NotifyMailConfig::szTo),
     FieldKind::MultiString},
};
// The value names are the stored format. Reading and writing share the spelling "SNMPCommunit",
// and changing it would leave settings stored under this name unread.
constexpr FieldRule kSnmpFields[] = {
    {u"SNMPCommunit", offsetof(NotifySnmpConfig, szCommunity),
     sizeof(NotifySnmpConfig::szCommunity), FieldKind::Text},
    {u"SNMPURLList", offsetof(NotifySnmpConfig, szReceivers), sizeof(NotifySnmpConfig::szReceivers),
     FieldKind::MultiString},
};

// The pager's values have no FieldRule table because two of them do not map byte for byte: the
// numbers are slots joined into one multi-string, and the 16-bit port is stored as a DWORD.
constexpr std::u16string_view kPagerNumberValue = u"PagerNumber";
constexpr std::u16string_view kPagerPortValue = u"PagerPort";
constexpr std::u16string_view kPagerModemValue = u"PagerModemInitString";
constexpr std::u16string_view kPagerStringValue = u"PagerString";

struct TemplateName {
  DWORD type;
  std::u16string_view value;
};
// A type missing from this table gets an empty value name, which the template getter and setter
// both take as an unknown type. A new kind of alert therefore needs an entry here before its
// template can be stored.
constexpr TemplateName kTemplateNames[] = {
    {VirusInfectionMessage, u"VirusInfectionMessage"},
    {DenyWriteMessage, u"DenyWriteMessage"},
    {ServiceUnloadMessage, u"ServiceUnloadMessage"},
    {CfgChangeMessage, u"CfgChangeMessage"},
    {VirusPtnOutOfDate, u"VirusPtnOutOfDate"},
    {TaskNotPerform, u"TaskNotPerform"},
    {ISDownloadResult, u"ISDownloadResult"},
    {NSDeployResult, u"NSDeployResult"},
    {FilerDisconnectMessage, u"FilerDisconnectMessage"},
    {SpyWarePtnOutOfDate, u"SpyWarePtnOutOfDate"},
    {SpyWareInfectionMessage, u"SpyWareInfectionMessage"},
};

// The built-in templates of the two spyware alerts ("\n" is a backslash and an n).
constexpr std::u16string_view kSpywarePatternDefault =
    u"Spyware pattern files saved on server %S is out-of-date.";
// The letters after % are stored as they stand; nothing in this file replaces them. The text and
// its terminator must fit kTemplateBufferBytes, because it is copied into a caller's buffer of
// that size.
constexpr std::u16string_view kSpywareInfectionDefault =
    u"Scan: %L \\nSpyware:   %V\\nFile:   %P\\nComputer:   %S\\nUser:   %N\\n"
    u"Infection source:   %I\\n\\nAction:   %A";

// Sets the last error on success too, so an old code cannot linger. readTemplate and
// readCategoryMask rely on this when they fetch lastError() right after a false result.
BOOL boolResult(DWORD code) {
  setLastError(code);
  return code == err::kSuccess ? kTrue : kFalse;
}

// Given an array field such as szPagerString, Record is its element type and the result points to
// the first character. The size is lost that way, so callers pass sizeof the field separately.
template <typename Record>
BYTE* bytesOf(Record* record) {
  return reinterpret_cast<BYTE*>(record);
}
template <typename Record>
const BYTE* bytesOf(const Record* record) {
  return reinterpret_cast<const BYTE*>(record);
}

// The record stays untouched when the key cannot be opened; after that, readFields decides how
// much of it gets filled.
DWORD readRecord(std::span<const FieldRule> rules, BYTE* record) {
  auto key = openNotificationKey();
  if (!key) return key.code();
  return readFields(*key, rules, record);
}

// All changes go to a single setValues call, so callers that need several values to change
// together must collect them first instead of calling this repeatedly.
DWORD writeChanges(const std::vector<RegValueChange>& changes) {
  auto key = openNotificationKey();
  if (!key) return key.code();
  return key->setValues(changes).code();
}

// A record's changes, written in one transaction; nothing is written when a field could not be
// read back.
DWORD writeRecord(std::span<const FieldRule> rules, const BYTE* record) {
  // The changes are built completely before the key is opened, so a refused field costs no
  // registry access.
  auto changes = fieldChanges(rules, record);
  if (!changes) return changes.code();
  return writeChanges(*changes);
}

// The pager record's values: numbers up to the first empty slot, port, modem and pager texts.
std::vector<RegValueChange> pagerChanges(const NotifyPagerConfig& given) {
  std::u16string numbers;
  // Slots "123" and "456" become "123\0456\0" plus the closing terminator. The loop stops at an
  // empty slot because an empty string would end a multi-string early: with "123", "", "456" just
  // "123" is stored.
  for (std::size_t slot = 0; slot < kPagerNumberSlots; ++slot) {
    const auto number = platform::fieldText(std::span<const char16_t>(given.szPagerNumber[slot]));
    if (number.empty()) break;
    numbers += number.substr(0, kPagerTextLength);
    numbers.push_back(u'\0');
  }
  // Closes the list. With no numbers at all this is its sole character, so the value is written as
  // two zero bytes and not removed, and readPagerConfig still finds it.
  numbers.push_back(u'\0');
  RegValueChange numberChange;
  numberChange.name = std::u16string(kPagerNumberValue);
  numberChange.type = platform::kRegMultiSz;
  // Low byte first, the order in which the registry holds UTF-16 text: '1' (0x0031) becomes 31 00.
  for (char16_t c : numbers) {
    numberChange.data.push_back(static_cast<BYTE>(c));
    numberChange.data.push_back(static_cast<BYTE>(c >> 8));
  }
  std::vector<RegValueChange> changes;
  changes.push_back(std::move(numberChange));
  changes.push_back(dwordChange(kPagerPortValue, given.wPagerPort));
  // The texts are terminated within their fields, so they always fit them.
  for (const auto& [value, text] :
       {std::pair{kPagerModemValue, std::span<const char16_t>(given.szModemInitString)},
        std::pair{kPagerStringValue, std::span<const char16_t>(given.szPagerString)}}) {
    changes.push_back(textChange(value, platform::fieldText(text), text.size_bytes()).value());
  }
  return changes;
}

DWORD readPagerConfig(NotifyPagerConfig* config) {
  if (config == nullptr) return err::kInvalidParameter;
  config->dwReserved = 0;
  auto key = openNotificationKey();
  if (!key) return key.code();
  // One query returns all four values, so they belong to the same moment. The indexes used below
  // follow this order: 0 numbers, 1 port, 2 pager text, 3 modem string.
  const std::u16string_view names[] = {kPagerNumberValue, kPagerPortValue, kPagerStringValue,
                                       kPagerModemValue};
  auto values = key->queryValues(names);
  if (!values) return values.code();

  // copyText zeroes what the stored data does not cover, so a list shorter than the array is
  // followed by zeros when it is split.
  std::array<BYTE, sizeof(config->szPagerNumber)> numberBytes{};
  if (DWORD code = copyText((*values)[0], numberBytes); code != err::kSuccess) return code;
  std::array<char16_t, sizeof(config->szPagerNumber) / 2> numberText{};
  // Copying into a char16_t array gives the splitter properly aligned characters instead of a cast
  // view of raw bytes.
  std::memcpy(numberText.data(), numberBytes.data(), numberBytes.size());
  const auto numbers = splitMultiString(numberText);
  // Further numbers in the stored list are ignored once the slots are full, and each one is cut to
  // 32 characters to leave room for its terminator.
  for (std::size_t slot = 0; slot < numbers.size() && slot < kPagerNumberSlots; ++slot) {
    platform::copyToField(std::span<char16_t>(config->szPagerNumber[slot], kPagerTextLength + 1),
                          std::u16string_view(numbers[slot]).substr(0, kPagerTextLength));
  }

  DWORD port = 0;
  // A missing or oversized port ends the read here with the port zeroed. The numbers are already
  // in the record by then, while the pager text and modem string have not been touched.
  if (DWORD code = copyDword((*values)[1], &port); code != err::kSuccess) {
    config->wPagerPort = 0;
    return code;
  }
  // Keeps the low 16 bits of the stored DWORD, so 65537 would read as 1. pagerChanges writes from
  // a WORD, so its own values come back unchanged.
  config->wPagerPort = static_cast<WORD>(port);

  if (DWORD code = copyText((*values)[2], std::span<BYTE>(bytesOf(config->szPagerString),
                                                          sizeof(config->szPagerString)));
      code != err::kSuccess) {
    return code;
  }
  const DWORD modem = copyText((*values)[3], std::span<BYTE>(bytesOf(config->szModemInitString),
                                                             sizeof(config->szModemInitString)));
  // An empty modem string is stored by removing its value, so a missing value means an empty
  // string here and not a failure. Other codes, such as one for oversized data, are passed on.
  if (modem == err::kFileNotFound) {
    std::fill(std::begin(config->szModemInitString), std::end(config->szModemInitString), u'\0');
    return err::kSuccess;
  }
  return modem;
}

DWORD writePagerConfig(const NotifyPagerConfig* given) {
  if (given == nullptr) return err::kInvalidParameter;
  // Every text is read only up to its field's last character, which counts as cleared.
  NotifyPagerConfig config = *given;
  for (auto& number : config.szPagerNumber) number[32] = u'\0';
  config.szModemInitString[32] = u'\0';
  config.szPagerString[32] = u'\0';
  config.szAddressBookPath[260] = u'\0';
  return writeChanges(pagerChanges(config));
}

// The type alone decides what record is cast to, so the caller must pass the structure that
// belongs to it. Null is ruled out by GetNotifyConfig for all types; only the pager reader checks
// again.
DWORD readRecordOfType(DWORD type, void* record) {
  switch (type) {
    case kConfigChannelMask: {
      // For the channel mask every failure is reported as kErrorBadSetting, even a missing value.
      // The record types pass their own codes through, and NTF_GetNotifyChannel gives the original
      // code for this same value.
      auto key = openNotificationKey();
      if (!key) return kErrorBadSetting;
      DWORD* mask = static_cast<DWORD*>(record);
      return copyDword(key->value(kChannelMaskValue), mask) == err::kSuccess ? err::kSuccess
                                                                             : kErrorBadSetting;
    }
    case kConfigServerList:
      return readRecord(kServerListFields, static_cast<BYTE*>(record));
    case kConfigPrinter:
      return readRecord(kPrinterFields, static_cast<BYTE*>(record));
    case kConfigPager:
      return readPagerConfig(static_cast<NotifyPagerConfig*>(record));
    case kConfigMail:
      return readRecord(kMailFields, static_cast<BYTE*>(record));
    case kConfigSnmp:
      return readRecord(kSnmpFields, static_cast<BYTE*>(record));
    default:
      return kErrorUnknownType;
  }
}

// Mirrors readRecordOfType: a type must use the same table in both switches, or what is written
// would not be read back into the same fields.
DWORD writeRecordOfType(DWORD type, const void* record) {
  switch (type) {
    case kConfigChannelMask:
      return writeChanges({dwordChange(kChannelMaskValue, *static_cast<const DWORD*>(record))});
    case kConfigServerList:
      return writeRecord(kServerListFields, static_cast<const BYTE*>(record));
    case kConfigPrinter:
      return writeRecord(kPrinterFields, static_cast<const BYTE*>(record));
    case kConfigPager:
      return writePagerConfig(static_cast<const NotifyPagerConfig*>(record));
    case kConfigMail:
      return writeRecord(kMailFields, static_cast<const BYTE*>(record));
    case kConfigSnmp:
      return writeRecord(kSnmpFields, static_cast<const BYTE*>(record));
    default:
      return kErrorUnknownType;
  }
}

// Must list the same types as the two switches above. It is asked before the null check, so an
// unknown type with a null record reports the unknown type.
bool isKnownConfigType(DWORD type) {
  return type == kConfigChannelMask || type == kConfigServerList || type == kConfigPrinter ||
         type == kConfigPager || type == kConfigMail || type == kConfigSnmp;
}

// A pager server's name into the caller's buffer; empty when there is none or it does not fit.
void readPagerServer(const platform::RegistryKey& key, std::u16string_view value, WCHAR* buffer,
                     DWORD size) {
  const DWORD code =
      copyText(key.value(value), std::span<BYTE>(reinterpret_cast<BYTE*>(buffer), size));
  // Failure is shown by an empty name and no code. copyText refuses oversized data before copying,
  // so no cut name can appear. size counts bytes, not characters.
  if (code != err::kSuccess) std::memset(buffer, 0, size);
}

}  // namespace

std::u16string_view templateValueName(DWORD type) {
  for (const auto& entry : kTemplateNames) {
    if (entry.type == type) return entry.value;
  }
  return {};
}

Expected<std::u16string> readTemplate(DWORD type) {
  // NTF_GetNotifyMessageConfig fills kTemplateBufferBytes bytes whatever the template's length, so
  // the buffer must have exactly that room; the division turns bytes into characters. For the two
  // spyware alerts this read can also write the built-in template to the registry.
  std::array<WCHAR, kTemplateBufferBytes / 2> buffer{};
  if (!NTF_GetNotifyMessageConfig(type, buffer.data())) return fail(lastError());
  return std::u16string(platform::fieldText(std::span<const char16_t>(buffer)));
}

Expected<DWORD> readCategoryMask() {
  DWORD mask = 0;
  if (!NTF_GetNotifyCategory(&mask)) return fail(lastError());
  return mask;
}

Expected<DWORD> readChannelMask() {
  DWORD mask = 0;
  // Goes through GetNotifyConfig, so a failure is traced there and arrives as kErrorBadSetting.
  const DWORD code = GetNotifyConfig(kConfigChannelMask, &mask);
  if (code != err::kSuccess) return fail(code);
  return mask;
}

}  // namespace vg::notify

using namespace vg;
using namespace vg::notify;

VG_EXTERN_C_EXPORT DWORD GetNotifyConfig(DWORD type, void* record) {
  DWORD code = kErrorUnknownType;
  if (isKnownConfigType(type))
    code = record == nullptr ? err::kInvalidParameter : readRecordOfType(type, record);
  if (code != err::kSuccess) notifyTrace(kTraceFailure, "GetNotifyConfig: rc = %x", code);
  return code;
}

VG_EXTERN_C_EXPORT DWORD SetNotifyConfig(DWORD type, const void* record) {
  DWORD code = kErrorUnknownType;
  if (isKnownConfigType(type))
    code = record == nullptr ? err::kInvalidParameter : writeRecordOfType(type, record);
  notifyTrace(code == err::kSuccess ? kTraceProgress : kTraceFailure, "SetNotifyConfig: rc = %x",
              code);
  return code;
}

VG_EXTERN_C_EXPORT DWORD GetAllNotifyConfig(NotifyConfig* config) {
  // A null config counts as success with nothing done, unlike SetAllNotifyConfig, which refuses
  // it.
  if (config == nullptr) return err::kSuccess;
  if (GetNotifyConfig(kConfigChannelMask, &config->dwChannelMask) != err::kSuccess) {
    config->dwChannelMask = 0;
  }
  // A failed read can leave a part half filled, so the whole part is zeroed and callers never see
  // a mix of new and old fields. The failure shows only in GetNotifyConfig's trace line, since the
  // function itself still returns success.
  auto readPart = [](DWORD type, auto& part) {
    if (GetNotifyConfig(type, &part) != err::kSuccess) std::memset(&part, 0, sizeof(part));
  };
  readPart(kConfigServerList, config->ServerList);
  readPart(kConfigMail, config->Mail);
  readPart(kConfigPager, config->Pager);
  readPart(kConfigPrinter, config->Printer);
  readPart(kConfigSnmp, config->Snmp);
  return err::kSuccess;
}

VG_EXTERN_C_EXPORT DWORD SetAllNotifyConfig(const NotifyConfig* config) {
  if (config == nullptr) return err::kInvalidParameter;
  // Every part but the pager's in one transaction.
  // Only the SNMP part's multi-string decides the result.
  // A part that could not be read back as stored refuses the whole block.
  std::vector<RegValueChange> changes = {dwordChange(kChannelMaskValue, config->dwChannelMask)};
  DWORD code = err::kSuccess;
  // Collects changes without writing. The first failure's code is kept while later parts are still
  // checked. For example, a mail subject without a terminator gives kInvalidParameter, and then
  // not even the channel mask is written.
  auto add = [&](std::span<const FieldRule> rules, const BYTE* part) {
    auto more = fieldChanges(rules, part);
    if (!more) {
      if (code == err::kSuccess) code = more.code();
      return;
    }
    for (auto& change : *more) changes.push_back(std::move(change));
  };
  add(kServerListFields, bytesOf(&config->ServerList));
  add(kMailFields, bytesOf(&config->Mail));
  add(kPrinterFields, bytesOf(&config->Printer));
  add(kSnmpFields, bytesOf(&config->Snmp));
  if (code == err::kSuccess) code = writeChanges(changes);
  notifyTrace(code == err::kSuccess ? kTraceProgress : kTraceFailure, "SetAllNotifyConfig: rc = %x",
              code);
  return code;
}

// The mask is cleared first because copyDword overlays just the bytes the value has: a one-byte
// value of 05 then reads as 5, whatever the caller's word held. After a failure the mask stays 0.
VG_EXTERN_C_EXPORT BOOL NTF_GetNotifyCategory(DWORD* mask) {
  if (mask == nullptr) return boolResult(err::kInvalidParameter);
  *mask = 0;
  auto key = openNotificationKey();
  if (!key) return boolResult(key.code());
  return boolResult(copyDword(key->value(kCategoryMaskValue), mask));
}

VG_EXTERN_C_EXPORT BOOL NTF_SetNotifyCategory(DWORD mask) {
  const DWORD code = writeChanges({dwordChange(kCategoryMaskValue, mask)});
  notifyTrace(kTraceProgress, "NTF_SetNotifyCategory: Root = %s", notificationKeyName());
  notifyTrace(code == err::kSuccess ? kTraceProgress : kTraceFailure,
              "NTF_SetNotifyCategory: ErrorCode = %d", code);
  // Comes after the trace lines so that the last error the caller sees is this code, whatever
  // tracing did to it.
  return boolResult(code);
}

VG_EXTERN_C_EXPORT BOOL NTF_GetNotifyChannel(DWORD* mask) {
  if (mask == nullptr) return boolResult(err::kInvalidParameter);
  auto key = openNotificationKey();
  if (!key) return boolResult(key.code());
  // Passes on copyDword's own code; on failure the caller's word keeps its old value.
  return boolResult(copyDword(key->value(kChannelMaskValue), mask));
}

VG_EXTERN_C_EXPORT BOOL NTF_SetNotifyChannel(DWORD mask) {
  const DWORD code = writeChanges({dwordChange(kChannelMaskValue, mask)});
  notifyTrace(kTraceProgress, "NTF_SetNotifyChannel: Root = %s", notificationKeyName());
  notifyTrace(code == err::kSuccess ? kTraceProgress : kTraceFailure,
              "NTF_SetNotifyChannel: ErrorCode = %d", code);
  return boolResult(code);
}

// The buffer must hold kTemplateBufferBytes bytes even for a short template, because the remainder
// is zeroed.
VG_EXTERN_C_EXPORT BOOL NTF_GetNotifyMessageConfig(DWORD type, WCHAR* buffer) {
  const std::u16string_view value = templateValueName(type);
  DWORD code = kErrorUnknownType;
  if (!value.empty() && buffer == nullptr) code = err::kInvalidParameter;
  if (!value.empty() && buffer != nullptr) {
    std::span<BYTE> field(reinterpret_cast<BYTE*>(buffer), kTemplateBufferBytes);
    auto key = openNotificationKey();
    code = key ? copyText(key->value(value), field) : key.code();
    // Any read failure of a spyware template leads here, not just a missing value. The built-in
    // text is returned and also stored, so the next read finds it in the registry.
    if (code != err::kSuccess && (type == SpyWarePtnOutOfDate || type == SpyWareInfectionMessage)) {
      const std::u16string_view builtIn =
          type == SpyWarePtnOutOfDate ? kSpywarePatternDefault : kSpywareInfectionDefault;
      // The copy below adds no terminator; these zeros provide it and clear what the buffer held
      // before.
      std::fill(field.begin(), field.end(), BYTE{0});
      std::copy(builtIn.begin(), builtIn.end(), buffer);
      // The result is now that of storing. If the write fails, the caller gets false although the
      // buffer already holds the built-in text.
      code = writeChanges({textChange(value, builtIn, kTemplateBufferBytes).value()});
    }
  }
  notifyTrace(code == err::kSuccess ? kTraceProgress : kTraceFailure,
              "NTF_GetNotifyMessageConfig: ErrorCode = %d", code);
  return boolResult(code);
}

// A null or empty text removes the stored template. For the two spyware alerts the next read then
// brings back the built-in text; for the others it fails as missing.
VG_EXTERN_C_EXPORT BOOL NTF_SetNotifyMessageConfig(DWORD type, const WCHAR* text) {
  const std::u16string_view value = templateValueName(type);
  DWORD code = kErrorUnknownType;
  if (!value.empty()) {
    // A template longer than the readers' buffer is refused: it could not be read back.
    auto change = textChange(value, text == nullptr ? std::u16string_view() : std::u16string_view(text),
                             kTemplateBufferBytes);
    code = change ? writeChanges({*change}) : change.code();
  }
  notifyTrace(code == err::kSuccess ? kTraceProgress : kTraceFailure,
              "NTF_SetNotifyMessageConfig: ErrorCode = %d", code);
  return boolResult(code);
}

VG_EXTERN_C_EXPORT DWORD NTF_GetPagerNotifyConfig(NotifyPagerConfig* config) {
  return readPagerConfig(config);
}

VG_EXTERN_C_EXPORT DWORD NTF_SetPagerNotifyConfig(const NotifyPagerConfig* config) {
  return writePagerConfig(config);
}

VG_EXTERN_C_EXPORT DWORD NTF_GetPagerServer(WCHAR* mainServer, DWORD mainSize, WCHAR* backupServer,
                                            DWORD backupSize) {
  if (mainServer == nullptr || backupServer == nullptr) return err::kInvalidParameter;
  // Both sizes are in bytes. Clearing comes before the key is opened, so the names are empty even
  // when that fails.
  std::memset(mainServer, 0, mainSize);
  std::memset(backupServer, 0, backupSize);
  auto key = openNotificationKey();
  if (!key) return key.code();
  // A name that does not fit the caller's buffer reads as empty; the stored value stays.
  readPagerServer(*key, kMainPagerServerValue, mainServer, mainSize);
  readPagerServer(*key, kBackupPagerServerValue, backupServer, backupSize);
  // Success means that the key could be opened; a missing name is reported as an empty string.
  return err::kSuccess;
}

VG_EXTERN_C_EXPORT DWORD NTF_SetPagerServer(const WCHAR* mainServer, const WCHAR* backupServer) {
  auto text = [](const WCHAR* name) {
    return name == nullptr ? std::u16string_view() : std::u16string_view(name);
  };
  // A name longer than paging reads is refused, never cut or stored to be lost later.
  constexpr std::size_t kNameBytes = kPagerServerChars * sizeof(WCHAR);
  // Both names are checked before anything is written, so an unfit backup name leaves the stored
  // main server alone. With 16 characters including the terminator, a 15-character name takes 32
  // bytes and passes, while 16 characters take 34 and are refused. Null or empty removes the
  // value.
  auto main = textChange(kMainPagerServerValue, text(mainServer), kNameBytes);
  if (!main) return main.code();
  auto backup = textChange(kBackupPagerServerValue, text(backupServer), kNameBytes);
  if (!backup) return backup.code();
  return writeChanges({*main, *backup});
}
