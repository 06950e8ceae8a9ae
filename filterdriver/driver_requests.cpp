// The filter driver's request handlers and their table: one entry per function number.
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "filterdriver/detail/driver_state.h"
#include "filterdriver/file_actions.h"
#include "filterdriver/file_search.h"
#include "filterdriver/find_batch.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"

namespace vg::filterdriver {

using namespace detail;

// A session becomes a client here: patterns are loaded if none are yet, an earlier client of the
// same session is dropped, and a new one is registered under a fresh cookie. Slots 4 and 5 carry
// the callback and user value that go with the reports for scans made without a context.
WireReply DriverCore::State::initialise(RequestCall& call) {
  const auto folder = call.text(7);
  if (!folder || folder->empty()) return call.finishBlock(kNoPatternFolder);
  const std::filesystem::path path = platform::toUtf8(*folder);
  // The folder is read only while no patterns are loaded. Once they are, a request naming another
  // folder changes nothing: the load is skipped, counts as success, and patternFolder keeps the
  // first name.
  if (!scanner.loaded() || path != patternFolder) {
    // The handler is entered with the driver's lock held. Reading patterns can take long, so it is
    // released meanwhile; client state must therefore be looked up after this block, not before
    // it.
    call.lock.unlock();
    Status loaded = scanner.loaded() ? Status{} : scanner.loadPatternFolder(path);
    call.lock.lock();
    if (!loaded) return call.finishBlock(patternErrorResult(loaded.code()));
    if (patternFolder.empty()) patternFolder = path;
  }
  // A second initialise from the same session replaces the first client. The old cookie then finds
  // nothing in the map, so a pump still using it gets an invalid parameter failure.
  if (Client* old = clientOf(call.session)) {
    // clientOf gives a pointer, while erase needs the iterator, so the entry is found again by its
    // address. The loop must end right after the erase, because the iterator is no longer valid.
    for (auto it = clients.begin(); it != clients.end(); ++it) {
      if (&it->second == old) {
        clients.erase(it);
        break;
      }
    }
  }
  Client client;
  client.session = call.session;
  client.cookie = nextCookie++;
  client.callback = call.slots[4];
  client.userValue = call.slots[5];
  // The client creates the events and passes their names; the driver only opens them. A failed
  // open leaves the event invalid, which is refused below for the pump event but accepted for the
  // drive event.
  if (auto name = call.text(9)) {
    auto event = platform::NamedEvent::open(platform::toUtf8(*name));
    if (event) client.pumpEvent = std::move(*event);
  }
  if (auto name = call.text(10)) {
    auto event = platform::NamedEvent::open(platform::toUtf8(*name));
    if (event) client.driveEvent = std::move(*event);
  }
  if (!client.pumpEvent.valid()) return call.finishBlock(kInvalidArgument);
  // The cookie goes back in slot 2. The client sends it with each pump request, where pumpReport
  // reads it as the raw context.
  call.slots[2] = client.cookie;
  call.slots[3] = 0;
  clients.emplace(client.cookie, std::move(client));
  return call.finishBlock(kResultOk);
}

// Ends the client that belongs to the session. A session that has none gets the same success
// reply, so asking twice does no harm.
WireReply DriverCore::State::deinitialise(RequestCall& call) {
  for (auto it = clients.begin(); it != clients.end(); ++it) {
    if (it->second.session == call.session) {
      endClient(it);
      break;
    }
  }
  return call.emptyBlock(kResultOk);
}

// Hands the client its oldest waiting report, or a short status record when there is none or the
// buffer is too small. Asking again also confirms the record handed out before, which is what a
// scan waiting in scanFile depends on.
WireReply DriverCore::State::pumpReport(RequestCall& call) {
  const std::uint64_t cookie = call.rawContext();
  std::vector<std::byte> out(
      std::max<std::size_t>(8, std::min<std::size_t>(call.request.outputLength, 8)));
  auto it = clients.find(cookie);
  if (it == clients.end() || call.request.outputLength < 8)
    return call.failRequest(err::kInvalidParameter);
  // Example: record 5 was handed out by the last pump, so handedOut is 5. This request sets
  // dispatched to 5 and wakes the waiters, and the scan that queued record 5 can answer its
  // caller.
  Client& client = it->second;
  // Every record handed out before this request has reached the client's queues.
  client.dispatched = client.handedOut;
  dispatchedChanged.notify_all();
  if (client.reports.empty()) {
    put<DWORD>(out, report::kStatus, kPumpNothing);
    return call.finishRaw(out);
  }
  const auto& record = client.reports.front().record;
  // The record stays at the front of the queue and handedOut is left alone, so nothing is lost:
  // the client reads the needed length from the reply and asks again with a larger buffer.
  if (record.size() > call.request.outputLength) {
    put<DWORD>(out, report::kStatus, kPumpTooSmall);
    put<DWORD>(out, report::kLength, static_cast<DWORD>(record.size()));
    return call.finishRaw(out);
  }
  // The sequence is noted before the record leaves the queue; the next pump turns it into
  // dispatched.
  client.handedOut = client.reports.front().sequence;
  // A copy is needed because record refers into the queue entry that pop_front destroys.
  std::vector<std::byte> delivered = record;
  client.reports.pop_front();
  return call.finishRaw(delivered);
}

// The input must have exactly the size of the table, since it is copied over the stored one byte
// for byte. A shorter or longer input fails the request and leaves the old table in place.
WireReply DriverCore::State::setDriveTable(RequestCall& call) {
  if (call.request.input.size() != sizeof(IotDriveTable))
    return call.failRequest(err::kInvalidParameter);
  std::memcpy(&driveTable, call.request.input.data(), sizeof(driveTable));
  return call.emptyBlock(kResultOk);
}

// The reply has a fixed length of kErrorFileNameChars characters, whatever the length of the name;
// the rest of the field stays zero.
WireReply DriverCore::State::errorFileName(RequestCall& call) {
  std::vector<char16_t> name(kErrorFileNameChars, 0);
  platform::copyToField(std::span(name), platform::toUtf16(scanner.errorFileName().native()));
  return call.finishRaw(std::as_bytes(std::span(name)));
}

WireReply DriverCore::State::loadPatternFile(RequestCall& call) {
  const auto file = call.text(7);
  if (!file || file->empty()) return call.finishBlock(kInvalidArgument);
  // Loading runs without the driver's lock, so other requests go on meanwhile. The name was
  // already copied out of the request.
  call.lock.unlock();
  const Status loaded = scanner.loadPatternFile(platform::toUtf8(*file));
  // Verdicts the watcher remembers were reached with the earlier patterns. They are dropped only
  // after a successful load; a failed one leaves them as they were.
  if (loaded) watcher.clearCache();
  call.lock.lock();
  return call.finishBlock(loaded ? kResultOk : patternErrorResult(loaded.code()));
}

// The new handle goes back in slot 2 and selects the context in later requests. Handle 0 is not a
// context: the settings handlers treat it as the driver's own settings, which real-time scanning
// follows.
WireReply DriverCore::State::openContext(RequestCall& call) {
  const std::uint64_t handle = nextContext++;
  Context context;
  context.session = call.session;
  context.callback = call.slots[4];
  context.userValue = call.slots[5];
  contexts.emplace(handle, std::move(context));
  call.slots[2] = handle;
  return call.finishBlock(kResultOk);
}

// Erasing the context does not stop a scan that is running in it. That scan works on copies of the
// settings and shares ownership of the stop count.
WireReply DriverCore::State::closeContext(RequestCall& call) {
  auto it = contexts.find(call.slots[2]);
  if (it == contexts.end()) return call.finishBlock(kInvalidArgument);
  contexts.erase(it);
  return call.finishBlock(kResultOk);
}

WireReply DriverCore::State::stopContext(RequestCall& call) {
  auto it = contexts.find(call.slots[2]);
  if (it == contexts.end()) return call.finishBlock(kInvalidArgument);
  // The files of the context being scanned now end early; later ones are scanned.
  it->second.stops->fetch_add(1);
  return call.finishBlock(kResultOk);
}

WireReply DriverCore::State::setScanDirection(RequestCall& call) {
  scanDirection = call.slot32(3);
  return call.finishBlock(kResultOk);
}

WireReply DriverCore::State::startRealtimeScan(RequestCall& call) {
  // The block is not read: a refusal fails the request itself.
  if (!scanner.loaded()) return call.failRequest(err::kNotReady);
  if (options.watchFolders.empty()) return call.failRequest(err::kPathNotFound);
  realtimeWanted = true;
  const Status started = startRealtime();
  if (!started) {
    platform::tracePrintf(platform::kTraceComponentPlatform, platform::kTraceLevelError,
                          "real-time start failed: %u", started.code());
    return call.failRequest(started.code());
  }
  return call.emptyBlock(kResultOk);
}

WireReply DriverCore::State::stopRealtimeScan(RequestCall& call) {
  // The wish is cleared while the lock is held, then the lock is released for the stop itself:
  // holding it would deadlock if the stop had to wait for a thread that wants the same lock. It is
  // not taken again, as nothing after it touches shared state.
  realtimeWanted = false;
  call.lock.unlock();
  watcher.stop();
  return call.emptyBlock(kResultOk);
}

// The list is the raw input, not a section of a block. 0x103 sets the extensions to scan and
// 0x16E, the other code routed here, those to leave out. Either way the real-time side is told of
// the change.
WireReply DriverCore::State::setExtensionList(RequestCall& call) {
  const std::u16string list = stringOf(call.request.input);
  if (call.function == 0x103) {
    selection.setScanExtensions(list);
  } else {
    selection.setExcludedExtensions(list);
  }
  realtimeChanged();
  return call.emptyBlock(kResultOk);
}

WireReply DriverCore::State::setExceptionList(RequestCall& call) {
  // Long form, short form (empty when unknown), …: the long forms count.
  const auto paths = longPathsOf(call.request.input);
  // 0x106 replaces the excluded folders, 0x107 the excluded files.
  if (call.function == 0x106) {
    selection.setExcludedFolders(paths);
  } else {
    selection.setExcludedFiles(paths);
  }
  realtimeChanged();
  return call.finishRaw({});
}

WireReply DriverCore::State::storeList(RequestCall& call) {
  // Deny-write lists and paths: kept, not enforced (the kernel gives no write permission
  // event).
  storedLists[call.function] = call.request.input;
  // The reply depends on how the request was made: a raw request with room for at least 4 output
  // bytes gets a result block, anything else an empty reply.
  return call.form == InputForm::Raw && call.request.outputLength >= 4 ? call.emptyBlock(kResultOk)
                                                                       : call.finishRaw({});
}

// Slot 1 selects the kind of target and slot 3 the action for it. The target is used as an array
// index, so it must be checked against kDriverActionTargets first. 0x110 sets the first action,
// 0x111 the one used second.
WireReply DriverCore::State::setAction(RequestCall& call) {
  ContextSettings* settings = settingsOf(call.slots[2]);
  if (!settings || call.slot32(1) >= kDriverActionTargets)
    return call.finishBlock(kInvalidArgument);
  (call.function == 0x110 ? settings->action : settings->secondAction)[call.slot32(1)] =
      call.slot32(3);
  // Context 0 holds the settings real-time scanning works with, so only a change there has to
  // reach it. The other setters that make this test do so for the same reason.
  if (call.slots[2] == 0) realtimeChanged();
  return call.finishBlock(kResultOk);
}

WireReply DriverCore::State::setText(RequestCall& call) {
  ContextSettings* settings = settingsOf(call.slots[2]);
  if (!settings) return call.finishBlock(kInvalidArgument);
  // A request without the text section stores an empty string, so it clears the setting instead of
  // failing.
  const std::u16string value = call.text(7).value_or(u"");
  switch (call.function) {
    case 0x112:
      settings->movePath = value;
      break;
    case 0x113:
      settings->secondMovePath = value;
      break;
    case 0x150:
      settings->backupPath = value;
      break;
    case 0x11F:
      settings->tempFolder = value;
      break;
    case 0x114:
      settings->renameExtension = value;
      break;
    // Only 0x115 arrives here. Another code routed to this handler without its own case would
    // overwrite the second rename extension.
    default:
      settings->secondRenameExtension = value;
      break;
  }
  if (call.slots[2] == 0) realtimeChanged();
  return call.finishBlock(kResultOk);
}

WireReply DriverCore::State::setDecompressLayers(RequestCall& call) {
  ContextSettings* settings = settingsOf(call.slots[2]);
  if (!settings) return call.finishBlock(kInvalidArgument);
  // Values 0 to 6 are accepted. With 7 the request is refused before anything is stored, so the
  // earlier setting stays in force.
  if (call.slot32(3) > 6) return call.finishBlock(kLayersTooMany);
  settings->decompressLayers = call.slot32(3);
  if (call.slots[2] == 0) realtimeChanged();
  return call.finishBlock(kResultOk);
}

WireReply DriverCore::State::setLimitOrSwitch(RequestCall& call) {
  ContextSettings* settings = settingsOf(call.slots[2]);
  if (!settings) return call.finishBlock(kInvalidArgument);
  switch (call.function) {
    case 0x11D:
      // A switch counts only by the low byte of its slot: 1 or 0xFF turns it on, while 0x100 has a
      // zero low byte and turns it off.
      settings->backup = (call.slots[3] & 0xFF) != 0;
      break;
    case 0x126:
      settings->sizeLimit = call.slot32(3);
      break;
    case 0x1B4:
      settings->countLimit = call.slot32(3);
      break;
    case 0x1B6:
      settings->ratioLimit = call.slot32(3);
      break;
    // This is 0x1C1, whose value getFlag reads back under 0x1C2.
    default:
      settings->spyware = (call.slots[3] & 0xFF) != 0;
      break;
  }
  if (call.slots[2] == 0) realtimeChanged();
  return call.finishBlock(kResultOk);
}

// The reply is a bare 32-bit value with no room for a result code, so an unknown context fails the
// request itself. 0x127, 0x1B5 and 0x1B7 return the limits that setLimitOrSwitch keeps.
WireReply DriverCore::State::getValue(RequestCall& call) {
  ContextSettings* settings = settingsOf(call.rawContext());
  if (!settings) return call.failRequest(err::kInvalidParameter);
  DWORD value = 0;
  switch (call.function) {
    case 0x127:
      value = settings->sizeLimit;
      break;
    case 0x1B5:
      value = settings->countLimit;
      break;
    case 0x1B7:
      value = settings->ratioLimit;
      break;
    default:
      value = static_cast<DWORD>(settings->values[call.function + 1]);
      break;
  }
  return call.finishRaw(std::as_bytes(std::span(&value, 1)));
}

WireReply DriverCore::State::getFlag(RequestCall& call) {
  ContextSettings* settings = settingsOf(call.slots[2]);
  if (!settings) return call.finishBlock(kInvalidArgument);
  // Values are stored under the number of the request that set them, so each reading code is
  // mapped to its setter: 0x1B1 looks up what 0x1B0 stored. A code newly routed here needs an
  // entry, because at throws for one that is absent.
  static const std::map<DWORD, DWORD> kSetterOf = {{0x1B1, 0x1B0}, {0x1B3, 0x1B2}, {0x1B9, 0x1B8},
                                                   {0x194, 0x195}, {0x1A0, 0x1A1}, {0x1A8, 0x1A9},
                                                   {0x1BF, 0x1BE}, {0x171, 0x170}};
  // The answer goes in slot 1 and holds just the low byte of what was stored: 0x101 reads back as
  // 1.
  call.slots[1] = call.function == 0x1C2 ? (settings->spyware ? 1 : 0)
                                         : (settings->values[kSetterOf.at(call.function)] & 0xFF);
  return call.finishBlock(kResultOk);
}

// One handler serves many settings by using the function number as the key. A reader must
// therefore look under the setter's number, as getFlag does.
WireReply DriverCore::State::storeValue(RequestCall& call) {
  ContextSettings* settings = settingsOf(call.slots[2]);
  if (!settings) return call.finishBlock(kInvalidArgument);
  settings->values[call.function] = call.slots[3];
  return call.finishBlock(kResultOk);
}

WireReply DriverCore::State::storeByteFlag(RequestCall& call) {
  // 0x190 writes to the driver's own settings whatever handle slot 2 carries; 0x170 goes by the
  // handle. Both take the value from slot 1, not from slot 3 as storeValue does.
  ContextSettings* settings = call.function == 0x190 ? &global : settingsOf(call.slots[2]);
  if (!settings) return call.finishBlock(kInvalidArgument);
  settings->values[call.function] = call.slots[1] & 0xFF;
  return call.finishBlock(kResultOk);
}

WireReply DriverCore::State::setCharacterEnv(RequestCall& call) {
  characterEnv = static_cast<BYTE>(call.slots[1]);
  return call.finishBlock(kResultOk);
}

// Slot 3 is a position in the detection list, as findSignature returns it, and must lie within the
// list. The settings keep the disabled positions only, so enabling means erasing; repeating a
// request changes nothing.
WireReply DriverCore::State::enableSignature(RequestCall& call) {
  ContextSettings* settings = settingsOf(call.slots[2]);
  if (!settings) return call.finishBlock(kInvalidArgument);
  const auto list = detectionList();
  if (call.slot32(3) >= list->size()) return call.finishBlock(kInvalidArgument);
  if (call.slots[1] & 0xFF) {
    settings->disabledSignatures.erase(call.slot32(3));
  } else {
    settings->disabledSignatures.insert(call.slot32(3));
  }
  return call.finishBlock(kResultOk);
}

// Turns a detection name into its position in the list, ignoring case and taking the first match.
// Without a name it only checks that the position in slot 1 exists and returns it in slot 3. A
// name that is not found fails rather than falling back to slot 1.
WireReply DriverCore::State::findSignature(RequestCall& call) {
  const auto list = detectionList();
  const auto name = call.text(6);
  if (name && !name->empty()) {
    const std::string wanted = platform::toUtf8(*name);
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (platform::equalsNoCase((*list)[i].name, wanted)) {
        call.slots[3] = i;
        return call.finishBlock(kResultOk);
      }
    }
    return call.finishBlock(kInvalidArgument);
  }
  if (call.slot32(1) >= list->size()) return call.finishBlock(kInvalidArgument);
  call.slots[3] = call.slot32(1);
  return call.finishBlock(kResultOk);
}

