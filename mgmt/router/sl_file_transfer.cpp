// File transfer between end points.
#include "mgmt/router/sl_file_transfer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>

#include "mgmt/router/big_endian.h"
#include "mgmt/router/msg_table.h"
#include "mgmt/router/router_context.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/router/sdk_channel.h"
#include "mgmt/router/service_layer.h"
#include "mgmt/router/sl_dispatch.h"
#include "mgmt/router/sl_message.h"
#include "mgmt/router/token.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/clock.h"
#include "platform/os/paths.h"
#include "platform/os/socket_peer.h"

namespace vg::mgmt::router {

namespace {

// Seconds, about 578 days. Added to the current time, it gives a deadline that stands for "no tick
// expected", so the wait in run needs no separate case for an empty list.
constexpr std::int64_t kFarAway = 50000000;
// The limit is applied to the whole path, folder included, and not just to its last part: see
// receivedFileName and receiveFolder.
constexpr std::size_t kMaxFileName = 254;
static_assert(kMaxFileSegments * sizeof(WindowSegment) <= kMaxReceiveTableBytes,
              "the largest file a BEGIN may announce is received alone");

void info(const std::string& text, int line) { BQX_writeInfoLog(text.c_str(), __FILE__, line); }
void warning(const std::string& text, int line) { BQX_writeWarningLog(text.c_str(), __FILE__, line); }

// Records the code with its text and the caller's line, then hands the code back, so that an error
// path can be written as one return statement.
int failed(int code, const char* text, int line) {
  setInherentError(code, (std::string(text) + " [BQX_filetransfer(" + std::to_string(line) + ")]").c_str());
  return code;
}

// The stack is emptied after printing so that errors of one transfer do not show up in the trace
// of the next.
void printAndClear() {
  printErrStack();
  clearErrStack();
}

// Whole seconds of the platform clock. Deadlines and start times both come from here, so they can
// be compared directly and a start time can be turned into a calendar date.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(platform::clock().now().time_since_epoch()).count();
}

// Source address, transfer id and start time together identify a transfer. The order of `ids` is
// the one that every notice uses, and swapping two of them would make find miss the window.
bool sameKey(const BQX_FTWindow& window, const std::uint32_t ids[3]) {
  return window.sourceIp == ids[0] && window.transferId == ids[1] && window.startTime == ids[2];
}

// A token's text with both ids 0: the router core of its host. Empty when it is no token.
std::string routerTokenOf(const std::string& text, std::string* host = nullptr) {
  // A token without a host id counts as no token. `host` is written only on success, so a caller
  // must test the returned text before using it.
  OwnedToken token = parseTokenText(text);
  if (!token || !token->hostId) return {};
  token->connectionId = 0;
  token->secondId = 0;
  char* formatted = nullptr;
  // BQX_Token2Str allocates the text. It is copied into a std::string and given back with
  // nv_mp_free, not with free or delete.
  if (BQX_Token2Str(token.get(), &formatted) != KHV_OK || !formatted) return {};
  std::string result = formatted;
  nv_mp_free(formatted);
  if (host) *host = token->hostId;
  return result;
}

// The part of a sender-supplied text that may stand in a file name: no separators, no "..",
// no control characters.
std::string nameSafe(const std::string& text) {
  // Works in two passes: single characters first, then "..", until none is left. "a/../b" becomes
  // "a_.._b" and then "a___b". Each replacement shortens the text, so the loop ends.
  std::string safe;
  for (const char c : text) {
    // Compared as unsigned: with a signed char, bytes from 0x80 up would be negative and would
    // pass for control characters.
    const auto u = static_cast<unsigned char>(c);
    safe.push_back(c == '/' || c == '\\' || u < 0x20 || u == 0x7f ? '_' : c);
  }
  while (safe.find("..") != std::string::npos) safe.replace(safe.find(".."), 2, "_");
  return safe;
}

// Opens `path` for reading with the rights of user `uid` (the file-system ids of this thread
// alone are switched while the router runs as root); the router's own user opens it directly.
std::FILE* openAsUser(const std::string& path, std::uint32_t uid, int& error) {
  // errno is saved right after the open, because the system calls that restore the ids may
  // overwrite it before the caller looks.
  const auto open = [&]() -> int {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    error = fd < 0 ? errno : 0;
    return fd;
  };
  int fd = -1;
  if (uid == ::geteuid()) {
    fd = open();
  } else if (::geteuid() == 0) {
    // The user's primary group comes from the password database; `room` holds the strings that
    // `entry` points to. A uid without an entry has no known group and is refused with EACCES.
    struct passwd entry {};
    struct passwd* found = nullptr;
    char room[4096];
    if (::getpwuid_r(uid, &entry, room, sizeof room, &found) != 0 || !found) {
      error = EACCES;
      return nullptr;
    }
    ::syscall(SYS_setfsgid, found->pw_gid);
    ::syscall(SYS_setfsuid, uid);
    // Both took effect only if they now read back as set.
    const bool switched = static_cast<std::uint32_t>(::syscall(SYS_setfsuid, -1)) == uid &&
                          static_cast<std::uint32_t>(::syscall(SYS_setfsgid, -1)) == found->pw_gid;
    if (switched) fd = open();
    ::syscall(SYS_setfsuid, ::geteuid());
    ::syscall(SYS_setfsgid, ::getegid());
    // No open was tried in this case, so `error` still has to be given a reason.
    if (!switched) error = EACCES;
  } else {
    error = EACCES;
  }
  if (fd < 0) return nullptr;
  // The type is checked on the open descriptor, so the answer is about the very file that will be
  // read, even if the path has changed meanwhile. Directories, devices and pipes are refused with
  // EINVAL.
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = EINVAL;
    ::close(fd);
    return nullptr;
  }
  // On success the stream owns the descriptor and fclose ends both. On failure the descriptor
  // still belongs to this function and has to be closed here.
  std::FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    error = errno;
    ::close(fd);
  }
  return file;
}

