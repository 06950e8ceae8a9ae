// The fragmentation layer between routing and the priority queue: a message for the next hop is
// queued whole (behind a one-segment header when asked) or cut into DATA segments that travel
// under a send window; segments that reach their destination are collected by a receive window
// and the whole message goes to the end-to-end layer. Two threads run the windows: the
// reassembly thread (receiving) and the window thread (sending).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "mgmt/router/routing.h"
#include "mgmt/router/sliding_window.h"

namespace vg::mgmt::router {

class RouterContext;

inline constexpr std::uint16_t kSegmentHeaderLength = 20;  // header bytes after the length field
inline constexpr std::size_t kSegmentHeaderSize = 22;

// Writes a segment header (length 20, format 1) in front of nothing; the body follows.
void writeSegmentHeader(std::vector<unsigned char>& out, std::uint16_t type,
                        const std::uint32_t ids[3], std::uint16_t index, std::uint16_t count);
// Reads a segment header (a longer header's surplus skipped) into `notice` and gives the body's
// offset. 0, or KHV_ERR_ILLEGAL_PARAM (recorded) for bytes too short for the header.
int readSegmentHeader(std::span<const unsigned char> segment, FlNotice& notice,
                      std::size_t& bodyOffset);

// One message being sent or received.
struct FlWindow : WindowCore {
  std::string nextHop;           // send side
  std::string peerHost;          // destination (send side) or the sender's host (receive side)
  std::uint16_t securityLevel = 0;
  unsigned priorityClass = 0;
  std::uint16_t transportClass = 1;
  std::int32_t sendTime = 0;
  std::int32_t lifetime = -1;
  std::uint32_t totalLength = 0;
  std::uint32_t ids[3] = {0, 0, 0};
  std::uint16_t segmentSize = 0;
  std::uint16_t arrivalLevel = 0;  // receive side
  std::uint64_t storedBytes = 0;   // receive side
};

class Fragmentation final : public RouteTargets {
 public:
  explicit Fragmentation(RouterContext& router);
  ~Fragmentation() override;
  Fragmentation(const Fragmentation&) = delete;
  Fragmentation& operator=(const Fragmentation&) = delete;

  // Draws the sequence counter's start and starts both threads.
  int BQX_initFragmentation();
  void stop();

  // Ownership as routing expects: 0 means the message's bytes were taken over.
  int BQX_assemble(RoutedMessage& message) override;
  int BQX_disassemble(const std::string& nextHop, RoutedMessage& message) override;

  // One event for a window (the threads' step, also driven directly by tests).
  int BQX_SW_send(FlWindow& window, const FlNotice& notice, int& result);
  int BQX_SW_receive(FlWindow& window, const FlNotice& notice, int& result);

  // Windows alive now (tests, status).
  std::size_t sendWindows() const;
  std::size_t receiveWindows() const;

 private:
  struct NoticeQueue {
    std::deque<FlNotice> notices;
  };
  using WindowList = std::list<std::unique_ptr<FlWindow>>;

  void put(NoticeQueue& queue, FlNotice notice);
  void run(bool receiving);
  FlWindow* find(WindowList& list, std::mutex& lock, const std::uint32_t ids[3]);
  void remove(WindowList& list, std::mutex& lock, const FlWindow* window);
  std::int64_t nearest(WindowList& list, std::mutex& lock, bool skipZero, std::uint32_t ids[3]);
  void receiveStep(FlNotice& notice);
  void sendStep(FlNotice& notice);
  int complete(FlWindow& window);
  int enqueueSegment(const FlWindow& window, std::vector<unsigned char> bytes, bool begin);
  int routeReply(const FlWindow& window, std::vector<unsigned char> bytes);
  std::uint32_t localAddress();

  RouterContext& m_router;
  std::mutex m_queueLock;
  std::condition_variable m_queueChanged;
  NoticeQueue m_reassembly;
  NoticeQueue m_window;
  bool m_stopping = false;
  mutable std::mutex m_sendLock;
  mutable std::mutex m_receiveLock;
  WindowList m_sendWindows;
  WindowList m_receiveWindows;
  std::mutex m_sequenceLock;
  std::uint32_t m_sequence = 0;
  std::vector<std::thread> m_threads;

  class Io;
};

}  // namespace vg::mgmt::router
