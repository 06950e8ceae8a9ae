// Number edits of the alert views.
#include "console/alerts/number_edit.h"

#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>

#include "console/alerts/alert_strings.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"

namespace vg::console {

// Pairs a line edit with a narrow spin box so that either moves the other, and loads or reads the
// pair. A spin step writes the edit's text, whose textChanged handler then runs `changed`; typed
// text reaches the spin only when it is an integer within range. showNumber bypasses both
// handlers, and numberOrRefuse checks the text before a caller uses it.
NumberEdit makeNumberEdit(QWidget* parent, int editId, int spinId, int minimum, int maximum,
                          std::function<void()> changed) {
  NumberEdit number;
  number.edit = new QLineEdit(parent);
  number.edit->setObjectName(QString::number(editId));
  number.edit->setMaxLength(6);
  number.edit->setFixedWidth(70);
  number.spin = new QSpinBox(parent);
  number.spin->setObjectName(QString::number(spinId));
  number.spin->setRange(minimum, maximum);
  number.spin->setFixedWidth(20);
  QLineEdit* edit = number.edit;
  QSpinBox* spin = number.spin;
  QObject::connect(spin, &QSpinBox::valueChanged, edit, [edit](int value) {
    if (edit->text() != QString::number(value)) edit->setText(QString::number(value));
  });
  QObject::connect(edit, &QLineEdit::textChanged, spin,
                   [spin, changed = std::move(changed)](const QString& text) {
                     bool ok = false;
                     const int value = text.toInt(&ok);
                     if (ok && value >= spin->minimum() && value <= spin->maximum()) {
                       // Without the blocker the spin's valueChanged could rewrite the text while
                       // the user types, turning "05" into "5".
                       const QSignalBlocker block(spin);
                       spin->setValue(value);
                     }
                     if (changed) changed();
                   });
  return number;
}

void showNumber(const NumberEdit& number, DWORD value) {
  // With both signals blocked `changed` does not run, so a value loaded by a refresh does not
  // count as an edit.
  const QSignalBlocker blockEdit(number.edit);
  const QSignalBlocker blockSpin(number.spin);
  number.edit->setText(QString::number(value));
  number.spin->setValue(static_cast<int>(value));
}

// The range is taken from the spin's limits. 0 stands for refused, which a caller can tell from a
// number only while the minimum is above 0.
DWORD numberOrRefuse(const NumberEdit& number) {
  bool ok = false;
  const int value = number.edit->text().trimmed().toInt(&ok);
  if (ok && value >= number.spin->minimum() && value <= number.spin->maximum())
    return static_cast<DWORD>(value);
  (void)UserPrompts::current().messageBox(
      resString(kStrIntegerBetween).arg(number.spin->minimum()).arg(number.spin->maximum()), {},
      BoxIcon::Warning, BoxButtons::Ok);
  return 0;
}

}  // namespace vg::console
