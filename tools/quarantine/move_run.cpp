// The move run over the remote-file operations.
#include "tools/quarantine/move_run.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/files/remote_file_ops.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"
#include "protocol/remote_file_blocks.h"
#include "tools/quarantine/texts.h"

namespace vg::quarantine {
namespace {

using namespace protocol;

// The global scan settings record: only its first field, the quarantine folder, is read.
constexpr std::size_t kGlobalInfoBytes = 1052;
// The folder text is UTF-16, so 261 characters take 522 of the record's 1052 bytes.
// GetQuarantineFolder copies that much from the start of the record, so kGlobalInfoBytes must stay
// at least twice this count.
constexpr std::size_t kFolderChars = 261;

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal takes its length from the first range alone
  // and would read past a shorter second name.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           // The parameters are unsigned char because std::tolower is undefined for negative
           // values, which bytes above 0x7F would give where char is signed.
           return std::tolower(x) == std::tolower(y);
         });
}

// The length is bounded by the field, so a name that fills it without a terminator is still read
// correctly.
std::string recordName(const nodelink::structServerName& server) {
  return std::string(server.szServerName, ::strnlen(server.szServerName, sizeof(server.szServerName)));
}

// One object serves all sources of a run, so the counts and an "all" answer to the overwrite
// question carry over from one server to the next.
class Run {
 public:
  Run(const nodelink::structServerName& target, std::string targetFolder,
      MoveRunObserver& observer)
      : m_target(target), m_targetFolder(std::move(targetFolder)), m_observer(observer) {}

  void moveSource(const MoveSource& source) {
    // The name is cleared first and set again only once the folder is known, so a server that is
    // passed over leaves the field empty.
    m_observer.sourceChanged({});
    const nodelink::structServerName record = makeServerRecord(source.name, source.type);
    std::u16string folder;
    // A folder that cannot be read, or an empty one (whose listing would be the disk's root),
    // passes the server over.
    if (GetQuarantineFolder(record, folder) != 0 || folder.empty()) return;
    m_observer.sourceChanged(source.name);
    std::string sourceFolder = platform::toUtf8(folder);
    auto search = std::make_unique<RPCPARAM_OS_FindFile_Ex>();
    std::u16string pattern = folder;
    if (!pattern.ends_with(u'/')) pattern += u'/';
    pattern += u"*.*";
    if (!console::setRemoteFindPattern(*search, pattern)) return;
    if (console::RemoteFindFirst(record, *search) == 0) {
      do {
        const std::u16string name = console::remoteFoundName(*search);
        // In a do-while loop, continue jumps to the condition, so each skipped entry still moves
        // the listing on through RemoteFindNext. Skipped folders are not counted in the summary.
        if (name == u"." || name == u"..") continue;
        if ((search->base.FindData.dwFileAttributes & kRemoteFileAttributeFolder) != 0) continue;
        // A name that would lead out of either folder, or that no file system of ours takes,
        // fails without a request.
        if (!isPlainFileName(name)) {
          ++m_summary.failed;
          continue;
        }
        moveFile(record, sourceFolder, platform::toUtf8(name));
      } while (console::RemoteFindNext(record, *search) == 0);
    }
    (void)console::RemoteFindClose(record, *search);
  }

  const MoveSummary& summary() const { return m_summary; }

 private:
  // Opens the source before creating the target, so an unreadable source leaves the target server
  // untouched. Each call adds one to exactly one of the three counts, whichever way it ends.
  void moveFile(const nodelink::structServerName& source, const std::string& sourceFolder,
                const std::string& name) {
    const std::string sourcePath = joinServerPath(sourceFolder, name);
    const std::string targetPath = joinServerPath(m_targetFolder, name);
    m_observer.statusChanged(fillText(text(kTextMoveFile), {sourcePath, targetPath}));

    std::uint64_t sourceHandle = console::kRemoteInvalidHandle;
    if (console::RemoteOpenForRead(source, sourcePath, sourceHandle) != 0) {
      ++m_summary.failed;
      return;
    }
    std::uint64_t targetHandle = console::kRemoteInvalidHandle;
    DWORD created = console::RemoteCreateForWrite(m_target, targetPath, targetHandle);
    // Only these two codes lead to the question; any other create error goes straight to the
    // failure branch below.
    if (created == kAlreadyExists || created == kFileExists) {
      bool overwrite = m_overwriteAll;
      if (!overwrite && !m_skipAll) {
        const int answer = m_observer.askOverwrite(targetPath);
        // The "all" answers are remembered in the run: after one of them, later existing files are
        // overwritten or skipped without asking. An answer that is none of the four values leaves
        // overwrite false and therefore skips.
        if (answer == kAnswerOverwriteAll) m_overwriteAll = true;
        if (answer == kAnswerSkipAll) m_skipAll = true;
        overwrite = answer == kAnswerOverwriteAll || answer == kAnswerOverwrite;
      }
      if (overwrite) {
        (void)console::RemoteDelete(m_target, targetPath);
        // The outcome of the delete shows here: if the old file is still there, the create fails
        // again and the file counts as failed.
        created = console::RemoteCreateForWrite(m_target, targetPath, targetHandle);
      }
    }
    // A skipped file also arrives here, since created still holds the "exists" code. It is counted
    // as failed, and its source stays.
    if (created != 0) {
      (void)console::RemoteClose(source, sourceHandle);
      ++m_summary.failed;
      return;
    }

    // Block by block; a write that takes fewer bytes than were read fails the copy (the
    // operation reports it as a failure of its own).
    bool complete = false;
    // One block serves both directions: it carries the source handle for each read and the target
    // handle for each write, with the data left in place between the two.
    auto block = std::make_unique<RPCPARAM_OS_FileData>(console::remoteDataBlock(sourceHandle));
    while (console::RemoteRead(source, *block) == 0) {
      // A successful read of zero bytes is the end of the file and the only way to complete. With
      // full 4096-byte blocks, a file of 10000 bytes arrives as 4096, 4096 and 1808, then 0. An
      // empty file completes on its first read.
      if (block->dwBytes == 0) {
        complete = true;
        break;
      }
      // A count larger than the block's data area must not be passed on to the write; the copy
      // ends as incomplete.
      if (block->dwBytes > kRemoteFileDataBytes) break;
      block->dwFile = static_cast<DWORD>(targetHandle);
      block->llFile = targetHandle;
      if (console::RemoteWrite(m_target, *block) != 0) break;
      // The source handle has to be back in the block before the loop condition reads again, or
      // the read would go to the target's handle.
      block->dwFile = static_cast<DWORD>(sourceHandle);
      block->llFile = sourceHandle;
    }
    (void)console::RemoteClose(source, sourceHandle);
    (void)console::RemoteClose(m_target, targetHandle);

    // An incomplete copy is removed from the target only after its handle was closed above, and
    // the source is not deleted.
    if (!complete) {
      ++m_summary.failed;
      (void)console::RemoteDelete(m_target, targetPath);
      return;
    }
    // The file is on the target now; a source that stays is told apart from a move.
    if (console::RemoteDelete(source, sourcePath) == 0)
      ++m_summary.moved;
    else
      ++m_summary.sourceKept;
  }

