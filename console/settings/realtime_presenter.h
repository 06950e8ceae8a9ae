// The real-time scan view's state and server calls: the first selected server's record, Apply
// to one server or to each with its own shared paths, and the profile save.
#pragma once

#include <QString>

#include <vector>

#include "console/settings/realtime_settings.h"
#include "nodelink/records.h"

namespace vg::console {

class RealtimeScanPresenter {
 public:
  // Reads the first server's record (none selected: a zero record). A failed read leaves a zero
  // record and readFailed() true until a later reload succeeds.
  void reload(std::vector<nodelink::structServerName> servers);
  bool readFailed() const { return m_readResult != 0; }
  DWORD readResult() const { return m_readResult; }
  const std::vector<nodelink::structServerName>& servers() const { return m_servers; }
  // The record as read (layer counts clamped) and edited by the sub-dialogs.
  engine::STRUCT_RealTimeConfigInfoEx& record() { return m_record; }
  // The control values of the last reload.
  const RealtimeControls& controls() const { return m_controls; }

  // Writes the controls to every selected server: true when every command worked. Failures are
  // reported as they happen (one server: the command error box; several: one box per server,
  // and the others are still written). The compressed-file notice follows either way.
  bool apply(const RealtimeControls& controls);
  // Stores the controls as a profile of that name: the add command's result (3267 shown on
  // failure).
  DWORD saveProfile(const QString& name, const RealtimeControls& controls);

 private:
  std::vector<nodelink::structServerName> m_servers;
  engine::STRUCT_RealTimeConfigInfoEx m_record{};
  RealtimeControls m_controls;
  DWORD m_readResult = 0;
};

// The notice about selected files with compressed files (ADMIN.INI "DisplayCompressInfo").
void showCompressedFilesNotice();

}  // namespace vg::console