// Creates a new file (never an existing one, never through a link); -1 with `error` otherwise.
int createNewDescriptor(const std::string& path, int& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) error = errno;
  return fd;
}

// The descriptor form of the creation with a stream on top, for receptions that write segment by
// segment; deliverLocally uses the bare descriptor instead.
std::FILE* createNew(const std::string& path, int& error) {
  const int fd = createNewDescriptor(path, error);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "w+b");
  if (!file) {
    error = errno;
    ::close(fd);
  }
  return file;
}

// Copies the whole of the open file `from` (from its start) into the new, empty file `to`:
// in the kernel where the file systems allow it, else through a large buffer. 0 or the failure
// (recorded).
int copyWhole(int from, int to) {
  // The read position is kept here and not in the descriptor, so the position of `from` does not
  // matter. `to` is written at its own position, which is 0 for a new file.
  loff_t in = 0;
  for (;;) {
    // One call copies at most 1 GiB and may copy less, so the loop goes on until a call returns 0,
    // the end of the file.
    const ssize_t copied = ::copy_file_range(from, &in, to, nullptr, std::size_t{1} << 30, 0);
    if (copied == 0) return KHV_OK;
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    // The fallback is taken only while nothing has been copied and the error says that the kernel
    // cannot do it for these files. Once `in` has moved, starting over at offset 0 would append
    // the first bytes a second time.
    if (in != 0 || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP))
      return failed(KHV_ERR_FILE_WRITE, "[FileTransfer] Cannot copy the file", __LINE__);
    break;
  }
  std::vector<char> block(std::size_t{1} << 20);
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(from, block.data(), block.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed(KHV_ERR_FILE_READ, "[FileTransfer] Cannot read the file", __LINE__);
    if (got == 0) return KHV_OK;
    at += got;
    // A write may take part of the block: with 1048576 bytes read and 4096 taken, the next round
    // starts at byte 4096 of the block.
    for (ssize_t done = 0; done < got;) {
      const ssize_t written = ::write(to, block.data() + done, static_cast<std::size_t>(got - done));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return failed(KHV_ERR_FILE_WRITE, "[FileTransfer] Cannot write the file", __LINE__);
      done += written;
    }
  }
}

}  // namespace

FileTransfer::FileTransfer(RouterContext& router) : m_router(router) {}

// Both threads use this object, so they have to be joined before its members go away.
FileTransfer::~FileTransfer() { stop(); }

// Connects the two ways in: a send request from an SDK connection of this router, and segments
// that arrive through the dispatcher. Both handlers keep `this`, so the object must outlive their
// use.
void FileTransfer::install() {
  m_router.service().channel().setOneWayHandler(
      MR_SEND_FILE, [this](std::int32_t socket, const SlHeader& header, KHV_MsgbufDesc* body) {
        // Remoteness and uid are taken from the connection itself and not from the message, since
        // BQX_receiveSendFile bases its permission checks on them.
        FileSender sender;
        sender.connection = socket;
        if (const auto peer = m_router.service().channel().peerOf(socket)) {
          sender.remote = peer->remote;
          sender.uid = peer->uid;
        }
        return BQX_receiveSendFile(sender, body, header.security);
      });
  m_router.service().dispatcher().setOneWayHandler(
      MR_SEND_FILE_MSG,
      [this](const BQX_Token& source, KHV_MsgbufDesc* segment) { return BQX_receiveFileSegment(source, segment); });
}

int FileTransfer::initFileTransfer() {
  // Only the first call gets past this line; later ones return KHV_OK without starting a second
  // pair of threads.
  if (m_started.exchange(true)) return KHV_OK;
  m_stopping = false;
  if (const auto value = m_router.config().source().get("FT_MAX_FILE_SIZE")) {
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(value->c_str(), &end, 10);
    // The whole text has to be a number above 0. "10M" stops at the M, so it is ignored and the
    // limit already in m_maxFileSize stays.
    if (end && *end == '\0' && bytes > 0) m_maxFileSize = bytes;
  }
  {
    std::lock_guard guard(m_idLock);
    // A random start makes it unlikely that a restarted router repeats recent ids. The mask clears
    // the top bit, so the first ids are not negative when receivedFileName prints them as int.
    m_nextId = static_cast<std::uint32_t>(std::random_device{}() & 0x7fffffff);
  }
  // Each direction has its own thread, queue and list, so slow disk writes of a reception do not
  // hold up the files being sent.
  m_send.thread = std::thread([this] { run(m_send, false); });
  m_receive.thread = std::thread([this] { run(m_receive, true); });
  return KHV_OK;
}

