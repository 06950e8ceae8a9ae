// Debian's cupsd as the print server of one test.
#include "testing/cups_server.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/run_program.h"

namespace vg::testing {
namespace {

// Runs a private cupsd for one test and reads back what its queues print. The constructor builds a
// whole server root in the given folder, writes the configuration, PPDs and filter scripts, and
// only then starts cupsd and waits until it listens. Text jobs pass through a copying filter into
// one file per queue; PDF jobs pass through a conversion script and cups-pdf into one folder per
// queue. The wait methods watch those places with inotify and read them again after each change
// until the text appears or the time is up.
constexpr char kCupsd[] = "/usr/sbin/cupsd";
// Used only when there are PDF queues, to give cupsd a mount namespace of its own.
constexpr char kUnshare[] = "/usr/bin/unshare";
// cups-pdf: its backend, its printer description, and the filters of cups-filters that make
// its PostScript of a text job.
constexpr char kCupsPdfBackend[] = "/usr/lib/cups/backend/cups-pdf";
constexpr char kCupsPdfPpd[] = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd";
constexpr char kTextToPdf[] = "/usr/lib/cups/filter/texttopdf";
constexpr char kPdfToPs[] = "/usr/lib/cups/filter/pdftops";
constexpr char kPdfToText[] = "/usr/bin/pdftotext";

// A PPD whose one filter hands text jobs on unchanged.
std::string textPpd(const std::filesystem::path& filter) {
  // The cupsFilter line names the accepted type, a cost of 0 and the program to run. The single
  // page size is A4 in points: 210 mm / 25.4 * 72 is about 595.
  return "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
         "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"VGTEXT.PPD\"\n"
         "*Manufacturer: \"Vigilor\"\n*Product: \"(Text)\"\n*ModelName: \"Vigilor text\"\n"
         "*ShortNickName: \"Vigilor text\"\n*NickName: \"Vigilor text\"\n"
         "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n"
         "*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: \"1\"\n"
         "*cupsFilter: \"text/plain 0 " + filter.string() + "\"\n"
         "*OpenUI *PageSize: PickOne\n*DefaultPageSize: A4\n*PageSize A4/A4: \"\"\n"
         "*CloseUI: *PageSize\n*DefaultImageableArea: A4\n*ImageableArea A4: \"0 0 595 842\"\n"
         "*DefaultPaperDimension: A4\n*PaperDimension A4: \"595 842\"\n";
}

// The temporary stream closes at the end of the statement, so a script is complete and no longer
// open for writing when cupsd runs it.
void writeFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, which is how a queue looks before its
// first job.
std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Single quotes keep spaces and $ literal for /bin/sh; the path must not contain a single quote
// itself.
std::string shellQuoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

CupsServer::CupsServer(const std::filesystem::path& folder, const std::vector<std::string>& queues,
                       bool withTcp, const std::vector<std::string>& pdfQueues)
    : m_folder(folder) {
  namespace fs = std::filesystem;
  // Each early return leaves m_program empty, so started() answers false after the reported
  // failure.
  if (!fs::exists(kCupsd)) {
    ADD_FAILURE() << kCupsd << " is missing: run scripts/install-deps (cups-daemon)";
    return;
  }
  if (!pdfQueues.empty()) {
    for (const char* needed : {kCupsPdfBackend, kCupsPdfPpd, kTextToPdf, kPdfToPs, kPdfToText}) {
      if (!fs::exists(needed)) {
        ADD_FAILURE() << needed << " is missing: run scripts/install-deps (printer-driver-cups-pdf,"
                      << " poppler-utils)";
        return;
      }
    }
  }
  for (const char* sub : {"etc/ppd", "spool", "tmp", "cache", "state", "log", "out", "filter"}) {
    fs::create_directories(folder / sub);
  }
  // The filters (run as "lp") keep their temporary files here.
  fs::permissions(folder / "tmp", fs::perms::all | fs::perms::sticky_bit);
  // cupsd runs filters as the "lp" user: it must reach the filter and the output folder.
  for (fs::path at = folder; !at.empty() && at != at.parent_path(); at = at.parent_path()) {
    // The walk goes from the folder upwards and stops at the shared temporary folder, whose mode
    // is left alone. For /tmp/t1/cups it changes /tmp/t1/cups and /tmp/t1.
    if (at == fs::temp_directory_path() || at == "/tmp") break;
    // Execute permission on a folder is enough to pass through it; add keeps the bits that are
    // already set.
    fs::permissions(at, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  }
  fs::permissions(folder / "out", fs::perms::all);
  const fs::path filter = folder / "filter" / "textcopy";
  // CUPS passes a filter the job id, user, title, copies and options, then a file name as the
  // sixth argument if there is one. Without it the job arrives on standard input.
  writeFile(filter, "#!/bin/sh\nif [ -n \"$6\" ]; then exec cat \"$6\"; else exec cat; fi\n");
  // This is mode 0755. A script needs read permission as well as execute, since the shell running
  // as "lp" has to open it.
  fs::permissions(filter, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);

  const fs::path etc = folder / "etc";
  writeFile(etc / "cups-files.conf",
            "ServerRoot " + etc.string() + "\nRequestRoot " + (folder / "spool").string() +
                "\nTempDir " + (folder / "tmp").string() + "\nCacheDir " +
                (folder / "cache").string() + "\nStateDir " + (folder / "state").string() +
                "\nAccessLog " + (folder / "log/access_log").string() + "\nErrorLog " +
                (folder / "log/error_log").string() + "\nPageLog " +
                (folder / "log/page_log").string() + "\nPrintcap " + (folder / "printcap").string() +
                "\nFileDevice Yes\nSystemGroup root\n");
  std::string listen = "Listen " + socket().string() + "\n";
  if (withTcp) {
    // freeTcpPort() has already tried listening on the port and let it go again, so cupsd can bind
    // it.
    m_port = freeTcpPort();
    listen += "Listen 127.0.0.1:" + std::to_string(m_port) + "\n";
  }
  writeFile(etc / "cupsd.conf",
            listen + "LogLevel warn\nWebInterface No\nBrowsing No\nDefaultAuthType None\n"
                     "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n");
  std::string printers;
  // Queues start idle and accepting, so a job is processed at once without any setup by an
  // administration tool.
  const auto addPrinter = [&printers](const std::string& queue, const std::string& device) {
    printers += "<Printer " + queue + ">\nState Idle\nAccepting Yes\nDeviceURI " + device +
                "\nShared No\n</Printer>\n";
  };
  for (const auto& queue : queues) {
    // cupsd finds a queue's PPD by name, as ppd/<queue>.ppd under the server root, so the file
    // name must match the Printer entry.
    writeFile(etc / "ppd" / (queue + ".ppd"), textPpd(filter));
    addPrinter(queue, "file://" + (folder / "out" / (queue + ".txt")).string());
  }
  if (!pdfQueues.empty()) {
    // cups-filters' texttopdf with its standard fonts (in its UTF-8 mode it embeds a font
    // without a text map, so no reader could take the text out of the PDF again), then the
    // PostScript that cups-pdf takes.
    const fs::path textToPs = folder / "filter" / "texttops";
    // texttopdf gets all the arguments, including a possible file name in $6. pdftops gets only
    // the first five, which makes it read the PDF from the pipe instead of opening the job file
    // again.
    writeFile(textToPs, std::string("#!/bin/sh\nunset CHARSET\n") + kTextToPdf + " \"$@\" | " +
                            kPdfToPs + " \"$1\" \"$2\" \"$3\" \"$4\" \"$5\"\n");
    fs::permissions(textToPs, fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec);
    fs::create_directories(folder / "pdf-spool");
    for (const auto& queue : pdfQueues) {
      fs::create_directories(folder / "pdf" / queue);
      // The added cupsFilter line gives the packaged PPD a direct route from text/plain through
      // the script above.
      writeFile(etc / "ppd" / (queue + ".ppd"),
                readFile(kCupsPdfPpd) + "*cupsFilter: \"text/plain 0 " + textToPs.string() + "\"\n");
      addPrinter(queue, "cups-pdf:/" + queue);
      // cups-pdf reads the configuration of the queue "cups-pdf:/<queue>" from
      // /etc/cups/cups-pdf-<queue>.conf, a path built into it: cupsd runs in a mount namespace
      // of its own that shows this server's root there.
      const std::string out = (folder / "pdf" / queue).string();
      // Out and AnonDirName name the same folder, so the document lands where waitForPdfText()
      // looks whether or not cups-pdf knows the job's user.
      writeFile(etc / ("cups-pdf-" + queue + ".conf"),
                "Out " + out + "\nAnonDirName " + out + "\nSpool " +
                    (folder / "pdf-spool").string() + "\nLog " + (folder / "log").string() +
                    "\nLogType 3\n");
    }
  }
  writeFile(etc / "printers.conf", printers);

  // With -f cupsd stays in the foreground. Otherwise the started process would end at once and the
  // waits below would take the server for dead.
  const std::vector<std::string> cupsd{"-f", "-c", (etc / "cupsd.conf").string(), "-s",
                                       (etc / "cups-files.conf").string()};
  if (pdfQueues.empty()) {
    m_program.emplace(kCupsd, cupsd);
  } else {
    // The bind mount is visible only inside the namespace made by unshare -m, so the host's
    // /etc/cups stays as it is. Because of exec the shell becomes cupsd, and the process that
    // ChildProgram watches and stops is the server itself.
    std::string command = "mount --bind " + shellQuoted(etc) + " /etc/cups && exec " + kCupsd;
    for (const auto& argument : cupsd) command += " " + shellQuoted(argument);
    m_program.emplace(kUnshare, std::vector<std::string>{"-m", "--", "/bin/sh", "-c", command});
  }
  // The socket and the TCP port are waited for in turn, up to 20 seconds each; the port is skipped
  // when none was asked for.
  const bool listening = m_program->started() && m_program->waitForLocalSocket(socket(), 20000) &&
                         (!withTcp || m_program->waitForTcpPort(m_port, 20000));
  if (!listening) {
    ADD_FAILURE() << "cupsd did not listen (log " << (folder / "log/error_log") << ")";
    // Resetting stops a program that is still running and makes started() answer false.
    m_program.reset();
  }
}

// libcups takes a value that starts with a slash as a local socket path. The variable belongs to
// the whole process, replaces an earlier value and stays set after this object is gone.
void CupsServer::useAsLocalServer() const {
  ::setenv("CUPS_SERVER", socket().c_str(), 1);
}

std::string CupsServer::output(const std::string& queue) const {
  return readFile(m_folder / "out" / (queue + ".txt"));
}

std::string CupsServer::waitForPdfText(const std::string& queue, const std::string& text,
                                       std::chrono::milliseconds limit) {
  const std::filesystem::path folder = m_folder / "pdf" / queue;
  // The watch is set before the first look at the folder, so a PDF finished between that look and
  // the poll still wakes it. IN_NONBLOCK lets the draining read below end once the queue is empty.
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // cups-pdf sets the document's mode once the PDF is whole.
  if (watch >= 0) ::inotify_add_watch(watch, folder.c_str(), IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string seen;
  while (true) {
    std::error_code error;
    // With the error code a folder that cannot be read gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (entry.path().extension() != ".pdf") continue;
      const ProgramRun run = runProgram(kPdfToText, {"-layout", entry.path().string(), "-"});
      // A PDF that is still being written may not be readable yet; it is skipped here and tried
      // again after the next event.
      if (run.exitCode != 0) continue;
      seen = run.out;
      if (seen.find(text) != std::string::npos) {
        if (watch >= 0) ::close(watch);
        return seen;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Without a working watch there is nothing to wait on, so the folder is looked at just once.
    if (left.count() <= 0 || watch < 0) break;
    pollfd entry{watch, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) > 0) {
      char events[4096];
      // Draining the queued events lets one new look answer a whole batch; left unread, they would
      // make the next poll return at once.
      while (::read(watch, events, sizeof events) > 0) {
      }
    }
  }
  if (watch >= 0) ::close(watch);
  return seen;
}

std::string CupsServer::waitForOutput(const std::string& queue, const std::string& text,
                                      std::chrono::milliseconds limit) {
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // The folder is watched rather than the file, because the file may not exist before the first
  // job. IN_CLOSE_WRITE fires when a writer has finished.
  if (watch >= 0) ::inotify_add_watch(watch, (m_folder / "out").c_str(), IN_CLOSE_WRITE);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string seen = output(queue);
  // The text is checked before the time, so output that arrives just as the limit passes is still
  // found.
  while (seen.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || watch < 0) break;
    pollfd entry{watch, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) > 0) {
      char events[4096];
      while (::read(watch, events, sizeof events) > 0) {
      }
    }
    // Read again after a timeout too, so the returned text is the latest content even when the
    // wait fails.
    seen = output(queue);
  }
  if (watch >= 0) ::close(watch);
  return seen;
}

}  // namespace vg::testing
