// Waiting indicators and re-logon for the command channel.
#include "console/app/channel_ui.h"

#include <QApplication>
#include <QCursor>

#include "console/bus/ui_wait.h"
#include "console/logon/relogon.h"
#include "console/messages/wait_dialog.h"

namespace vg::console {

void WidgetChannelUi::runExchange(const std::function<void()>& exchange) {
  runKeepingUiAlive(exchange);
}

void WidgetChannelUi::beginWait(bool mainConnection, bool showWindow, const char16_t* text) {
  // Cursors and windows belong to the UI thread; worker threads' requests show neither.
  if (!onApplicationThread()) return;
  if (mainConnection) QApplication::setOverrideCursor(Qt::WaitCursor);
  if (showWindow) {
    const QString given = text ? QString::fromStdU16String(text) : QString();
    m_windows.push_back(ShowWaitDialog(text ? &given : nullptr));
  }
}

void WidgetChannelUi::endWait(bool mainConnection, bool showWindow) {
  if (!onApplicationThread()) return;
  if (showWindow && !m_windows.empty()) {
    CloseWaitDialog(m_windows.back());
    m_windows.pop_back();
  }
  if (mainConnection) QApplication::restoreOverrideCursor();
}

int WidgetChannelUi::relogon(const InformationServer& server) {
  return RelogonConsole(server.strISName, server.strISAddress, server.nISPort);
}

}  // namespace vg::console
