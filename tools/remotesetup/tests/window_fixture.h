// What the tool's window tests share: a network of one workgroup, the controls by id, a step
// driver run from the event loop, and the application's options on a host root of the test.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "console/tests/test_support.h"
#include "testing/host_root.h"
#include "tools/remotesetup/network_enumeration.h"
#include "tools/remotesetup/remote_setup_app.h"
#include "tools/remotesetup/remote_setup_dialog.h"

namespace vg::remotesetup::testing {

// One workgroup with the named computers (in the order given), under the Windows network.
class OneWorkgroup : public NetworkSource {
 public:
  OneWorkgroup(std::u16string workgroup, std::vector<std::u16string> computers)
      : m_workgroup(std::move(workgroup)), m_computers(std::move(computers)) {}

  DWORD list(const NetResource* parent, DWORD, std::vector<NetResource>& entries) override {
    NetResource entry;
    entry.usage = kUsageContainer;
    entry.provider = kWindowsNetworkProvider;
    if (parent == nullptr) {
      entry.displayType = kDisplayNetwork;
      entry.remoteName = kWindowsNetworkProvider;
      entries = {entry};
    } else if (parent->displayType == kDisplayNetwork) {
      entry.displayType = kDisplayDomain;
      entry.remoteName = m_workgroup;
      entries = {entry};
    } else {
      entry.displayType = kDisplayServer;
      for (const std::u16string& name : m_computers) {
        entry.remoteName = u"\\\\" + name;
        entries.push_back(entry);
      }
    }
    return 0;
  }
  DWORD providerName(std::u16string& name) override {
    name = kWindowsNetworkProvider;
    return 0;
  }

 private:
  std::u16string m_workgroup;
  std::vector<std::u16string> m_computers;
};

template <typename T>
T* byId(QWidget* parent, int id) {
  return parent ? parent->findChild<T*>(QString::number(id)) : nullptr;
}

// Runs `step` from the event loop (also inside nested loops, such as a modal window's; never
// re-entered) until it returns true or the bound passes.
inline void stepUntil(std::function<bool()> step, int boundMs = 300000) {
  auto* timer = new QTimer(qApp);
  auto clock = std::make_shared<QElapsedTimer>();
  auto busy = std::make_shared<bool>(false);
  clock->start();
  QObject::connect(timer, &QTimer::timeout, timer, [=, step = std::move(step)] {
    if (*busy) return;
    *busy = true;
    const bool done = step() || clock->elapsed() > boundMs;
    *busy = false;
    if (!done) return;
    timer->stop();
    timer->deleteLater();
  });
  timer->start(5);
}

// The logon window (dialog 106) when it is the active modal window: types the password and
// presses OK. False when that window is not up.
inline bool logOnWith(const QString& password) {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || modal->objectName() != "106") return false;
  byId<QLineEdit>(modal, 1005)->setText(password);
  byId<QPushButton>(modal, 1)->click();
  return true;
}

class RemoteSetupWindowFixture : public ::testing::Test {
 protected:
  // The options for a run of the tool against `arguments` (empty: no command line), with the
  // test's prompts, a single-instance folder below the host root and `network` as the tree's.
  CRemoteSetupApp::Options optionsFor(QStringList arguments, NetworkSource* network) {
    CRemoteSetupApp::Options options;
    options.arguments = std::move(arguments);
    options.instanceFolder = m_root.path() / "instance";
    options.prompts = &m_prompts;
    options.network = network;
    return options;
  }

  vg::testing::TempHostRoot m_root;
  console::testing::ScriptedPrompts m_prompts;
};

}  // namespace vg::remotesetup::testing