WireReply DriverCore::State::patternInfo(RequestCall& call) {
  const auto virus = scanner.virusPattern();
  const auto spyware = scanner.spywarePattern();
  const DWORD count = static_cast<DWORD>(detectionList()->size());
  // Virus patterns are required for an answer. Spyware patterns are optional, and their version is
  // given as 0 when there are none.
  if (!virus) return call.finishBlock(kNoPattern);
  if (call.function == 0x130) {
    IotPatternInfo info{};
    // This form has only 16 bits for the number, so a larger one is capped: 70000 is sent as
    // 65535. The form for 0x1BB is given the number uncapped.
    info.patternNumber = static_cast<WORD>(std::min<DWORD>(virus->number, 0xFFFF));
    info.version = virus->version;
    info.spywareVersion = spyware ? spyware->version : 0;
    info.detectionCount = count;
    platform::copyToField(std::span(info.patternFile),
                          platform::toUtf16(virus->file.filename().native()));
    struct stat file {};
    struct tm day {};
    // The release date is the local date on which the pattern file was last modified. If it cannot
    // be read, the date fields stay 0. Months count from 0 in tm, hence the added one.
    if (::stat(virus->file.c_str(), &file) == 0 && ::localtime_r(&file.st_mtime, &day)) {
      info.releaseYear = static_cast<WORD>(day.tm_year);
      info.releaseMonth = static_cast<BYTE>(day.tm_mon + 1);
      info.releaseDay = static_cast<BYTE>(day.tm_mday);
    }
    call.outSection(7, std::as_bytes(std::span(&info, 1)));
  } else {
    IotPatternInfoEx info{virus->number, spyware ? spyware->version : 0, count, virus->version,
                          static_cast<DWORD>(scanner.generation())};
    call.outSection(7, std::as_bytes(std::span(&info, 1)));
  }
  return call.finishBlock(kResultOk);
}

