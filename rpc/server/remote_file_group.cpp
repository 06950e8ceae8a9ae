// The remote-file group: files, folder listings and drives of the scan server for the
// information server and the tools.
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <variant>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/eventlog/message_catalogue.h"
#include "platform/os/drives.h"
#include "platform/os/files.h"
#include "common/gdcommon/gdcommon.h"
#include "engine/engcore/eng_core.h"
#include "rpc/detail/rpc_trace.h"
#include "rpc/rpc_func_num.h"
#include "rpc/server/groups.h"
#include "rpc/server/handle_table.h"
#include "rpc/server/engine_calls.h"

namespace vg::rpc {
namespace {

// Serves file, listing and drive requests by dispatching on the frame's function code; arguments
// and results sit at fixed byte offsets of one shared frame. Two ways of naming an open object
// exist side by side: first-generation requests use a single slot common to all clients, the "_Ex"
// requests a handle from one of two tables. Both hand out shared pointers, so a request can finish
// on an object that another request has just replaced or closed. Each object carries its own
// mutex, while the slot's mutex covers only the swap or copy of the pointer. The stop routine at
// the end empties the slot and both tables.
constexpr std::size_t kMaxOpenFiles = 1024;
constexpr std::size_t kMaxOpenSearches = 1024;
// Largest drive-string text of the drive count and drive list requests, in characters.
constexpr std::size_t kDriveTextCapacity = 126;

// A file open for a client; requests on one file run one at a time.
struct RemoteFile {
  std::mutex mutex;
  platform::OpenFile file;
};

using FindData = engine::FindData;

// A folder listing of the engine open for a client, closed once: by the client's close request,
// when the first-generation slot takes another, or at the library's stop.
class RemoteSearch {
 public:
  // Takes over the engine handle. No destructor closes it, so whoever drops the last pointer must
  // have called close() first, or the engine's listing stays open.
  explicit RemoteSearch(EngineFindHandle handle) : m_handle(handle) {}
  RemoteSearch(const RemoteSearch&) = delete;
  RemoteSearch& operator=(const RemoteSearch&) = delete;

  // ENG_FindNextFile.
  BOOL next(FindData& data) {
    // Held across the engine call, so that close() cannot end the listing while a step on it is
    // running.
    std::lock_guard lock(m_mutex);
    // Reached when a request fetched its pointer before another request closed the listing.
    if (m_handle == kInvalidEngineFind) {
      setLastError(err::kInvalidHandle);
      return kFalse;
    }
    auto findNext = VG_ENGINE_EXPORT(ENG_FindNextFile);
    if (!findNext) return kFalse;
    return (*findNext)(m_handle, &data);
  }
  BOOL close() {
    std::lock_guard lock(m_mutex);
    if (m_handle == kInvalidEngineFind) {
      setLastError(err::kInvalidHandle);
      return kFalse;
    }
    // The handle is given up before the export is looked up, so a second close() finds the invalid
    // value and fails with kInvalidHandle instead of closing the same engine handle twice.
    const auto handle = std::exchange(m_handle, kInvalidEngineFind);
    auto findClose = VG_ENGINE_EXPORT(ENG_FindClose);
    if (!findClose) return kFalse;
    return (*findClose)(handle);
  }

 private:
  std::mutex m_mutex;
  // kInvalidEngineFind once closed; read and changed only under m_mutex.
  EngineFindHandle m_handle;
};

HandleTable<RemoteFile>& files() {
  static HandleTable<RemoteFile> table(kMaxOpenFiles);
  return table;
}
HandleTable<RemoteSearch>& searches() {
  static HandleTable<RemoteSearch> table(kMaxOpenSearches);
  return table;
}

// The one file or search of the first-generation requests, shared by every client. Cleared
// when it is closed, so a later request finds nothing instead of a reused descriptor.
class FirstGenerationSlot {
 public:
  using Content = std::variant<std::monostate, std::shared_ptr<RemoteFile>,
                               std::shared_ptr<RemoteSearch>>;

