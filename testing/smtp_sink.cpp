// Debian's aiosmtpd as the SMTP server of one test.
#include "testing/smtp_sink.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "testing/run_program.h"

namespace vg::testing {
namespace {

// Runs aiosmtpd as a child process that stores each mail as a file in a Maildir, and reads the
// results back from that folder. The constructor chooses a port, starts the program and waits for
// its listener. count() and waitForMails() look only at the Maildir's "new" folder, while mails()
// runs a Python script over it and turns the hex lines it prints into Mail values. mails() does
// not wait, so a test calls waitForMails() with the number it expects first.
constexpr char kAiosmtpd[] = "/usr/bin/aiosmtpd";

// Prints one line per mail, oldest first: the fields of SmtpSink::Mail as hex, tab-separated.
constexpr char kDecoder[] = R"PY(
import email, email.policy, os, sys
folder = os.path.join(sys.argv[1], "new")
def order(name):
    stat = os.stat(os.path.join(folder, name))
    queue = name.split("Q")[-1].split(".")[0]
    return (stat.st_mtime_ns, int(queue) if queue.isdigit() else 0, name)
def hexed(value):
    if value is None:
        value = ""
    if isinstance(value, str):
        value = value.encode("utf-8", "surrogateescape")
    return value.hex()
for name in sorted(os.listdir(folder), key=order):
    with open(os.path.join(folder, name), "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    text = message.get_body(preferencelist=("plain",))
    attachments = list(message.iter_attachments())
    attachment = attachments[0] if attachments else None
    raw = message.get("Subject", "")
    fields = [
        message.get("X-MailFrom", ""), message.get("X-RcptTo", ""),
        str(message.get("From", "")), str(message.get("To", "")), str(raw),
        email.message_from_binary_file(open(os.path.join(folder, name), "rb"))["Subject"] or "",
        text.get_content_charset() if text is not None else "",
        text.get("Content-Transfer-Encoding", "") if text is not None else "",
        text.get_content() if text is not None else "",
        attachment.get_filename() if attachment is not None else "",
        attachment.get_content() if attachment is not None else b"",
    ]
    print("\t".join(hexed(field) for field in fields))
)PY";

// Each pair of digits becomes one byte, so "4869" gives "Hi". An empty cell gives an empty string,
// which is how the decoder passes on an absent header or part.
std::string unhex(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  }
  return out;
}

}  // namespace

SmtpSink::SmtpSink(const std::filesystem::path& folder, std::string host)
    : m_folder(folder), m_host(std::move(host)) {
  std::filesystem::create_directories(folder);
  if (!std::filesystem::exists(kAiosmtpd)) {
    ADD_FAILURE() << kAiosmtpd << " is missing: run scripts/install-deps (python3-aiosmtpd)";
    return;
  }
  m_port = freeTcpPort();
  // With -n aiosmtpd keeps the user it was started as instead of switching to "nobody". The
  // argument after the handler class is the Maildir path that the Mailbox handler receives.
  m_program.emplace(kAiosmtpd,
                    std::vector<std::string>{"-n", "-l", m_host + ":" + std::to_string(m_port),
                                             "-c", "aiosmtpd.handlers.Mailbox",
                                             (folder / "maildir").string()});
  if (!m_program->started() || !m_program->waitForTcpAddress(m_host, m_port, 20000)) {
    ADD_FAILURE() << "aiosmtpd did not listen on port " << m_port;
    // An empty m_program makes started() false even when the process runs but never listened.
    m_program.reset();
  }
}

std::string SmtpSink::address() const {
  return m_host + ":" + std::to_string(m_port);
}

pid_t SmtpSink::pid() {
  return started() ? static_cast<pid_t>(m_program->process().id()) : 0;
}

std::size_t SmtpSink::count() const {
  std::error_code error;
  std::size_t n = 0;
  // The error_code forms keep a missing folder from throwing: the iterator is then at its end and
  // the count is 0.
  for (auto it = std::filesystem::directory_iterator(m_folder / "maildir" / "new", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++n;
  }
  return n;
}

bool SmtpSink::waitForMails(std::size_t count, std::chrono::milliseconds limit) {
  // The watch is set before the first count, so a mail that arrives between counting and poll()
  // leaves an event queued and poll() returns at once. Non-blocking mode is what lets the read
  // loop below end.
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  ::inotify_add_watch(watch, (m_folder / "maildir" / "new").c_str(), IN_MOVED_TO | IN_CREATE);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool enough = false;
  for (;;) {
    if (this->count() >= count) {
      enough = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Checked after the count, so a limit of zero still gets one look at the folder, and a mail
    // stored during the last poll() still counts.
    if (left.count() <= 0) break;
    pollfd entry{watch, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) > 0) {
      char events[4096];
      // Drains the queued events, whose content does not matter because the folder is counted
      // again. Left unread, they would make each later poll() return immediately.
      while (::read(watch, events, sizeof events) > 0) {
      }
    }
  }
  ::close(watch);
  return enough;
}

std::vector<SmtpSink::Mail> SmtpSink::mails() const {
  const auto run = runPython(kDecoder, {(m_folder / "maildir").string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<Mail> out;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    // std::getline yields no cell after a final tab. A mail without an attachment ends in an empty
    // field, so only 10 cells are read and this adds the eleventh.
    if (line.back() == '\t') fields.emplace_back();
    if (fields.size() != 11) {
      ADD_FAILURE() << "unreadable decoder line: " << line;
      continue;
    }
    // The indexes follow the order of the `fields` list in kDecoder; a change there must be
    // repeated here and in the count of 11 above.
    Mail mail;
    mail.envelopeFrom = unhex(fields[0]);
    mail.envelopeTo = unhex(fields[1]);
    mail.from = unhex(fields[2]);
    mail.to = unhex(fields[3]);
    mail.subject = unhex(fields[4]);
    mail.rawSubject = unhex(fields[5]);
    mail.charset = unhex(fields[6]);
    mail.transferEncoding = unhex(fields[7]);
    mail.body = unhex(fields[8]);
    mail.attachmentName = unhex(fields[9]);
    mail.attachment = unhex(fields[10]);
    out.push_back(std::move(mail));
  }
  return out;
}

}  // namespace vg::testing