WireReply DriverCore::State::remedySetList(RequestCall& call) {
  if (!settingsOf(call.slots[2])) return call.finishBlock(kInvalidArgument);
  const auto selector = static_cast<std::int32_t>(call.slots[3]);
  if (selector == kRemedySetSize) {
    const DWORD size = kRemedySetBytes;
    call.outSection(7, std::as_bytes(std::span(&size, 1)));
    // On success the result is a number, not kResultOk: the size in bytes here, and the number of
    // entries for the list below.
    return call.finishBlock(size);
  }
  if (selector != kRemedySetList) return call.finishBlock(kInvalidArgument);
  // The engine repairs nothing: a virus whose clean fails is moved; spyware is deleted.
  static constexpr IotRemedyEntry kRemedySet[kRemedySetEntries] = {
      {0, 1,
       protocol::autoVerdictActions(static_cast<DWORD>(DriverAction::Clean),
                                    static_cast<DWORD>(DriverAction::Move)),
       "Virus"},
      {1, 2,
       protocol::autoVerdictActions(static_cast<DWORD>(DriverAction::Delete),
                                    static_cast<DWORD>(DriverAction::Pass)),
       "Spyware"},
  };
  call.outSection(7, std::as_bytes(std::span(kRemedySet)));
  return call.finishBlock(static_cast<std::int64_t>(kRemedySetEntries));
}