// Ends both threads, then clears what they left. The flag is set first, so push refuses new
// notices and the threads leave their wait. Transfers still under way end without a result notice.
void FileTransfer::stop() {
  m_stopping = true;
  for (Side* side : {&m_send, &m_receive}) {
    // Taking the lock before notifying closes a gap: a thread that has just tested the flag but
    // does not wait yet holds this lock, so the wake-up cannot fall between its test and its wait.
    std::lock_guard guard(side->queueLock);
    side->queueChanged.notify_all();
  }
  for (Side* side : {&m_send, &m_receive})
    if (side->thread.joinable()) side->thread.join();
  // The lists are swapped out under their locks, and the slower closing and deleting is done
  // afterwards without holding them.
  std::list<Record> sending, receiving;
  {
    std::lock_guard guard(m_send.listLock);
    sending.swap(m_send.records);
  }
  {
    std::lock_guard guard(m_receive.listLock);
    receiving.swap(m_receive.records);
  }
  // A file being sent belongs to the client and is merely closed; an unfinished received file is
  // also deleted.
  for (Record& record : sending)
    if (record->file) std::fclose(record->file);
  for (Record& record : receiving) discardReceived(std::move(record));
}

std::size_t FileTransfer::sending() const {
  std::lock_guard guard(m_send.listLock);
  return m_send.records.size();
}

std::size_t FileTransfer::queuedBytes() const {
  // The two sides are locked one after the other, so the sum is not a picture of one single
  // moment.
  std::size_t bytes = 0;
  for (const Side* side : {&m_send, &m_receive}) {
    std::lock_guard guard(side->queueLock);
    bytes += side->queuedBytes;
  }
  return bytes;
}

std::size_t FileTransfer::receiving() const {
  std::lock_guard guard(m_receive.listLock);
  return m_receive.records.size();
}

// ---- Names -------------------------------------------------------------------------------------

std::optional<std::string> FileTransfer::receivedFileName(const std::string& folder, std::uint32_t startTime,
                                                          std::uint32_t transferId, std::uint32_t sourceIp) {
  // The name is built from the key of the transfer, so each transfer gets its own. In UTC a start
  // time of 1700000000 with id 17 gives "recvfile-20231114-221320-17-" followed by the dotted
  // source address.
  const std::time_t start = startTime;
  std::tm local{};
  if (!::localtime_r(&start, &local)) return std::nullopt;
  in_addr address{};
  // The value goes into s_addr unchanged, so it is taken to be in network byte order already.
  address.s_addr = sourceIp;
  char dotted[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &address, dotted, sizeof dotted);
  char name[320];
  std::snprintf(name, sizeof name, "recvfile-%04d%02d%02d-%02d%02d%02d-%d-%s", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(transferId), nameSafe(dotted).c_str());
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path += name;
  // An overlong path is refused and not cut: a cut name could lose the id or the address that
  // tells two transfers apart.
  if (path.size() > kMaxFileName) return std::nullopt;
  return path;
}

