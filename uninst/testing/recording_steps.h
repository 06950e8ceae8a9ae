// A stand-in for the removal steps that records each call (in memory and, when given, as lines
// of a file) and answers as configured; its program-entry step creates the handshake key as the
// real one does.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "uninst/removal_steps.h"

namespace vg::uninst::testing {

struct RecordingConfig {
  std::string failingStep;      // the step that reports failure ("" none)
  bool beaconMode = false;      // what IsBeaconMode answers
  int versionMajor = 5;         // what VerProbe answers
  int versionMinor = 2;
  DWORD versionResult = 0;
  std::filesystem::path recordFile;  // lines appended here too ("" none)
  // Called on the sequence's thread before each step (tests hold a step there).
  std::function<void(const std::string& step)> beforeStep;
};

class RecordingSteps final : public RemovalSteps {
 public:
  explicit RecordingSteps(RecordingConfig config) : m_config(std::move(config)) {}

  BOOL UninstallAgent(RemovalSequence& dialog) override;
  BOOL StopAndRemoveService(RemovalSequence& dialog) override;
  BOOL RemoveProgramFolder(RemovalSequence& dialog) override;
  BOOL RemoveFilesFromList(RemovalSequence& dialog) override;
  bool IsBeaconMode(RemovalSequence& dialog, DWORD mode) override;
  DWORD ReportInstallStatus(bool success) override;
  DWORD VerProbe(const std::string& computer, int* major, int* minor) override;

  std::vector<std::string> calls() const;

 private:
  BOOL step(RemovalSequence& dialog, const std::string& name);
  void record(const std::string& line);

  RecordingConfig m_config;
  mutable std::mutex m_lock;
  std::vector<std::string> m_calls;
};

// Appends a line to a record file (one write per line).
void appendRecordLine(const std::filesystem::path& file, const std::string& line);

}  // namespace vg::uninst::testing