// Lists the detections one per request. 0x134 starts from the beginning and 0x135 goes on from the
// position kept in the context. With two detections, 0x134 gives index 0, 0x135 gives index 1, and
// the next 0x135 answers kNoPattern without moving the position.
WireReply DriverCore::State::detectableVirus(RequestCall& call) {
  auto it = contexts.find(call.slots[2]);
  if (it == contexts.end()) return call.finishBlock(kInvalidArgument);
  const auto list = detectionList();
  if (call.function == 0x134) it->second.nextDetection = 0;
  const std::size_t index = it->second.nextDetection;
  if (index >= list->size()) return call.finishBlock(kNoPattern);
  IotDetectableVirus entry{};
  entry.index = static_cast<DWORD>(index);
  entry.type = (*list)[index].spyware ? 2 : 1;
  platform::copyToField(std::span(entry.name), (*list)[index].name);
  it->second.nextDetection = index + 1;
  call.outSection(7, std::as_bytes(std::span(&entry, 1)));
  return call.finishBlock(kResultOk);
}

WireReply DriverCore::State::queryDetectionName(RequestCall& call) {
  const WireSection* name = call.section(6);
  if (!name) return call.finishBlock(kInvalidArgument);
  // The name is taken as single bytes up to the first zero. The section's size bounds the search,
  // as the client may send a name without a terminator.
  const std::string detection(
      reinterpret_cast<const char*>(name->data.data()),
      strnlen(reinterpret_cast<const char*>(name->data.data()), name->data.size()));
  if (call.slot32(3) == kQueryDetectionType) {
    char type[kDetectionTypeBufferSize] = {};
    platform::copyToField(std::span(type),
                          std::string_view(scanner.isSpyware(detection) ? "Spyware" : "Virus"));
    call.outSection(7, std::as_bytes(std::span(type)));
    return call.finishBlock(kResultOk);
  }
  if (call.slot32(3) == kQueryMinorTypes) return call.finishBlock(0);  // no minor types known
  return call.finishBlock(kInvalidArgument);
}

