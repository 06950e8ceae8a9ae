// The console's own pictures, drawn in code: the program icon and the list-bar command icons.
#pragma once

#include <QIcon>
#include <QString>

namespace vg::console {

// The program's icon at a size (16 or 32 pixels as a rule).
QIcon consoleIcon(int size);
// A list-bar command icon: a rounded tile in the command's colour with its initials.
QIcon commandIcon(const QString& caption, int index, int size);

}  // namespace vg::console
