// The pictures the tool draws for itself: the tree's 16-pixel node images (the network, a
// domain or workgroup, a computer, a computer that runs the product) and the window's icon.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace vg::remotesetup {

// The node image of the strip's number (kImageRoot … kImageProductComputer); a null pixmap for
// any other number.
QPixmap nodeImage(int image);

// The tool's icon (big and small).
QIcon toolIcon();

}  // namespace vg::remotesetup