std::optional<std::string> FileTransfer::receiveFolder() {
  // A configured folder is used as it stands, neither created nor checked here. If it is too long
  // the result is empty; the default folder does not step in.
  if (auto configured = m_router.service().saveFilePath(); configured && !configured->empty()) {
    if (configured->size() > kMaxFileName) return std::nullopt;
    return configured;
  }
  // Not a shared temporary folder: one that only the router's user can enter.
  const std::filesystem::path folder = platform::hostRoot() / "received-files";
  // The error is ignored because the lstat below decides whether the folder is usable, whatever
  // the reason it is not.
  std::error_code ignored;
  std::filesystem::create_directories(folder.parent_path(), ignored);
  (void)::mkdir(folder.c_str(), 0700);
  // lstat does not follow a link, so a link in this place is no directory and is refused, as is a
  // folder of another owner.
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
    return std::nullopt;
  // mkdir leaves an existing folder's mode alone, so group and other rights left from earlier are
  // removed here. If that fails, no folder is returned.
  if ((status.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
  return folder.string();
}

// ---- Intake --------------------------------------------------------------------------------------

int FileTransfer::push(Side& side, FlNotice notice) {
  {
    // The limits are tested and the totals changed under one lock, so two callers cannot both take
    // the last free room.
    std::lock_guard guard(side.queueLock);
    // Before the start and after stop no thread reads the queue, and a notice put there would stay
    // unhandled.
    if (m_stopping || !m_started) return recordFailure(KHV_ERROR);
    // Two limits are needed: the count bounds many notices with small or empty bodies, the byte
    // total bounds few large ones. A body that reaches the byte limit exactly is still accepted.
    if (side.notices.size() >= kMaxFileNotices ||
        side.queuedBytes + notice.body.size() > kMaxQueuedSegmentBytes) {
      warning("File Transfer: Drop a segment: " + std::to_string(side.notices.size()) + " segments of " +
                  std::to_string(side.queuedBytes) + " bytes wait",
              __LINE__);
      return recordFailure(KHV_ERR_RES_UNAVAILABLE);
    }
    // Counted before the move, which takes the body out of `notice`. run subtracts the same size
    // when it takes the notice.
    side.queuedBytes += notice.body.size();
    side.notices.push_back(std::move(notice));
  }
  // Each side has a single thread waiting on its queue, so waking one is enough.
  side.queueChanged.notify_one();
  return KHV_OK;
}

// Takes a client's request: destination token, source token and path, each a text, then free data.
// A file for this host is copied at once. For another host, KHV_OK means merely that the transfer
// is queued, and the client learns the outcome later from sendStep.
int FileTransfer::BQX_receiveSendFile(const FileSender& sender, KHV_MsgbufDesc* body, std::uint16_t security) {
  info("[BQX_receiveSendFile] Entering", __LINE__);
  std::string destination, source, path;
  int result = readText(body, destination);
  if (result == KHV_OK) result = readText(body, source);
  if (result == KHV_OK) result = readText(body, path);
  // The result goes to the client that asked, and only to it.
  std::string answerTo;
  // Tried even when reading failed: a request cut off after its source token can still be
  // answered.
  if (!source.empty()) {
    if (OwnedToken token = parseTokenText(source); token && token->connectionId == sender.connection)
      answerTo = source;
  }
  // Ends a request with one answer to the client and passes the code through. If the notice cannot
  // be sent, that is printed but does not replace the original code.
  const auto finish = [&](int code, const std::string& file = {}) {
    if (!answerTo.empty() && notifyResult(answerTo, code, file, destination) != KHV_OK) printAndClear();
    return code;
  };
  if (result != KHV_OK) return finish(failed(result, "[BQX_receiveSendFile] Cannot read the request", __LINE__));
  if (answerTo.empty()) {
    warning("[BQX_receiveSendFile] The source token is not the sender's own: dropped", __LINE__);
    return failed(KHV_ERR_INVALID_SENDER, "[BQX_receiveSendFile] Illegal sender token", __LINE__);
  }
  // The path names a file of this host and is opened with the client's own rights, which takes a
  // local client with a known uid.
  if (sender.remote || !sender.uid)
    return finish(failed(KHV_ERR_INVALID_SENDER, "[BQX_receiveSendFile] Only a local client may send a file", __LINE__));

  auto record = std::make_unique<BQX_FTWindow>();
  // Whatever follows the three texts is kept unread and reaches the receiving client at the end of
  // its notice.
  record->extra.assign(body->cursor, body->end);
  record->sourceToken = source;
  record->destinationToken = destination;
  record->filePath = path;
  int error = 0;
  record->file = openAsUser(path, *sender.uid, error);
  if (!record->file) {
    char text[600];
    std::snprintf(text, sizeof text, "Cannot read %s: %s", path.empty() ? "NULL" : path.c_str(), std::strerror(error));
    return finish(failed(KHV_ERR_FILE_OPEN, text, __LINE__), path);
  }
  // The record holds a plain FILE pointer, so each way out below that does not queue the transfer
  // has to close it.
  const auto close = [&] {
    std::fclose(record->file);
    record->file = nullptr;
  };
  // Segments go from router to router, so the peer is the destination's host with both ids 0. This
  // also yields the host name that is compared below.
  record->peerRouterToken = routerTokenOf(destination, &record->peerHost);
  if (record->peerRouterToken.empty()) {
    close();
    return finish(failed(KHV_ERR_ILLEGAL_PARAM, "[FATAL][BQX_receiveSendFile] Cannot convert string to token", __LINE__), path);
  }
  record->securityLevel = security;
  const auto& addresses = m_router.service().localAddresses();
  record->sourceIp = addresses.empty() ? 0 : addresses.front();
  {
    std::lock_guard guard(m_idLock);
    record->transferId = ++m_nextId;
  }
  record->startTime = static_cast<std::uint32_t>(nowSeconds());

  // For a destination on this host no segments or windows are needed. deliverLocally copies the
  // file and sends both notices itself, so finish is not called here.
  if (record->peerHost == m_router.config().settings()->hostId) {
    const int delivered = deliverLocally(*record);
    close();
    return delivered;
  }

  const ParameterTable& parameters = m_router.parameters();
  record->packetSize = parameters.filePacketSize;
  // A floor of 1 applies to the timeout and to the window size below: a timeout of 0 would be due
  // at once, and a window of 0 segments could not move.
  record->baseTimeout = record->currentTimeout = static_cast<std::uint32_t>(std::max(1, parameters.fileWindowTimeout));
  record->windowSize = std::max<std::uint16_t>(1, parameters.fileWindowSize);
  record->maxRetries = parameters.fileWindowRetries;
  if (::fseeko(record->file, 0, SEEK_END) != 0) {
    close();
    return finish(failed(KHV_ERR_FILE_SEEK, "[BQX_receiveSendFile] Cannot find the file size", __LINE__), path);
  }
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(0, ::ftello(record->file)));
  // Rounded up: 2500 bytes in packets of 1000 give 2 + 1 = 3 segments, of 1000, 1000 and 500
  // bytes. An empty file has none.
  const std::uint64_t count = size / record->packetSize + (size % record->packetSize ? 1 : 0);
  // The segment count is held in 32 bits; a larger one would be cut to a wrong number by the cast
  // below.
  if (count > 0xffffffffu) {
    close();
    return finish(failed(KHV_ERR_FILE_READ, "[BQX_receiveSendFile] The file is too large", __LINE__), path);
  }
  record->count = static_cast<std::uint32_t>(count);
  record->segments.resize(record->count);
  for (std::uint32_t n = 0; n < record->count; ++n)
    record->segments[n].length = static_cast<std::uint32_t>(std::min<std::uint64_t>(record->packetSize, size - std::uint64_t{n} * record->packetSize));
  record->state = kS0;
  // The start notice sets the window going, not a tick, so its deadline is put out of reach until
  // then.
  record->deadline = nowSeconds() + kFarAway;

  FlNotice start;
  start.type = kNoticeStart;
  start.ids[0] = record->sourceIp;
  start.ids[1] = record->transferId;
  start.ids[2] = record->startTime;
  // Ownership moves into the list, so the address is kept in case the transfer has to be taken out
  // again.
  BQX_FTWindow* added = record.get();
  {
    // The record has to be listed before its notice is queued. The other way round, the send
    // thread could take the notice, find no window and drop it, and the file would never start.
    std::lock_guard guard(m_send.listLock);
    m_send.records.push_back(std::move(record));
  }
  // Once queued, the window belongs to the send thread and is not touched here again. If the queue
  // refuses the notice, the record is taken back and the client is told.
  if (const int queued = push(m_send, start); queued != KHV_OK) {
    Record dropped = remove(m_send, added);
    if (dropped && dropped->file) std::fclose(dropped->file);
    return finish(queued, path);
  }
  info("[BQX_receiveSendFile] Add file to SendFileQueue success", __LINE__);
  return KHV_OK;
}

// Splits a segment into header and body and queues it. No file work is done here, so the
// dispatching thread is not held up by the disk.
int FileTransfer::BQX_receiveFileSegment(const BQX_Token& source, KHV_MsgbufDesc* segment) {
  FlNotice notice;
  std::size_t offset = 0;
  const std::span<const unsigned char> bytes(segment->cursor, static_cast<std::size_t>(segment->end - segment->cursor));
  if (const int result = readFileSegmentHeader(bytes, notice, offset); result != KHV_OK) return result;
  notice.body.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end());
  if (notice.type == kSegBegin) {
    // The answering router is the one that sent the BEGIN: its host leads the body.
    const std::string host = source.hostId ? source.hostId : "";
    std::vector<unsigned char> tagged(host.begin(), host.end());
    tagged.push_back(0);
    tagged.insert(tagged.end(), notice.body.begin(), notice.body.end());
    notice.body.swap(tagged);
  }
  // The four answer types concern a file that this router sends. Everything else, BEGIN included,
  // goes to the receiving side.
  const bool answer = notice.type == kSegBeginAck || notice.type == kSegAck || notice.type == kSegNack ||
                      notice.type == kSegFinishAck;
  return push(answer ? m_send : m_receive, std::move(notice));
}