WireReply DriverCore::State::defaultExtensions(RequestCall& call) {
  const std::u16string list = kDefaultExtensions;
  const DWORD needed = static_cast<DWORD>(list.size() + 1);
  const DWORD capacity = call.slot32(1);
  // The needed length, in characters and with the closing zero, is returned even when the buffer
  // is too small. A list of 9 characters needs 10, so a client can ask with capacity 0 first and
  // then allocate.
  call.slots[1] = needed;
  if (capacity < needed) return call.finishBlock(kBufferTooSmall);
  std::vector<char16_t> out(list.begin(), list.end());
  out.push_back(0);
  call.outSection(6, std::as_bytes(std::span(out)));
  return call.finishBlock(kResultOk);
}

// Scans one file with the settings of a context, or with the driver's own for handle 0, acts on it
// if infected, and queues a report to the client. It answers only after waiting for that report to
// be dispatched. The result is 1 for an infected file.
WireReply DriverCore::State::scanFile(RequestCall& call) {
  const auto file = call.text(7);
  if (!file || file->empty()) return call.finishBlock(kInvalidArgument);
  const std::uint64_t handle = call.slots[2];
  ContextSettings* settings = settingsOf(handle);
  if (!settings) return call.finishBlock(kInvalidArgument);
  Context* context = handle ? &contexts.at(handle) : nullptr;
  if (!scanner.loaded()) return call.finishBlock(kNoPattern);
  // Settings are copied while the lock is held. The pointer must not be used during the scan, when
  // another request may change the settings or close the context.
  VerdictSettings verdictSettings{requestOf(*settings), settings->disabledSignatures};
  // Keeps the stop count alive while the lock is released (the context may end meanwhile).
  std::shared_ptr<const std::atomic<std::uint32_t>> stops;
  if (context) {
    stops = context->stops;
    // The count is taken at the start of this scan, so a stop asked for earlier does not end it,
    // while one asked for from now on does.
    verdictSettings.request.stop = {stops.get(), stops->load()};
  }
  const ActionSettings actions = actionsOf(*settings);
  // Scanning and acting on the file both run without the lock, so other scans, stop requests and
  // the report pump can be served meanwhile.
  call.lock.unlock();
  const std::filesystem::path path = platform::toUtf8(*file);
  const ScanVerdict verdict = manualScans.scanFile(path, verdictSettings);
  ActionResult action;
  if (verdict.infected()) action = actOnInfectedFile(path, actions);
  call.lock.lock();
  // A clean file produces no report, and neither does an aborted scan below. Any other error is
  // reported with its status but ends in result 0, as for a clean file, so the report is what
  // tells the two apart.
  if (verdict.outcome == ScanOutcome::Clean) return call.finishBlock(0);
  if (verdict.outcome == ScanOutcome::Error && verdict.error == err::kOperationAborted)
    return call.finishBlock(kScanAborted);
  ReportFields fields;
  fields.status = statusOfVerdict(verdict);
  fields.context = handle;
  fields.fileName = *file;
  if (!verdict.names.empty()) fields.virusName = platform::toUtf16(verdict.names.front());
  // 2 stands for spyware and 1 for a virus, as in detectableVirus; 0 means the report is about an
  // error and not a detection.
  fields.virusType = verdict.infected() ? (verdict.spyware ? 2 : 1) : 0;
  fields.action = static_cast<DWORD>(action.action);
  fields.actionOk = action.actionOk;
  fields.secondAction = static_cast<DWORD>(action.secondAction);
  fields.secondActionOk = action.secondActionOk;
  fields.newPathName = platform::toUtf16(action.newPath.native());
  fields.sid = sidOfUser(0);
  Client* client = clientOf(context ? context->session : call.session);
  auto stillThere = handle ? contexts.find(handle) : contexts.end();
  if (client && (!handle || stillThere != contexts.end())) {
    // A report for a context carries the callback and user value given when the context was
    // opened; for handle 0 it carries those the client gave to initialise.
    const std::uint64_t callback = handle ? stillThere->second.callback : client->callback;
    const std::uint64_t userValue = handle ? stillThere->second.userValue : client->userValue;
    const std::uint64_t cookie = client->cookie;
    const std::uint64_t sequence = queueReport(*client, fields, callback, userValue);
    // Waits for pumpReport to mark this sequence as dispatched, which it does when the client
    // comes back for its next record. The client must therefore keep pumping on another thread
    // while it scans.
    waitDispatched(call.lock, cookie, sequence);
  }
  return call.finishBlock(verdict.infected() ? 1 : 0);
}

