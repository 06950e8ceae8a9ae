// File transfer between end points: an SDK client asks its router to send a file (125) to an end
// point on another host; the router cuts it into type-51 segments under the file-transfer window,
// the peer router writes them into a new file in its receive folder and tells the destination
// client (351); the sender's client hears the outcome (352). A file for an end point of this host
// is copied locally. Two queues, each with its own thread and list of transfers: the sending side
// (answers to the sender: BEGINACK, ACK, NACK, FINISHACK, and new files) and the receiving side.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "mgmt/router/file_window.h"

namespace vg::mgmt {
struct KHV_MsgbufDesc;
struct BQX_Token;
}  // namespace vg::mgmt

namespace vg::mgmt::router {

class RouterContext;

inline constexpr std::uint16_t MR_RECEIVE_FILE_NOTIFY = 351;
inline constexpr std::uint16_t MR_SEND_FILE_RESULT_NOTIFY = 352;
// A received file may be this large at most unless FT_MAX_FILE_SIZE (bytes) says otherwise.
inline constexpr std::uint64_t kDefaultMaxReceivedFile = std::uint64_t{4} << 30;
// A receive table has this many segments at most (4 GiB in packets of 4096 bytes).
inline constexpr std::uint32_t kMaxFileSegments = 1u << 20;
inline constexpr std::size_t kMaxFileNotices = 16777215;
// What a peer may make this router hold: receptions at once, and bytes of segments waiting in a
// queue (a segment beyond them is dropped; the window sends it again).
inline constexpr std::size_t kMaxReceptions = 256;
inline constexpr std::size_t kMaxQueuedSegmentBytes = std::size_t{64} << 20;
// The segment tables of the receptions under way together take at most this many bytes (one
// file of kMaxFileSegments fits); a BEGIN beyond it is dropped, and its sender tries again.
inline constexpr std::size_t kMaxReceiveTableBytes = std::size_t{64} << 20;

// Who sent a 125 on the SDK channel.
struct FileSender {
  std::int32_t connection = 0;
  bool remote = false;
  std::optional<std::uint32_t> uid;  // the local peer's user
};

class FileTransfer {
 public:
  explicit FileTransfer(RouterContext& router);
  ~FileTransfer();
  FileTransfer(const FileTransfer&) = delete;
  FileTransfer& operator=(const FileTransfer&) = delete;

  // Installs the handlers of 125 (SDK channel) and 51 (dispatcher).
  void install();
  // Starts both threads (once; FT_MAX_FILE_SIZE read here). 0.
  int initFileTransfer();
  // Ends both threads; transfers under way are dropped, partly received files deleted.
  void stop();

  // 125 from a local SDK client: body destination token, source token, path, extra data. The
  // file is opened as the client's user. 0 or the failure (also told with 352 when the source
  // token is the sender's own).
  int BQX_receiveSendFile(const FileSender& sender, KHV_MsgbufDesc* body, std::uint16_t security);
  // 51 from router `source`: the segment goes to the sending or the receiving queue.
  int BQX_receiveFileSegment(const BQX_Token& source, KHV_MsgbufDesc* segment);

  // "<folder>/recvfile-YYYYMMDD-hhmmss-<id>-<source IP>", local time of `startTime`; nullopt
  // when it would be longer than 254 characters.
  static std::optional<std::string> receivedFileName(const std::string& folder, std::uint32_t startTime,
                                                     std::uint32_t transferId, std::uint32_t sourceIp);
  // The receive folder: SaveFilePath, else an owner-only folder under the host root.
  std::optional<std::string> receiveFolder();

  std::size_t sending() const;
  std::size_t receiving() const;
  // Bytes of segments waiting in both queues.
  std::size_t queuedBytes() const;
  // Notices the receiving thread has handled so far.
  std::uint64_t received() const { return m_received.load(); }
  void setMaxFileSize(std::uint64_t bytes) { m_maxFileSize = bytes; }
  void setMaxReceptions(std::size_t count) { m_maxReceptions = count; }

 private:
  using Record = std::unique_ptr<BQX_FTWindow>;
  struct Side {
    mutable std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<FlNotice> notices;
    std::size_t queuedBytes = 0;
    mutable std::mutex listLock;
    std::list<Record> records;
    std::thread thread;
  };

  int push(Side& side, FlNotice notice);
  void run(Side& side, bool receiving);
  BQX_FTWindow* find(Side& side, const std::uint32_t ids[3]);
  Record remove(Side& side, BQX_FTWindow* window);
  void sendStep(const FlNotice& notice);
  void receiveStep(const FlNotice& notice);
  BQX_FTWindow* beginReception(const FlNotice& notice);
  int deliverLocally(BQX_FTWindow& record);
  // 351 to the destination client / 352 to the source client of this host.
  int notifyReceived(const BQX_FTWindow& record);
  int notifyResult(const std::string& sourceToken, std::int32_t result, const std::string& path,
                   const std::string& destinationToken);
  int sendNotice(const std::string& destinationToken, std::uint16_t type, const std::vector<unsigned char>& body);
  void discardReceived(Record record);

  RouterContext& m_router;
  Side m_send;
  Side m_receive;
  std::mutex m_idLock;
  std::uint32_t m_nextId = 0;
  std::atomic<std::uint64_t> m_maxFileSize{kDefaultMaxReceivedFile};
  std::atomic<std::size_t> m_maxReceptions{kMaxReceptions};
  std::atomic<std::uint64_t> m_received{0};
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_started{false};
};

}  // namespace vg::mgmt::router
