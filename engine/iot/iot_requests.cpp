// One wrapper per filter-driver request.
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/iot/iot_channel.h"
#include "engine/iot/path_input.h"
#include "filterdriver/find_batch.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::engine {
namespace {

using filterdriver::IotRequest;
using vg::setLastError;

// The same block type carries slots in both directions, so this size is given for the input and
// the output of most sends.
constexpr DWORD kBlockSize = sizeof(IotRequest);
// Counts UTF-16 units including the terminator, so at most 299 units of text fit.
constexpr std::size_t kShortPathBuffer = 300;

// Widens the address to 64 bits through an integer of pointer size. Only the address goes into a
// slot, so the memory behind it has to stay alive and unchanged until the send returns.
std::uint64_t pointerValue(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p);
}

// Sets the last error itself, so a caller only has to return its own failure value. Wrappers call
// it before checking arguments: on a closed channel a bad argument still reports kIotNotOpen.
bool isOpen() {
  if (iot::channel().device.load()) return true;
  setLastError(kIotNotOpen);
  return false;
}

bool emptyText(const char16_t* text) {
  return !text || !*text;
}

// Counts UTF-16 units without the terminator and reads until it finds one, so the pointer must not
// be null.
std::size_t textLength(const char16_t* text) {
  return std::char_traits<char16_t>::length(text);
}

// The short (8.3) form of a path. Files here have no second name: the form of an existing file is
// its own path; nothing for a path that does not exist.
std::optional<std::u16string> shortPathOf(const char16_t* path) {
  struct stat st {};
  // The null test has to come first because the conversion reads the text. stat takes a narrow
  // path, hence the UTF-8 form, while the returned string keeps the caller's UTF-16 text.
  if (!path || ::stat(platform::toUtf8(path).c_str(), &st) != 0) return std::nullopt;
  return std::u16string(path);
}

// Sends the block and reads slot 0 by the result convention.
bool sendBlock(DWORD function, IotRequest& block) {
  // The block is input and output at once: after this line its slots hold the answer, and a caller
  // that needs its inputs again must have kept a copy. If the transfer itself fails, slot 0 is not
  // examined and no driver code is mapped.
  if (!iot::sendOnChannel(function, &block, kBlockSize, &block, kBlockSize)) return false;
  // Only the low 32 bits count, read as signed: 0xFFFFFFFF becomes -1.
  const auto result = static_cast<std::int32_t>(block.slot[0]);
  // Any nonzero value, positive or negative, is a failure here. Requests that answer a count must
  // go through sendForCount, or a count of 3 would be taken for an error.
  if (result != 0) {
    setLastError(IOT_MapErrorToLibError(result));
    return false;
  }
  return true;
}

// Sends with the context rule; `block` holds every slot but 2.
bool sendWithContext(DWORD function, IotRequest block, IotContext context, IotContextRule rule,
                     IotRequest* answer = nullptr) {
  // `block` stays untouched as the template, because each send overwrites `sent` with the driver's
  // answer.
  IotRequest sent = block;
  // With context 0 the mirrored rule sends the request twice, first to the default context and
  // then with slot 2 as 0. The first result is dropped and only the second decides the return
  // value. The default rule instead replaces 0 and sends once; a nonzero context is sent once,
  // unchanged, under either rule.
  if (context == 0 && rule == IotContextRule::Mirrored) {
    sent.slot[2] = iot::channel().defaultContext.load();
    sendBlock(function, sent);
    // Restores the inputs that the first answer replaced; without this the second request would
    // carry the driver's output slots.
    sent = block;
  } else if (context == 0 && rule == IotContextRule::Default) {
    context = iot::channel().defaultContext.load();
  }
  sent.slot[2] = context;
  const bool ok = sendBlock(function, sent);
  // Filled on failure too, so the caller has to look at the return value before using the answer.
  // After a mirrored pair it holds the second answer.
  if (answer) *answer = sent;
  return ok;
}

// Sends a block whose slot 0 answers a count: 0 or more is the result, a negative value a driver
// error (mapped, -1).
int sendForCount(DWORD function, IotRequest& block) {
  if (!iot::sendOnChannel(function, &block, kBlockSize, &block, kBlockSize)) return -1;
  const auto result = static_cast<std::int32_t>(block.slot[0]);
  if (result >= 0) {
    // Clears an older error, so that a count of 0 can be told from a failure by the last error as
    // well as by the return value.
    setLastError(0);
    return result;
  }
  setLastError(IOT_MapErrorToLibError(result));
  return -1;
}

// Sends no input and uses the block only to receive the answer. Slot 0 is not read, so the result
// says whether the transfer worked, not what the driver answered.
bool sendNoInput(DWORD function) {
  if (!isOpen()) return false;
  IotRequest block{};
  return iot::sendOnChannel(function, nullptr, 0, &block, kBlockSize);
}

