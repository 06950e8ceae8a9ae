// Helpers of the console tests.
#include "console/tests/test_support.h"

#include <QPixmap>

#include "testing/host_root.h"

namespace vg::console::testing {

std::filesystem::path programFolder() {
  return vg::testing::buildBinDir();
}

std::filesystem::path buildFolder() {
  return programFolder().parent_path();
}

std::filesystem::path saveScreenshot(QWidget* widget, const std::string& name) {
  const auto folder = buildFolder() / "screenshots";
  std::filesystem::create_directories(folder);
  const auto path = folder / (name + ".png");
  widget->grab().save(QString::fromStdString(path.string()), "PNG");
  return path;
}

}  // namespace vg::console::testing