// Applies one action, numbered 1 to 4 in slot 3, to a file without scanning it. The result is 1 on
// success and 0 for everything else, bad arguments included: action 5 answers 0 and leaves the
// file alone.
WireReply DriverCore::State::actOnFile(RequestCall& call) {
  const auto file = call.text(7);
  ContextSettings* settings = settingsOf(call.slots[2]);
  if (!file || file->empty() || !settings || call.slot32(3) < 1 || call.slot32(3) > 4 ||
      options.refuseFileActions) {
    return call.finishBlock(0);
  }
  // Copied under the lock for the same reason as in scanFile: the settings may change or go away
  // while the action runs.
  const ActionSettings actions = actionsOf(*settings);
  call.lock.unlock();
  const auto moved =
      takeAction(platform::toUtf8(*file), static_cast<DriverAction>(call.slot32(3)), actions);
  call.lock.lock();
  return call.finishBlock(moved ? 1 : 0);
}

WireReply DriverCore::State::scanBoot(RequestCall& call) {
  return call.finishBlock(0);  // no boot sectors to scan here
}

WireReply DriverCore::State::cleanBoot(RequestCall& call) {
  return call.finishBlock(kInvalidArgument);
}

namespace {

// The listing's next entries, at most `limit` bytes, read with the driver's state unlocked (the
// listing's own lock held); the reply's count, bytes and end slots (1, 3, 4) say what came.
std::vector<std::byte> readBatch(RequestCall& call, const Search& search, std::size_t limit) {
  // Since the lock is released here, the search passed in must be the caller's own copy and not a
  // reference into the searches map, whose entry may be erased meanwhile.
  call.lock.unlock();
  std::vector<std::byte> batch;
  batch.reserve(limit);
  bool ended = false;
  std::size_t count = 0;
  {
    // Two requests on the same handle take turns, so each gets different entries. The inner scope
    // ends this lock before the driver's lock is taken again, so the two are not held together
    // here.
    std::lock_guard one(*search.mutex);
    count = search.listing->nextBatch(batch, limit, ended);
  }
  call.lock.lock();
  call.slots[1] = count;
  call.slots[3] = batch.size();
  // The end can come together with entries: a last batch of 3 has count 3 and the end slot set,
  // which saves the client a further request.
  call.slots[4] = ended ? static_cast<std::uint32_t>(kFileNotFound) : 0;
  return batch;
}

}  // namespace