// Waits while the manual queue is longer than the client threshold.
void waitForThreshold() {
  auto& state = iot::channel();
  while (true) {
    // Read again on each pass, so a changed threshold also reaches callers that are already
    // waiting. The value -1 turns the waiting off.
    const LONG threshold = state.threshold.load();
    if (threshold == -1) return;
    const LONG queued = state.manualQueue ? state.manualQueue->count() : 0;
    // With a threshold of 3, a queue of 5 waits and a queue of 3 goes on. The separate test for an
    // empty queue matters for negative thresholds other than -1: at -5 the second comparison would
    // never hold for 0 entries, and the loop would not end.
    if (queued <= 0 || queued <= threshold) return;
    // There is no time limit: the calling thread stays here, checking four times a second, until
    // the queue shrinks or the threshold changes.
    platform::clock().sleepFor(std::chrono::milliseconds(250));
  }
}

// Accepts 0 to 4, 25 and -1; 5 or 24, for example, is refused before anything reaches the driver.
bool validFileType(int type) {
  return (type >= 0 && type <= 4) || type == 25 || type == -1;
}

// Shared by the plain and the Ex scan, which differ in the function code and the flag. Arguments
// are checked before the wait, so a bad call fails at once instead of queueing first. The context
// goes out as given: 0 is not replaced by the default context here, unlike in actOnFile.
int scanFile(DWORD function, IotContext context, const char16_t* file, int fileType, BYTE flag) {
  if (!isOpen()) return -1;
  if (emptyText(file) || !validFileType(fileType)) {
    setLastError(kIotInvalidArgument);
    return -1;
  }
  waitForThreshold();
  IotRequest block{};
  block.slot[2] = context;
  // The cast to DWORD turns -1 into 0xFFFFFFFF without extending the sign into the upper half of
  // the slot.
  block.slot[3] = static_cast<DWORD>(fileType);
  block.slot[7] = pointerValue(file);
  // Only 0x1A6 carries the flag; for 0x122 slot 1 stays 0, whatever the caller passed.
  if (function == 0x1A6) block.slot[1] = flag;
  return sendForCount(function, block);
}

// Shared by the plain and the Ex action. It does not use sendBlock because its result convention
// is the reverse: a nonzero slot 0 means success, so sendBlock would report a success as an error.
bool actOnFile(DWORD function, IotContext context, const char16_t* file, DWORD action, BYTE flag) {
  if (!isOpen()) return false;
  if (emptyText(file) || action < 1 || action > 4) {
    setLastError(kIotInvalidArgument);
    return false;
  }
  IotRequest block{};
  // A context of 0 is replaced by the default context and the request goes out once, with no
  // mirrored copy.
  block.slot[2] = context ? context : iot::channel().defaultContext.load();
  block.slot[3] = action;
  block.slot[7] = pointerValue(file);
  if (function == 0x1A7) block.slot[1] = flag;
  // Success is a nonzero slot 0; nothing is mapped.
  return iot::sendOnChannel(function, &block, kBlockSize, &block, kBlockSize) &&
         static_cast<std::int32_t>(block.slot[0]) != 0;
}

// Decides which actions a target accepts. Targets 1 and 2 take any action; the others depend on
// the request. For target 0, 0x110 allows 0 and 3, and 0x111 only 0. For targets of 3 and above,
// 0x110 allows 0 to 4 and 25, and 0x111 allows 0, 1, 2 and 4. So target 3 with action 3 passes as
// a first action and is refused as a second one.
bool checkAction(DWORD function, DWORD target, DWORD action) {
  if (target == 1 || target == 2) return true;
  if (function == 0x110) {
    if (target == 0) return action == 0 || action == 3;
    return action <= 4 || action == 25;
  }
  if (target == 0) return action == 0;
  return action <= 2 || action == 4;
}

bool setPathPair(DWORD function, IotContext context, const char16_t* path) {
  if (!isOpen()) return false;
  IotRequest block{};
  // Declared outside the branch because slot 6 points into it during the sends. For a null path it
  // stays empty: slot 6 then points to an empty string and slot 7 is 0.
  std::u16string shortForm;
  if (path) {
    auto found = shortPathOf(path);
    // A path that does not exist yet is still accepted: its own text stands in for the short form.
    shortForm = found ? *found : std::u16string(path);
    // Cuts only the short form, to 299 units plus the terminator. Slot 7 still points to the
    // caller's full path.
    if (shortForm.size() >= kShortPathBuffer) shortForm.resize(kShortPathBuffer - 1);
  }
  // Must follow the resize: changing the string after its address is taken could leave the slot
  // pointing to old memory.
  block.slot[6] = pointerValue(shortForm.c_str());
  block.slot[7] = pointerValue(path);
  return sendWithContext(function, block, context, IotContextRule::Mirrored);
}

