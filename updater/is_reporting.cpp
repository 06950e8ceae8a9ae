// Talking to the information server during and after a run.
#include "updater/is_reporting.h"

#include <cstring>
#include <span>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "updater/status_reports.h"
#include "updater/trace_components.h"
#include "updater/update_events.h"

namespace vg::updater {
namespace {

template <typename... Args>
void trace(DWORD level, std::string_view format, const Args&... args) {
  platform::tracePrintf(kUpdaterTraceComponent, level, format, args...);
}

// The record travels as its raw bytes and the same memory takes the reply, so Record must be the
// concrete flat structure: its static size is what goes out.
template <typename Record>
DWORD send(InformationServerLink& link, DWORD code, Record& record) {
  return link.io(code, reinterpret_cast<BYTE*>(&record), sizeof record);
}

// A failed status send: a new binding (by name, else by address) and one more send.
template <typename Record>
DWORD sendStatus(InformationServerLink& link, DWORD code, Record& record, const char* name) {
  DWORD sent = send(link, code, record);
  if (sent == 0) return 0;
  trace(platform::kTraceLevelError, "........Send(1) %s failed=[%d]........", name, sent);
  // The old binding is released before a new one is made, so the link holds one binding at a time.
  link.bindingFree();
  DWORD bound = link.createBinding();
  if (bound != 0) bound = link.createBindingByAddress();
  if (bound != 0) {
    trace(platform::kTraceLevelError,
          "........CreateBindingEx(BINDING_USE_IP_ADDRESS) failed=[%d]........", bound);
    // With no new binding, the caller gets the code of the first send; the binding's own code
    // appears only in the trace.
    return sent;
  }
  sent = send(link, code, record);
  trace(sent == 0 ? platform::kTraceLevelInfo : platform::kTraceLevelError,
        "........Send(2) %s = [%d]........", name, sent);
  return sent;
}

// A version report under the computer name, else once more under the address name.
template <typename Report>
DWORD sendReport(InformationServerLink& link, const ScanServerIdentity& identity, DWORD code,
                 Report report) {
  // The report is a by-value copy, so putting the address name into it leaves the caller's report
  // alone. Unlike sendStatus, the second try stays on the current binding and changes only the
  // name.
  DWORD sent = send(link, code, report);
  if (sent == 0) return 0;
  platform::copyToField(std::span<char16_t>(report.szServerName), identity.addressName);
  return send(link, code, report);
}

}  // namespace

DWORD connect2IS(InformationServerLink& link, ScanServerIdentity& identity) {
  // Keeps the code of the attempt by name, from the binding or from the ping, because it is what
  // the caller gets if binding by address fails too.
  DWORD first = link.createBinding();
  if (first == 0) {
    first = link.ping();
    if (first == 0) return 0;
    // Needed only when the binding was made and the ping failed; after a failed createBinding
    // there is nothing to free.
    link.bindingFree();
  }
  // Overwrites the shared identity, so records built from it later carry the address name, even if
  // the attempt below fails.
  identity.computerName = identity.addressName;
  if (link.createBindingByAddress() != 0) return first;
  return link.ping();
}

UpdateCallbackHandler::UpdateCallbackHandler(InformationServerLink& link,
                                             ScanServerIdentity& identity, UpdateBackEvEx& status)
    : m_link(link), m_identity(identity), m_status(status) {}

BOOL UpdateCallbackHandler::handle(DWORD code, void* parameter) {
  // Tested before the console port, so files are fetched even for a run that sends no progress.
  if (code == nvupdate::kCallbackGetFileInfo) {
    if (!parameter) {
      setLastError(err::kInvalidParameter);
      return kFalse;
    }
    return requestFile(*static_cast<nvupdate::FileInfoRequest*>(parameter));
  }
  if (m_status.consolePort == 0) return kTrue;
  m_status.callbackCode = code;
  // For progress codes the pointer is sent as a number and not followed; only its low 32 bits go
  // out, so 0x100000005 becomes 5.
  m_status.callbackParameter =
      static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(parameter) & 0xFFFFFFFFu);
  m_status.result = kResultRunning;
  const DWORD sent = send(m_link, kRequestPatchWaveEx, m_status);
  platform::tracePrintf(kUpdaterTraceComponent,
                        sent == 0 ? platform::kTraceLevelInfo : platform::kTraceLevelError,
                        u"GdUpdate: EVENTBACK_PatchWaveEx(%s, %u, %d, %d) = %u",
                        std::u16string(m_status.szServerName), code, m_status.callbackParameter,
                        m_status.result, sent);
  // A progress report that could not be sent is only traced; the library still gets true, unlike
  // for a failed file request.
  return kTrue;
}