WireReply DriverCore::State::findFirst(RequestCall& call) {
  const auto pattern = call.text(7);
  if (!pattern || pattern->empty() || !call.section(6)) return call.finishBlock(kInvalidArgument);
  // Open listings are counted per session, so one session cannot use up another's share. They are
  // freed by findClose.
  const auto held = std::count_if(searches.begin(), searches.end(), [&](const auto& entry) {
    return entry.second.session == call.session;
  });
  if (static_cast<std::size_t>(held) >= kMaxSearchesPerSession)
    return call.finishBlock(kPatternNoMemory);
  call.lock.unlock();
  IotFindRecord record{};
  auto listing = FileSearch::open(*pattern, record);
  call.lock.lock();
  if (!listing) return call.finishBlock(kFileNotFound);
  const std::uint64_t handle = nextSearch++;
  // The mutex is shared by the copies of a search, so the one stored in the map and the one used
  // below still exclude each other.
  Search search{call.session, std::make_shared<std::mutex>(), std::move(*listing)};
  searches[handle] = search;
  call.slots[2] = handle;
  call.outSection(6, std::as_bytes(std::span(&record, 1)));
  // The entries after the first, when the client gave a batch buffer.
  const WireSection* more = call.section(8);
  // The batch may not exceed the section's length, the size the client gives in slot 3, or
  // kFindBatchMaxBytes, whichever is smallest. Without section 8 the limit is 0 and only the first
  // entry is returned.
  const std::size_t limit = more ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                       {more->length, call.slots[3], kFindBatchMaxBytes}))
                                 : 0;
  // Slot 3 brought in the client's buffer size and must be cleared, or a reply without a batch
  // would seem to announce that many bytes.
  call.slots[1] = call.slots[3] = call.slots[4] = 0;
  // A buffer too small for a batch is no error here, because the first entry has already been
  // found; findNext refuses one.
  if (limit >= kFindBatchMinBytes) {
    const std::vector<std::byte> batch = readBatch(call, search, limit);
    if (call.slots[1] != 0) call.outSection(8, batch);
  }
  return call.finishBlock(kResultOk);
}

// Answers with a batch of entries: as many as fit the caller's buffer, never more than
// kFindBatchMaxBytes (find_batch.h has the block's slots).
WireReply DriverCore::State::findNext(RequestCall& call) {
  // The handle is good only in the session that opened it.
  auto it = searches.find(call.slots[2]);
  const WireSection* out = call.section(6);
  if (it == searches.end() || it->second.session != call.session || !out) {
    return call.finishBlock(kInvalidArgument);
  }
  const std::size_t limit = static_cast<std::size_t>(
      std::min<std::uint64_t>({out->length, call.slots[3], kFindBatchMaxBytes}));
  if (limit < kFindBatchMinBytes) return call.finishBlock(kInvalidArgument);
  const Search search = it->second;  // keeps the listing alive while the lock is released
  const std::vector<std::byte> batch = readBatch(call, search, limit);
  // An empty batch means the listing is finished. A batch with entries succeeds even if it is the
  // last one, and the end slot then says so.
  if (call.slots[1] == 0) return call.finishBlock(kFileNotFound);
  call.outSection(6, batch);
  return call.finishBlock(kResultOk);
}

WireReply DriverCore::State::findClose(RequestCall& call) {
  auto it = searches.find(call.slots[2]);
  if (it == searches.end() || it->second.session != call.session)
    return call.finishBlock(kInvalidArgument);
  // A findNext still reading this listing holds its own copy of the search and can finish.
  searches.erase(it);
  return call.finishBlock(kResultOk);
}

WireReply DriverCore::State::fileOperation(RequestCall& call) {
  const auto first = call.text(6);
  const auto second = call.text(7);
  // The second name must be present for all three operations, though it may be empty; the delete
  // does not use it.
  if (!first || !second || first->empty()) return call.finishBlock(kInvalidArgument);
  call.lock.unlock();
  std::error_code ec;
  const std::filesystem::path from = platform::toUtf8(*first);
  if (call.function == 0x180) {
    std::filesystem::rename(from, platform::toUtf8(*second), ec);
  } else if (call.function == 0x181) {
    std::filesystem::copy_file(from, platform::toUtf8(*second),
                               std::filesystem::copy_options::overwrite_existing, ec);
  } else if (!std::filesystem::remove(from, ec) && !ec) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  call.lock.lock();
  if (!ec) return call.finishBlock(kResultOk);
  return call.finishBlock(ec == std::errc::no_such_file_or_directory ? kFileNotFound
                                                                     : kFileNotOpened);
}

