// Helpers of the uninstaller's tests: screenshots, event loops with a bound, an installed
// uninstaller's folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "testing/qt_process_until.h"

class QWidget;

namespace vg::uninst::testing {

// Saves a picture of the widget as <build folder>/screenshots/<name>.png; the path.
std::filesystem::path saveScreenshot(QWidget* widget, const std::string& name);

using vg::testing::processUntil;

// An install folder with the list files of every mode and, when asked, the option file.
void writeInstallFiles(const std::filesystem::path& folder, bool optionFile = true);

}  // namespace vg::uninst::testing