bool setRenameExtension(DWORD function, IotContext context, const char16_t* extension) {
  if (!isOpen()) return false;
  // The default extension, which is sent when the caller passes null.
  char16_t buffer[260] = u".VIR";
  if (extension) {
    // The extension must be a dot and three more units: ".BAK" passes, while "BAK", ".JPEG" and an
    // empty string are refused.
    if (extension[0] != u'.' || textLength(extension) != 4) {
      setLastError(kIotInvalidArgument);
      return false;
    }
    // Five units are the four just checked and the terminator.
    std::memcpy(buffer, extension, 5 * sizeof(char16_t));
  }
  IotRequest block{};
  block.slot[7] = pointerValue(buffer);
  return sendWithContext(function, block, context, IotContextRule::Mirrored);
}

BOOL result(bool ok) {
  return ok ? kTrue : kFalse;
}

}  // namespace

// --- families ---

BOOL iotSetFlag(DWORD function, IotContext context, BOOL flag) {
  if (!isOpen()) return kFalse;
  IotRequest block{};
  // Any nonzero flag is sent as 1, so the driver sees only 0 or 1.
  block.slot[3] = flag ? 1 : 0;
  return result(sendWithContext(function, block, context, IotContextRule::Mirrored));
}

// A failure returns 0, the same as a flag that is off; only the last error can tell them apart.
// The context goes out unchanged, so 0 does not become the default context.
BYTE iotGetFlag(DWORD function, IotContext context) {
  if (!isOpen()) return 0;
  IotRequest block{};
  block.slot[2] = context;
  if (!sendBlock(function, block)) return 0;
  return static_cast<BYTE>(block.slot[1]);
}

// The value is not checked here. With context 0 it is set for the default context as well, by the
// mirrored rule.
BOOL iotSetValue(DWORD function, IotContext context, DWORD value) {
  if (!isOpen()) return kFalse;
  IotRequest block{};
  block.slot[3] = value;
  return result(sendWithContext(function, block, context, IotContextRule::Mirrored));
}

// Unlike the flag getter, this sends just the 8-byte context and receives a bare DWORD instead of
// a block. There is no result slot, so 0xFFFFFFFF marks a failure, and a stored value of
// 0xFFFFFFFF looks the same to the caller.
DWORD iotGetValue(DWORD function, IotContext context) {
  if (!isOpen()) return 0xFFFFFFFF;
  std::uint64_t input = context;
  DWORD value = 0xFFFFFFFF;
  DWORD returned = 0;
  if (!iot::sendOnChannel(function, &input, sizeof(input), &value, sizeof(value), &returned)) {
    return 0xFFFFFFFF;
  }
  return value;
}

BOOL iotSetString(DWORD function, const char16_t* text) {
  if (!isOpen()) return kFalse;
  // Only null is refused. An empty string is a valid request and goes out as its terminator alone,
  // 2 bytes.
  if (!text) {
    setLastError(kIotInvalidArgument);
    return kFalse;
  }
  IotRequest block{};
  // The text itself is the input buffer, and its length is in bytes with the terminator: "exe"
  // gives (3 + 1) * 2 = 8. The answer goes to the separate block, whose slot 0 is not read.
  return result(iot::sendOnChannel(function, const_cast<char16_t*>(text),
                                   static_cast<DWORD>((textLength(text) + 1) * 2), &block,
                                   kBlockSize));
}

BOOL iotRawString(DWORD function, const char16_t* text) {
  return iotSetString(function, text);
}

BOOL iotSetPathList(DWORD function, const char16_t* list) {
  if (!isOpen()) return kFalse;
  // A null or empty list is no error: the request is sent with no input at all.
  if (!list || !*list) return result(iot::sendOnChannel(function, nullptr, 0, nullptr, 0));
  auto buffer = iot::setPathListInput(list, shortPathOf);
  // The length given is the reserved size in characters.
  return result(
      iot::sendOnChannel(function, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, 0));
}

BOOL iotSetPath(DWORD function, const char16_t* path) {
  if (!isOpen()) return kFalse;
  // In contrast to iotSetPathList, an empty path is refused here.
  if (emptyText(path)) {
    setLastError(kIotInvalidArgument);
    return kFalse;
  }
  auto buffer = iot::setPathInput(path, shortPathOf);
  // This length is in bytes, two for each UTF-16 unit, while the path list request gives its size
  // in characters. The two must not be made alike.
  return result(iot::sendOnChannel(function, buffer.data(), static_cast<DWORD>(buffer.size() * 2),
                                   nullptr, 0));
}

