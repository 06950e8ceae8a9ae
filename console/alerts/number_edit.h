// A number edit with a spin beside it (the alert views' days, counts and hours): the spin steps
// the edit, and a valid typed number moves the spin.
#pragma once

#include <functional>

#include "platform/core/types.h"

class QLineEdit;
class QSpinBox;
class QWidget;

namespace vg::console {

struct NumberEdit {
  QLineEdit* edit = nullptr;
  QSpinBox* spin = nullptr;
};

// The two controls named by their ids; `changed` runs on every change of the edit's text.
NumberEdit makeNumberEdit(QWidget* parent, int editId, int spinId, int minimum, int maximum,
                          std::function<void()> changed);
// Shows a value without reporting a change.
void showNumber(const NumberEdit& number, DWORD value);
// The edit's number, or 0 after message 61714 when it is not an integer within the spin's range.
DWORD numberOrRefuse(const NumberEdit& number);

}  // namespace vg::console
