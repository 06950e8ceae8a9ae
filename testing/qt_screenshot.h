// Pictures of widgets for review, kept in the build's screenshots folder (Qt tests only).
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <string>

#include "testing/host_root.h"

namespace vg::testing {

// Saves a picture of the widget as <build folder>/screenshots/<name>.png; the path.
inline std::filesystem::path saveScreenshot(QWidget* widget, const std::string& name) {
  const auto folder = buildBinDir().parent_path() / "screenshots";
  std::filesystem::create_directories(folder);
  const auto path = folder / (name + ".png");
  widget->grab().save(QString::fromStdString(path.string()), "PNG");
  return path;
}

}  // namespace vg::testing
