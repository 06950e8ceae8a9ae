// Choosing an information server by name or address when the saved one cannot be reached.
#pragma once

#include <QDialog>

#include <optional>

#include "console/state/console_state.h"

class QLineEdit;

namespace vg::console {

// Dialog 177 "Select Information Server" (help topic 82), in its typed form: the server's name
// or address (edit 1172), OK and Cancel. The result names the server by what was typed; the
// port is searched afterwards.
class ServerSelectDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ServerSelectDialog(QWidget* parent = nullptr);
  InformationServer selection() const;

 private:
  QLineEdit* m_name;
};

// Runs the dialog: the chosen server, or nothing for Cancel (or an empty name).
std::optional<InformationServer> selectInformationServer();

}  // namespace vg::console
