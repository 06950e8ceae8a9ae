// vg_scenario_quarantine: the quarantine tool (offscreen) as an administrator uses it in the
// scenario's step 7, in a process of its own as the tool runs beside the console:
//   vg_scenario_quarantine --is ADDRESS --source NAME --target NAME --file PATH
//                          --target-quarantine FOLDER --restore-to FOLDER --instance FOLDER
// The console's log-on password is read from standard input. It logs on, moves the source
// server's quarantined files to the target server, checks that the file at PATH went to the
// target's quarantine folder, moves them back, then restores PATH on the source server through
// the information server (the server's local file move) into the restore folder, and exits.
// Prints what it saw, a line each ("stage N", "source-folder ...", "target-folder ...",
// "summary ...", "moved ...", "restore N", "screenshot PATH"); status 0 when it got through.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "console/tasks/infection_detail.h"
#include "console/tests/test_support.h"
#include "platform/core/text.h"
#include "testing/qt_process_until.h"
#include "tools/quarantine/move_run.h"
#include "tools/quarantine/quarantine_app.h"
#include "tools/quarantine/quarantine_dialog.h"

namespace {

namespace fs = std::filesystem;
using vg::console::testing::control;
using vg::quarantine::QuarantineDialog;

std::string bytesOf(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The regular files of a folder that hold exactly `bytes`.
int filesHolding(const fs::path& folder, const std::string& bytes) {
  int found = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file() && bytesOf(it->path()) == bytes) ++found;
  }
  return found;
}

struct Run {
  std::map<std::string, std::string> args;
  std::string password;
  std::string caught;
  int stage = 0;
  bool moved = false;
};

void say(const std::string& line) { std::cout << line << "\n" << std::flush; }

// Quarantines `source`'s files into `target`: the target chosen, only `source` checked. False
// when the source list has no such server.
bool startRun(QuarantineDialog& window, const std::string& source, const std::string& target) {
  window.clickTarget(QString::fromStdString(target));
  const QString wanted = QString::fromStdString(source);
  bool found = false;
  for (QTreeWidgetItem* item : control<QTreeWidget>(&window, 1000)->findItems(
           QStringLiteral("*"), Qt::MatchWildcard | Qt::MatchRecursive, 0)) {
    if (item->childCount() != 0) continue;  // a server is a leaf
    const bool want = item->text(0).compare(wanted, Qt::CaseInsensitive) == 0;
    found = found || want;
    if ((item->checkState(0) == Qt::Checked) != want) window.clickSource(item);
  }
  control<QPushButton>(&window, 2)->click();  // Quarantine Now
  return found;
}

void drive(QuarantineDialog& window, vg::console::testing::ScriptedPrompts& prompts, Run& run) {
  auto finished = std::make_shared<int>(0);
  QObject::connect(&window, &QuarantineDialog::runFinished, [finished] { ++*finished; });
  vg::testing::stepUntil(
      [&window, &prompts, &run, finished] {
        const auto& a = run.args;
        QWidget* modal = QApplication::activeModalWidget();
        switch (run.stage) {
          case 0: {  // the tool's log-on window: the console's password
            if (modal == nullptr || modal->objectName() != "106") return false;
            control<QLineEdit>(modal, 1005)->setText(QString::fromStdString(run.password));
            control<QPushButton>(modal, 1)->click();
            ++run.stage;
            return false;
          }
          case 1: {  // the servers listed; the source's folder, then the target's
            auto* targets = control<QTreeWidget>(&window, 1001);
            if (modal != nullptr || targets->topLevelItemCount() < 2 ||
                control<QTreeWidget>(&window, 1000)->topLevelItemCount() == 0)
              return false;
            window.clickTarget(QString::fromStdString(a.at("--source")));
            say("source-folder " + control<QLineEdit>(&window, 1011)->text().toStdString());
            window.clickTarget(QString::fromStdString(a.at("--target")));
            say("target-folder " + control<QLineEdit>(&window, 1011)->text().toStdString());
            say("screenshot " +
                vg::console::testing::saveScreenshot(&window, "scenario_step7_quarantine_tool").string());
            ++run.stage;
            if (!startRun(window, a.at("--source"), a.at("--target"))) {
              say("no source " + a.at("--source"));
              return true;
            }
            return false;
          }
          case 2: {  // moved: at the target now, gone from the source; back to the source
            if (*finished < 1 || window.busy()) return false;
            say("summary " + prompts.texts().back().replace(u'\n', u'|').toStdString());
            say("screenshot " +
                vg::console::testing::saveScreenshot(&window, "scenario_step7_quarantine_moved").string());
            const bool gone = !fs::exists(a.at("--file"));
            const int there = filesHolding(a.at("--target-quarantine"), run.caught);
            run.moved = gone && there >= 1;  // the step compares the count with its own
            say(std::string("moved ") + (gone ? "gone from the source" : "still at the source") +
                ", " + std::to_string(there) + " at the target");
            ++run.stage;
            (void)startRun(window, a.at("--target"), a.at("--source"));
            return false;
          }
          case 3: {  // back in the source's quarantine: the restore there, then Exit
            if (*finished < 2 || window.busy()) return false;
            say("summary " + prompts.texts().back().replace(u'\n', u'|').toStdString());
            ++run.stage;
            const fs::path file = a.at("--file");
            const std::u16string to =
                vg::platform::toUtf16((fs::path(a.at("--restore-to")) / file.filename()).string());
            const auto restored = vg::console::moveRemoteFile(
                vg::quarantine::makeServerRecord(a.at("--source"), 0),
                vg::platform::toUtf16(file.string()), to);
            say("restore " + std::to_string(restored));
            control<QPushButton>(&window, 1)->click();  // Exit
            return true;
          }
        }
        return true;
      },
      300000, [] {
        // Past the bound the windows are closed, so that the tool's run returns.
        QApplication::closeAllWindows();
      });
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  for (int i = 1; i + 1 < argc; i += 2) run.args[argv[i]] = argv[i + 1];
  for (const char* needed : {"--is", "--source", "--target", "--file", "--target-quarantine",
                             "--restore-to", "--instance"}) {
    if (!run.args.contains(needed)) {
      std::cerr << "vg_scenario_quarantine: " << needed << " is missing\n";
      return 2;
    }
  }
  std::getline(std::cin, run.password);
  run.caught = bytesOf(run.args.at("--file"));
  if (run.caught.empty()) {
    std::cerr << "vg_scenario_quarantine: nothing to move at " << run.args.at("--file") << "\n";
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  vg::console::testing::ScriptedPrompts prompts;
  vg::quarantine::CQuarantineApp::Options options;
  options.arguments = {QString::fromStdString(run.args.at("--is"))};
  options.instanceFolder = run.args.at("--instance");
  options.prompts = &prompts;
  options.windowReady = [&](QuarantineDialog& window) { drive(window, prompts, run); };
  vg::quarantine::CQuarantineApp app(application, std::move(options));
  if (!app.InitInstance()) {
    say("not started: " + prompts.texts().join(QStringLiteral(" | ")).toStdString());
    return 1;
  }
  app.Run();
  (void)app.ExitInstance();
  say("stage " + std::to_string(run.stage));
  if (run.stage != 4)
    say("prompts: " + prompts.texts().join(QStringLiteral(" | ")).toStdString());
  return run.stage == 4 && run.moved ? 0 : 1;
}
