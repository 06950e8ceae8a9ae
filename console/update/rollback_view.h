// The rollback view (template 11144, right-pane key "VGRollback"): returns chosen servers to
// their kept pattern, engine or program versions.
#pragma once

#include "console/frame/form_view.h"

namespace vg::console {

class ConsoleState;

class CVGRollback : public CFormViewEx {
  Q_OBJECT

 public:
  explicit CVGRollback(ConsoleState& state, QWidget* parent = nullptr);
  // Moves the members into the controls; nothing is read from the information server.
  void RefreshView() override {}

  // Rollback (1098).
  void onRollback();

 private:
  ConsoleState& m_state;
};

}  // namespace vg::console