  // Holds a new object; what it held before is closed (nobody can name it any more).
  void hold(Content content) {
    // Declared outside the locked block so that the old object is closed, and its pointer dropped,
    // after the slot is unlocked. close() may wait for a running engine call, and other clients'
    // requests would otherwise wait with it.
    Content previous;
    {
      std::lock_guard lock(m_mutex);
      previous = std::exchange(m_content, std::move(content));
    }
    // Only a listing needs an explicit close; for a file the slot just drops its pointer.
    if (auto* search = std::get_if<std::shared_ptr<RemoteSearch>>(&previous)) (*search)->close();
  }
  // Returns a copy, which shares ownership: the object outlives a hold() or release() that comes
  // while the caller works on it.
  Content get() const {
    std::lock_guard lock(m_mutex);
    return m_content;
  }
  // Takes what it holds when that is the given object.
  template <typename T>
  bool release(const std::shared_ptr<T>& object) {
    std::lock_guard lock(m_mutex);
    auto* held = std::get_if<std::shared_ptr<T>>(&m_content);
    // Compares identity, not just the kind. If another client stored file B after the caller
    // fetched file A, B stays in the slot; of two closes racing for A, one gets true and the other
    // false.
    if (held == nullptr || *held != object) return false;
    m_content = std::monostate{};
    return true;
  }
  void clear() { hold(std::monostate{}); }

