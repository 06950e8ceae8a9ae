// What the command layer needs of the user interface in the tools that log on to an information
// server (the quarantine and remote install tools): the waiting cursor on the main connection
// and the re-logon through the tool's logon window, asked for on the application's thread.
#pragma once

#include <functional>
#include <utility>

#include "console/channel/command_channel.h"

namespace vg::console {

class ToolChannelUi final : public ChannelUi {
 public:
  // `logOn` shows the tool's logon window: true when the tool logged on again.
  explicit ToolChannelUi(std::function<bool()> logOn) : m_logOn(std::move(logOn)) {}

  void runExchange(const std::function<void()>& exchange) override;
  void beginWait(bool mainConnection, bool, const char16_t*) override;
  void endWait(bool mainConnection, bool) override;
  int relogon(const InformationServer&) override;

 private:
  std::function<bool()> m_logOn;
};

}  // namespace vg::console
