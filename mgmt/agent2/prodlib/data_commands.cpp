// The data and file commands: a data request answered with the placeholder, a data blob stored in
// the agent's folder, and a sample-file request answered from the product's quarantine folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/home_key_path.h"
#include "mgmt/agent2/log/ovagent_log.h"
#include "mgmt/agent2/prodlib/command_processor.h"
#include "mgmt/agent2/prodlib/entity_commands.h"
#include "mgmt/agent2/prodlib/item_readers.h"
#include "mgmt/agent2/prodlib/prodlib_frame.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"

namespace vg::prodlib {
namespace {

// Each of the three commands pops its items into an ItemMap and then acts on them. OnGetData sends
// a separate reply message carrying a fixed placeholder, and OnSetData writes the bytes of item
// 1136 to a file in the agent's folder, its name chosen by the data ID. Both finish with a
// tracking-ID log, unless the message handle is 0. OnRequestSuspiciousFile sends no such log: it
// adds texts to the reply handle it was given and reports the outcome through its return value.
constexpr std::uint32_t kDataReplyKind = 2106;
constexpr char kDataPlaceholder[] = "abcdefghijklmonpqrstuvwxyz";
constexpr std::int16_t kUploadDemanded = 1;  // SLF_DEMAND_FILE_UPLOAD
constexpr std::int16_t kMayBeRemoved = 0;
constexpr int kResultNoSample = -5500;
constexpr int kResultMayBeRemoved = -5000;
constexpr int kResultActionNotSupported = -1057;
constexpr const char16_t* kTextDataNotStored = u"The data could not be stored.";

// One list serves both data commands: 1136 is used only when storing and 1138 only when replying.
// The closing 0 must stay last.
const std::uint32_t kDataItems[] = {1001, 12, 1135, 1136, 1005, 1138, 0};

// The tracking-ID log of a data command.
void sendDataTrackLog(const ItemMap& items, int commandId, bool success) {
  TrackRecord record;
  record.entityGuid = wideItem(items, 1001);
  record.trackingId = wideItem(items, 12);
  record.parameter = wideItem(items, 1005);
  record.commandId = commandId;
  record.success = success;
  record.commandClass = kClassOther;
  // With this off, the log's product version, item 2056 and language code go out empty or 0.
  record.withProductFacts = false;
  record.category = kCategoryOther;
  record.outcome = success ? kTextFinish : kTextDataNotStored;
  (void)SendTrackIDLog(record);
}

// The blob of item 1136 (none when the item is missing or not bytes).
std::pair<const void*, std::size_t> blobOf(const ItemMap& items) {
  const auto at = items.find(1136);
  // The type is checked before the value is used, so a text or number under this ID is treated as
  // no blob.
  if (at == items.end() || at->second.type != agent2::kItemBytes || at->second.value == nullptr)
    return {nullptr, 0};
  // The pointer is the item's own and not a copy, so it must not be used after the item's value is
  // gone.
  return {at->second.value, at->second.size};
}

void appendText(EnHandle reply, std::uint32_t id, const char16_t* text) {
  const auto* api = sdk();
  // A refused item is traced and nothing more: the caller goes on with its next item and its
  // result code stays the same.
  if (api == nullptr || api->msgPushWString(reply, id, text) != 0)
    TraceMsgA("[Error] OnRequestSuspiciousFile, item %u not added to the reply", id);
}

const char* reasonText(std::int64_t reason) {
  switch (reason) {
    case 1:
      return "Request file is too large";
    case 2:
      return "Request file is already exist in NVOV server";
    default:
      return "Skip reason is unknown";
  }
}

// The agent's folder: the SDK's working folder (empty when the SDK does not say).
std::filesystem::path agentFolder() {
  const auto* api = sdk();
  char16_t folder[261] = {};
  // This is the buffer's size in bytes, 522 for 261 UTF-16 units; the last unit is kept for the
  // terminator set below.
  std::uint32_t size = sizeof folder;
  if (api == nullptr ||
      api->agentGetInfo(agentHandle(), agent2::kInfoWorkingFolder, folder, &size) != 0)
    return {};
  folder[260] = 0;
  return std::filesystem::path(platform::toUtf8(folder));
}

}  // namespace

// The name comes from a fixed set, so no text from the command gets into the path. A negative ID
// has no file, and IDs from 2 upwards share one: data stored under 2 is replaced by data stored
// later under 7.
std::optional<std::string> dataFileName(std::int64_t dataId) {
  if (dataId < 0) return std::nullopt;
  if (dataId == 0) return std::string("outBlob.ini");
  if (dataId == 1) return std::string("outConfig.ini");
  return std::string("outUIHandlerConfig.ini");
}

// The bytes go to a temporary file in the same folder, which is then renamed over the target. A
// reader sees the old content or the whole new content, never a half-written file, and a failure
// before the rename leaves the old file in place. The temporary file must stay in that folder,
// because rename does not work across file systems.
bool replaceFileWith(const std::filesystem::path& file, const void* data, std::size_t size) {
  // A blob of exactly the limit is still accepted.
  if (size > kMaxDataBlobBytes) {
    TraceMsgA("[Error] SetData, the data of %zu bytes is over the limit of %zu", size,
              kMaxDataBlobBytes);
    return false;
  }
  // A name of its own beside the file, made only when nothing stands there.
  std::string pattern = file.string() + ".XXXXXX";
  // mkostemp writes the chosen name back into the pattern, so from here on the string names the
  // real file for the rename and the unlink. O_CLOEXEC keeps the descriptor out of programs the
  // process starts.
  const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (descriptor < 0) {
    TraceMsgA("[Error] SetData, cannot create a file beside %s, errno=[%d]", file.c_str(), errno);
    return false;
  }
  const auto* bytes = static_cast<const char*>(data);
  std::size_t written = 0;
  bool ok = true;
  // write may take less than it was offered. With 10 bytes and a first write of 6, the next round
  // starts at byte 6 and offers 4. A size of 0 skips the loop and leaves an empty file.
  while (ok && written < size) {
    const ssize_t put = ::write(descriptor, bytes + written, size - written);
    // An interrupted write has stored nothing, so it is repeated without counting as a failure.
    if (put < 0 && errno == EINTR) continue;
    // A return of 0 also counts as failure, or the loop could spin without progress.
    ok = put > 0;
    if (ok) written += static_cast<std::size_t>(put);
  }
  // mkostemp creates the file for its owner alone, so the mode is widened before the file gets its
  // final name. fsync comes before the rename so that the name does not point to data that has not
  // yet reached the disk.
  ok = ok && ::fchmod(descriptor, 0644) == 0 && ::fsync(descriptor) == 0;
  // close stands on the left of the && so that it runs even after a failure; swapping the operands
  // would leak the descriptor. Its own error also stops the rename.
  ok = ::close(descriptor) == 0 && ok;
  // The rename replaces whatever the name held, a symbolic link included, without following it.
  ok = ok && std::rename(pattern.c_str(), file.c_str()) == 0;
  if (!ok) {
    TraceMsgA("[Error] SetData, cannot write %s, errno=[%d]", file.c_str(), errno);
    (void)::unlink(pattern.c_str());
  }
  return ok;
}

std::filesystem::path quarantineFolder() {
  const auto home = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                                platform::toUtf8(common::kHomeKeyPath));
  // A missing key and a missing or empty HomeDirectory all give an empty path, which sampleFileIn
  // refuses. Without the second check the result would be the relative path "Virus".
  if (!home) return {};
  const std::string folder = home->stringValue(std::string_view("HomeDirectory")).valueOr("");
  if (folder.empty()) return {};
  return std::filesystem::path(folder) / "Virus";
}

