// What a driver program does with the requests that reach its device socket (DriverServer).
#pragma once

#include <compare>
#include <cstdint>

#include "filterdriver/device_wire.h"

namespace vg::filterdriver {

// A client's open device: the process and the session number its connections announce.
struct SessionKey {
  std::int32_t processId = 0;
  std::uint32_t number = 0;
  auto operator<=>(const SessionKey&) const = default;
};

// Thread-safe: the requests of many connections arrive at once.
class DeviceHandler {
 public:
  virtual ~DeviceHandler() = default;
  // One request of a session; the reply goes back on the request's connection.
  virtual WireReply handle(const SessionKey& session, const WireRequest& request) = 0;
  // The session's last connection closed (its device was closed or its process ended).
  virtual void endSession(const SessionKey& session) = 0;
};

}  // namespace vg::filterdriver
