// The pictures the tool draws for itself: the tree's 16-pixel node images (the network, a
// domain or workgroup, a computer, a computer that runs the product), its check-state images
// and the window's icon.
#pragma once

#include <QIcon>
#include <QPixmap>

#include "tools/remotesetup/target_tree.h"

namespace vg::remotesetup {

// The node image of the strip's number (kImageRoot … kImageProductComputer); a null pixmap for
// any other number.
QPixmap nodeImage(int image);

// The 16-pixel check-state image of a state: an empty box, a ticked one, a partly ticked one
// (grey tick on grey) and a greyed one (no tick, never clicked); transparent outside the box.
QPixmap checkStateImage(CheckState state);

// The tool's icon (big and small).
QIcon toolIcon();

}  // namespace vg::remotesetup
