// Serves a driver's requests (DriverCore, the communication driver) on the device socket "<host root>/run/devices/<name>": one thread per
// connection, sessions counted by their connections.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filterdriver/device_handler.h"
#include "platform/core/expected.h"
#include "platform/os/socket.h"

namespace vg::filterdriver {

class DriverServer {
 public:
  explicit DriverServer(DeviceHandler& core);
  ~DriverServer();
  DriverServer(const DriverServer&) = delete;
  DriverServer& operator=(const DriverServer&) = delete;

  // Listens on the device's socket (made with mode 0600: only the driver's own user, normally
  // root, reaches the device; other peers are refused). kAlreadyExists when a live driver holds it.
  Status start(const std::string& deviceName = "NVFILTER");
  // Closes the socket and every connection; ends every session.
  void stop();
  const std::filesystem::path& socketPath() const { return m_path; }

 private:
  void acceptLoop();
  void serve(int descriptor);

  DeviceHandler& m_core;
  std::filesystem::path m_path;
  platform::Socket m_listener;
  int m_wake = -1;
  std::thread m_acceptor;
  std::mutex m_mutex;
  std::set<int> m_connections;
  std::vector<std::thread> m_threads;
  std::map<SessionKey, int> m_sessionConnections;
  bool m_stopping = false;
};

}  // namespace vg::filterdriver
