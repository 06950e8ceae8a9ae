// Print jobs and printer connections through CUPS. May contain: libcups calls.
#include <cups/cups.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/nvnotify/kit_state.h"
#include "platform/nvnotify/nvnotify.h"
#include "platform/nvnotify/print_page.h"
#include "platform/nvnotify/print_status.h"
#include "platform/nvnotify/printer_name.h"
#include "platform/os/system_info.h"

namespace vg::nvnotify {
namespace {

// Keeps logins for remote CUPS servers and a table of open print jobs, and sends a finished job as
// plain text to its queue. A caller opens a job for a printer, sets its options, adds rows, prints
// it and closes it by handle. Each step finds the job through withJob, which holds that job's own
// lock while the step runs. CupsSession joins the two halves: opening and printing both build one,
// and it picks up the login stored for the printer's server and port. One lock guards the job
// table and the logins, and no network call is made while it is held.
constexpr DWORD kMaxColumns = 16;
// In milliseconds, as httpConnect2 takes it: an unreachable server holds a caller up for at most
// 30 seconds per address list attempt.
constexpr int kConnectMs = 30000;

struct Credentials {
  std::string user;
  std::string password;
};

// Reached through a shared_ptr, so a job closed by one thread while another prints it lives until
// that print returns. The lock guards the fields below it.
struct Job {
  std::mutex lock;
  PrinterName printer;
  PrintLayout layout;
  std::vector<std::vector<std::string>> rows;
  std::string font;
  bool landscape = false;
  DWORD extraCopies = 0;
  bool collate = false;
};

// The lock covers the table, the counter and the logins, but not the contents of a Job, which has
// its own lock.
struct KitPrinting {
  std::mutex lock;
  std::map<PrintJobHandle, std::shared_ptr<Job>> jobs;
  // Starts at 1 because NVN_OpenTablePrint returns 0 for failure, so 0 must not be a real handle.
  PrintJobHandle nextJob = 1;
  std::map<std::string, Credentials> connections;  // by lower-case "server:port"
};

// A function-local static is built on first use, and the language makes that first use safe when
// several threads arrive together.
KitPrinting& printing() {
  static KitPrinting state;
  return state;
}

// An unknown computer name becomes an empty string, so parsing a printer name goes on without a
// host to compare with.
std::string thisHost() {
  auto name = platform::computerName();
  return name ? *name : std::string();
}

// The queue is left out, so one login serves every queue on a server. Server "PRN1" with port 631
// gives "prn1:631", the same key as "prn1".
std::string connectionKey(const PrinterName& name) {
  return platform::toLower(name.server) + ":" + std::to_string(name.port);
}

// Copies the shared_ptr while the table is locked. The copy keeps the job alive after the lock is
// released, even if the handle is closed meanwhile.
std::shared_ptr<Job> findJob(PrintJobHandle handle) {
  auto& state = printing();
  std::lock_guard lock(state.lock);
  const auto it = state.jobs.find(handle);
  return it == state.jobs.end() ? nullptr : it->second;
}

// Runs fn on a job under its lock: 6 for an unknown handle.
template <typename Fn>
DWORD withJob(PrintJobHandle handle, Fn fn) {
  // The table lock is already released when the job's lock is taken below, so a slow print on one
  // job does not block calls on other handles.
  const auto job = findJob(handle);
  if (!job) return err::kInvalidHandle;
  std::lock_guard lock(job->lock);
  return fn(*job);
}

// CUPS calls this when a server asks for a password. The returned pointer leads into the session's
// own credentials, so these must outlive each request made with the session.
const char* answerPassword(const char*, http_t*, const char*, const char*, void* data) {
  return static_cast<const Credentials*>(data)->password.c_str();
}

// The connection to a printer's CUPS (null for the local one, which CUPS reaches by itself) with
// the thread's CUPS user and password set for it while it lives.
class CupsSession {
 public:
  // Sets the user and password callback before connecting, so that they are in place for each
  // request on the connection. A failed connection does not throw: callers must check failed()
  // before using http().
  explicit CupsSession(const PrinterName& name) {
    if (name.server.empty()) {
      // CUPS keeps the local server's name per thread from its first use: look again, so that a
      // changed CUPS_SERVER or client configuration counts.
      cupsSetServer(nullptr);
      // The connection stays null, which the CUPS calls take as CUPS_HTTP_DEFAULT, and failed()
      // stays false. A null http() alone is therefore no sign of an error.
      return;
    }
    {
      // The login is copied out under the lock. Cancelling the connection or a shutdown later on
      // does not change a session that already runs, and the lock is not held during the connect.
      auto& state = printing();
      std::lock_guard lock(state.lock);
      const auto it = state.connections.find(connectionKey(name));
      if (it != state.connections.end()) m_credentials = it->second;
    }
    if (m_credentials) {
      // Copied into a string before cupsSetUser runs, because cupsUser returns a pointer to the
      // thread's own storage, which the next call overwrites.
      m_previousUser = cupsUser();
      cupsSetUser(m_credentials->user.c_str());
      // CUPS keeps this pointer to the member, so the object must stay where it is until the
      // destructor removes the callback. That is one reason why copying is deleted.
      cupsSetPasswordCB2(answerPassword, &*m_credentials);
    }
    m_http = httpConnect2(name.server.c_str(), name.port, nullptr, AF_UNSPEC,
                          HTTP_ENCRYPTION_IF_REQUESTED, 1, kConnectMs, nullptr);
    m_failed = m_http == nullptr;
  }
  ~CupsSession() {
    // Runs also after a failed connect, since the constructor finished normally. The user and
    // callback are then still put back.
    if (m_http != nullptr) httpClose(m_http);
    if (m_credentials) {
      // Must come before m_credentials is destroyed, or the thread's CUPS state would keep a
      // pointer to a dead object.
      cupsSetPasswordCB2(nullptr, nullptr);
      // A null user makes CUPS go back to its default name.
      cupsSetUser(m_previousUser.empty() ? nullptr : m_previousUser.c_str());
    }
  }
  CupsSession(const CupsSession&) = delete;
  CupsSession& operator=(const CupsSession&) = delete;

