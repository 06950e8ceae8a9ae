// The top-level windows of this host root's GUI programs, by class name and title, for a
// program that looks for another's window (FindWindow). A window is listed while the process
// that added it holds its entry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::platform {

struct WindowEntry {
  DWORD processId = 0;
  std::string className;
  std::string title;
};

// One window's entry: a file under <run folder>/windows held locked by this process, so the
// entry of a process that died is passed over (and removed) by the next lookup. Move-only;
// destroying it removes the entry.
class RegisteredWindow {
 public:
  RegisteredWindow() = default;
  // Adds a window. Class names and titles are one line each (a line break is refused, 87).
  static Expected<RegisteredWindow> add(std::string_view className, std::string_view title);
  RegisteredWindow(RegisteredWindow&& other) noexcept;
  RegisteredWindow& operator=(RegisteredWindow&& other) noexcept;
  RegisteredWindow(const RegisteredWindow&) = delete;
  RegisteredWindow& operator=(const RegisteredWindow&) = delete;
  ~RegisteredWindow();

  bool valid() const { return m_fd >= 0; }
  Status setTitle(std::string_view title);

 private:
  void remove();
  int m_fd = -1;
  std::filesystem::path m_file;
  std::string m_className;
};

// The windows listed now, in no particular order.
std::vector<WindowEntry> listWindows();
// The first window whose class name and title equal the given ones (an empty one matches any).
std::optional<WindowEntry> findWindow(std::string_view className, std::string_view title);

}  // namespace vg::platform