std::optional<std::filesystem::path> sampleFileIn(const std::filesystem::path& folder,
                                                  const std::string& name) {
  // The name must be a single path component: "..", "a/b" and "a\b" are refused before the disk is
  // touched. An embedded NUL is refused too, since lstat would see only the part in front of it.
  if (folder.empty() || !folder.is_absolute() || name.empty() || name == "." || name == ".." ||
      name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return std::nullopt;
  struct stat status {};
  // The folder itself must be a real folder: a link there could lead anywhere.
  if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  const std::filesystem::path sample = folder / name;
  // lstat does not follow links, so a symbolic link bearing the sample's name is refused, as are
  // folders and devices.
  if (::lstat(sample.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return sample;
}

int CommandProcessorEx::OnGetData(EnHandle message) {
  if (message == 0) return agent2::kCommandHandled;
  ItemMap items;
  (void)Pro_PopAllData(kDataItems, items, message);
  const std::int64_t dataId = numberItem(items, 1135);
  TraceMsgA("GetData,  %04X\n", static_cast<unsigned>(dataId));
  const auto* api = sdk();
  // Only IDs from 1 upwards get a reply message. 0 and negative IDs are just traced, and then go
  // on to the log like the rest.
  if (dataId == 0) {
    TraceMsgA("GetData: GET_CONFIG_DATABLOB");
  } else if (dataId < 0) {
    TraceMsgA("[Error]GetData, No specified Data ID, id=[%d]", static_cast<int>(dataId));
  } else if (api != nullptr) {
    TraceMsgA("%s", dataId == 1 ? "GetData: ID_GetConfiguration"
                                : "GetData: NVOV 5.0 new support id range");
    char16_t agentGuid[37] = {};
    std::uint32_t size = sizeof agentGuid;
    if (api->agentGetInfo(agentHandle(), agent2::kInfoAgentGuid, agentGuid, &size) != 0)
      agentGuid[0] = 0;
    agentGuid[36] = 0;
    EnHandle reply = 0;
    if (api->msgCreate(&reply) != 0) {
      TraceMsgA("[Error]GetData, failed to create the reply");
    } else {
      int pushed = api->msgPushWString(reply, 1001, agentGuid);
      pushed |= api->msgPushUInt32(reply, 11, kDataReplyKind);
      pushed |= api->msgPushWString(reply, 12, wideItem(items, 12).c_str());
      pushed |= api->msgPushInt16(reply, 1135, static_cast<std::int16_t>(dataId));
      // The length leaves out the terminator: the array has 27 bytes and 26 are sent.
      pushed |=
          api->msgPushByte(reply, 1136, reinterpret_cast<const std::uint8_t*>(kDataPlaceholder),
                           sizeof kDataPlaceholder - 1);
      pushed |= api->msgPushWString(reply, 1005, wideItem(items, 1005).c_str());
      pushed |= api->msgPushWString(reply, 1138, wideItem(items, 1138).c_str());
      // A reply with a refused item is not sent, but it is freed below like one that was.
      if (pushed != 0) {
        TraceMsgA("[Error]GetData, an item of the reply was refused");
      } else if (const int sent = api->msgSend(agentHandle(), reply, 2, 16); sent != 0) {
        TraceMsgA("[Error]GetData, failed to send the reply, ret=[%d]", sent);
      }
      (void)api->msgFree(reply);
    }
  }
  sendDataTrackLog(items, 2105, true);
  return agent2::kCommandHandled;
}

int CommandProcessorEx::OnSetData(EnHandle message) {
  if (message == 0) return agent2::kCommandHandled;
  ItemMap items;
  (void)Pro_PopAllData(kDataItems, items, message);
  const std::int64_t dataId = numberItem(items, 1135);
  TraceMsgA("SetData %04X", static_cast<unsigned>(dataId));
  // This starts as true, so a negative data ID, which stores nothing, is logged as finished.
  bool stored = true;
  if (const auto name = dataFileName(dataId); !name) {
    TraceMsgA("SetData: No specified Data ID\n");
  } else {
    TraceMsgA("%s", dataId == 0   ? "SetData: NEW_CONFIG_DATABLOB"
                    : dataId == 1 ? "SetData: ID_SetConfiguration"
                                  : "GetData: NVOV 5.0 new support id range");
    const std::filesystem::path folder = agentFolder();
    // An empty folder must stop here: joined with the file name it would give a relative path, and
    // the file would land in the process's current folder.
    if (folder.empty()) {
      TraceMsgA("[Error] SetData, the agent's folder is not known");
      stored = false;
    } else {
      const auto [data, size] = blobOf(items);
      // A command without a usable blob passes size 0, so the existing file is replaced by an
      // empty one.
      stored = replaceFileWith(folder / *name, data, data == nullptr ? 0 : size);
    }
  }
  sendDataTrackLog(items, 2107, stored);
  return agent2::kCommandHandled;
}

int CommandProcessorEx::OnRequestSuspiciousFile(EnHandle message, EnHandle reply) {
  static const std::uint32_t kWanted[] = {1062, 1175, 2216, 2217, 0};
  ItemMap items;
  (void)Pro_PopAllData(kWanted, items, message);
  const std::int64_t action = numberItem(items, 1062);
  TraceMsgA("On Request Suspicious File (%d) ->", static_cast<int>(action));
  // 0 stays the result only when the sample is found; the other paths set a negative code of their
  // own.
  int result = 0;
  if (action == kUploadDemanded) {
    // The file name is a constant and not an item of the command, so the request cannot choose
    // which file is offered.
    const auto sample = sampleFileIn(quarantineFolder(), kSampleFileName);
    if (sample) {
      // The path goes out together with five status texts, whereas a missing sample is answered
      // with 9004 alone.
      appendText(reply, 2122, platform::toUtf16(sample->string()).c_str());
      appendText(reply, 9001, u"Finished.");
      appendText(reply, 9003, u"Server busy.");
      appendText(reply, 9005, u"File access is prohibited.");
      appendText(reply, 9006, u"File size exceeds the limitation.");
      appendText(reply, 9004, u"File is not existed.");
    } else {
      TraceMsgA(
          "On Request Suspicious File: SLF_DEMAND_FILE_UPLOAD - requested file is not existed");
      appendText(reply, 9004, u"File is not existed.");
      result = kResultNoSample;
    }
  } else if (action == kMayBeRemoved) {
    appendText(reply, 9001, u"Finished.");
    const std::int64_t reason = numberItem(items, 1175);
    std::printf(
        "CommandProcessorEx::OnRequestSuspiciousFile: file is allowed to be removed\n"
        "           Reason Code: (%d) - [%s]\n",
        static_cast<int>(reason), reasonText(reason));
    // stdout may be buffered when it is not a terminal, so the text is pushed out at once.
    std::fflush(stdout);
    result = kResultMayBeRemoved;
  } else {
    appendText(reply, 9002, u"Request action is not supported.");
    TraceMsgA("CommandProcessorEx::OnRequestSuspiciousFile: SLF_Action = (%d) is not supported",
              static_cast<int>(action));
    result = kResultActionNotSupported;
  }
  TraceMsgA("On Request Suspicious File (%d) <-", result);
  return result;
}

}  // namespace vg::prodlib