// ---- The threads -----------------------------------------------------------------------------------

BQX_FTWindow* FileTransfer::find(Side& side, const std::uint32_t ids[3]) {
  // The lock covers the search, not the use of the result. The list owns each window through a
  // pointer, so adding or removing others does not move it; the address holds until the window
  // itself is removed.
  std::lock_guard guard(side.listLock);
  for (const Record& record : side.records)
    if (sameKey(*record, ids)) return record.get();
  return nullptr;
}

// Looks the window up by address and passes ownership to the caller, with its file still open.
// Null means that it was not in the list.
FileTransfer::Record FileTransfer::remove(Side& side, BQX_FTWindow* window) {
  std::lock_guard guard(side.listLock);
  for (auto it = side.records.begin(); it != side.records.end(); ++it) {
    if (it->get() != window) continue;
    Record removed = std::move(*it);
    side.records.erase(it);
    return removed;
  }
  return nullptr;
}

void FileTransfer::run(Side& side, bool receiving) {
  std::int64_t deadline = nowSeconds() + kFarAway;
  // The key of the window with the nearest deadline. A tick carries it, so it finds its window
  // just as a segment does.
  std::uint32_t tickIds[3] = {0, 0, 0};
  for (;;) {
    FlNotice notice;
    {
      std::unique_lock guard(side.queueLock);
      if (!nextWindowEvent(guard, side.queueChanged, side.notices, deadline, tickIds,
                           [this] { return m_stopping.load(); }, notice))
        return;
      // A notice taken from the queue gives its bytes back (the wait may have let others in
      // meanwhile, so the queue's length says nothing); a tick has no body.
      side.queuedBytes -= notice.body.size();
    }
    if (receiving) {
      receiveStep(notice);
    } else {
      sendStep(notice);
    }
    // Errors left over from this step must not be attributed to the next transfer.
    clearErrStack();
    if (receiving && notice.type != kNoticeTick) ++m_received;
    // The next tick: the nearest deadline (the sender's records without one wait for answers).
    deadline = nowSeconds() + kFarAway;
    std::lock_guard guard(side.listLock);
    for (const Record& record : side.records) {
      // On the sending side a deadline of 0 means that no tick is wanted; taken as a time, it
      // would be the earliest of all and wake the thread without end.
      if (!receiving && record->deadline == 0) continue;
      // Windows with deadlines 105 and 103 give a tick at 103 for the second. With equal deadlines
      // the one listed first is served, and the search is repeated after each step.
      if (record->deadline < deadline) {
        deadline = record->deadline;
        tickIds[0] = record->sourceIp;
        tickIds[1] = record->transferId;
        tickIds[2] = record->startTime;
      }
    }
  }
}