// The strings are passed by address in slots 6 and 7, first and second in that order. Empty
// strings are let through; only null is refused. Context 0 means the default context and leads to
// a single send.
BOOL iotTwoStrings(DWORD function, IotContext context, const char16_t* first,
                   const char16_t* second) {
  if (!isOpen()) return kFalse;
  if (!first || !second) {
    setLastError(kIotInvalidArgument);
    return kFalse;
  }
  IotRequest block{};
  block.slot[6] = pointerValue(first);
  block.slot[7] = pointerValue(second);
  return result(sendWithContext(function, block, context, IotContextRule::Default));
}

// Note the argument order: the value for slot 7 comes before the one for slot 6. The handle is
// sent as given, without a default for 0.
BOOL iotExtended(DWORD function, IotContext handle, std::uint64_t value7, std::uint64_t value6) {
  if (!isOpen()) return kFalse;
  IotRequest block{};
  block.slot[2] = handle;
  block.slot[6] = value6;
  block.slot[7] = value7;
  return result(sendBlock(function, block));
}

// Sends a flag in slot 1 and returns what the driver left in that slot. The result is 0 to 255, or
// -1 on failure, which is why the type is wider than the flag.
LONG iotFlagExchange(DWORD function, IotContext context, BYTE flag, IotContextRule rule) {
  if (!isOpen()) return -1;
  IotRequest block{};
  block.slot[1] = flag;
  IotRequest answer{};
  if (!sendWithContext(function, block, context, rule, &answer)) return -1;
  return static_cast<BYTE>(answer.slot[1]);
}

// --- requests ---

BOOL IOT_SetScanDirection(DWORD mask) {
  if (!isOpen()) return kFalse;
  IotRequest block{};
  block.slot[3] = mask;
  // Slot 0 is not examined, so success here means only that the transfer worked.
  return result(iot::sendOnChannel(0x102, &block, kBlockSize, &block, kBlockSize));
}

BOOL IOT_SetScanExtensionList(const char16_t* list) {
  return iotSetString(0x103, list);
}

BOOL IOT_StartRealTimeScan() {
  return result(sendNoInput(0x104));
}

BOOL IOT_StopRealTimeScan() {
  return result(sendNoInput(0x105));
}

BOOL IOT_SetExceptionFolderList(const char16_t* list) {
  return iotSetPathList(0x106, list);
}

BOOL IOT_SetExceptionFileList(const char16_t* list) {
  return iotSetPathList(0x107, list);
}

BOOL IOT_SetDeniedAccessFolderList(const char16_t* list) {
  return iotSetPathList(0x108, list);
}

BOOL IOT_SetDriveTable(const IotDriveTable* table) {
  if (!isOpen()) return kFalse;
  if (!table) {
    setLastError(kIotInvalidArgument);
    return kFalse;
  }
  IotRequest block{};
  // The table is sent as raw bytes, so its layout is part of the interface with the driver. The
  // answer goes to a block of its own and the table is not used as output.
  return result(iot::sendOnChannel(0x10A, const_cast<IotDriveTable*>(table), sizeof(IotDriveTable),
                                   &block, kBlockSize));
}

// The callback and the user value travel as plain addresses in slots 4 and 5, and the new context
// comes back in slot 2. Neither is checked for null here. Pass the context to
// IOT_DeInitializeManualScanContext when it is no longer needed.
IotContext IOT_InitializeManualScanContext(IotScanCallback callback, void* userValue) {
  if (!isOpen()) return kIotInvalidContext;
  IotRequest block{};
  block.slot[4] = pointerValue(reinterpret_cast<const void*>(callback));
  block.slot[5] = pointerValue(userValue);
  if (!sendBlock(0x10D, block)) return kIotInvalidContext;
  return block.slot[2];
}

BOOL IOT_DeInitializeManualScanContext(IotContext context) {
  if (!isOpen()) return kFalse;
  IotRequest block{};
  // A context of 0 is sent as 0; it does not stand for the default context here.
  block.slot[2] = context;
  return result(sendBlock(0x10E, block));
}

BOOL IOT_SetVirusFoundAction(IotContext context, DWORD target, DWORD action) {
  if (!isOpen()) return kFalse;
  // The function code passed here has to match the one sent below, because the two requests allow
  // different actions.
  if (!checkAction(0x110, target, action)) {
    setLastError(kIotInvalidArgument);
    return kFalse;
  }
  IotRequest block{};
  block.slot[1] = target;
  block.slot[3] = action;
  return result(sendWithContext(0x110, block, context, IotContextRule::Mirrored));
}

BOOL IOT_SetSecondVirusFoundAction(IotContext context, DWORD target, DWORD action) {
  if (!isOpen()) return kFalse;
  if (!checkAction(0x111, target, action)) {
    setLastError(kIotInvalidArgument);
    return kFalse;
  }
  IotRequest block{};
  block.slot[1] = target;
  block.slot[3] = action;
  return result(sendWithContext(0x111, block, context, IotContextRule::Mirrored));
}

