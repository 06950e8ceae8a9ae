// Support of the scan view tests: a main window over the fake information server and its scan
// servers, tree selection by name, and driving modal dialogs.
#pragma once

#include <QDialog>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "console/app/main_window.h"
#include "console/bus/message_bus.h"
#include "console/channel/command_channel.h"
#include "console/state/console_state.h"
#include "console/testing/dialog_driver.h"
#include "console/testing/fake_scan_servers.h"
#include "console/tests/test_support.h"
#include "infohub/tests/console_peer.h"
#include "platform/core/clock.h"
#include "testing/host_root.h"

#include <gtest/gtest.h>

namespace vg::console::testing {

class ScanViewFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The shared connection and the channel, to the fake information server (or another one).
  void connect();
  void connectTo(const std::string& address, DWORD port);
  // A main window whose tree holds one domain "Sales" with these servers (nothing else added).
  MainWindow& openTree(const std::vector<std::string>& windows,
                       const std::vector<std::string>& otherOs = {});
  // A main window whose tree holds one domain "Sales" with these Windows and other-OS servers,
  // each also a scan server of the fake.
  MainWindow& openWithServers(std::vector<std::string> windows,
                              std::vector<std::string> otherOs = {});
  void select(std::initializer_list<const char*> names);
  // Runs the main window's command with `drive` answering its dialog of this object name, then
  // the messages it posted.
  void runWithDialog(UINT command, const char* dialogName, std::function<void(QDialog*)> drive);
  // Through the tree's commands and their dialogs: the domain " east wing " created under the
  // top (stored as "East wing"), then renamed "WEST WING" (stored as "West wing"); no message is
  // shown.
  void createAndRenameDomain();
  // That `other` console heard of both: 0x800C with the domain's record, 0x800E with the pair.
  static void expectDomainChangesHeard(infohub::testing::ConsolePeer& other);
  // Installs the test clock for the rest of the test (the fake's threads may wait on it until
  // the fixture has stopped them, so it is uninstalled in TearDown and outlives everything).
  platform::ManualClock& useManualClock();

  platform::ManualClock m_clock;
  bool m_clockInstalled = false;
  vg::testing::TempHostRoot m_root;
  ConsoleState m_state;
  MessageBus m_bus;
  ScriptedPrompts m_prompts;
  std::unique_ptr<FakeInfoServer> m_fake;
  std::unique_ptr<FakeScanServers> m_scans;
  std::unique_ptr<CommandChannel> m_channel;
  std::unique_ptr<MainWindow> m_window;
};

}  // namespace vg::console::testing