 private:
  mutable std::mutex m_mutex;
  Content m_content;
};

FirstGenerationSlot& slot() {
  static FirstGenerationSlot instance;
  return instance;
}

// An empty slot and a slot that holds a listing give the same kInvalidHandle, since files and
// listings displace each other there.
Expected<std::shared_ptr<RemoteFile>> slotFile() {
  auto content = slot().get();
  if (auto* file = std::get_if<std::shared_ptr<RemoteFile>>(&content)) return *file;
  return fail(err::kInvalidHandle);
}

Expected<std::shared_ptr<RemoteSearch>> slotSearch() {
  auto content = slot().get();
  if (auto* search = std::get_if<std::shared_ptr<RemoteSearch>>(&content)) return *search;
  return fail(err::kInvalidHandle);
}

// Opens the file of a create block: once more after making the missing folders on its path.
Expected<std::shared_ptr<RemoteFile>> openFile(RequestFrame& frame, const char* traceName) {
  const std::u16string path = frame.wideText(4, kMaxPath);
  const DWORD access = frame.read<DWORD>(524);
  const DWORD disposition = frame.read<DWORD>(532);
  // At most two opens. For "D:\a\b\c.txt" with "D:\a\b" missing, attempt 0 fails with
  // kPathNotFound, the folder is made and attempt 1 opens the file. A second failure, or any other
  // error, is returned as it is.
  for (int attempt = 0;; ++attempt) {
    srvTrace(kTraceInfo, std::string(traceName) + "pParam->szFileName(%s).", path);
    auto opened = platform::OpenFile::open(path, access, disposition);
    if (opened) {
      auto file = std::make_shared<RemoteFile>();
      file->file = std::move(*opened);
      return file;
    }
    if (opened.code() != err::kPathNotFound || attempt > 0) return fail(opened.code());
    const auto cut = path.find_last_of(u"\\/");
    // A bare file name has no folder part to create, so the open error stands.
    if (cut == std::u16string::npos) return fail(opened.code());
    const std::u16string folder = path.substr(0, cut);
    if (const DWORD made = DUDU_CreateDirectoryW(folder.c_str(), nullptr); made != 0)
      return fail(made);
  }
}

DWORD readFile(RequestFrame& frame, RemoteFile& file) {
  std::lock_guard lock(file.mutex);
  // The data goes behind the 4-byte field at the start of the frame. The request carries no
  // offset, so reads continue from the file's current position.
  auto got = file.file.read({frame.reply(kFileDataBytes + 4) + 4, kFileDataBytes});
  if (!got) return got.code();
  // The count really read, which may be below kFileDataBytes; a failed read leaves this field
  // untouched.
  frame.put<DWORD>(4100, static_cast<DWORD>(*got));
  return err::kSuccess;
}

DWORD writeFile(RequestFrame& frame, RemoteFile& file) {
  const DWORD count = frame.read<DWORD>(4100);
  // Checked before the count is used to size the span, because it comes from the client and must
  // not reach past the data area.
  if (count > kFileDataBytes) return err::kInvalidParameter;
  std::lock_guard lock(file.mutex);
  // The bytes to write are taken from the same place where a read puts them, as request and reply
  // share the buffer. The count field at 4100 then changes from bytes asked to bytes written.
  auto put = file.file.write({frame.reply(4 + count) + 4, count});
  if (!put) return put.code();
  frame.put<DWORD>(4100, static_cast<DWORD>(*put));
  return err::kSuccess;
}

// Waits for a read or write in progress on the file. The pointer is taken by value, so the mutex
// outlives the lock guard even when this was the last reference.
DWORD closeFile(std::shared_ptr<RemoteFile> file) {
  std::lock_guard lock(file->mutex);
  auto closed = file->file.close();
  return closed.code();
}

// The drive roots as a drive-string text: each root and a NUL, one more NUL at the end.
std::u16string driveText(const std::vector<std::string>& drives) {
  std::u16string text;
  for (const auto& drive : drives) {
    text += platform::toUtf16(drive);
    text.push_back(0);
  }
  // Two roots of three characters give 4 + 4 + 1 = 9 characters; with no drives the text is this
  // single NUL.
  text.push_back(0);
  return text;
}

DWORD driveStrings(RequestFrame& frame) {
  const std::u16string text = driveText(platform::logicalDrives());
  // The size is in characters and the reply in bytes, hence the factor 2. A text that does not fit
  // is refused whole, never cut.
  if (text.size() * 2 > frame.replySize()) return err::kInsufficientBuffer;
  std::memcpy(frame.reply(text.size() * 2), text.data(), text.size() * 2);
  return err::kSuccess;
}

DWORD driveList(RequestFrame& frame, bool withRecords) {
  const auto drives = platform::logicalDrives();
  // Applies to the count as well as to the records. With three-character roots, 31 drives need 125
  // characters and pass, while 32 need 129 and are refused.
  if (driveText(drives).size() > kDriveTextCapacity) return err::kInsufficientBuffer;
  if (!withRecords) {
    frame.put<DWORD>(0, static_cast<DWORD>(drives.size()));
    return err::kSuccess;
  }
  // A record is 44 bytes: 20 UTF-16 characters of root, then the type at 40. A reply of 100 bytes
  // takes two records; drives beyond the fit are left out and the status is still success.
  const std::size_t fit = std::min<std::size_t>(drives.size(), frame.replySize() / 44);
  for (std::size_t i = 0; i < fit; ++i) {
    const std::u16string root = platform::toUtf16(drives[i]);
    const DWORD type = platform::driveType(drives[i]);
    srvTrace(kTraceInfo, "GetDriveType (%s) (%d)", root, type);
    frame.putWideText(i * 44, root, 20);
    frame.put<DWORD>(i * 44 + 40, type);
  }
  return err::kSuccess;
}

// ENG_FindFirstFile of the pattern at 4, the entry written over it. The failure is the last
// error, or 0xFFFFFFFF when none was left.
Expected<std::shared_ptr<RemoteSearch>> findFirst(RequestFrame& frame) {
  // Copied out of the frame first, because the found entry is later written over the same bytes.
  const std::u16string pattern = frame.wideText(4, kMaxPath);
  auto findFirstFile = VG_ENGINE_EXPORT(ENG_FindFirstFile);
  if (!findFirstFile) return fail(findFirstFile.code());
  FindData data{};
  // Cleared so that a failure without an error code of its own does not report one left on this
  // thread by an earlier call.
  setLastError(err::kSuccess);
  const EngineFindHandle handle =
      (*findFirstFile)(pattern.c_str(), &data);
  if (handle == kInvalidEngineFind) return fail(booleanStatus(kFalse));
  auto search = std::make_shared<RemoteSearch>(handle);
  frame.put(4, data);
  return search;
}

DWORD findNext(RequestFrame& frame, RemoteSearch& search) {
  FindData data{};
  const BOOL found = search.next(data);
  // At the end of the listing the frame keeps its old entry; the status alone tells the client
  // that nothing was found.
  if (found) frame.put(4, data);
  return booleanStatus(found);
}

// Steps on (the entry in hand first, when asked) until an entry that is a folder.
DWORD untilFolder(RequestFrame& frame, RemoteSearch& search, bool checkCurrent) {
  // Valid only straight after findFirst, which has put its entry at 4, with the attributes as its
  // first field. The next-folder request passes false, since its frame comes from the client.
  if (checkCurrent &&
      (frame.read<DWORD>(4) & kFindAttributeDirectory) != 0)
    return err::kSuccess;
  for (;;) {
    FindData data{};
    if (!search.next(data)) return booleanStatus(kFalse);
    // Entries that are not folders are written too, so after a failure the frame may hold the last
    // file passed over. The loop ends because next() fails at the end of the listing.
    frame.put(4, data);
    if ((data.dwFileAttributes & kFindAttributeDirectory) != 0) return err::kSuccess;
  }
}

DWORD copyWithSecurity(RequestFrame& frame) {
  const std::u16string source = frame.wideText(0, kMaxPath);
  const std::u16string target = frame.wideText(520, kMaxPath);
  const bool failIfExists = frame.read<DWORD>(1040) != 0;
  // A read-only target would block the overwrite, so the attribute is cleared first. When the
  // client asked to fail on an existing target, that file's attribute is left alone.
  if (!failIfExists) {
    if (auto readOnly = platform::isReadOnly(target); readOnly && *readOnly)
      (void)platform::setReadOnly(target, false);
  }
  if (auto copied = platform::copyFile(source, target, failIfExists); !copied)
    return copied.code();
  // The file's times and access list follow; they do not change the copy's status.
  (void)platform::copyFileTimes(source, target);
  (void)platform::copyAccessList(source, target);
  return err::kSuccess;
}

}  // namespace

DWORD remoteFileOperations(RequestFrame& frame) {
  switch (frame.code()) {
    case RPCFN_OS_CreateFile: {
      auto file = openFile(frame, "");
      frame.put<DWORD>(0, file ? 1u : 0xFFFFFFFFu);
      if (!file) return file.code();
      // Reached only after a successful open, so a failed create leaves the slot's earlier object
      // in use.
      slot().hold(*file);
      return err::kSuccess;
    }
    case RPCFN_OS_CloseHandle: {
      auto file = slotFile();
      if (!file) return file.code();
      // False when another request closed or replaced the file since slotFile(); only the request
      // that wins the release goes on to close it.
      if (!slot().release(*file)) return err::kInvalidHandle;
      return closeFile(*file);
    }
    case RPCFN_OS_ReadFile: {
      auto file = slotFile();
      return file ? readFile(frame, **file) : file.code();
    }
    case RPCFN_OS_WriteFile: {
      auto file = slotFile();
      return file ? writeFile(frame, **file) : file.code();
    }
    case RPCFN_OS_DeleteFile:
      return platform::deleteFile(frame.wideText(0, kMaxPath)).code();
    case RPCFN_OS_GetLogicalDriveStrings:
      return driveStrings(frame);
    case RPCFN_OS_GetDriveType: {
      const std::u16string root = frame.wideText(0, 20);
      // Root at 0 and type at 40, the same layout as one record of the drive list.
      frame.put<DWORD>(40, platform::driveType(platform::toUtf8(root)));
      return err::kSuccess;
    }
    case RPCFN_OS_CopyFileWithSecurity:
      return copyWithSecurity(frame);
    case RPCFN_OS_GetDriveCount:
      return driveList(frame, false);
    case RPCFN_OS_GetDriveList:
      return driveList(frame, true);
    case RPCFN_OS_GetSystemDefaultLangID:
      frame.put<DWORD>(0, platform::systemDefaultLanguage());
      return err::kSuccess;
    case RPCFN_OS_CreateFile_Ex: {
      auto file = openFile(frame, "RPCFN_OS_CreateFile_Ex: ");
      Expected<DWORD> id = file ? files().add(*file) : Expected<DWORD>(fail(file.code()));
      // On failure, from the open or from a full table, all 64 bits are set, so the 32-bit copy at
      // 0 reads 0xFFFFFFFF, the same mark the first-generation create uses.
      const std::uint64_t handle = id ? *id : ~std::uint64_t{0};
      frame.put<DWORD>(0, static_cast<DWORD>(handle));
      frame.put<std::uint64_t>(544, handle);
      srvTrace(kTraceInfo, "RPCFN_OS_CreateFile_Ex HANDLE[%p] llFile[%x] dwFile[%x]",
               static_cast<const void*>(nullptr), handle, static_cast<DWORD>(handle));
      return id.code();
    }
    case RPCFN_OS_CloseHandle_Ex: {
      const auto handle = frame.read<std::uint64_t>(0);
      srvTrace(kTraceInfo, "RPCFN_OS_CloseHandle_Ex llFile[%x]", handle);
      // The handle leaves the table before the file is closed; closeFile then waits for a request
      // that had already found the file.
      auto file = files().remove(handle);
      return file ? closeFile(*file) : file.code();
    }
    case RPCFN_OS_ReadFile_Ex: {
      auto file = files().find(frame.read<std::uint64_t>(4104));
      return file ? readFile(frame, **file) : file.code();
    }
    case RPCFN_OS_WriteFile_Ex: {
      auto file = files().find(frame.read<std::uint64_t>(4104));
      return file ? writeFile(frame, **file) : file.code();
    }
    case RPCFN_OS_FindFirstFile:
    case RPCFN_OS_FindFirstFolder: {
      auto search = findFirst(frame);
      frame.put<DWORD>(0, search ? 1u : 0xFFFFFFFFu);
      if (!search) return search.code();
      // Stored before the search for a folder, so the listing stays in the slot, and can be closed
      // by the client, even when no folder turns up.
      slot().hold(*search);
      if (frame.code() == RPCFN_OS_FindFirstFile) return err::kSuccess;
      return untilFolder(frame, **search, true);
    }
    case RPCFN_OS_FindNextFile: {
      auto search = slotSearch();
      return search ? findNext(frame, **search) : search.code();
    }
    case RPCFN_OS_FindNextFolder: {
      auto search = slotSearch();
      return search ? untilFolder(frame, **search, false) : search.code();
    }
    case RPCFN_OS_FindClose: {
      auto search = slotSearch();
      if (!search) return search.code();
      if (!slot().release(*search)) return err::kInvalidHandle;
      return booleanStatus((*search)->close());
    }
    case RPCFN_OS_FindFirstFile_Ex: {
      auto search = findFirst(frame);
      Expected<DWORD> id = search ? searches().add(*search) : Expected<DWORD>(fail(search.code()));
      // A listing the full table refuses is closed: nobody could name it any more.
      if (search && !id) (*search)->close();
      const std::uint64_t handle = id ? *id : ~std::uint64_t{0};
      frame.put<DWORD>(0, static_cast<DWORD>(handle));
      frame.put<std::uint64_t>(600, handle);
      srvTrace(kTraceInfo, "RPCFN_OS_FindFirstFile_Ex llFind[%x]", handle);
      return id.code();
    }
    case RPCFN_OS_FindNextFile_Ex: {
      // The handle is read from 600, where the find-first reply put it, so a client can send the
      // same block back for the next entry.
      auto search = searches().find(frame.read<std::uint64_t>(600));
      return search ? findNext(frame, **search) : search.code();
    }
    case RPCFN_OS_FindClose_Ex: {
      const auto handle = frame.read<std::uint64_t>(0);
      srvTrace(kTraceInfo, "RPCFN_OS_FindClose_Ex llFind[%x]", handle);
      auto search = searches().remove(handle);
      return search ? booleanStatus((*search)->close()) : search.code();
    }
    default:
      return err::kRpcCannotSupport;
  }
}

void closeRemoteFiles() {
  slot().clear();
  files().takeAll();
  // Listings are closed one by one because dropping their pointers would not end them in the
  // engine. A request still holding one gets kInvalidHandle on its next step.
  for (auto& search : searches().takeAll()) search->close();
}

}  // namespace vg::rpc
