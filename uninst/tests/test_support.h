// Helpers of the uninstaller's tests: screenshots, event loops with a bound, an installed
// uninstaller's folder.
#pragma once

#include <stdlib.h>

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

// A folder outside the host root (under the system's temporary folder), removed with the test.
class OutsideFolder {
 public:
  OutsideFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "vguninst-outside.XXXXXX").string();
    if (::mkdtemp(name.data()) != nullptr) m_path = name;
  }
  ~OutsideFolder() {
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
  }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace vg::uninst::testing
