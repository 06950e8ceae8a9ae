// Real-time scan settings: reading, applying, saving as a profile.
#include "console/settings/realtime_presenter.h"

#include "console/app/notice_dialog.h"
#include "console/channel/server_key.h"
#include "console/messages/command_errors.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/resources/scan_view_strings.h"
#include "console/settings/scan_commands.h"

namespace vg::console {

// Reads the first selected server's real-time record, turns it into control values, and writes
// edited values back to the servers or into a profile. reload() comes first, as it sets the server
// list and the m_record that apply() and saveProfile() build on; the sub-dialogs change that same
// record through record(). A result code other than 0 counts as failure throughout.
void showCompressedFilesNotice() {
  (void)ShowNoticeOnce("ADMINServer", "DisplayCompressInfo", kStrCompressNotice, false);
}

void RealtimeScanPresenter::reload(std::vector<nodelink::structServerName> servers) {
  m_servers = std::move(servers);
  m_record = {};
  m_readResult = 0;
  if (!m_servers.empty()) {
    m_readResult = getRealtimeRecord(m_servers.front(), m_record);
    // A failed read may have filled part of the record, so it is zeroed again before the controls
    // are taken from it.
    if (m_readResult != 0) m_record = {};
  }
  m_controls = realtimeControlsFrom(m_record);
}

bool RealtimeScanPresenter::apply(const RealtimeControls& controls) {
  if (m_servers.empty()) {
    (void)UserPrompts::current().messageBox(resString(kStrSelectTargetServers), {},
                                            BoxIcon::Warning, BoxButtons::Ok);
    return false;
  }
  // The controls go into m_record itself before any command runs, so the edits stay there even
  // when a write fails.
  applyRealtimeControls(controls, m_record);
  bool allWritten = true;
  // A single server gets its own record back, so its global part needs no fresh read.
  if (m_servers.size() == 1) {
    const DWORD result = setRealtimeRecord(m_servers.front(), m_record);
    if (result != 0) {
      ShowCommandError(result, kStrRealtimeSetFailed);
      allWritten = false;
    }
  } else {
    // Works on a copy, so the other servers' global parts never get into m_record.
    engine::STRUCT_RealTimeConfigInfoEx copy = m_record;
    // The servers of the last reload, whatever happens to the view while the commands run.
    const std::vector<nodelink::structServerName> servers = m_servers;
    for (const auto& server : servers) {
      engine::structGlobalInfo global{};
      DWORD result = getScanGlobalInfo(server, global);
      if (result == 0) {
        // Each server keeps its own global part; without this the first server's would be written
        // to all of them. If reading it fails, the write is skipped and the read's code is
        // reported below.
        copy.structRealTimeConfigInfo.structGlobalInfo = global;
        result = setRealtimeRecord(server, copy);
      }
      if (result != 0) {
        allWritten = false;
        (void)UserPrompts::current().messageBox(
            resFormat(kStrRealtimeSetFailedFor,
                      QString::fromUtf8(serverRecordName(server).data(),
                                        static_cast<qsizetype>(serverRecordName(server).size()))),
            {}, BoxIcon::None, BoxButtons::Ok);
      }
    }
  }
  if (controls.fileType == FileTypeChoice::SelectedFiles && controls.compressed && controls.enable)
    showCompressedFilesNotice();
  return allWritten;
}

DWORD RealtimeScanPresenter::saveProfile(const QString& name, const RealtimeControls& controls) {
  const protocol::RealtimeProfileRecord profile =
      buildRealtimeProfile(name.toStdU16String(), controls, m_record);
  const DWORD result = addProfile(ProfileKind::RealTime, std::as_bytes(std::span(&profile, 1)));
  if (result != 0)
    (void)UserPrompts::current().messageBox(resFormat(kStrProfileCreateFailed, name), {},
                                            BoxIcon::Error, BoxButtons::Ok);
  return result;
}

}  // namespace vg::console