  const nodelink::structServerName m_target;
  const std::string m_targetFolder;
  MoveRunObserver& m_observer;
  MoveSummary m_summary;
  bool m_overwriteAll = false;
  bool m_skipAll = false;
};

}  // namespace

// The record starts zeroed and at most one byte less than the field is copied, so the name is
// always terminated. A name of 60 bytes keeps its first 51.
nodelink::structServerName makeServerRecord(const std::string& name, BYTE type) {
  nodelink::structServerName record{};
  std::memcpy(record.szServerName, name.data(),
              std::min(name.size(), sizeof(record.szServerName) - 1));
  record.ServerType = type;
  return record;
}

int GetQuarantineFolder(const nodelink::structServerName& server, std::u16string& folder) {
  folder.clear();
  // The buffer starts zeroed, so a folder field the reply does not fill reads as an empty folder.
  // Callers must treat that case apart from -1.
  std::vector<std::byte> global(kGlobalInfoBytes);
  DWORD result = 0;
  DWORD count = 0;
  if (!console::IOCommand(CMD_GET_SCAN_GLOBAL_CONFIG_INFO, nullptr, 1, &count,
                          {&server, static_cast<DWORD>(sizeof(server))}, {}, {},
                          {global.data(), static_cast<DWORD>(global.size())}, {}, &result, 0, 0, 0))
    return -1;
  std::u16string text(kFolderChars, u'\0');
  std::memcpy(text.data(), global.data(), kFolderChars * sizeof(char16_t));
  // Cuts the text at its first zero character. If all 261 are used, the string's own terminator
  // ends the count.
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  folder = std::move(text);
  return 0;
}

// Only the exact names "." and ".." are refused, so "..a" is plain while "a:b" and "a/b" are not.
// Both separators count, whichever one the server itself uses.
bool isPlainFileName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  return std::none_of(name.begin(), name.end(), [](char16_t c) {
    return c == u'/' || c == u'\\' || c == u':' || c < 0x20 || c == 0x7F;
  });
}

// "/q" and "a" give "/q/a", and "/" and "a" give "/a". An empty folder would also give "/a", the
// root, which is why the run rules out empty folders before it joins anything.
std::string joinServerPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

MoveRunResult MoveQuarantinedFiles(const nodelink::structServerName& target,
                                   const std::vector<MoveSource>& sources,
                                   MoveRunObserver& observer) {
  MoveRunResult result;
  std::u16string folder;
  if (GetQuarantineFolder(target, folder) != 0) {
    result.end = MoveRunEnd::TargetFolderUnreadable;
    return result;
  }
  // Without a folder every file would land at the root of the target's disk.
  if (folder.empty()) {
    result.end = MoveRunEnd::TargetFolderEmpty;
    return result;
  }
  if (auto* channel = console::CommandChannel::instance()) {
    // The time-out is set only after the target's folder was read, so that first request still
    // runs under the earlier one.
    if (auto socket = channel->state().mainSocket()) (void)socket->SetTimeOut(kRunTimeOutMs);
  }
  Run run(target, platform::toUtf8(folder), observer);
  const std::string targetName = recordName(target);
  for (const MoveSource& source : sources) {
    // The target is left out as a source, because each of its files would be copied onto itself
    // and meet the "exists" answer.
    if (sameNameIgnoringCase(source.name, targetName)) continue;
    run.moveSource(source);
  }
  result.summary = run.summary();
  return result;
}

// Each put fills the first "%d" still in the text, so the order of the calls must match the order
// of the placeholders. The line for kept sources is appended after the first two are filled, so
// its number lands in its own placeholder. A number without a placeholder is dropped.
std::string summaryText(const MoveSummary& summary) {
  std::string message = text(kTextSummary);
  const auto put = [&message](int value) {
    const std::size_t at = message.find("%d");
    if (at != std::string::npos) message.replace(at, 2, std::to_string(value));
  };
  put(summary.moved);
  put(summary.failed);
  if (summary.sourceKept > 0) {
    message += text(kTextSummarySourceKept);
    put(summary.sourceKept);
  }
  return message;
}

}  // namespace vg::quarantine