  bool failed() const { return m_failed; }
  http_t* http() const { return m_http; }

 private:
  http_t* m_http = nullptr;
  bool m_failed = false;
  // Being filled also marks that the thread's CUPS user was changed, so the destructor restores
  // only what the constructor set.
  std::optional<Credentials> m_credentials;
  std::string m_previousUser;
};

// CUPS keeps the last error per thread and later calls replace it, so this must be read right
// after the call that failed.
DWORD lastCupsCode() {
  return printCodeOfIpp(static_cast<int>(cupsLastError()));
}

// The shared body of the one-number setters. Their lambdas capture nothing, which is what lets
// them turn into the plain function pointer taken here; the value travels as an argument.
DWORD setValue(PrintJobHandle handle, void (*apply)(Job&, DWORD), DWORD value) {
  return withJob(handle, [&](Job& job) {
    apply(job, value);
    return err::kSuccess;
  });
}

// One Print-Job request carrying the page text: the queue's resource on the job's CUPS.
DWORD submit(Job& job) {
  // Laid out before connecting, so the connection does not sit idle while the page is built.
  const std::string text = layOutPage(job.layout, job.rows);
  CupsSession session(job.printer);
  if (session.failed()) return err::kBadNetPath;
  const std::string resource = "/printers/" + job.printer.queue;
  char uri[HTTP_MAX_URI];
  // Names the queue for the request. The bytes travel over the session's connection, so
  // "localhost" here does not choose the server.
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "%s",
                   resource.c_str());
  const std::string title = job.layout.title.empty() ? "Vigilor" : job.layout.title;
  ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  // With a stored login this is that login's user, because the session set it above; otherwise it
  // is the thread's current CUPS user.
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               CUPS_FORMAT_TEXT);
  // IPP counts all copies, the job counts only those beyond the first: 0 extra gives 1 and the
  // limit of 99 gives 100.
  ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies",
                static_cast<int>(job.extraCopies + 1));
  if (job.collate) {
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "multiple-document-handling", nullptr,
                 "separate-documents-collated-copies");
  }
  if (job.landscape) {
    ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_ENUM, "orientation-requested",
                  IPP_ORIENT_LANDSCAPE);
  }
  DWORD code = err::kSuccess;
  // The order is fixed: request headers, then the page text, then the response. The variable
  // length sends the body in chunks, so the size need not be announced. HTTP_STATUS_CONTINUE means
  // the server is ready for more, and the second call is skipped when the first one fails.
  if (cupsSendRequest(session.http(), request, resource.c_str(), CUPS_LENGTH_VARIABLE) !=
          HTTP_STATUS_CONTINUE ||
      cupsWriteRequestData(session.http(), text.data(), text.size()) != HTTP_STATUS_CONTINUE) {
    code = lastCupsCode();
  } else if (ipp_t* response = cupsGetResponse(session.http(), resource.c_str())) {
    // A response may still carry a refusal, so its own status decides the result, not the fact
    // that it arrived.
    code = printCodeOfIpp(static_cast<int>(ippGetStatusCode(response)));
    ippDelete(response);
  } else {
    code = lastCupsCode();
  }
  // cupsSendRequest leaves the request with the caller, unlike cupsDoRequest, which frees it. This
  // line is reached on each of the three branches above.
  ippDelete(request);
  return code;
}

}  // namespace