BOOL IOT_SetMovePath(IotContext context, const char16_t* path) {
  return result(setPathPair(0x112, context, path));
}

BOOL IOT_SetSecondMovePath(IotContext context, const char16_t* path) {
  return result(setPathPair(0x113, context, path));
}

BOOL IOT_SetRenameExtension(IotContext context, const char16_t* extension) {
  return result(setRenameExtension(0x114, context, extension));
}

BOOL IOT_SetSecondRenameExtension(IotContext context, const char16_t* extension) {
  return result(setRenameExtension(0x115, context, extension));
}

BOOL IOT_SetBackupFlag(IotContext context, BOOL flag) {
  return iotSetFlag(0x11D, context, flag);
}

BOOL IOT_SetDecompressLayer(IotContext context, int layers) {
  if (!isOpen()) return kFalse;
  if (layers < 0 || layers > 6) {
    // The two sides of the range have their own errors: -1 gives kIotBelowRange and 7 gives
    // kIotAboveRange, while 0 and 6 are both accepted.
    setLastError(layers < 0 ? kIotBelowRange : kIotAboveRange);
    return kFalse;
  }
  IotRequest block{};
  block.slot[3] = static_cast<DWORD>(layers);
  return result(sendWithContext(0x11E, block, context, IotContextRule::Mirrored));
}

BOOL IOT_SetTempFolder(IotContext context, const char16_t* folder) {
  if (!isOpen()) return kFalse;
  IotRequest block{};
  // A null folder is not refused; it reaches the driver as 0 in slot 7.
  block.slot[7] = pointerValue(folder);
  return result(sendWithContext(0x11F, block, context, IotContextRule::Mirrored));
}

BOOL IOT_ActOnAFile(IotContext context, const char16_t* file, DWORD action) {
  return result(actOnFile(0x121, context, file, action, 0));
}

BOOL IOT_ActOnAFileEx(IotContext context, const char16_t* file, DWORD action, BYTE flag) {
  return result(actOnFile(0x1A7, context, file, action, flag));
}

int IOT_ScanAFile(IotContext context, const char16_t* file, int fileType) {
  return scanFile(0x122, context, file, fileType, 0);
}

int IOT_ScanAFileEx(IotContext context, const char16_t* file, int fileType, BYTE flag) {
  return scanFile(0x1A6, context, file, fileType, flag);
}

BOOL IOT_StopScanContext(IotContext context) {
  if (!isOpen()) return kFalse;
  IotRequest block{};
  block.slot[2] = context;
  return result(sendBlock(0x123, block));
}

// The three extract limits work alike. A setter with context 0 also writes to the default context,
// while a getter passes 0 on as it is.
BOOL IOT_SetExtractFileSizeLimit(IotContext context, DWORD bytes) {
  return iotSetValue(0x126, context, bytes);
}
DWORD IOT_GetExtractFileSizeLimit(IotContext context) {
  return iotGetValue(0x127, context);
}
BOOL IOT_SetExtractFileCountLimit(IotContext context, DWORD count) {
  return iotSetValue(0x1B4, context, count);
}
DWORD IOT_GetExtractFileCountLimit(IotContext context) {
  return iotGetValue(0x1B5, context);
}
BOOL IOT_SetExtractFileRatioLimit(IotContext context, DWORD ratio) {
  return iotSetValue(0x1B6, context, ratio);
}
DWORD IOT_GetExtractFileRatioLimit(IotContext context) {
  return iotGetValue(0x1B7, context);
}

namespace {
// Passes the address of a caller's buffer for the driver to use. No size is sent or checked, so
// the caller must supply a buffer as large as the request expects.
bool bufferRequest(DWORD function, IotContext context, void* buffer, std::uint32_t slot = 7) {
  if (!isOpen()) return false;
  if (!buffer) {
    setLastError(kIotInvalidArgument);
    return false;
  }
  IotRequest block{};
  block.slot[slot] = pointerValue(buffer);
  return sendWithContext(function, block, context, IotContextRule::Default);
}
}  // namespace

BOOL IOT_GetPatternInfo(IotContext context, void* info612) {
  return result(bufferRequest(0x130, context, info612));
}

BOOL IOT_GetPatternInfoEx(IotContext context, void* info20) {
  return result(bufferRequest(0x1BB, context, info20));
}

int IOT_GetRemedySetList(IotContext context, int selector, void* buffer) {
  if (!isOpen()) return -1;
  if (!buffer) {
    setLastError(kIotInvalidArgument);
    return -1;
  }
  IotRequest block{};
  block.slot[2] = context ? context : iot::channel().defaultContext.load();
  block.slot[3] = static_cast<DWORD>(selector);
  block.slot[7] = pointerValue(buffer);
  // Slot 0 is the count (a size for the size selector), not a driver result of 0.
  return sendForCount(0x131, block);
}

