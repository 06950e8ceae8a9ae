// The base of the console's reader threads: a thread of its own with its quit and refresh events,
// and its own connection to the current information server, made at a wake-up and made again
// after a cut, a failed connect or a server switch.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/core/types.h"
#include "platform/sync/named_objects.h"

namespace vg::console {

class ConsoleState;
class ReaderSocket;
struct LogReply;
struct WorkerHandle;

class ReaderThread {
 public:
  ReaderThread(const ReaderThread&) = delete;
  ReaderThread& operator=(const ReaderThread&) = delete;

  bool connected() const;
  // Connections that could not be made (each is tried again at the next wake-up).
  int failedConnects() const { return m_failedConnects.load(); }
  // True while the reader sends or waits for a reply.
  bool inCall() const;

 protected:
  enum class Connection { Kept, Made, Failed };

  explicit ReaderThread(ConsoleState& state);
  // The derived class stops the thread in its own destructor, while its members still live.
  ~ReaderThread();

  // Runs `body` once on the thread, registered as a console worker. From then on a server switch
  // cuts the connection and sets the refresh event, so the next read goes to the new server even
  // when the switch came in the middle of a read.
  void startThread(std::function<void()> body);
  // Any thread but the reader: sets the quit event, cuts a call in progress and waits.
  void stopThread();
  // Any thread: cuts the connection; one that was there is made again at the next wake-up.
  void cutConnection();
  // The reader thread: connects when there is no connection yet, after a cut or a failure, or
  // when the console's server is no longer the connected one.
  Connection connectToServer();
  void closeConnection();
  bool stopping() const;
  ReaderSocket* socket() const { return m_socket.get(); }
  static bool isSet(const platform::SyncHandle& event);
  // The records of a batch reply the reader may use: none after a failure other than the end of
  // the search (`ended`), or when the count is refused (traced).
  static std::optional<DWORD> usableRecords(const LogReply& reply, bool ended, DWORD count,
                                            std::size_t recordSize);

  ConsoleState& m_state;
  platform::NamedEvent m_refresh;  // auto: a read is asked for
  platform::NamedEvent m_quit;     // manual: the reader ends

 private:
  std::unique_ptr<ReaderSocket> m_socket;
  std::atomic<bool> m_reconnect{true};
  std::string m_connectedAddress;  // reader thread only
  DWORD m_connectedPort = 0;
  std::atomic<int> m_failedConnects{0};
  std::shared_ptr<WorkerHandle> m_handle;
  int m_switchListener = 0;
  std::thread m_thread;
};

}  // namespace vg::console