// Turns an IPP status into the kit's code. The "successful, but" statuses count as success, since
// the job was accepted; the four refusals over rights or login share one code.
DWORD printCodeOfIpp(int status) {
  struct Mapping {
    ipp_status_t ipp;
    DWORD code;
  };
  static constexpr Mapping kTable[] = {
      {IPP_STATUS_OK, err::kSuccess},
      {IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED, err::kSuccess},
      {IPP_STATUS_OK_CONFLICTING, err::kSuccess},
      {IPP_STATUS_ERROR_NOT_FOUND, kInvalidPrinterName},
      {IPP_STATUS_ERROR_FORBIDDEN, err::kAccessDenied},
      {IPP_STATUS_ERROR_NOT_AUTHENTICATED, err::kAccessDenied},
      {IPP_STATUS_ERROR_NOT_AUTHORIZED, err::kAccessDenied},
      {IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED, err::kAccessDenied},
      {IPP_STATUS_ERROR_SERVICE_UNAVAILABLE, err::kBadNetPath},
  };
  for (const auto& entry : kTable) {
    if (static_cast<int>(entry.ipp) == status) return entry.code;
  }
  // A status without an entry must not pass for success, so it becomes a general network error.
  return err::kUnexpectedNetworkError;
}

// Print jobs stay open. Sessions already running hold their own copy of the login; later ones
// connect without it.
void forgetPrinterConnections() {
  auto& state = printing();
  std::lock_guard lock(state.lock);
  state.connections.clear();
}

}  // namespace vg::nvnotify

using vg::DWORD;
using vg::nvnotify::Job;
using vg::nvnotify::PrintJobHandle;

// Only stores the login: the server is not contacted here, so a wrong password shows up when a job
// is opened or printed.
VG_EXTERN_C_EXPORT DWORD NVN_AddPrinterConnection(const char* printer, const char* user,
                                                  const char* password) {
  using namespace vg::nvnotify;
  if (printer == nullptr || user == nullptr || password == nullptr) {
    return vg::err::kInvalidParameter;
  }
  auto name = parsePrinterName(printer, thisHost());
  if (!name) return name.code();
  // An empty server means the local CUPS, for which sessions look up no login.
  if (name->server.empty()) return vg::err::kInvalidParameter;
  auto& state = printing();
  std::lock_guard lock(state.lock);
  // try_emplace leaves an existing entry alone. Adding the same login twice succeeds, while
  // another user or password for that server is a conflict until the first one is cancelled.
  auto [it, added] = state.connections.try_emplace(connectionKey(*name), Credentials{user, password});
  if (!added && (it->second.user != user || it->second.password != password)) {
    return vg::err::kSessionCredentialConflict;
  }
  return vg::err::kSuccess;
}

VG_EXTERN_C_EXPORT DWORD NVN_CancelPrinterConnection(const char* printer) {
  using namespace vg::nvnotify;
  if (printer == nullptr) return vg::err::kInvalidParameter;
  auto name = parsePrinterName(printer, thisHost());
  if (!name) return name.code();
  auto& state = printing();
  std::lock_guard lock(state.lock);
  // A local printer gives a key with an empty server, which adding refuses to store, so the answer
  // for it is kNotConnected.
  return state.connections.erase(connectionKey(*name)) != 0 ? vg::err::kSuccess
                                                            : vg::err::kNotConnected;
}

// Fills the buffer with names that each end in a NUL, plus one NUL to close the list. Names "a"
// and "lp" need 2 + 3 + 1 = 6 bytes. A call with a null buffer and size 0 asks for the needed
// size.
VG_EXTERN_C_EXPORT DWORD NVN_EnumPrinters(DWORD flags, char* buffer, DWORD size, DWORD* needed) {
  if (flags != 0 || needed == nullptr || (buffer == nullptr && size != 0)) {
    return vg::err::kInvalidParameter;
  }
  cups_dest_t* destinations = nullptr;
  cupsSetServer(nullptr);
  const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &destinations);
  std::string list;
  for (int i = 0; i < count; ++i) {
    // An instance is a saved set of options for a queue that is listed under the same name, so
    // only the plain queue is taken.
    if (destinations[i].instance != nullptr) continue;
    list += destinations[i].name;
    list += '\0';
  }
  list += '\0';
  cupsFreeDests(count, destinations);
  *needed = static_cast<DWORD>(list.size());
  // The list holds at least its closing NUL, so size 0 always ends here and the copy below never
  // sees a null buffer.
  if (list.size() > size) return vg::err::kInsufficientBuffer;
  std::memcpy(buffer, list.data(), list.size());
  return vg::err::kSuccess;
}

