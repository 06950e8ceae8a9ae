// Helpers of the uninstaller's tests: screenshots, event loops with a bound, an installed
// uninstaller's folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

class QWidget;

namespace vg::uninst::testing {

// Saves a picture of the widget as <build folder>/screenshots/<name>.png; the path.
std::filesystem::path saveScreenshot(QWidget* widget, const std::string& name);

// Turns the event loop until `done` holds (true) or `timeoutMs` of real time passed (false).
bool processUntil(const std::function<bool()>& done, int timeoutMs = 10000);

// An install folder with the list files of every mode and, when asked, the option file.
void writeInstallFiles(const std::filesystem::path& folder, bool optionFile = true);

}  // namespace vg::uninst::testing