// Maps a function number to its handler, or to null if there is none. Several numbers may share a
// handler, which then tells them apart by call.function, so routing a new number to a shared
// handler means checking its branches and default case too.
DriverCore::State::Handler DriverCore::State::handlerOf(DWORD function) {
  struct HandlerEntry {
    DWORD function;
    Handler handler;
  };
  static constexpr HandlerEntry kHandlers[] = {
      {0x100, &State::initialise},
      {0x101, &State::deinitialise},
      {0x102, &State::setScanDirection},
      {0x103, &State::setExtensionList},
      {0x104, &State::startRealtimeScan},
      {0x105, &State::stopRealtimeScan},
      {0x106, &State::setExceptionList},
      {0x107, &State::setExceptionList},
      {0x108, &State::storeList},
      {0x109, &State::storeList},
      {0x10A, &State::setDriveTable},
      {0x10B, &State::pumpReport},
      {0x10D, &State::openContext},
      {0x10E, &State::closeContext},
      {0x110, &State::setAction},
      {0x111, &State::setAction},
      {0x112, &State::setText},
      {0x113, &State::setText},
      {0x114, &State::setText},
      {0x115, &State::setText},
      {0x116, &State::storeValue},
      {0x117, &State::storeValue},
      {0x118, &State::storeValue},
      {0x119, &State::storeValue},
      {0x11A, &State::storeValue},
      {0x11B, &State::storeValue},
      {0x11C, &State::storeValue},
      {0x11D, &State::setLimitOrSwitch},
      {0x11E, &State::setDecompressLayers},
      {0x11F, &State::setText},
      {0x121, &State::actOnFile},
      {0x122, &State::scanFile},
      {0x123, &State::stopContext},
      {0x126, &State::setLimitOrSwitch},
      {0x127, &State::getValue},
      {0x130, &State::patternInfo},
      {0x131, &State::remedySetList},
      {0x134, &State::detectableVirus},
      {0x135, &State::detectableVirus},
      {0x136, &State::loadPatternFile},
      {0x140, &State::scanBoot},
      {0x142, &State::cleanBoot},
      {0x150, &State::setText},
      {0x159, &State::findFirst},
      {0x15A, &State::findNext},
      {0x15B, &State::findClose},
      {0x160, &State::setCharacterEnv},
      {0x161, &State::storeValue},
      {0x163, &State::storeList},
      {0x164, &State::enableSignature},
      {0x166, &State::storeList},
      {0x167, &State::storeList},
      {0x168, &State::storeList},
      {0x169, &State::storeList},
      {0x16A, &State::storeList},
      {0x16B, &State::storeList},
      {0x16E, &State::setExtensionList},
      {0x16F, &State::storeList},
      {0x170, &State::storeByteFlag},
      {0x171, &State::getFlag},
      {0x175, &State::errorFileName},
      {0x17A, &State::findSignature},
      {0x180, &State::fileOperation},
      {0x181, &State::fileOperation},
      {0x182, &State::fileOperation},
      {0x187, &State::defaultExtensions},
      {0x190, &State::storeByteFlag},
      {0x191, &State::storeList},
      {0x192, &State::getValue},
      {0x193, &State::storeValue},
      {0x194, &State::getFlag},
      {0x195, &State::storeValue},
      {0x196, &State::getValue},
      {0x197, &State::storeValue},
      {0x198, &State::getValue},
      {0x199, &State::storeValue},
      {0x1A0, &State::getFlag},
      {0x1A1, &State::storeValue},
      {0x1A6, &State::scanFile},
      {0x1A7, &State::actOnFile},
      {0x1A8, &State::getFlag},
      {0x1A9, &State::storeValue},
      {0x1AB, &State::storeValue},
      {0x1B0, &State::storeValue},
      {0x1B1, &State::getFlag},
      {0x1B2, &State::storeValue},
      {0x1B3, &State::getFlag},
      {0x1B4, &State::setLimitOrSwitch},
      {0x1B5, &State::getValue},
      {0x1B6, &State::setLimitOrSwitch},
      {0x1B7, &State::getValue},
      {0x1B8, &State::storeValue},
      {0x1B9, &State::getFlag},
      {0x1BA, &State::storeList},
      {0x1BB, &State::patternInfo},
      {0x1BE, &State::storeValue},
      {0x1BF, &State::getFlag},
      {0x1C0, &State::storeList},
      {0x1C1, &State::setLimitOrSwitch},
      {0x1C2, &State::getFlag},
      {0x1CA, &State::queryDetectionName},
      {0x1CC, &State::storeValue},
      {0x1CD, &State::getValue},
      {0x1CE, &State::nameScannedProcess},
      {0x1CF, &State::processScanGoesOn},
      {0x1D0, &State::beginProcessScan},
      {0x1D1, &State::endProcessScan},
      {0x1D3, &State::storeValue},
      {0x1D5, &State::storeValue},
      {0x1D6, &State::storeValue},
      {0x1D7, &State::storeValue},
      {0x800, &State::bracketOperation},
      {0x810, &State::storeList},
      {0x811, &State::storeList},
      {0x812, &State::storeList},
  };
  // Adding a handler without describing its request's wire form stops the build here, rather than
  // failing when the request arrives.
  static_assert(
      std::ranges::all_of(
          kHandlers, [](const HandlerEntry& entry) { return describedRequest(entry.function); }),
      "every request the driver handles has its wire form described");
  // The list is spread once, on the first call, into an array indexed by function number, so each
  // later lookup is a single access. Numbers not listed stay null. An entry must be below 0x1000;
  // a higher one needs a larger array.
  static const auto kByFunction = [] {
    std::array<Handler, 0x1000> table{};
    for (const auto& entry : kHandlers) table[entry.function] = entry.handler;
    return table;
  }();
  // The number comes from the request, so it is checked before it is used as an index: 0x1000 and
  // above give null, just as an unused number such as 0x120 does.
  return function < kByFunction.size() ? kByFunction[function] : nullptr;
}

}  // namespace vg::filterdriver
