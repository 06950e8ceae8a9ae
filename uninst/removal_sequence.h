// The removal sequence and the steps the progress dialog carries itself (preparation and
// finish), over the shared state. Runs on the dialog's worker thread (interactive) or on the
// main thread (silent); it touches the dialog only through RemovalUi.
#pragma once

#include <optional>
#include <string>

#include "platform/core/types.h"
#include "uninst/prompts.h"
#include "uninst/uninstall_state.h"

namespace vg::uninst {

class RemovalSteps;
class RemovalUi;
class ResourceTexts;

class RemovalSequence {
 public:
  RemovalSequence(UninstallState& state, RemovalUi& ui, RemovalSteps& steps,
                  const ResourceTexts& texts)
      : m_state(state), m_ui(&ui), m_steps(steps), m_texts(texts) {}

  UninstallState& state() { return m_state; }
  RemovalUi& ui() { return *m_ui; }
  // The dialog shows the sequence from now on (set before the sequence runs).
  void attachUi(RemovalUi& ui) { m_ui = &ui; }
  const ResourceTexts& texts() const { return m_texts; }

  // `UninstallProc`. Returns the exit code when the process is to end here (silent mode: 0,
  // whatever the outcome); empty when the dialog stays for the user (OK enabled).
  std::optional<int> UninstallProc();

  BOOL PrepareUninstall();
  BOOL FinishUninstall();

  // Unless silent: the status line shows resource text `id` (or `text`), then a pause of
  // `milliseconds` of clock time.
  void ShowStatus(UINT id, DWORD milliseconds);
  void ShowStatusText(const std::string& text, DWORD milliseconds);
  // The progress bar: an absolute position, or a step forward.
  void SetPos(int position);
  void AdvancePos(int step);
  // A box owned by the dialog with resource text `id` (no caption).
  int showMessage(UINT id, BoxIcon icon);

  // True once the scan-server part counts as being removed (mode & 2).
  bool scanServerRemoval() const { return m_scanServerRemoval; }

 private:
  UninstallState& m_state;
  RemovalUi* m_ui;
  RemovalSteps& m_steps;
  const ResourceTexts& m_texts;
  bool m_scanServerRemoval = false;
};

}  // namespace vg::uninst
