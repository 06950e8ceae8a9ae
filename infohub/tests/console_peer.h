// Test support: a NodeLink console in a process of its own (infohub_console_peer) that
// registered with an information server as a program of this computer and writes down every
// package its callback listener receives; and waiting for what another process writes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nodelink/records.h"
#include "platform/core/types.h"
#include "testing/child_program.h"

namespace vg::infohub::testing {

// Waits (real time, bounded to 60 s as a hang guard) until `file` exists and its text satisfies
// `done`, which a program in another process is writing; returns the text then (or the last
// text seen).
std::string WaitForFileText(const std::filesystem::path& file,
                            const std::function<bool(const std::string&)>& done);

class ConsolePeer {
 public:
  // Starts the console, which registers with the server at 127.0.0.1:`serverPort`; its files go
  // to `folder` under `name`. Returns once the registration answered.
  ConsolePeer(const std::filesystem::path& folder, int serverPort, const std::string& name);
  DWORD Result() const { return m_result; }
  DWORD Port() const { return m_port; }
  // Waits until a received package gave the line "<command> <bytes>"; the lines so far.
  std::string WaitForEvent(DWORD command, DWORD bytes);
  static bool HasEvent(const std::string& events, DWORD command, DWORD bytes);

 private:
  std::filesystem::path m_events;
  std::unique_ptr<vg::testing::ChildProgram> m_program;
  DWORD m_result = 1;
  DWORD m_port = 0;
};

}  // namespace vg::infohub::testing