// Passes one notice or tick to its window and closes the transfer when the window is finished.
// Until then the record stays listed and nothing is reported.
void FileTransfer::sendStep(const FlNotice& notice) {
  if (notice.type != kNoticeTick) info("[BQX_ft_snd_thr] Got Notify from SendFileQueue", __LINE__);
  BQX_FTWindow* window = find(m_send, notice.ids);
  if (!window) {
    // No pause here: stray answers from a peer must not hold up the transfers under way.
    warning("File Transfer: Notify and Windows do not match", __LINE__);
    return;
  }
  int result = kWindowNothing;
  const int code = BQX_FT_send(m_router, *window, notice, result);
  if (code == KHV_OK && result != kWindowComplete && result != kWindowFailed) return;
  // Taken out of the list before closing and reporting, so that later answers find no window
  // instead of one whose file is closed.
  Record done = remove(m_send, window);
  if (done->file) std::fclose(done->file);
  done->file = nullptr;
  if (code != KHV_OK) printAndClear();
  // Three outcomes reach the client: the error code if the step failed, 0 if the file was
  // completed, and -1 if the window gave up without an error.
  const std::int32_t outcome = code != KHV_OK ? code : result == kWindowComplete ? 0 : -1;
  if (notifyResult(done->sourceToken, outcome, done->filePath, done->destinationToken) != KHV_OK) printAndClear();
}

