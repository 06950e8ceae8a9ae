// One console per user: a lock file and a local socket that carries requests to the running
// console ("show yourself", "shut down").
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/core/types.h"
#include "platform/os/socket.h"

namespace vg::console {

// The lock and socket files' name.
inline constexpr char kSingleInstanceName[] = "ADMIN_PreventSecondInstance";

enum class InstanceRequest : char {
  Show = 'S',      // restore and bring the main window to the front (WM_SHOW_CONSOLE)
  Shutdown = 'Q',  // close the console (WM_CONSOLE_SHUTDOWN, sent by the uninstaller)
};

// The files live in `folder` (mode 0700): "<name>.lock", held with an exclusive lock by the
// running console, and "<name>.sock" (mode 0600), on which it serves requests from processes of
// the same user. A request is answered '1' when a window took it, '0' when the console has no
// window yet.
class SingleInstance {
 public:
  // Called on the socket's thread; returns true when a window took the request.
  using RequestHandler = std::function<bool(InstanceRequest request)>;

  // The default folder: <run folder>/console-<uid>.
  static std::filesystem::path defaultFolder();

  SingleInstance(std::filesystem::path folder, RequestHandler handler);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Up to 11 tries, 1000 ms of clock time apart: 1 when this is the only console (the lock is
  // held and the socket served from now on); 0 when the running console took the request to
  // show itself, or after the last try.
  BOOL PreventSecondInstance();

  // Sends a request to the running console in `folder`: true when a window took it.
  static bool sendRequest(const std::filesystem::path& folder, InstanceRequest request);

 private:
  bool tryLock();
  bool startServing();
  void serve();

  std::filesystem::path m_folder;
  RequestHandler m_handler;
  int m_lock = -1;
  platform::Socket m_listener;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
};

}  // namespace vg::console
