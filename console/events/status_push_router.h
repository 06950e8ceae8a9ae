// The pushed events the information server's tools take (the quarantine and remote install
// tools): the status text and percentage (0x8006) from the information server they logged on
// to. A package shorter than the header and the whole status, one without the node link's check
// word, any other command and any other sender are dropped.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "console/events/sender_check.h"
#include "platform/core/types.h"
#include "protocol/console_events.h"

namespace vg::console {

inline constexpr DWORD kEventStatusPush = 0x8006;

class StatusPushRouter {
 public:
  using Handler = std::function<void(const protocol::EventRemoteInstallStatusPayload& status)>;
  using StopTest = std::function<bool()>;

  // `serverAddress`: the information server logged on to; `handler` runs on the listener's
  // thread and must not wait for the window (it posts a copy).
  StatusPushRouter(std::string serverAddress, Handler handler, StopTest stopped);
  StatusPushRouter(std::string serverAddress, Handler handler, StopTest stopped,
                   SenderCheck::Resolve resolve, SenderCheck::LocalAddresses localAddresses);

  // One package as the listener received it (its length as received), with its sender's
  // address. True when it was handed to the handler.
  bool route(std::span<const std::byte> package, std::string_view peer);

  // The process's router, called by the listener callback (null: packages are dropped).
  // Returns once no callback uses the previous one.
  static void setInstance(StatusPushRouter* router);

 private:
  std::string m_serverAddress;
  Handler m_handler;
  StopTest m_stopped;
  SenderCheck m_senders;
};

// The node link's listener callback of the tools: the package and the bytes received.
void StatusPushCallback(char* package, int count, int status);

}  // namespace vg::console
