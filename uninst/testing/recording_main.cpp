// vguninst with the recording stand-in of the removal steps, for cross-process tests: the same
// start-up, launcher, working copy and dialog as the program. Its environment sets the stand-in:
// VG_UNINST_RECORD (record file: steps, boxes, "dialog ok"), VG_UNINST_FAIL (a failing step),
// VG_UNINST_ANSWER ("no" declines the confirmation), VG_UNINST_BEACON ("1": outbreak alert mode).
// Boxes are answered at once and recorded; the dialog runs (offscreen) and OK is pressed once
// the sequence ended.
#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <string>

#include "uninst/gui_session.h"
#include "uninst/progress_dialog.h"
#include "uninst/removal_sequence.h"
#include "uninst/testing/recording_steps.h"

namespace {

std::string environmentText(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

class RecordedPrompts final : public vg::uninst::Prompts {
 public:
  explicit RecordedPrompts(std::string file) : m_file(std::move(file)) {}
  int messageBox(const std::string& text, const std::string& caption, vg::uninst::BoxIcon,
                 vg::uninst::BoxButtons buttons) override {
    std::string flat = text;
    for (char& c : flat)
      if (c == '\n') c = '|';
    if (!m_file.empty()) vg::uninst::testing::appendRecordLine(m_file, "box " + caption + ": " + flat);
    if (buttons == vg::uninst::BoxButtons::YesNo)
      return environmentText("VG_UNINST_ANSWER") == "no" ? vg::uninst::kAnswerNo
                                                         : vg::uninst::kAnswerYes;
    return vg::uninst::kAnswerOk;
  }
  void beep() override {
    if (!m_file.empty()) vg::uninst::testing::appendRecordLine(m_file, "beep");
  }

 private:
  std::string m_file;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace vg::uninst;
  GuiSession gui(argc, argv);
  const std::string record = environmentText("VG_UNINST_RECORD");
  RecordedPrompts prompts(record);
  UninstallServices services = programServices(gui);
  services.prompts = [&prompts]() -> Prompts& { return prompts; };
  services.steps = [record] {
    testing::RecordingConfig config;
    config.failingStep = environmentText("VG_UNINST_FAIL");
    config.beaconMode = environmentText("VG_UNINST_BEACON") == "1";
    config.recordFile = record;
    return std::make_unique<testing::RecordingSteps>(std::move(config));
  };
  services.runDialog = [&gui, &prompts, record](RemovalSequence& sequence) {
    (void)gui.application();
    CQxuninstDlg dialog(sequence, sequence.texts(), prompts);
    QTimer presser;
    QObject::connect(&presser, &QTimer::timeout, &dialog, [&dialog, record] {
      auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("1"));
      if (dialog.sequenceEnded() && ok != nullptr && ok->isEnabled()) {
        if (!record.empty()) testing::appendRecordLine(record, "dialog ok");
        ok->click();
      }
    });
    presser.start(20);
    dialog.exec();
  };
  return runProgram(argc, argv, services);
}
