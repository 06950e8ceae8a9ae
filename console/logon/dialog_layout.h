// Small helpers for the console's dialogs built in code: labelled fields and the button row.
#pragma once

#include <QString>

class QBoxLayout;
class QDialog;
class QFormLayout;
class QLineEdit;
class QPushButton;
class QWidget;

namespace vg::console {

// A line edit named by its control id, added to the form with its label.
QLineEdit* addField(QFormLayout* form, QWidget* parent, const QString& label, int id,
                    int maxLength = 0, bool hidden = false);
// OK (1), Cancel (2) and, when helpContext >= 0, Help (9) opening that help topic. Cancel
// rejects the dialog; OK is returned for the caller to connect.
QPushButton* addButtonRow(QBoxLayout* layout, QDialog* dialog, int helpContext = -1);

}  // namespace vg::console
