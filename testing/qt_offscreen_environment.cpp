// One offscreen QApplication for a whole Qt test program, made before the first test.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Qt reads the platform name while QApplication is constructed, so this must come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
      const auto folder = std::filesystem::temp_directory_path() /
                          ("vg-qt-runtime-" + std::to_string(::getpid()));
      std::filesystem::create_directories(folder);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
      qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(folder.string()));
      // Remembered only when the folder was made here; a runtime folder given from outside is
      // never removed by TearDown.
      m_runtime = folder;
    }
    m_application = std::make_unique<QApplication>(m_argc, m_argv);
  }
  void TearDown() override {
    // The application goes before the runtime folder it may still use.
    m_application.reset();
    if (!m_runtime.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(m_runtime, ignored);
    }
  }

 private:
  // QApplication keeps references to argc and argv, so both are members that outlive it.
  int m_argc = 1;
  char m_name[16] = "qt_tests";
  char* m_argv[2] = {m_name, nullptr};
  std::unique_ptr<QApplication> m_application;
  std::filesystem::path m_runtime;
};

// Registered during static initialisation, before any test runs; googletest takes ownership of the
// object.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
