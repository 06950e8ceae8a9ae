// The tool's logon window rules: the logon of the information server's tools with this tool's
// texts.
#pragma once

#include <utility>

#include "console/logon/tool_logon_presenter.h"
#include "tools/remotesetup/texts.h"

namespace vg::remotesetup {

// The texts of the tool's logon window; the first also titles the tool.
inline console::ToolLogonTexts logonTexts() {
  return {[](int id) { return QString::fromStdString(text(id)); }, kTextApplicationTitle,
          kTextNetworkTimeout, kTextInvalidPassword, kTextManagedByOther, kTextLocked,
          kTextLogonFailed, kTextLogonPasswordTooLong};
}

class RemoteSetupLogonPresenter : public console::ToolLogonPresenter {
 public:
  RemoteSetupLogonPresenter(
      console::ConsoleState& state, console::InformationServer server,
      console::UserPrompts& prompts,
      console::RegisterConsoleFunction registerConsole = console::nodeLinkRegistration())
      : ToolLogonPresenter(
            logonTexts(), state, std::move(server), prompts, std::move(registerConsole)) {}
};

}  // namespace vg::remotesetup
