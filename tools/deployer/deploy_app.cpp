// The deploy tool's start: the single-instance mutex, the window, the scripted run.
#include "tools/deployer/deploy_app.h"

#include <QApplication>
#include <QListWidget>
#include <QLineEdit>
#include <QCheckBox>
#include <QPushButton>

#include <cstdio>
#include <fstream>
#include <iostream>

#include "platform/remote/remote_connections.h"
#include "platform/sync/named_objects.h"
#include "tools/deployer/deploy_dialog.h"

namespace vg::deployer {

// Starts the deploy tool either as a plain modal window or driven by a script. In the scripted
// case run reads the choices with readDeployScript and the password from standard input, puts them
// into the dialog's own widgets, found by object name, and calls the same deploy() as the button.
// The dialog's runFinished signal then prints the results and ends the modal loop, and the
// failures counted there become the exit code.
bool readDeployScript(const std::filesystem::path& file, DeployScript& script) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    const auto equals = line.find('=');
    // Lines without '=' and unknown keys are skipped silently. The split is at the first '=', so a
    // value may itself contain one.
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "user") {
      script.user = value;
    } else if (key == "servers") {
      std::size_t start = 0;
      // Empty names are dropped: "a,,b" gives a and b. For the last name find returns npos, which
      // min cuts to the length, so start ends one past it and the loop stops. A second "servers"
      // line adds to the list, whereas a second "user" line replaces the first.
      while (start <= value.size()) {
        const std::size_t comma = std::min(value.find(',', start), value.size());
        if (comma > start) script.servers.push_back(value.substr(start, comma - start));
        start = comma + 1;
      }
    } else if (key == "log") {
      script.log = value;
    } else if (key == "items") {
      // Base 0 lets the prefix choose the number system: "0x1F" is 31, but "010" is octal and
      // gives 8. Text that isn't a number gives 0, which ticks no box.
      script.items = std::strtoul(value.c_str(), nullptr, 0);
    }
  }
  return true;
}

int CDeployApp::run(const QStringList& arguments) {
  // One instance per host: a second start ends at once without a message.
  if (platform::NamedMutex::open("ReplicaSetupMutex")) return 0;
  // Another start may create the mutex between open and create; alreadyExisted catches that. The
  // local variable lives until run returns, so the name stays taken for as long as the window is
  // up.
  auto mutex = platform::NamedMutex::create("ReplicaSetupMutex", true);
  if (!mutex || mutex->alreadyExisted()) return 0;
  platform::remote::installRemoteConnectors();

  const int scriptAt = static_cast<int>(arguments.indexOf(QStringLiteral("--script")));
  // "--script" as the last argument, with no file after it, also opens the ordinary window.
  if (scriptAt < 0 || scriptAt + 1 >= arguments.size()) {
    DeployDialog dialog(DeployDialog::Options{});
    dialog.fillServerList();
    dialog.exec();
    return 0;
  }

  DeployScript script;
  if (!readDeployScript(arguments[scriptAt + 1].toStdString(), script)) {
    std::fprintf(stderr, "Deployer: the script cannot be read\n");
    return 2;
  }
  std::getline(std::cin, script.password);
  DeployDialog::Options options;
  options.logFile = script.log;
  // Replaces the dialog's message boxes, which would otherwise wait for a click in an unattended
  // run.
  options.message = [](const QString& text) { std::printf("%s\n", qPrintable(text)); };
  DeployDialog dialog(std::move(options));
  dialog.fillServerList();
  auto* servers = dialog.findChild<QListWidget*>(QStringLiteral("1001"));
  for (const auto& name : script.servers) {
    // MatchFixedString ignores case. A name missing from the list selects nothing and isn't
    // reported.
    for (QListWidgetItem* item : servers->findItems(QString::fromStdString(name), Qt::MatchFixedString))
      item->setSelected(true);
  }
  dialog.findChild<QLineEdit*>(QStringLiteral("1003"))->setText(QString::fromStdString(script.user));
  dialog.findChild<QLineEdit*>(QStringLiteral("1004"))->setText(QString::fromStdString(script.password));
  std::fill(script.password.begin(), script.password.end(), '\0');
  for (QCheckBox* box : dialog.findChildren<QCheckBox*>()) {
    // These object names must stay in step with those set in the DeployDialog constructor; a box
    // not listed here gets bit 0 and is left unticked.
    const DWORD bit = box->objectName() == QStringLiteral("1235")   ? kMaskVirusPattern
                      : box->objectName() == QStringLiteral("1236") ? kMaskSpywarePattern
                      : box->objectName() == QStringLiteral("1237") ? kMaskScanEngine
                      : box->objectName() == QStringLiteral("1238") ? kMaskCleanupTemplate
                      : box->objectName() == QStringLiteral("1239") ? kMaskCleanupEngine
                      : box->objectName() == QStringLiteral("1240") ? kMaskAntiRootkit
                      : box->objectName() == QStringLiteral("1010") ? kMaskProgram
                                                                    : 0;
    box->setChecked((script.items & bit) != 0);
  }
  int failures = 0;
  QObject::connect(&dialog, &DeployDialog::runFinished, &dialog, [&] {
    auto* results = dialog.findChild<QListWidget*>(QStringLiteral("1006"));
    for (int row = 0; row < results->count(); ++row) {
      const QString line = results->item(row)->text();
      std::printf("%s\n", qPrintable(line));
      // Result lines look like "[server] text", so the closing bracket ties the match to the start
      // of the text and not to a server's name.
      if (!line.contains(QStringLiteral("] Success!"))) ++failures;
    }
    std::fflush(stdout);
    dialog.done(QDialog::Accepted);
  });
  // Queued so that deploy() runs inside the loop started by exec(). If deploy() turns the choices
  // down, for instance with no server selected, no run starts and runFinished never comes, so the
  // dialog must be closed here.
  QMetaObject::invokeMethod(&dialog, [&] {
    dialog.deploy();
    if (!dialog.running()) dialog.done(QDialog::Rejected);
  }, Qt::QueuedConnection);
  // A rejected dialog with no failures counted returns 2, the same code as for an unreadable
  // script; two failed servers also give 2.
  if (dialog.exec() == QDialog::Rejected && !dialog.running()) return failures == 0 ? 2 : failures;
  return failures;
}

}  // namespace vg::deployer