VG_EXTERN_C_EXPORT DWORD NVN_GetDefaultPrinter(char* buffer, DWORD size, DWORD* needed) {
  if (needed == nullptr || (buffer == nullptr && size != 0)) return vg::err::kInvalidParameter;
  cupsSetServer(nullptr);
  cups_dest_t* destination = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
  if (destination == nullptr) {
    *needed = 0;
    return vg::err::kFileNotFound;
  }
  // Copied before the destination is freed, as the name belongs to it.
  const std::string name = destination->name;
  cupsFreeDests(1, destination);
  *needed = static_cast<DWORD>(name.size() + 1);
  // The size includes the NUL: "lp" needs 3 bytes.
  if (name.size() + 1 > size) return vg::err::kInsufficientBuffer;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return vg::err::kSuccess;
}

// Combines separate arrays of titles and widths into columns and opens the job. It returns the
// handle itself, with 0 for failure, and leaves the code in the last error, which is also set on
// success.
VG_EXTERN_C_EXPORT PrintJobHandle NVN_OpenTablePrint(const char* printer, DWORD columnCount,
                                                     const char* const* names,
                                                     const DWORD* widths) {
  if (names == nullptr || widths == nullptr || columnCount == 0 ||
      columnCount > vg::nvnotify::kMaxColumns) {
    vg::setLastError(vg::err::kInvalidParameter);
    return 0;
  }
  std::vector<vg::nvnotify::PrintColumn> columns(columnCount);
  for (DWORD i = 0; i < columnCount; ++i) columns[i] = {widths[i], names[i]};
  PrintJobHandle job = 0;
  const DWORD code = NVN_OpenPrintJob(printer, &job, columnCount, columns.data());
  vg::setLastError(code);
  return code == vg::err::kSuccess ? job : 0;
}

VG_EXTERN_C_EXPORT DWORD NVN_OpenPrintJob(const char* printer, PrintJobHandle* job,
                                          DWORD columnCount,
                                          const vg::nvnotify::PrintColumn* columns) {
  using namespace vg::nvnotify;
  if (printer == nullptr || job == nullptr || columns == nullptr || columnCount == 0 ||
      columnCount > kMaxColumns) {
    return vg::err::kInvalidParameter;
  }
  auto name = parsePrinterName(printer, thisHost());
  if (!name) return name.code();
  {
    // This block only proves that the queue can be reached. It closes the connection before the
    // job is stored, and printing opens a new one.
    CupsSession session(*name);
    if (session.failed()) return vg::err::kBadNetPath;
    cups_dest_t* destination = cupsGetNamedDest(session.http(), name->queue.c_str(), nullptr);
    if (destination == nullptr) {
      const DWORD code = lastCupsCode();
      // CUPS can find no such queue without reporting an error. Success would be a false answer
      // then, so it becomes kInvalidPrinterName.
      return code == vg::err::kSuccess ? kInvalidPrinterName : code;
    }
    cupsFreeDests(1, destination);
  }
  auto created = std::make_shared<Job>();
  created->printer = *name;
  for (DWORD i = 0; i < columnCount; ++i) {
    created->layout.columns.push_back(
        {columns[i].width, columns[i].title != nullptr ? columns[i].title : ""});
  }
  auto& state = printing();
  // Taken only now, after the network work, so that a slow server does not hold up other callers.
  std::lock_guard lock(state.lock);
  *job = state.nextJob++;
  state.jobs.emplace(*job, std::move(created));
  return vg::err::kSuccess;
}

VG_EXTERN_C_EXPORT DWORD NVN_SetPrintTitle(PrintJobHandle job, const char* title) {
  if (title == nullptr) return vg::err::kInvalidParameter;
  return vg::nvnotify::withJob(job, [&](Job& j) {
    j.layout.title = title;
    return vg::err::kSuccess;
  });
}

VG_EXTERN_C_EXPORT DWORD NVN_SetPrintFont(PrintJobHandle job, const char* font, vg::INT) {
  if (font == nullptr) return vg::err::kInvalidParameter;
  return vg::nvnotify::withJob(job, [&](Job& j) {
    j.font = font;
    return vg::err::kSuccess;
  });
}