BOOL UpdateCallbackHandler::requestFile(nvupdate::FileInfoRequest& request) {
  const std::string_view source = request.source ? request.source : "";
  const std::string_view destination = request.destination ? request.destination : "";
  // Looks at the flag on each call, so the same expression gives the computer name first and the
  // address name once the flag is set.
  const auto chosenName = [&]() -> const std::u16string& {
    return m_addressChosen ? m_identity.addressName : m_identity.computerName;
  };
  DWORD error = 0;
  auto record = makeFileRequest(chosenName(), source, destination);
  if (!record) {
    error = record.code();
  } else {
    error = send(m_link, kRequestCopyXWSrc, *record);
    // Any send error switches the name, and the flag stays set even if the second send fails. One
    // handler therefore repeats at most one request; later ones start with the address name. A
    // record that could not be built does not switch it.
    if (error != 0 && !m_addressChosen) {
      m_addressChosen = true;
      platform::copyToField(std::span<char16_t>(record->serverName), chosenName());
      error = send(m_link, kRequestCopyXWSrc, *record);
    }
  }
  if (error == 0) {
    // Matches the text anywhere in the source path, case included. The counts are reset in the
    // file that has just arrived, before the request is marked done, and the flag is then cleared
    // so that later files are left as they came.
    if (m_mergeRetry && source.find("server.ini") != std::string_view::npos) {
      (void)resetMergeCounts(std::filesystem::path(std::string(destination)));
      m_mergeRetry = false;
    }
    request.done = 1;
    return kTrue;
  }
  if (error == err::kPathNotFound) {
    logFileRequestFailure(error);
    trace(platform::kTraceLevelError,
          "Update failed since the information server does not have new sources for normal "
          "servers to update.");
  } else {
    logFileRequestFailure(error);
    trace(platform::kTraceLevelError,
          "Update program can not get the source file from information server.");
  }
  // Set last, because the logging and tracing above may change the thread's last error.
  setLastError(error);
  return kFalse;
}

DWORD notifyISOfUpdateResult(InformationServerLink& link, const ScanServerIdentity& identity,
                             UpdateBackEvEx& status, DWORD result,
                             const VersionUpdateExReport& report) {
  // Progress reports use this same record, so their last code and parameter are cleared before the
  // final result goes out.
  status.callbackCode = 0;
  status.callbackParameter = 0;
  status.result = result;
  const DWORD sent = sendStatus(link, kRequestPatchWaveEx, status, "RPCFN_EVENTBACK_PatchWaveEx");
  if (result == 0) {
    // Follows sendStatus on whatever binding that left. A failure here is traced and does not
    // change the returned code.
    const DWORD reported = sendReport(link, identity, kRequestVersionUpdateEx, report);
    if (reported != 0) {
      trace(platform::kTraceLevelError, "Fail to Call RPCFN_EVENTBACK_VersionUpdateEx [%u]",
            reported);
    }
  }
  return sent;
}

DWORD notifyISOfRollBackResult(InformationServerLink& link, const ScanServerIdentity& identity,
                               RollBackBackEv& status, DWORD result,
                               const VersionUpdateReport& report) {
  status.result = result;
  const DWORD sent = sendStatus(link, kRequestPatchWave, status, "RPCFN_EVENTBACK_PatchWave");
  if (result == 0) {
    const DWORD reported = sendReport(link, identity, kRequestVersionUpdate, report);
    if (reported != 0) {
      trace(platform::kTraceLevelError, "Fail to Call RPCFN_EVENTBACK_VersionUpdate [%u]",
            reported);
    }
  }
  return sent;
}

}  // namespace vg::updater
