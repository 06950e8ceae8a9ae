// The scan now view's state and server calls: the first selected server's manual-scan record,
// Apply to each server with its own shared paths, the folder check, the one start request for
// all servers, and the profile save.
#pragma once

#include <QString>

#include <vector>

#include "console/tasks/scan_now_settings.h"
#include "nodelink/records.h"

namespace vg::console {

class ScanNowPresenter {
 public:
  // Reads the first server's record and don't-scan flags; with exactly one server also whether
  // it is a filer device. A failed record read leaves a zero record and readFailed() true.
  void reload(std::vector<nodelink::structServerName> servers);
  bool readFailed() const { return m_readResult != 0; }
  DWORD readResult() const { return m_readResult; }
  bool filerDevice() const { return m_filer; }
  const std::vector<nodelink::structServerName>& servers() const { return m_servers; }
  engine::STRUCT_NewVirusScanDirectorEx& record() { return m_record; }
  const ScanNowControls& controls() const { return m_controls; }

  struct ApplyOutcome {
    bool anyWritten = false;
    bool allWritten = false;
    DWORD lastResult = 0;  // of the last write command
  };
  // Writes the controls to every selected server (failures reported as they happen; the
  // compressed-file notice follows).
  ApplyOutcome apply(const ScanNowControls& controls);

  // Scan Now after Apply: checks the target folders when asked (`selectedFolders`), starts the
  // scan on all servers with one request and reports the servers that refused. The start results
  // when at least one server started (a monitor should open), else empty. `applyIt` false skips
  // the Apply step (the servers scan with what they have stored).
  std::vector<protocol::ScanNowStartResult> scanNow(const ScanNowControls& controls, bool applyIt,
                                                     bool* unreachable);

  DWORD saveProfile(const QString& name, const ScanNowControls& controls);

 private:
  std::vector<nodelink::structServerName> m_servers;
  engine::STRUCT_NewVirusScanDirectorEx m_record{};
  ScanNowControls m_controls;
  DWORD m_readResult = 0;
  bool m_filer = false;
};

}  // namespace vg::console
