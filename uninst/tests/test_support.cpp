// Helpers of the uninstaller's tests.
#include "uninst/tests/test_support.h"

#include <QApplication>
#include <QWidget>

#include <fstream>

#include "testing/host_root.h"
#include "testing/qt_screenshot.h"

namespace vg::uninst::testing {

std::filesystem::path saveScreenshot(QWidget* widget, const std::string& name) {
  return vg::testing::saveScreenshot(widget, name);
}

void writeInstallFiles(const std::filesystem::path& folder, bool optionFile) {
  // A folder that already exists is accepted, and its list files are overwritten. Nothing is
  // deleted: with optionFile false, an option file from an earlier call stays, so callers that
  // need it gone must clear the folder first.
  std::filesystem::create_directories(folder);
  for (const char* name : {"VG5IS.LST", "VG5NT.LST", "VG5ADMIN.LST", "VG5NW.LST"})
    std::ofstream(folder / name) << "[Files]\n";
  if (optionFile) std::ofstream(folder / "VGUNINST.INI") << "[Common]\n";
}

}  // namespace vg::uninst::testing
