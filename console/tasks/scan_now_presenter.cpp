// Scan now: reading, applying, starting, saving as a profile.
#include "console/tasks/scan_now_presenter.h"

#include <QCoreApplication>

#include "console/channel/command_channel.h"
#include "console/channel/server_key.h"
#include "console/messages/command_errors.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/resources/scan_view_strings.h"
#include "console/settings/realtime_presenter.h"
#include "console/settings/scan_commands.h"
#include "console/text/console_trace.h"

namespace vg::console {
namespace {

// Carries the scan now settings between the servers and the view's controls, and starts the scans.
// reload must come first: it stores the server list and fills the record from the first server,
// and apply, scanNow and saveProfile work on these. apply merges the controls into the record and
// writes it out; scanNow can run apply, then checks folders, sends one start request and gathers
// refusals into one message. Failed writes, starts and profile saves are shown to the user here as
// well as reflected in what is returned.
QString nameOf(const nodelink::structServerName& server) {
  const auto name = serverRecordName(server);
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

void show(const QString& text, BoxIcon icon = BoxIcon::None) {
  (void)UserPrompts::current().messageBox(text, {}, icon, BoxButtons::Ok);
}

}  // namespace

void ScanNowPresenter::reload(std::vector<nodelink::structServerName> servers) {
  m_servers = std::move(servers);
  m_record = {};
  m_readResult = 0;
  // The device query runs for exactly one server; a failed query counts as not a filer.
  m_filer = m_servers.size() == 1 && getFilerInfo(m_servers.front()) == 0;
  if (!m_servers.empty()) {
    m_readResult = getScanNowRecord(m_servers.front(), m_record);
    if (m_readResult != 0) {
      // Drops whatever a failed read may have left, so the controls below are built from an empty
      // record.
      m_record = {};
    } else {
      DWORD flags[2] = {0, 0};
      // The two folder flags come from a separate command; if it fails, the record keeps the
      // values it was read with.
      if (getDontScanFolderFlags(m_servers.front(), flags) == 0)
        setDontScanFolders(m_record, flags[0] != 0, flags[1] != 0);
    }
  }
  m_controls = scanNowControlsFrom(m_record);
}

ScanNowPresenter::ApplyOutcome ScanNowPresenter::apply(const ScanNowControls& controls) {
  ApplyOutcome outcome;
  if (m_servers.empty()) {
    show(resString(kStrSelectTargetServers), BoxIcon::Warning);
    return outcome;
  }
  // Changes the stored record before any write, so the edits remain in it even when a server
  // refuses them.
  applyScanNowControls(controls, m_record);
  // A single server is the one the record was read from, so its global info needs no second read.
  if (m_servers.size() == 1) {
    outcome.lastResult = setScanNowRecord(m_servers.front(), m_record);
    if (outcome.lastResult != 0) ShowCommandError(outcome.lastResult);
    outcome.anyWritten = outcome.allWritten = outcome.lastResult == 0;
  } else {
    // Starts true and is cleared by any failure, while anyWritten starts false. If the second of
    // three servers fails, anyWritten is true, allWritten is false and lastResult is 0 from the
    // third.
    outcome.allWritten = true;
    // The servers of the last reload, whatever happens to the view while the commands run.
    const std::vector<nodelink::structServerName> servers = m_servers;
    for (const auto& server : servers) {
      engine::STRUCT_NewVirusScanDirectorEx copy = m_record;
      // Puts the server's own global info into the copy, so that of the first server is not spread
      // to the others. If this read fails, nothing is written to that server.
      DWORD result = getScanGlobalInfo(server, copy.structGlobalInfo);
      if (result == 0) result = setScanNowRecord(server, copy);
      outcome.lastResult = result;
      if (result == 0) {
        outcome.anyWritten = true;
      } else {
        outcome.allWritten = false;
        show(QCoreApplication::translate(
                 "ScanNow", "Error: Failed to set scan now configuration for the server [%1].")
                 .arg(nameOf(server)));
      }
    }
  }
  if (controls.fileType == FileTypeChoice::SelectedFiles && controls.compressed)
    showCompressedFilesNotice();
  return outcome;
}

std::vector<protocol::ScanNowStartResult> ScanNowPresenter::scanNow(const ScanNowControls& controls,
                                                                    bool applyIt,
                                                                    bool* unreachable) {
  if (unreachable) *unreachable = false;
  if (m_servers.empty()) {
    show(resString(kStrSelectTargetServers), BoxIcon::Warning);
    return {};
  }
  // The servers of the last reload, whatever happens to the view while the commands run.
  const std::vector<nodelink::structServerName> servers = m_servers;
  // A not-responding result ends the run before any start request. Other apply failures have
  // already been shown and do not stop the start.
  if (applyIt && apply(controls).lastResult == kResultNotResponding) {
    if (unreachable) *unreachable = true;
    return {};
  }
  if (controls.target == 1) {
    for (const auto& server : servers) {
      DWORD size = 0;
      const DWORD result = getScanFolderListSize(server, size);
      // One server without target folders, or whose list size cannot be read, cancels the start
      // for all of them. This check runs before the request, so no scan has begun by then.
      if (result != 0 || targetFolderCount(size) == 0) {
        show(QCoreApplication::translate(
                 "ScanNow",
                 "Error: Failed to perform a scanning option right now. You need to select at "
                 "least one folder for the server [%1] before performing a scanning job.")
                 .arg(nameOf(server)),
             BoxIcon::Error);
        return {};
      }
    }
  }
  std::vector<protocol::ScanNowStartResult> results;
  const DWORD result = performScanNow(servers, results);
  // This code covers the request as a whole; each server's own answer is in nResult below.
  if (result != 0) {
    ShowCommandError(result);
    return {};
  }
  QString failures;
  bool anyStarted = false;
  for (const auto& start : results) {
    if (start.nResult == 0) {
      anyStarted = true;
      continue;
    }
    const std::string name(serverRecordName(start.Server));
    TracePrintf("Scan Now Error[%s, %d, %x]", name.c_str(), start.nResult, start.hScan);
    if (!failures.isEmpty()) failures += QStringLiteral(", ");
    // Each entry is the server name directly followed by its error text, and all refusals share
    // one box.
    failures += nameOf(start.Server) + GetErrorMsg(static_cast<DWORD>(start.nResult));
  }
  if (!failures.isEmpty())
    show(QCoreApplication::translate(
             "ScanNow", "Error: The following server(s) can not perform a scan-now scanning.\r\n\r\n %1")
             .arg(failures),
         BoxIcon::Error);
  if (!anyStarted) return {};
  // Refused servers are still in the list; ScanMonitorModel skips them. With two of three started,
  // the box names the third, three results are returned and the monitor gets two rows.
  return results;
}

// Uses the controls passed in together with the record as the last reload or apply left it.
DWORD ScanNowPresenter::saveProfile(const QString& name, const ScanNowControls& controls) {
  const protocol::ScanNowProfileRecord profile =
      buildScanNowProfile(name.toStdU16String(), controls, m_record);
  // The bytes are a view of the local profile record, valid only until this method returns.
  const DWORD result = addProfile(ProfileKind::ScanNow, std::as_bytes(std::span(&profile, 1)));
  if (result != 0) show(resFormat(kStrProfileCreateFailed, name), BoxIcon::Error);
  return result;
}

}  // namespace vg::console
