// The command channel's user interface: exchanges that keep the UI alive, the wait cursor and
// window, and the re-logon dialog.
#pragma once

#include <vector>

#include "console/channel/command_channel.h"

namespace vg::console {

class WaitDialog;

class WidgetChannelUi final : public ChannelUi {
 public:
  void runExchange(const std::function<void()>& exchange) override;
  void beginWait(bool mainConnection, bool showWindow, const char16_t* text) override;
  void endWait(bool mainConnection, bool showWindow) override;
  int relogon(const InformationServer& server) override;

 private:
  // Wait windows of nested requests on the UI thread, innermost last.
  std::vector<WaitDialog*> m_windows;
};

}  // namespace vg::console
