// The old interface's emulation of the engine group: scan settings, manual scans, exclusion
// lists and alert channels, read from and written to the old server's settings in the old layout.
#include <algorithm>
#include <cstring>

#include "engine/engcore/scan_records.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "rpc/client/gd_rpc_client.h"
#include "platform/rpc/runtime/client.h"
#include "rpc/client/old_emulation.h"
#include "rpc/client/protocol_selection.h"
#include "rpc/detail/rpc_trace.h"

namespace {

using vg::BYTE;
using vg::DWORD;
namespace err = vg::err;
namespace old = vg::rpc::old;
namespace proc = vg::rpc::old::proc;
namespace engine = vg::engine;
using old::Field;
using old::OldKey;
using vg::rpc::old_emulation::putWide;
using vg::rpc::old_emulation::wideAt;
using vg::rpc::old_emulation::word;
using vg::rpc::old_emulation::putWord;
using vg::rpc::old_emulation::codeOf;

// Byte limits handed to the text reads of "MoveDir" and "Ext". At two bytes a unit, 522 bytes hold
// 261 units and 514 hold 257.
constexpr DWORD kMoveDirBytes = 522;
constexpr DWORD kExtBytes = 514;
constexpr char16_t kManualScan[] = u"ManualScan";
constexpr char16_t kRealTimeScan[] = u"RealTimeScan";


// Old code 3 has no case of its own: it falls to the default with every unknown code and becomes
// Pass. newToOldAction turns Pass back into 3, so an unknown old value such as 7 comes back as 3
// after a read and a write.
DWORD oldToNewAction(DWORD action) {
  switch (action) {
    case 0: return engine::kScanActionMove;
    case 1: return engine::kScanActionRename;
    case 2: return engine::kScanActionDelete;
    case 4: return engine::kScanActionClean;
    default: return engine::kScanActionPass;
  }
}

// Inverse of oldToNewAction for the old codes 0 to 4. Both switches must change together, or a
// read followed by a write would store a different action. Anything not listed, Pass included, is
// stored as 3.
DWORD newToOldAction(DWORD action) {
  switch (action) {
    case engine::kScanActionDelete: return 2;
    case engine::kScanActionClean: return 4;
    case engine::kScanActionRename: return 1;
    case engine::kScanActionMove: return 0;
    default: return 3;
  }
}

// Takes the text by value, so the caller's string stays unchanged.
std::u16string swapped(std::u16string text, char16_t from, char16_t to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

// "Action" and "CleanFailAction" into a structActionInfo (a failed read of "Action" fails).
DWORD readActions(const OldKey& key, engine::structActionInfo& info) {
  auto action = key.dword(u"Action");
  if (!action) return action.code();
  const DWORD converted = oldToNewAction(*action);
  // A missing "CleanFailAction" counts as 0, which converts to Move; unlike "Action", it cannot
  // make the read fail.
  const DWORD clean = oldToNewAction(key.dword(u"CleanFailAction").valueOr(0));
  // Each converted action fills two neighbouring fields, since the old key holds a single value
  // for both. The first field depends on the action: old code 4 (Clean) gives 2, while old code 1
  // (Rename) gives 3.
  info = {converted == engine::kScanActionClean ? 2u : 3u, 1, converted, converted, 3, clean, clean};
  return 0;
}

// Stores the two file actions, the counterpart of readActions. The other fields of the record have
// no value in the old key and are dropped. If the second write fails, "Action" has already
// changed.
DWORD writeActions(const OldKey& key, const engine::structActionInfo& info) {
  if (auto done = key.setDword(u"Action", newToOldAction(info.dwActionForFile)); !done)
    return done.code();
  return codeOf(key.setDword(u"CleanFailAction", newToOldAction(info.dwActionOnCleanFailForFile)));
}

// The move settings of a structGlobalInfo: "MoveDir", the old home folder's "temp" and "VIR".
DWORD readGlobal(const OldKey& key, engine::structGlobalInfo& global) {
  // Callers may pass an uninitialised structure, and it is later copied whole into the request's
  // buffer, so every byte is cleared first.
  std::memset(&global, 0, sizeof global);
  // A missing "MoveDir" is not an error; it yields an empty path.
  const std::u16string moveDir = key.text(u"MoveDir", kMoveDirBytes).valueOr(u"");
  putWide(reinterpret_cast<BYTE*>(global.wszMoveActionFullPath), moveDir,
          engine::kRecordPathChars);
  // The first member of the answer is a result code: 1 means the folder in the second member is
  // valid, 0 becomes error 267, and any other value is passed on as the error itself.
  auto home = key.server().homeFolder();
  if (!home) return home.code();
  if (home->first == 0) return 267;
  if (home->first != 1) return home->first;
  std::u16string folder = home->second;
  // Adds the separator just when it is missing, so both "C:\Old" and "C:\Old\" give "C:\Old\temp".
  // An empty folder gives "\temp".
  if (folder.empty() || folder.back() != u'\\') folder += u'\\';
  putWide(reinterpret_cast<BYTE*>(global.wszCleanBackupFullPath), folder + u"temp",
          engine::kRecordPathChars);
  // Four bytes: the three letters and the terminator.
  std::memcpy(global.sRenameActionExtentionName, "VIR", 4);
  return 0;
}

DWORD writeGlobal(const OldKey& key, const engine::structGlobalInfo& global) {
  // The field may be full without a terminator, so wideAt gets the field's length as its limit.
  const std::u16string moveDir = wideAt(reinterpret_cast<const BYTE*>(global.wszMoveActionFullPath),
                                        engine::kRecordPathChars);
  if (auto done = key.setText(u"MoveDir", moveDir); !done) return done.code();
  // Bounded by the field's size for the same reason: a field without a terminator must not be read
  // past its end.
  std::string rename(global.sRenameActionExtentionName,
                     ::strnlen(global.sRenameActionExtentionName, engine::kRenameExtensionBytes));
  // The old value is stored with a leading dot: "VIR" becomes ".VIR", ".VIR" stays as it is, and
  // an empty field becomes a single dot.
  if (rename.empty() || rename[0] != '.') rename.insert(rename.begin(), '.');
  return codeOf(key.setText(u"RenameExt", std::u16string(rename.begin(), rename.end())));
}

// The old key separates extensions with commas, the record with dots: "EXE,COM" is returned as
// "EXE.COM". A missing value gives an empty list, so the result is 0 in every case and callers may
// ignore it.
DWORD readExtensions(const OldKey& key, vg::WCHAR* field) {
  const std::u16string ext = key.text(u"Ext", kExtBytes).valueOr(u"");
  putWide(reinterpret_cast<BYTE*>(field), swapped(ext, u',', u'.'), engine::kExtensionListChars);
  return 0;
}

// Turns the separators back, so "EXE.COM" is stored as "EXE,COM". Every dot is replaced, including
// one in front of the first extension.
DWORD writeExtensions(const OldKey& key, const vg::WCHAR* field) {
  const std::u16string ext =
      wideAt(reinterpret_cast<const BYTE*>(field), engine::kExtensionListChars);
  return codeOf(key.setText(u"Ext", swapped(ext, u'.', u',')));
}

// Reduces a stored number to 0 or 1. A value that is missing or cannot be read counts as 0, so
// callers cannot tell it from a setting that is off.
DWORD flag(const OldKey& key, std::u16string_view name) {
  return key.dword(name).valueOr(0) != 0 ? 1 : 0;
}

// The values both scan records keep alike: actions at 0, move settings at 28, extensions at 1080,
// the file-type and compressed-file flags and the decompression depth.
template <typename Record>
DWORD readScanCommon(const OldKey& key, Record& record) {
  // Actions and move settings can fail the whole read; the values after them fall back to
  // defaults. On an error the record is partly filled, and the callers return without copying it
  // out.
  if (DWORD error = readActions(key, record.structActionInfo); error != 0) return error;
  if (DWORD error = readGlobal(key, record.structGlobalInfo); error != 0) return error;
  readExtensions(key, record.sSelectedFileExtentionList);
  // The sense is reversed: "FileType" nonzero means selected extensions, the record's flag means
  // all files. A missing "FileType" therefore reads as all files.
  record.bScanAllFileTypes = flag(key, u"FileType") ? 0 : 1;
  record.bScanCompressFile = flag(key, u"ZipFile");
  // A constant: the depth is not read from the key, and writeScanCommon does not store it.
  record.dwDecompressLayer = 1;
  return 0;
}

// Writes the values of `flags` first, then the common ones.
template <typename Record>
DWORD writeScanCommon(const OldKey& key, const Record& record,
                      std::initializer_list<std::pair<const char16_t*, DWORD>> flags) {
  // These two are written before the caller's `flags`, then extensions, move settings and actions
  // follow. The first failure stops the sequence and nothing is rolled back, so the values stored
  // up to then remain changed on the old server.
  for (auto [name, value] :
       {std::pair{u"FileType", record.bScanAllFileTypes != 0 ? 0u : 1u},
        std::pair{u"ZipFile", record.bScanCompressFile != 0 ? 1u : 0u}}) {
    if (auto done = key.setDword(name, value); !done) return done.code();
  }
  for (auto [name, value] : flags) {
    if (auto done = key.setDword(name, value); !done) return done.code();
  }
  if (DWORD error = writeExtensions(key, record.sSelectedFileExtentionList); error != 0)
    return error;
  if (DWORD error = writeGlobal(key, record.structGlobalInfo); error != 0) return error;
  return writeActions(key, record.structActionInfo);
}

// Builds the record in a zeroed local and copies it out at the end, so a failed read leaves the
// caller's buffer untouched.
DWORD getRealTime(old::OldServer& server, BYTE* buffer, DWORD size) {
  if (size < sizeof(engine::STRUCT_RealTimeConfigInfo)) return err::kInvalidParameter;
  auto key = OldKey::open(server, kRealTimeScan, old::kKeyRead);
  if (!key) return key.code();
  engine::STRUCT_RealTimeConfigInfo record{};
  if (DWORD error = readScanCommon(*key, record); error != 0) return error;
  record.bEnableRealTimeScan = flag(*key, u"OnOff");
  // Two old values make one bit mask: "Reads" is bit 2 and "Writes" is bit 1, so both on give 3.
  // setRealTime splits the mask along the same bits.
  record.dwScanDirection = (flag(*key, u"Reads") ? 2u : 0u) | (flag(*key, u"Writes") ? 1u : 0u);
  // Both boot-related fields are reported as on without a read from the key, and setRealTime does
  // not store them.
  record.bScanFloppyAtShutdown = 1;
  record.bScanBootArea = 1;
  std::memcpy(buffer, &record, sizeof record);
  return 0;
}

DWORD setRealTime(old::OldServer& server, const BYTE* buffer, DWORD size) {
  if (size < sizeof(engine::STRUCT_RealTimeConfigInfo)) return err::kInvalidParameter;
  engine::STRUCT_RealTimeConfigInfo record;
  // Copied into a local because the caller's byte buffer need not be aligned for the structure.
  std::memcpy(&record, buffer, sizeof record);
  auto key = OldKey::open(server, kRealTimeScan, old::kKeyWrite);
  if (!key) return key.code();
  return writeScanCommon(*key, record,
                         {{u"OnOff", record.bEnableRealTimeScan != 0 ? 1u : 0u},
                          {u"Reads", (record.dwScanDirection & 2) != 0 ? 1u : 0u},
                          {u"Writes", (record.dwScanDirection & 1) != 0 ? 1u : 0u}});
}

// The part of the larger manual-scan record that travels in a request. Both functions below copy
// exactly this many bytes, so fields they use must lie inside it.
constexpr DWORD kManualRecordBytes = 1620;

}  // namespace

namespace vg::rpc::old_emulation {

DWORD getManual(old::OldServer& server, std::u16string_view subkey, BYTE* buffer, DWORD size) {
  if (size < kManualRecordBytes) return err::kInvalidParameter;
  auto key = OldKey::open(server, subkey, old::kKeyRead);
  if (!key) return key.code();
  engine::STRUCT_NewVirusScanDirectorEx record{};
  if (DWORD error = readScanCommon(*key, record); error != 0) return error;
  // Reversed like "FileType": "DriveDir" nonzero means a folder list is scanned, so zero or
  // missing reads as all local volumes.
  record.bScanAllLocalVolume = flag(*key, u"DriveDir") ? 0 : 1;
  record.dwScanPriority = 1;
  std::memcpy(buffer, &record, kManualRecordBytes);
  return 0;
}

DWORD setManual(old::OldServer& server, std::u16string_view subkey, const BYTE* buffer,
                DWORD size) {
  if (size < kManualRecordBytes) return err::kInvalidParameter;
  // The request fills the first 1620 bytes; the initialiser keeps the rest of the structure at
  // zero rather than undefined.
  engine::STRUCT_NewVirusScanDirectorEx record{};
  std::memcpy(&record, buffer, kManualRecordBytes);
  auto key = OldKey::open(server, subkey, old::kKeyWrite);
  if (!key) return key.code();
  return writeScanCommon(*key, record,
                         {{u"DriveDir", record.bScanAllLocalVolume != 0 ? 0u : 1u}});
}

}  // namespace vg::rpc::old_emulation

namespace {

using vg::rpc::old_emulation::getManual;
using vg::rpc::old_emulation::setManual;

// Runs a start, stop, pause or resume procedure on the "ManualScan" key. The name goes out with
// its length in units including the terminator, here 11.
DWORD scanProcedure(old::OldServer& server, vg::WORD opnum) {
  auto result = server.callResult(
      opnum, {Field::u32(sizeof kManualScan / 2), Field::wide(kManualScan)});
  if (!result) return result.code();
  // The answers have opposite senses: starting a scan succeeds with 0, the other procedures
  // succeed with a nonzero result. Both are reduced to 0 or kRpcCallFailed.
  if (opnum == proc::kStartScan) return *result == 0 ? 0 : err::kRpcCallFailed;
  return *result != 0 ? 0 : err::kRpcCallFailed;
}

// Procedure 3, then 17: the six status words.
vg::Expected<std::vector<DWORD>> scanStatus(old::OldServer& server) {
  // Asks first whether the service is up, since a reply other than the expected answer makes the
  // status request pointless. Every failure here is reported as the same kRpcCallFailed, whatever
  // its cause.
  auto alive = server.callResult(proc::kServiceAlive, {});
  if (!alive || *alive != old::kServiceAliveAnswer) return vg::fail(err::kRpcCallFailed);
  auto reply = server.call(proc::kScanStatus,
                           {Field::u32(sizeof kManualScan / 2), Field::wide(kManualScan)});
  // The ninth field must be nonzero for the six status words before it to count.
  if (!reply || (*reply)[8].number == 0) return vg::fail(err::kRpcCallFailed);
  std::vector<DWORD> words;
  for (std::size_t i = 0; i < 6; ++i) words.push_back(static_cast<DWORD>((*reply)[i].number));
  return words;
}

// The state word of the old scan status that ends a scan's watch (done, or 100 per cent).
constexpr std::size_t kScanStateWord = 2;

// Watches a started scan on the old server until it ends: procedure 17 every 2 seconds. It only
// traces; nothing is passed on.
void monitorScan(std::u16string stringBinding, const vg::platform::StopEvent& stop) {
  constexpr const char* kName = "RpcCln4: GetManualScanStatusThread()";
  vg::rpc::clnTrace(vg::rpc::kTraceInfo, "%s Begin!", kName);
  // Opens a binding of its own from the string, because this runs on its own thread and can
  // outlast the request that started it.
  auto binding = vg::platform::rpc::RpcBinding::fromStringBinding(stringBinding);
  if (!binding) {
    vg::rpc::clnTrace(vg::rpc::kTraceError, "%s End = %u", kName, binding.code());
    return;
  }
  old::OldServer server(**binding);
  // The value is discarded and a failure is ignored; neither affects the watch.
  if (auto key = OldKey::open(server, kManualScan, old::kKeyRead)) (void)key->dword(u"Action");
  if (auto name = server.computerName(); !name) {
    vg::rpc::clnTrace(vg::rpc::kTraceError, "%s End! GetRemoteServerName() = %u", kName,
                      name.code());
    return;
  }
  // Stays 0 when the scan ends, when the stop event fires, or when no protocol can be selected,
  // and the end is then traced as information. A failed status call sets 0xFFFFFFFF, traced as an
  // error.
  DWORD last = 0;
  if (auto agent = vg::rpc::selectProtocol({}, u"AgentRPC")) {
    for (;;) {
      auto status = scanStatus(server);
      if (!status) {
        last = 0xFFFFFFFF;
        break;
      }
      const DWORD state = (*status)[kScanStateWord];
      if (state == 6 || state == 100) break;
      // The wait is both the polling interval and the way out: a stop request ends the thread
      // without sitting out the 2 seconds.
      if (stop.waitFor(2000)) break;
    }
  }
  vg::rpc::clnTrace(last == 0 ? vg::rpc::kTraceInfo : vg::rpc::kTraceError, "%s End = %u", kName,
                    last);
}

// The value-name lists.
struct NameList {
  // The old key whose value names are the list's items, followed by the four request codes that
  // work on it. OldRpcEngineDispatch finds the list by these codes, so no code may appear in two
  // rows.
  const char16_t* subkey;
  DWORD add, get, remove, clear;
};
constexpr NameList kNameLists[] = {
    {u"ExceptionDirectory", 0x30023, 0x30024, 0x30025, 0x3002C},
    {u"Notification\\Common\\FileExceptions", 0x30026, 0x30027, 0x30028, 0x3002D},
    {u"DenyWrite", 0x30029, 0x3002A, 0x3002B, 0x3002E},
};
constexpr DWORD kItemRecordBytes = 532;

// Serves four requests on one list. Each item is a value's name, and its data is unused, so adding
// writes 0 under the path, and removing or clearing deletes values. Codes are tested in turn; what
// is left after add, get and remove is clear.
DWORD nameListRequest(old::OldServer& server, const NameList& list, DWORD code, BYTE* buffer,
                      DWORD size) {
  if (code == list.add) {
    // Folders and files come in an item record (path at 4), deny-write folders as the bare path.
    const bool bare = code == 0x30029;
    if (size < (bare ? 2u : kItemRecordBytes)) return err::kInvalidParameter;
    // The bare path has no fixed size, so the limit comes from the request: 100 bytes allow at
    // most 50 units, and never more than kMaxPath.
    const std::u16string path =
        bare ? wideAt(buffer, std::min<DWORD>(size / 2, vg::kMaxPath)) : wideAt(buffer + 4, vg::kMaxPath);
    auto key = OldKey::create(server, list.subkey);
    if (!key) return key.code();
    return codeOf(key->setDword(path, 0));
  }
  if (code == list.get) {
    if (size < kItemRecordBytes) return err::kInvalidParameter;
    // The caller walks the list with an index starting at 1, held in the first four bytes. Index 1
    // returns the first name; 0 or an index past the end gives kNoMoreItems, which ends the walk.
    // The names are read afresh on every call, so a change between calls shifts the positions.
    const DWORD index = word(buffer, 0);
    auto key = OldKey::open(server, list.subkey, old::kKeyRead);
    if (!key) return key.code();
    auto names = key->valueNames();
    if (!names) return names.code();
    if (index == 0 || index > names->size()) return err::kNoMoreItems;
    // Clears the record behind the index (532 - 4 = 528 bytes), so nothing of the caller's earlier
    // contents follows a short path.
    std::memset(buffer + 4, 0, 528);
    putWide(buffer + 4, (*names)[index - 1], vg::kMaxPath);
    return 0;
  }
  auto key = OldKey::open(server, list.subkey, old::kKeyWrite);
  if (!key) return key.code();
  if (code == list.remove) {
    if (size < 2) return err::kInvalidParameter;
    return codeOf(key->deleteValue(wideAt(buffer, std::min<DWORD>(size / 2, vg::kMaxPath))));
  }
  // The names are collected before the first deletion, so deleting cannot disturb the enumeration.
  // A failure part way leaves the remaining items in place.
  auto names = key->valueNames();
  if (!names) return names.code();
  for (const auto& name : *names) {
    if (auto done = key->deleteValue(name); !done) return done.code();
  }
  return 0;
}


// UTF-8 text cut to at most `bytes` bytes at a character boundary.
std::string cutUtf8(std::string text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // The byte at the cut decides: while it is a continuation byte, the cut would split a character
  // and moves back. With 15 ASCII letters and a two-byte character, a limit of 16 falls on the
  // second byte, so the result keeps 15 bytes. The text is longer than the limit here, so the
  // index is valid.
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

constexpr char16_t kVirusExceptions[] = u"Notification\\Common\\VirusExceptions";
constexpr DWORD kSignatureEntryBytes = sizeof(engine::structDetectableVirusInfo);

// Counts, reads or replaces the disabled signatures, kept as value names under one key. The buffer
// starts with a four-byte count; for reading and replacing, fixed-size entries follow from offset
// 4.
DWORD disabledSignatures(old::OldServer& server, DWORD code, BYTE* buffer, DWORD size) {
  if (size < 4) return err::kInvalidParameter;
  if (code == 0x3002F) {
    // A key that cannot be opened counts as an empty list; a key that opens but cannot be listed
    // is an error.
    auto key = OldKey::open(server, kVirusExceptions, old::kKeyRead);
    DWORD count = 0;
    if (key) {
      auto names = key->valueNames();
      if (!names) return names.code();
      count = static_cast<DWORD>(names->size());
    }
    putWord(buffer, 0, count);
    return 0;
  }
  if (code == 0x30030) {
    auto key = OldKey::open(server, kVirusExceptions, old::kKeyRead);
    if (!key) {
      // No list on the old server: no disabled signatures.
      putWord(buffer, 0, 0);
      return 0;
    }
    auto names = key->valueNames();
    if (!names) return names.code();
    // The caller's count is not enough on its own: it is limited to the whole entries that fit
    // behind the first four bytes. If it says 50 but the buffer has space for 10, at most 10 are
    // written.
    const std::size_t room =
        std::min<std::size_t>(word(buffer, 0), (size - 4) / kSignatureEntryBytes);
    const std::size_t count = std::min(room, names->size());
    for (std::size_t i = 0; i < count; ++i) {
      BYTE* entry = buffer + 4 + i * kSignatureEntryBytes;
      std::memset(entry, 0, kSignatureEntryBytes);
      const std::string name = cutUtf8(vg::platform::toUtf8((*names)[i]), 16);
      std::memcpy(entry, name.data(), name.size());
    }
    // The same word that brought the caller's capacity now returns the number of entries written.
    putWord(buffer, 0, static_cast<DWORD>(count));
    return 0;
  }
  // 0x30031: the list replaced.
  auto key = OldKey::create(server, kVirusExceptions);
  if (!key) return key.code();
  auto names = key->valueNames();
  if (!names) return names.code();
  // The old names go first and the new ones are added after, one call each. A failure in between
  // leaves the list partly replaced.
  for (const auto& name : *names) {
    if (auto done = key->deleteValue(name); !done) return done.code();
  }
  const std::size_t count =
      std::min<std::size_t>(word(buffer, 0), (size - 4) / kSignatureEntryBytes);
  for (std::size_t i = 0; i < count; ++i) {
    const char* entry = reinterpret_cast<const char*>(buffer + 4 + i * kSignatureEntryBytes);
    const std::string name(entry, ::strnlen(entry, 20));
    // An empty entry is skipped, since its text would become the value's name.
    if (name.empty()) continue;
    if (auto done = key->setDword(vg::platform::toUtf16(name), 0); !done) return done.code();
  }
  return 0;
}

// The buffer holds two path fields of 520 bytes and the action at 1040, hence the minimum of 1044
// bytes.
DWORD fileAction(old::OldServer& server, BYTE* buffer, DWORD size) {
  if (size < 1044) return err::kInvalidParameter;
  const DWORD action = word(buffer, 1040);
  const std::u16string path = wideAt(buffer, vg::kMaxPath);
  // Fills the second path field with the first path, clearing all 520 bytes so that no earlier
  // text remains behind it.
  auto copyPath = [&] {
    std::memset(buffer + 520, 0, 520);
    putWide(buffer + 520, path, vg::kMaxPath);
  };
  // Starts as success, so action 3, which makes no call, and actions not listed below end with 0.
  vg::Expected<DWORD> result = 1;
  if (action == 1 || action == 32) {
    result = server.callResult(proc::kFileActionDelete,
                               {Field::u32(0), Field::u32(520), Field::wide(path)});
  } else if (action == 2) {
    result = server.callResult(proc::kFileActionClean,
                               {Field::u32(0), Field::u32(0), Field::u32(520), Field::wide(path)});
  } else if (action == 3) {
    copyPath();
  } else if (action == 4 || action == 5) {
    copyPath();
    result = server.callResult(
        action == 4 ? proc::kFileActionRename : proc::kFileActionTwoPaths,
        {Field::u32(0), Field::u32(520), Field::wide(path), Field::u32(520),
         Field::wide(wideAt(buffer + 520, vg::kMaxPath))});
  }
  if (!result) return result.code();
  // The old procedures answer 0 for failure, which is reported as 0xFFFFFFFF. A failed call has
  // already returned its own code above.
  return *result == 0 ? 0xFFFFFFFF : 0;
}

DWORD realTimeStatus(old::OldServer& server, BYTE* buffer, DWORD size) {
  if (size < 8) return err::kInvalidParameter;
  auto reply = server.call(proc::kRealTimeStatus, {Field::u32(0)});
  if (!reply) return reply.code();
  const DWORD handle = static_cast<DWORD>((*reply)[2].number);
  if (handle == 0) return err::kRpcCallFailed;
  const auto& block = (*reply)[0].bytes;
  putWord(buffer, 0, word(block.data(), 8));
  putWord(buffer, 4, word(block.data(), 604));
  (void)server.callResult(proc::kReleaseRealTimeStatus, {Field::u32(handle), Field::data(block)});
  return 0;
}

}  // namespace

namespace vg::rpc::old_emulation {

// Opens, closes and reads handles on the shared virus list. The first 8 bytes carry the handle;
// for reads, the word at 8 is the wanted count and entries start at 12. A first read attaches the
// cached list to the handle and rewinds it, then continues like a next read.
DWORD virusListRequest(old::OldServer& server, OldVirusLists& lists, DWORD code, BYTE* buffer,
                       DWORD size) {
  if (size < 8) return err::kInvalidParameter;
  QWORD handle;
  std::memcpy(&handle, buffer, 8);
  std::unique_lock lock(lists.mutex);
  if (code == 0x30018) {
    handle = lists.nextHandle++;
    // Handles start at 1, so 0 can mean that there is no owner.
    if (lists.owner == 0) lists.owner = handle;
    lists.readers[handle] = {};
    std::memcpy(buffer, &handle, 8);
    return 0;
  }
  const auto reader = lists.readers.find(handle);
  if (reader == lists.readers.end()) return err::kInvalidHandle;
  if (code == 0x30019) {
    lists.readers.erase(reader);
    // Frees just the cache's reference. Readers that have begun hold their own shared pointer and
    // can finish; another handle's next first read fetches the list again.
    if (handle == lists.owner) {
      lists.owner = 0;
      lists.cache.reset();
    }
    return 0;
  }
  if (size < 12) return err::kInvalidParameter;
  if (code == 0x3001A) {
    if (!lists.cache) {
      // The lock is released for the two remote calls, so a slow server does not block other
      // handles. Everything guarded by it may change meanwhile, including the iterator found
      // above, which is not used again.
      lock.unlock();
      auto count = server.call(proc::kVirusCount, {});
      if (!count) return count.code();
      // Limits the count the server reports, and with it the size of the reply asked for.
      const DWORD wanted = static_cast<DWORD>(std::min<QWORD>((*count)[0].number, 100000));
      auto reply = server.call(proc::kVirusNames, {Field::u32(wanted)});
      if (!reply) return reply.code();
      const auto& bytes = (*reply)[0].bytes;
      // A reply longer than the names asked for is refused rather than cut.
      if (bytes.size() > std::size_t{wanted} * old::kVirusNameBytes) return err::kRpcCallFailed;
      auto names = std::make_shared<std::vector<std::string>>();
      for (std::size_t at = 0; at + old::kVirusNameBytes <= bytes.size(); at += old::kVirusNameBytes) {
        const char* name = reinterpret_cast<const char*>(bytes.data() + at);
        names->emplace_back(name, ::strnlen(name, 19));
      }
      lock.lock();
      // Another thread may have filled the cache while the lock was free; its list is kept and
      // this one dropped, so later readers share one list.
      if (!lists.cache) lists.cache = std::move(names);
    }
    // Looked up again because the handle may have been closed during the remote calls.
    auto again = lists.readers.find(handle);
    if (again == lists.readers.end()) return err::kInvalidHandle;
    again->second = {lists.cache, 0};
  }
  auto& state = lists.readers[handle];
  if (!state.names) return err::kInvalidHandle;  // read next before read first
  // The smaller of the wanted count and the entries that fit behind the 12-byte header. With 0 the
  // call succeeds, writes no entry and does not advance the reader.
  const std::size_t room =
      std::min<std::size_t>(word(buffer, 8), (size - 12) / sizeof(engine::structDetectableVirusInfo));
  DWORD read = 0;
  while (read < room && state.next < state.names->size()) {
    engine::structDetectableVirusInfo entry{};
    const std::string& name = (*state.names)[state.next];
    // At most 19 bytes are copied into a zeroed entry.
    std::memcpy(entry.sVirusName, name.data(), std::min<std::size_t>(name.size(), 19));
    // Numbers are positions in the whole list from 1, not in this batch: if a first read returned
    // 10 entries, the next one starts at 11.
    entry.dwVirusNumber = static_cast<DWORD>(state.next + 1);
    std::memcpy(buffer + 12 + read * sizeof entry, &entry, sizeof entry);
    ++state.next;
    ++read;
  }
  // Replaces the wanted count with the number delivered. At the end of the list this is 0 with a
  // successful result, so callers must check the count to stop.
  putWord(buffer, 8, read);
  return 0;
}

}  // namespace vg::rpc::old_emulation

namespace {
}  // namespace

// Routes one request code to its old-server counterpart. The buffer is both input and output, and
// each branch checks the size it needs before touching it. Name-list codes are matched first
// through the table, then single codes, then the task and alert ranges.
DWORD CGdRpcClient::OldRpcEngineDispatch(DWORD code, BYTE* buffer, DWORD size) {
  if (m_hBinding == nullptr) return err::kRpcInvalidBinding;
  old::OldServer server(*static_cast<vg::platform::rpc::RpcBinding*>(m_hBinding));
  for (const auto& list : kNameLists) {
    if (code == list.add || code == list.get || code == list.remove || code == list.clear)
      return nameListRequest(server, list, code, buffer, size);
  }
  switch (code) {
    case 0x30001:
    case 0x30002: {
      auto key = OldKey::open(server, kRealTimeScan, old::kKeyWrite);
      if (!key) return key.code();
      return codeOf(key->setDword(u"OnOff", code == 0x30002 ? 1 : 0));
    }
    case 0x30003:
      return getRealTime(server, buffer, size);
    case 0x30004:
      return setRealTime(server, buffer, size);
    case 0x30005:
      return getManual(server, kManualScan, buffer, size);
    case 0x30006:
      return setManual(server, kManualScan, buffer, size);
    case 0x3000A:
    case 0x3000B:
    case 0x3000C:
      return vg::rpc::old_emulation::folderListRequest(server, kManualScan, code, buffer, size);
    case 0x30007:
      return scanProcedure(server, proc::kPauseScan);
    case 0x30008:
      return scanProcedure(server, proc::kResumeScan);
    case 0x30009:
      return scanProcedure(server, proc::kStopScan);
    case 0x3000D: {
      if (size < 8) return err::kInvalidParameter;
      const DWORD result = scanProcedure(server, proc::kStartScan);
      // Cleared after the start attempt but before its result is checked, so a failed start also
      // leaves the first 8 bytes zero.
      std::memset(buffer, 0, 8);
      if (result != 0) return result;
      buffer[0] = 1;
      // The watching thread gets this string instead of the binding, which belongs to the client;
      // the lambda captures it by value so that it lives as long as the thread.
      const std::u16string stringBinding = vg::platform::rpc::composeStringBinding(
          u"ncacn_np", std::u16string_view(m_wszServerName), u"\\pipe\\kobrawel");
      std::lock_guard lock(m_oldMonitors->mutex);
      auto& threads = m_oldMonitors->threads;
      // Each start first drops the threads that have ended, so the list does not grow with every
      // scan. The finished() test comes first and the join has a zero timeout, so a running watch
      // is not waited for while the mutex is held.
      std::erase_if(threads, [](vg::platform::WorkerThread& thread) {
        return thread.finished() && thread.join(0);
      });
      threads.emplace_back(
          [stringBinding](const vg::platform::StopEvent& stop) { monitorScan(stringBinding, stop); },
          m_oldMonitors->stop);
      return 0;
    }
    case 0x3000E: {
      if (size < 36) return err::kInvalidParameter;
      {
        // The value itself is not used; a key or "Action" that cannot be read fails the request
        // before the status is asked for. The inner block closes the key before those calls.
        auto key = OldKey::open(server, kManualScan, old::kKeyRead);
        if (!key) return key.code();
        if (auto action = key->dword(u"Action"); !action) return action.code();
      }
      auto status = scanStatus(server);
      if (!status) return status.code();
      const auto& s = *status;
      // Reports 1 once the first word is at least 1 and has reached the second: 5 and 5 give 1, 3
      // and 5 give 0. The test for 1 keeps 0 and 0 from counting as finished.
      putWord(buffer, 16, s[0] >= 1 && s[0] >= s[1] ? 1 : 0);
      putWord(buffer, 20, s[0]);
      putWord(buffer, 24, s[1]);
      putWord(buffer, 28, s[4]);
      putWord(buffer, 32, s[3]);
      return 0;
    }
    case 0x3001C:
    case 0x3001D:
    case 0x3001E:
    case 0x3001F: {
      if (size < sizeof(engine::structActionInfo)) return err::kInvalidParameter;
      // Four codes cover two keys in two directions, and the order differs: 0x3001C sets and
      // 0x3001D gets for real-time scans, while 0x3001E gets and 0x3001F sets for manual ones.
      const bool realTime = code == 0x3001C || code == 0x3001D;
      const bool set = code == 0x3001C || code == 0x3001F;
      auto key = OldKey::open(server, realTime ? kRealTimeScan : kManualScan,
                              set ? old::kKeyWrite : old::kKeyRead);
      if (!key) return key.code();
      engine::structActionInfo info;
      std::memcpy(&info, buffer, sizeof info);
      if (set) return writeActions(*key, info);
      if (DWORD error = readActions(*key, info); error != 0) return error;
      std::memcpy(buffer, &info, sizeof info);
      return 0;
    }
    case 0x30014: {
      if (size < 4) return err::kInvalidParameter;
      // A failed status query is the answer 0 here, not an error of the request.
      putWord(buffer, 0, scanStatus(server) ? 1 : 0);
      return 0;
    }
    case 0x30015:
      if (size < 16) return err::kInvalidParameter;
      if (word(buffer, 0) == 1) {
        const vg::QWORD one = 1;
        std::memcpy(buffer + 8, &one, 8);
      }
      return 0;
    case 0x30016:
      return realTimeStatus(server, buffer, size);
    case 0x30018:
    case 0x30019:
    case 0x3001A:
    case 0x3001B:
      return vg::rpc::old_emulation::virusListRequest(server, *m_oldVirusLists, code, buffer, size);
    case 0x30020: {
      if (size < sizeof(engine::structGlobalInfo)) return err::kInvalidParameter;
      engine::structGlobalInfo global;
      std::memcpy(&global, buffer, sizeof global);
      // One set of move settings is stored in both scan keys, real-time first. If the second key
      // fails, the first keeps the new settings. Reading them back (0x30021) uses the real-time
      // key.
      for (const char16_t* subkey : {kRealTimeScan, kManualScan}) {
        auto key = OldKey::open(server, subkey, old::kKeyWrite);
        if (!key) return key.code();
        if (DWORD error = writeGlobal(*key, global); error != 0) return error;
      }
      return 0;
    }
    case 0x30021: {
      if (size < sizeof(engine::structGlobalInfo)) return err::kInvalidParameter;
      auto key = OldKey::open(server, kRealTimeScan, old::kKeyRead);
      if (!key) return key.code();
      engine::structGlobalInfo global;
      if (DWORD error = readGlobal(*key, global); error != 0) return error;
      std::memcpy(buffer, &global, sizeof global);
      return 0;
    }
    case 0x3002F:
    case 0x30030:
    case 0x30031:
      return disabledSignatures(server, code, buffer, size);
    case 0x30044:
      return fileAction(server, buffer, size);
    case 0x30046:
      if (size < 4) return err::kInvalidParameter;
      putWord(buffer, 0, 0xFFFFFFFF);
      return 0;
    case 0x30201:
      if (size < 4) return err::kInvalidParameter;
      std::memset(buffer, 0, size);
      putWord(buffer, 0, 1);
      return 0;
    default:
      // Compares all but the lowest byte, so 0x30100 to 0x301FF go to the task requests and
      // 0x30500 to 0x305FF to the alerts. Codes handled by a case above do not get here.
      if ((code & 0xFFFFFF00) == 0x30100)
        return vg::rpc::old_emulation::taskRequest(server, code, buffer, size);
      if ((code & 0xFFFFFF00) == 0x30500)
        return vg::rpc::old_emulation::alertRequest(server, code, buffer, size);
      return err::kRpcCannotSupport;
  }
}
