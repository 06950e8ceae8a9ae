// Driving the console's modal dialogs from tests and benchmarks: the dialog's own event loop
// runs, and a timer answers it once it shows.
#pragma once

#include <QDialog>

#include <functional>

namespace vg::console::testing {

// Runs `drive` on the dialog of this object name as soon as it is the active modal window (from
// the event loop the dialog's exec turns). Gives up after a generous real-time bound.
void whenDialog(const char* objectName, std::function<void(QDialog*)> drive);

}  // namespace vg::console::testing
