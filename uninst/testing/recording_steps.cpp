// The recording stand-in of the removal steps.
#include "uninst/testing/recording_steps.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/registry/registry.h"
#include "uninst/removal_sequence.h"
#include "uninst/uninstall_state.h"

namespace vg::uninst::testing {

// Replaces the removal steps in tests: calls are written down and answered from the configuration,
// and no product files are touched. The four removal steps share step(), which runs the test's
// hook, records the call and then decides the result; the other calls record directly. Lines go to
// a list in memory and, when a file is set, to that file through this function, which opens it
// anew in append mode each time so that several processes can write to it.
void appendRecordLine(const std::filesystem::path& file, const std::string& line) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

// The lock covers only the list, so slow file output does not hold up a thread that is reading
// calls().
void RecordingSteps::record(const std::string& line) {
  {
    std::lock_guard guard(m_lock);
    m_calls.push_back(line);
  }
  if (!m_config.recordFile.empty()) appendRecordLine(m_config.recordFile, line);
}

// Returns a copy made under the lock, so a test can look at it while the sequence's thread goes on
// recording.
std::vector<std::string> RecordingSteps::calls() const {
  std::lock_guard guard(m_lock);
  return m_calls;
}

BOOL RecordingSteps::step(RemovalSequence& dialog, const std::string& name) {
  // Runs before the call is recorded, so a step held in the hook does not yet appear in calls().
  if (m_config.beforeStep) m_config.beforeStep(name);
  const auto& state = dialog.state();
  record(name + " mode=" + std::to_string(state.mode) + " folder=" + state.installFolder);
  return name == m_config.failingStep ? kFalse : kTrue;
}

BOOL RecordingSteps::UninstallAgent(RemovalSequence& dialog) {
  return step(dialog, "UninstallAgent");
}

BOOL RecordingSteps::StopAndRemoveService(RemovalSequence& dialog) {
  return step(dialog, "StopAndRemoveService");
}

BOOL RecordingSteps::RemoveProgramFolder(RemovalSequence& dialog) {
  const BOOL result = step(dialog, "RemoveProgramFolder");
  // A step set to fail leaves the key uncreated, so a launcher waiting for it sees no handshake.
  if (result) {
    (void)platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                        std::string(kHomeKey) + "\\Uninstall");
  }
  return result;
}

BOOL RecordingSteps::RemoveFilesFromList(RemovalSequence& dialog) {
  return step(dialog, "RemoveFilesFromList");
}

bool RecordingSteps::IsBeaconMode(RemovalSequence&, DWORD mode) {
  record("IsBeaconMode mode=" + std::to_string(mode));
  return m_config.beaconMode;
}

DWORD RecordingSteps::ReportInstallStatus(bool success) {
  record(std::string("ReportInstallStatus success=") + (success ? "1" : "0"));
  return 0;
}

DWORD RecordingSteps::VerProbe(const std::string& computer, int* major, int* minor) {
  record("VerProbe " + computer);
  *major = m_config.versionMajor;
  *minor = m_config.versionMinor;
  return m_config.versionResult;
}

}  // namespace vg::uninst::testing