VG_EXTERN_C_EXPORT DWORD NVN_SetPrintPageRows(PrintJobHandle job, DWORD value) {
  return vg::nvnotify::setValue(job, [](Job& j, DWORD v) { j.layout.pageRows = v; }, value);
}
VG_EXTERN_C_EXPORT DWORD NVN_SetPrintWrap(PrintJobHandle job, DWORD value) {
  return vg::nvnotify::setValue(job, [](Job& j, DWORD v) { j.layout.wrap = v != 0; }, value);
}
VG_EXTERN_C_EXPORT DWORD NVN_SetPrintColumnTitles(PrintJobHandle job, DWORD value) {
  return vg::nvnotify::setValue(job, [](Job& j, DWORD v) { j.layout.columnTitles = v != 0; },
                                value);
}
VG_EXTERN_C_EXPORT DWORD NVN_SetPrintLandscape(PrintJobHandle job, DWORD value) {
  return vg::nvnotify::setValue(job, [](Job& j, DWORD v) { j.landscape = v != 0; }, value);
}
VG_EXTERN_C_EXPORT DWORD NVN_SetPrintExtraCopies(PrintJobHandle job, DWORD value) {
  // Checked before the handle is looked up, so 100 gives kInvalidParameter even for an unknown
  // job.
  if (value > 99) return vg::err::kInvalidParameter;
  return vg::nvnotify::setValue(job, [](Job& j, DWORD v) { j.extraCopies = v; }, value);
}
VG_EXTERN_C_EXPORT DWORD NVN_SetPrintCollate(PrintJobHandle job, DWORD value) {
  return vg::nvnotify::setValue(job, [](Job& j, DWORD v) { j.collate = v != 0; }, value);
}
VG_EXTERN_C_EXPORT DWORD NVN_SetPrintTitleRule(PrintJobHandle job, DWORD value) {
  return vg::nvnotify::setValue(job, [](Job& j, DWORD v) { j.layout.titleRule = v != 0; }, value);
}
VG_EXTERN_C_EXPORT DWORD NVN_SetPrintLineWidth(PrintJobHandle job, DWORD value) {
  return vg::nvnotify::setValue(job, [](Job& j, DWORD v) { j.layout.lineWidth = v; }, value);
}

VG_EXTERN_C_EXPORT DWORD NVN_AddPrintText(PrintJobHandle job, const char* text) {
  if (text == nullptr) return vg::err::kInvalidParameter;
  return vg::nvnotify::withJob(job, [&](Job& j) {
    // One call may add several rows. They land behind those already there, in the order textRows
    // gives them.
    for (auto& row : vg::nvnotify::textRows(text)) j.rows.push_back(std::move(row));
    return vg::err::kSuccess;
  });
}

VG_EXTERN_C_EXPORT DWORD NVN_AddPrintRow(PrintJobHandle job, DWORD cellCount,
                                         const char* const* cells) {
  if (cells == nullptr && cellCount != 0) return vg::err::kInvalidParameter;
  return vg::nvnotify::withJob(job, [&](Job& j) {
    // Fewer cells than columns are accepted, more are not. The check needs the job's layout, so it
    // runs under the job's lock.
    if (cellCount > j.layout.columns.size()) return vg::err::kInvalidParameter;
    std::vector<std::string> row;
    // A null cell becomes an empty one, which keeps the later cells in their columns.
    for (DWORD i = 0; i < cellCount; ++i) row.emplace_back(cells[i] != nullptr ? cells[i] : "");
    j.rows.push_back(std::move(row));
    return vg::err::kSuccess;
  });
}

// Holds the job's lock through the whole network exchange, so setters and added rows on this job
// wait until it ends. The job stays open afterwards and must be closed separately.
VG_EXTERN_C_EXPORT DWORD NVN_PrintJob(PrintJobHandle job) {
  return vg::nvnotify::withJob(job, [](Job& j) { return vg::nvnotify::submit(j); });
}

// Drops the table's reference only. A print in progress holds its own and finishes normally; a
// second close of the same handle gives kInvalidHandle.
VG_EXTERN_C_EXPORT DWORD NVN_ClosePrintJob(PrintJobHandle job) {
  auto& state = vg::nvnotify::printing();
  std::lock_guard lock(state.lock);
  return state.jobs.erase(job) != 0 ? vg::err::kSuccess : vg::err::kInvalidHandle;
}