BOOL IOT_ReadFirstDetectableVirus(IotContext context, void* entry32) {
  return result(bufferRequest(0x134, context, entry32));
}

// No position is kept on this side: the call sends only the context and the buffer, so the step to
// the next entry is up to the driver.
BOOL IOT_ReadNextDetectableVirus(IotContext context, void* entry32) {
  return result(bufferRequest(0x135, context, entry32));
}

BOOL IOT_LoadSpecificPattern(IotContext value, const char16_t* patternFile) {
  if (!isOpen()) return kFalse;
  if (emptyText(patternFile)) {
    setLastError(kIotInvalidArgument);
    return kFalse;
  }
  IotRequest block{};
  // Sent unchanged and once; neither of the context rules applies to this value.
  block.slot[2] = value;
  block.slot[7] = pointerValue(patternFile);
  return result(sendBlock(0x136, block));
}

int IOT_ScanBootVirus(IotContext context, int drive, void* bootRecord32) {
  if (!isOpen()) return -1;
  // Drives 0 to 26 are accepted, both ends included.
  if (drive < 0 || drive > 26 || !bootRecord32) {
    setLastError(kIotInvalidArgument);
    return -1;
  }
  IotRequest block{};
  block.slot[1] = static_cast<DWORD>(drive);
  block.slot[2] = context ? context : iot::channel().defaultContext.load();
  block.slot[7] = pointerValue(bootRecord32);
  // The answer is a count, so a positive slot 0 is a result here. IOT_CleanBootVirus uses the
  // ordinary convention, where only 0 is success.
  return sendForCount(0x140, block);
}

BOOL IOT_CleanBootVirus(IotContext context, int drive, const void* bootRecord32) {
  if (!isOpen()) return kFalse;
  if (drive < 0 || drive > 26 || !bootRecord32) {
    setLastError(kIotInvalidArgument);
    return kFalse;
  }
  IotRequest block{};
  block.slot[1] = static_cast<DWORD>(drive);
  block.slot[7] = pointerValue(bootRecord32);
  return result(sendWithContext(0x142, block, context, IotContextRule::Default));
}

BOOL IOT_SetBackupPath(IotContext context, const char16_t* path) {
  if (!isOpen()) return kFalse;
  if (!path) {
    // A null path sends an empty short path and a null path.
    IotRequest block{};
    static const char16_t kEmpty[] = u"";
    block.slot[6] = pointerValue(kEmpty);
    return result(sendWithContext(0x150, block, context, IotContextRule::Mirrored));
  }
  return result(setPathPair(0x150, context, path));
}

namespace {

// The entries of each open listing that the driver sent and the caller has not taken yet. A
// listing belongs to the device it was opened on: one of a closed channel is dropped.
struct FindListing {
  std::mutex mutex;  // one caller at a time takes entries or asks for more
  filterdriver::FindBatch batch;
  std::int32_t endCode = 0;  // the driver's end code once the listing ended
};

class FindListings {
 public:
  // Finds the listing of a handle, or makes an empty one. An empty listing without an end code
  // makes the next IOT_FindNextFile ask the driver.
  std::shared_ptr<FindListing> of(IotContext search) {
    const auto device = iot::channel().device.acquire();
    std::lock_guard lock(m_mutex);
    // Handles have meaning only on their own device, so a change of device clears the map before
    // the lookup; otherwise a repeated handle number could serve old entries. An expired weak
    // pointer locks to null and so also differs from an open device.
    if (m_device.lock() != device) {
      m_listings.clear();
      m_device = device;
    }
    auto& listing = m_listings[search];
    if (!listing) listing = std::make_shared<FindListing>();
    return listing;
  }
  void forget(IotContext search) {
    std::lock_guard lock(m_mutex);
    m_listings.erase(search);
  }

 private:
  // Guards the map and the device, not the listings' contents, and is not held during a driver
  // request. It may be taken while a listing's mutex is held, as IOT_FindNextFile does; taking the
  // two in the opposite order elsewhere could deadlock.
  std::mutex m_mutex;
  std::weak_ptr<filterdriver::Device> m_device;  // the device the listings were opened on
  std::map<IotContext, std::shared_ptr<FindListing>> m_listings;
};

FindListings& findListings() {
  static FindListings listings;
  return listings;
}

}  // namespace

