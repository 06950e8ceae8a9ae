// The server tree's sixteen-pixel node images, drawn in code: one strip indexed by image code.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace vg::console {

// The strip of all node images (16 pixels wide each, magenta as the transparent colour).
QPixmap nodeImageStrip();
// The image of one code (0 … 14); an empty icon for another code. Cached after the first call.
const QIcon& nodeImage(int code);

}  // namespace vg::console