// Turns a BEGIN into a listed window with an open file. All checks come before the file is
// created, so a refused BEGIN leaves nothing on disk. Null means dropped: the reason is logged and
// nothing is sent from here.
BQX_FTWindow* FileTransfer::beginReception(const FlNotice& notice) {
  // The body: the sending router's host (put there at intake), then the BEGIN payload.
  const auto& body = notice.body;
  std::size_t at = 0;
  // Reads one text up to its zero byte and moves `at` behind it. Without a zero byte in the rest
  // it fails, so a cut-off body is not read past its end.
  const auto text = [&](std::string& out) {
    const auto end = std::find(body.begin() + static_cast<std::ptrdiff_t>(at), body.end(), 0);
    if (end == body.end()) return false;
    out.assign(body.begin() + static_cast<std::ptrdiff_t>(at), end);
    at = static_cast<std::size_t>(end - body.begin()) + 1;
    return true;
  };
  std::string peerHost, destination, source;
  // Eight bytes must follow the texts: security level (2), packet size (2) and timeout (4). What
  // comes after them is the client's free data and may be empty.
  if (!text(peerHost) || !text(destination) || !text(source) || body.size() < at + 8) {
    warning("File Transfer: Drop a strange segment(type=200)", __LINE__);
    return nullptr;
  }
  auto record = std::make_unique<BQX_FTWindow>();
  record->securityLevel = getU16(body.data() + at);
  record->packetSize = getU16(body.data() + at + 2);
  record->baseTimeout = record->currentTimeout = std::max<std::uint32_t>(1, getU32(body.data() + at + 4));
  record->extra.assign(body.begin() + static_cast<std::ptrdiff_t>(at + 8), body.end());
  // The peer's count sizes the table and the file: both stay within their bounds.
  const std::uint64_t largest = std::uint64_t{notice.count} * record->packetSize;
  // A count of 0 is accepted as an empty file. A packet size of 0 is refused when segments are
  // announced, as they could carry nothing.
  if ((notice.count > 0 && record->packetSize == 0) || notice.count > kMaxFileSegments || largest > m_maxFileSize) {
    warning("File Transfer: Drop a BEGIN of " + std::to_string(notice.count) + " segments of " +
                std::to_string(record->packetSize) + " bytes, more than a file may have",
            __LINE__);
    return nullptr;
  }
  std::size_t receptions = 0;
  std::uint64_t tabled = 0;
  {
    // Windows are added to this list by the receive thread alone, the one running here, so the
    // totals cannot grow between this check and the insertion below.
    std::lock_guard guard(m_receive.listLock);
    receptions = m_receive.records.size();
    for (const Record& under : m_receive.records) tabled += under->segments.size();
  }
  if (receptions >= m_maxReceptions) {
    warning("File Transfer: Drop a BEGIN: " + std::to_string(m_maxReceptions.load()) + " receptions under way", __LINE__);
    return nullptr;
  }
  // Bounds the segment tables of all receptions together. With none under way, even the largest
  // permitted file fits, as the static_assert at the top ensures.
  if ((tabled + notice.count) * sizeof(WindowSegment) > kMaxReceiveTableBytes) {
    warning("File Transfer: Drop a BEGIN of " + std::to_string(notice.count) + " segments: the receptions under way hold " +
                std::to_string(tabled) + " segments",
            __LINE__);
    return nullptr;
  }
  // The file is for a client of this host.
  std::string destinationHost;
  if (routerTokenOf(destination, &destinationHost).empty() ||
      destinationHost != m_router.config().settings()->hostId) {
    warning("File Transfer: Drop a BEGIN for another host", __LINE__);
    return nullptr;
  }
  // The token borrows the characters of peerHost, so that string must stay unchanged until the
  // text has been made.
  BQX_Token peer{kTokenKind, kTokenMagic, 0, 0, peerHost.data()};
  char* peerText = nullptr;
  if (peerHost.empty() || BQX_Token2Str(&peer, &peerText) != KHV_OK || !peerText) {
    clearErrStack();
    warning("File Transfer: Drop a BEGIN from no router", __LINE__);
    return nullptr;
  }
  record->peerRouterToken = peerText;
  nv_mp_free(peerText);
  record->peerHost = peerHost;
  record->destinationToken = destination;
  record->sourceToken = source;
  // The sender's three ids are taken over unchanged, because the later segments carry them and
  // find compares them.
  record->sourceIp = notice.ids[0];
  record->transferId = notice.ids[1];
  record->startTime = notice.ids[2];
  record->count = notice.count;
  record->segments.resize(record->count);
  record->maxRetries = m_router.parameters().fileWindowRetries;
  const auto folder = receiveFolder();
  const auto name = folder ? receivedFileName(*folder, record->startTime, record->transferId, record->sourceIp)
                           : std::nullopt;
  // Used in the message when no name could be made; createNew replaces it with the real reason if
  // it fails.
  int error = ENAMETOOLONG;
  if (name) record->file = createNew(*name, error);
  if (!record->file) {
    char text2[600];
    std::snprintf(text2, sizeof text2, "Cannot write %s: %s", name ? name->c_str() : "NULL", std::strerror(error));
    failed(KHV_ERR_FILE_OPEN, text2, __LINE__);
    printAndClear();
    return nullptr;
  }
  record->filePath = *name;
  record->state = kS2;
  // Unlike a new sending window, this one gets a real deadline at once, so a peer that goes silent
  // after its BEGIN still leads to a tick.
  record->deadline = nowSeconds() + record->currentTimeout;
  BQX_FTWindow* added = record.get();
  std::lock_guard guard(m_receive.listLock);
  m_receive.records.push_back(std::move(record));
  return added;
}

// Takes over the record, closes its file and deletes it from disk. Null is accepted, so the result
// of remove can be passed in directly.
void FileTransfer::discardReceived(Record record) {
  if (!record) return;
  if (record->file) std::fclose(record->file);
  record->file = nullptr;
  if (!record->filePath.empty() && ::unlink(record->filePath.c_str()) == 0)
    info("[FileTransfer] " + record->filePath + " deleted", __LINE__);
}

void FileTransfer::receiveStep(const FlNotice& notice) {
  BQX_FTWindow* window = find(m_receive, notice.ids);
  if (notice.type == kSegBegin) {
    // A repeated BEGIN must not reach beginReception: the window under way stays as it is and
    // keeps its file.
    if (window) {
      warning("File Transfer: Drop a duplicate BEGIN", __LINE__);
      return;
    }
    window = beginReception(notice);
    if (!window) return;
  } else if (!window) {
    // A tick may find no window, because its key can belong to a transfer that has ended since;
    // that is not worth a warning.
    if (notice.type != kNoticeTick)
      warning("File Transfer: Drop a strange segment(type=" + std::to_string(notice.type) + ")", __LINE__);
    return;
  }
  int result = kWindowNothing;
  // The window reads a BEGIN's own payload, after the router's host put before it.
  FlNotice step = notice;
  if (notice.type == kSegBegin) {
    const auto end = std::find(step.body.begin(), step.body.end(), 0);
    step.body.erase(step.body.begin(), end == step.body.end() ? end : end + 1);
  }
  const int code = BQX_FT_receive(m_router, *window, step, result);
  if (code != KHV_OK) {
    printAndClear();
    discardReceived(remove(m_receive, window));
    return;
  }
  // The window gave up without an error, so there is nothing to print, but the partial file still
  // has to go.
  if (result == kWindowFailed) {
    discardReceived(remove(m_receive, window));
    return;
  }
  if (result != kWindowComplete) return;
  Record done = remove(m_receive, window);
  // Buffered data is written out before the client hears of the file, so that a full disk, for
  // example, shows up here and not after the notice.
  const bool flushed = std::fflush(done->file) == 0;
  std::fclose(done->file);
  done->file = nullptr;
  // If flushing failed, no notice is sent. If the notice could not be sent, no client knows the
  // file's name, so it is deleted in that case too.
  if (!flushed || notifyReceived(*done) != KHV_OK) {
    printAndClear();
    discardReceived(std::move(done));
  }
}

