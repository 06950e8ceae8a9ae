// The tools' waiting cursor and re-logon.
#include "console/logon/tool_channel_ui.h"

#include <QApplication>
#include <QMetaObject>

#include "console/bus/ui_wait.h"

namespace vg::console {

// Keeps the interface alive while an exchange runs, stacks one override cursor per main-connection
// wait, which needs its matching end, and turns the logon window's answer into 1 or 2.
void ToolChannelUi::runExchange(const std::function<void()>& exchange) {
  runKeepingUiAlive(exchange);
}

void ToolChannelUi::beginWait(bool mainConnection, bool, const char16_t*) {
  if (mainConnection && onApplicationThread()) QApplication::setOverrideCursor(Qt::WaitCursor);
}

void ToolChannelUi::endWait(bool mainConnection, bool) {
  if (mainConnection && onApplicationThread()) QApplication::restoreOverrideCursor();
}

int ToolChannelUi::relogon(const InformationServer&) {
  if (!onApplicationThread()) {
    bool logged = false;
    // Blocks until the window has answered, so `logged` outlives the lambda; called on the
    // application's own thread it would deadlock.
    QMetaObject::invokeMethod(qApp, [&] { logged = m_logOn(); }, Qt::BlockingQueuedConnection);
    return logged ? 1 : 2;
  }
  return m_logOn() ? 1 : 2;
}

}  // namespace vg::console
