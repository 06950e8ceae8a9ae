// The console's main window: the frame the views live in.
#pragma once

#include <QMainWindow>

#include "console/bus/message.h"

namespace vg::console {

class ConsoleState;
class MessageBus;

// The main window (object name "Norvale_VG5_Admin_MainWnd"). It is a window on the message bus:
// WM_SHOW_CONSOLE restores it when minimised and brings it to the front; WM_CONSOLE_SHUTDOWN
// closes it. Closing waits briefly for the commands in flight (the UI keeps serving sent
// messages), marks the console as closing, sets the stop event and saves the server's keys.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  MainWindow(ConsoleState& state, MessageBus& bus, QWidget* parent = nullptr);
  ~MainWindow() override;

  Endpoint endpoint() const { return m_endpoint; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  LRESULT handle(const Message& message);
  void showConsole();

  ConsoleState& m_state;
  MessageBus& m_bus;
  Endpoint m_endpoint = kNoEndpoint;
  bool m_closed = false;
};

}  // namespace vg::console
