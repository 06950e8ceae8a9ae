// The updater and its information server: the connection, the library's callback (progress
// reports and file requests) and the reports of the outcome.
#pragma once

#include <string>

#include "platform/nvupdate/nv_update.h"
#include "updater/identity.h"
#include "updater/information_server_link.h"
#include "updater/status_records.h"

namespace vg::updater {

// Binds by name and pings; when that fails, the address name stands for this server from now on
// and the link binds by address and pings again. 0, or the code of the failure.
DWORD connect2IS(InformationServerLink& link, ScanServerIdentity& identity);

// Serves the update library's callback for one run.
class UpdateCallbackHandler {
 public:
  // `status` is the run's status record (progress goes out in it); the caller value of that
  // record decides whether progress is sent at all.
  UpdateCallbackHandler(InformationServerLink& link, ScanServerIdentity& identity,
                        UpdateBackEvEx& status);

  // Progress (any code but 12): sent when the caller value is not 0; 1. A file request (12,
  // parameter a FileInfoRequest): the file asked of the information server under the chosen
  // name (the address name for good once a request under the computer name failed); 1 when it
  // came, else 0 with the error in the thread's last error (and the updater's event logged).
  BOOL handle(DWORD code, void* parameter);

  // Set before the second run after a merge the installed pattern could not take: the next
  // "server.ini" that arrives asks for no merge.
  void setMergeRetry() { m_mergeRetry = true; }
  bool mergeRetryPending() const { return m_mergeRetry; }
  bool usesAddressName() const { return m_addressChosen; }

 private:
  BOOL requestFile(nvupdate::FileInfoRequest& request);

  InformationServerLink& m_link;
  ScanServerIdentity& m_identity;
  UpdateBackEvEx& m_status;
  bool m_mergeRetry = false;
  bool m_addressChosen = false;
};

// Sends the final status record with `result`; a failed send is tried once more on a new
// binding. When the result is 0, the version report follows (once more under the address name
// when it fails). The status send's code.
DWORD notifyISOfUpdateResult(InformationServerLink& link, const ScanServerIdentity& identity,
                             UpdateBackEvEx& status, DWORD result,
                             const VersionUpdateExReport& report);
DWORD notifyISOfRollBackResult(InformationServerLink& link, const ScanServerIdentity& identity,
                               RollBackBackEv& status, DWORD result,
                               const VersionUpdateReport& report);

}  // namespace vg::updater
