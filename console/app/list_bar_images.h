// The list bar's command icons and captions, loaded by the shell for the main frame.
#pragma once

#include <QIcon>
#include <QStringList>

#include <vector>

namespace vg::console {

// Seventeen commands in list-bar order; the index of an icon is also the number of the
// right-pane view it stands for.
struct ListBarImages {
  std::vector<QIcon> large;  // 32 by 32
  std::vector<QIcon> small;  // 16 by 16
  QStringList captions;
  std::vector<int> indexes;
};

ListBarImages loadListBarImages();

}  // namespace vg::console