// ---- Local delivery and the notices ----------------------------------------------------------------

int FileTransfer::deliverLocally(BQX_FTWindow& record) {
  // The folder and name are chosen as for a file from another router, so the receiving client sees
  // no difference.
  const auto folder = receiveFolder();
  const auto name = folder ? receivedFileName(*folder, record.startTime, record.transferId, record.sourceIp)
                           : std::nullopt;
  int error = ENAMETOOLONG;
  const int target = name ? createNewDescriptor(*name, error) : -1;
  int result = KHV_OK;
  if (target < 0) {
    char text[600];
    std::snprintf(text, sizeof text, "Cannot write %s: %s", name ? name->c_str() : "NULL", std::strerror(error));
    result = failed(KHV_ERR_FILE_OPEN, text, __LINE__);
  } else {
    result = copyWhole(::fileno(record.file), target);
    // A close may be the first call to report a delayed write error, so its result counts, but it
    // does not replace an earlier failure.
    if (::close(target) != 0 && result == KHV_OK)
      result = failed(KHV_ERR_FILE_WRITE, "[FileTransfer] Cannot write the file", __LINE__);
    if (result == KHV_OK) {
      // notifyReceived sends filePath, so the source path is replaced by that of the copy: the
      // receiver has to open the new file.
      record.filePath = *name;
      result = notifyReceived(record);
    }
    // Also covers a complete copy whose receiver could not be told. With no notice sent, nobody
    // would ever collect it.
    if (result != KHV_OK && ::unlink(name->c_str()) == 0) info("[FileTransfer] " + *name + " deleted", __LINE__);
  }
  // The sender is told in both cases, with the path of the copy, or an empty one if no name could
  // be made. A failed delivery takes precedence in the return value; if merely this notice fails,
  // the copy stays.
  const int told = notifyResult(record.sourceToken, result, name.value_or(""), record.destinationToken);
  if (result != KHV_OK) return result;
  return told;
}

int FileTransfer::sendNotice(const std::string& destinationToken, std::uint16_t type,
                             const std::vector<unsigned char>& body) {
  // The token is parsed for its connection id, which selects the SDK connection at the end. The
  // header carries the token as text.
  OwnedToken destination = parseTokenText(destinationToken);
  if (!destination) return failed(KHV_ERR_ILLEGAL_PARAM, "[FileTransfer] Cannot convert string to token", __LINE__);
  const auto& table = m_router.messageTypes();
  const std::string self = m_router.config().settings()->selfTokenText;
  OwnedMsgbuf message = newWriteBuffer();
  if (!message) return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  // Priority and security level come from the message table for this type and not from the
  // transfer, so all notices of one type are sent alike.
  int result = writeSlHeader(message.get(), destinationToken, self, table.BQX_getMsgPriority(type),
                             table.BQX_getMsgSecurity(type), kSlOneWay, type);
  if (result == KHV_OK && !body.empty())
    result = KHV_putBufStringL(body.data(), static_cast<std::uint32_t>(body.size()), message.get());
  if (result != KHV_OK) return recordFailure(result);
  BQX_writeMsgLog(1, type, 1, self.c_str(), destinationToken.c_str(), table.BQX_getMsgSecurity(type), __FILE__,
                  __LINE__);
  return m_router.service().channel().BQX_SL_sendMsg(destination->connectionId, bufferBytes(message.get()));
}

// The body is three zero-terminated texts, namely source token, path and source token again,
// followed by the sender's free data as it came, without a terminator. The receiver depends on
// this order.
int FileTransfer::notifyReceived(const BQX_FTWindow& record) {
  std::vector<unsigned char> body;
  const auto text = [&](const std::string& value) {
    body.insert(body.end(), value.begin(), value.end());
    body.push_back(0);
  };
  text(record.sourceToken);
  text(record.filePath);
  text(record.sourceToken);
  body.insert(body.end(), record.extra.begin(), record.extra.end());
  return sendNotice(record.destinationToken, MR_RECEIVE_FILE_NOTIFY, body);
}

// The body is the result in 4 bytes, so -1 travels as 0xffffffff, then path and destination token,
// each with a closing zero byte. An empty path still takes its zero byte, which keeps the token in
// its place.
int FileTransfer::notifyResult(const std::string& sourceToken, std::int32_t result, const std::string& path,
                               const std::string& destinationToken) {
  std::vector<unsigned char> body;
  putU32(body, static_cast<std::uint32_t>(result));
  body.insert(body.end(), path.begin(), path.end());
  body.push_back(0);
  body.insert(body.end(), destinationToken.begin(), destinationToken.end());
  body.push_back(0);
  return sendNotice(sourceToken, MR_SEND_FILE_RESULT_NOTIFY, body);
}

}  // namespace vg::mgmt::router