IotContext IOT_FindFirstFile(const char16_t* searchPath, void* findRecord648) {
  if (!isOpen()) return kIotInvalidContext;
  if (emptyText(searchPath) || !findRecord648) {
    setLastError(kIotInvalidArgument);
    return kIotInvalidContext;
  }
  // The first record, and the entries after it as the listing's first batch.
  std::vector<std::byte> buffer(filterdriver::kFindBatchMaxBytes);
  IotRequest block{};
  // Slot 3 has two meanings: the buffer's capacity on the way in, the bytes used on the way out.
  // In the answer, slot 1 is the number of entries, slot 2 the handle and slot 4 the end code.
  block.slot[3] = buffer.size();
  block.slot[6] = pointerValue(findRecord648);
  block.slot[7] = pointerValue(searchPath);
  block.slot[8] = pointerValue(buffer.data());
  if (!sendBlock(0x159, block)) return kIotInvalidContext;
  const IotContext search = block.slot[2];
  findListings().forget(search);  // a handle the driver gives again starts anew
  const std::uint64_t count = block.slot[1];
  const std::uint64_t used = block.slot[3];
  const auto endCode = static_cast<std::int32_t>(block.slot[4]);
  // No entries came after the first record. An end code is kept for the next call; without one no
  // listing is stored, and IOT_FindNextFile will ask the driver.
  if (count == 0 && used == 0) {
    if (endCode != 0) {
      const auto listing = findListings().of(search);
      std::lock_guard one(listing->mutex);
      listing->endCode = endCode;
    }
    return search;
  }
  auto batch = filterdriver::FindBatch::decode(
      std::span(buffer.data(), std::min<std::uint64_t>(used, buffer.size())), count);
  // The span above was cut to the buffer's size so that decoding cannot read past it. A larger
  // reported length is still refused here, even if the cut data decoded.
  if (!batch || used > buffer.size()) {
    // Entries the driver handed out cannot be asked for again: the listing is given up.
    IotRequest close{};
    close.slot[2] = search;
    sendBlock(0x15B, close);
    // Set after the close request, which could otherwise replace this error with its own.
    setLastError(err::kInvalidData);
    return kIotInvalidContext;
  }
  const auto listing = findListings().of(search);
  std::lock_guard one(listing->mutex);
  listing->batch = std::move(*batch);
  listing->endCode = endCode;
  return search;
}

BOOL IOT_FindNextFile(IotContext search, void* findRecord648) {
  if (!isOpen()) return kFalse;
  if (search == kIotInvalidContext || !findRecord648) {
    setLastError(kIotInvalidArgument);
    return kFalse;
  }
  const auto listing = findListings().of(search);
  // Held through the driver request as well, so two callers on one handle cannot both fetch a
  // batch and overwrite each other's entries.
  std::lock_guard one(listing->mutex);
  filterdriver::IotFindRecord record;
  // Stored entries go out before the end code is looked at. If a batch of 3 arrived with an end
  // code, three calls succeed and the fourth fails with the mapped code. The code stays stored, so
  // further calls repeat the error without asking the driver.
  if (!listing->batch.take(record)) {
    if (listing->endCode != 0) {
      setLastError(IOT_MapErrorToLibError(listing->endCode));
      return kFalse;
    }
    // The next batch: as many entries as the driver fits in the buffer.
    std::vector<std::byte> buffer(filterdriver::kFindBatchMaxBytes);
    IotRequest block{};
    block.slot[2] = search;
    block.slot[3] = buffer.size();
    block.slot[6] = pointerValue(buffer.data());
    if (!sendBlock(0x15A, block)) {
      // The local shared pointer keeps the listing, and the mutex locked above, alive after the
      // map lets go of it.
      findListings().forget(search);  // an unknown handle leaves nothing behind
      return kFalse;
    }
    // The reply is checked whole: a count or length that does not match the bytes is refused.
    const std::uint64_t used = block.slot[3];
    auto batch = filterdriver::FindBatch::decode(
        std::span(buffer.data(), std::min<std::uint64_t>(used, buffer.size())), block.slot[1]);
    if (!batch || used > buffer.size()) {
      setLastError(err::kInvalidData);
      return kFalse;
    }
    listing->batch = std::move(*batch);
    listing->endCode = static_cast<std::int32_t>(block.slot[4]);
    listing->batch.take(record);
  }
  // Copied only on success, so a failed call leaves the caller's record as it was. The caller's
  // buffer must hold at least sizeof(record) bytes.
  std::memcpy(findRecord648, &record, sizeof(record));
  setLastError(0);  // as a request answered by the driver
  return kTrue;
}

BOOL IOT_FindClose(IotContext search) {
  if (!isOpen()) return kFalse;
  if (search == kIotInvalidContext) {
    setLastError(kIotInvalidArgument);
    return kFalse;
  }
  // Done before the close request: once the driver has closed the handle it may give it out again,
  // and a later removal could drop the new listing. The stored entries are gone even if the close
  // fails.
  findListings().forget(search);
  IotRequest block{};
  block.slot[2] = search;
  return result(sendBlock(0x15B, block));
}

BYTE IOT_SetCharacterEnvType(BYTE type) {
  if (!iot::channel().device.load()) return 0;  // no error on a closed channel
  IotRequest block{};
  block.slot[1] = type;
  if (!sendBlock(0x160, block)) return 0;
  // Slot 1 carried the new type in and is read back from the answer. A return of 0 can also mean
  // that the request failed.
  return static_cast<BYTE>(block.slot[1]);
}

BOOL IOT_SetDeniedWriteExtensionList(const char16_t* list) {
  return iotSetString(0x163, list);
}

BOOL IOT_EnableSignature(IotContext context, DWORD index, BOOL enable) {
  if (!isOpen()) return kFalse;
  IotRequest block{};
  block.slot[1] = enable ? 1 : 0;
  block.slot[3] = index;
  if (sendWithContext(0x164, block, context, IotContextRule::Mirrored)) return kTrue;
  // Errors from 0xF000 to 0xF1FF are folded into one code: 0xF010 becomes
  // kIotEnableSignatureFailed, while 0xF200 is left for the caller to see.
  if (vg::lastError() >= 0xF000 && vg::lastError() <= 0xF1FF)
    setLastError(kIotEnableSignatureFailed);
  return kFalse;
}

BOOL IOT_SetExceptionExtension(const char16_t* list) {
  return iotSetString(0x16E, list);
}

BOOL IOT_FindSignature(IotContext context, const char16_t* name, DWORD number, DWORD* index) {
  if (!isOpen()) return kFalse;
  if (!index) {
    setLastError(kIotInvalidArgument);
    return kFalse;
  }
  IotRequest block{};
  block.slot[2] = context;
  // A name takes precedence: the number is sent only when the name is null, and is ignored
  // otherwise.
  if (name) {
    block.slot[6] = pointerValue(name);
  } else {
    block.slot[1] = number;
  }
  if (!iot::sendOnChannel(0x17A, &block, kBlockSize, &block, kBlockSize)) return kFalse;
  // Any nonzero driver result becomes the same error, so sendBlock with its mapping is not used.
  // The caller's index is written only on success.
  if (static_cast<std::int32_t>(block.slot[0]) != 0) {
    setLastError(kIotFindSignatureFailed);
    return kFalse;
  }
  *index = static_cast<DWORD>(block.slot[3]);
  return kTrue;
}

BOOL IOT_MoveFile(IotContext context, const char16_t* source, const char16_t* destination) {
  return iotTwoStrings(0x180, context, source, destination);
}

BOOL IOT_CopyFile(IotContext context, const char16_t* source, const char16_t* destination) {
  return iotTwoStrings(0x181, context, source, destination);
}

BOOL IOT_DeleteFile(IotContext context, const char16_t* file) {
  // The request takes two strings and iotTwoStrings refuses a null one, so a fixed text fills the
  // second place.
  return iotTwoStrings(0x182, context, file, u"Dummy");
}

BOOL IOT_GetEngineDefaultExtList(IotContext context, char16_t* buffer, DWORD* sizeInCharacters) {
  if (!isOpen()) return kFalse;
  if (!buffer || !sizeInCharacters) {
    setLastError(kIotInvalidArgument);
    return kFalse;
  }
  IotRequest block{};
  // Slot 1 is the buffer's size in characters on the way in. Its value after the request is
  // written back to the caller even on failure, so set the size again before another try.
  block.slot[1] = *sizeInCharacters;
  block.slot[2] = context;
  block.slot[6] = pointerValue(buffer);
  const bool ok = sendBlock(0x187, block);
  *sizeInCharacters = static_cast<DWORD>(block.slot[1]);
  return result(ok);
}

BOOL IOT_SetSpywareFlag(IotContext context, BOOL flag) {
  return iotSetFlag(0x1C1, context, flag);
}

BYTE IOT_GetSpywareFlag(IotContext context) {
  return iotGetFlag(0x1C2, context);
}

// The name is a narrow string here, unlike the UTF-16 text of the other requests.
int IOT_QueryDetectionName(IotContext context, const char* name, DWORD selector, void* buffer) {
  if (!isOpen()) return -1;
  if (!name || !buffer) {
    setLastError(kIotInvalidArgument);
    return -1;
  }
  IotRequest block{};
  block.slot[2] = context ? context : iot::channel().defaultContext.load();
  block.slot[3] = selector;
  block.slot[6] = pointerValue(name);
  block.slot[7] = pointerValue(buffer);
  if (!iot::sendOnChannel(0x1CA, &block, kBlockSize, &block, kBlockSize)) return -1;
  const auto value = static_cast<std::int32_t>(block.slot[0]);
  // A negative result is returned as it is, not reduced to -1 as in sendForCount, so callers
  // should test for less than 0. The last error is the same for all of them.
  if (value < 0) setLastError(kIotQueryFailed);
  return value;
}

}  // namespace vg::engine
