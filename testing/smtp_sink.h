// Debian's aiosmtpd as the SMTP server of one test: started on a free loopback port with a
// Maildir of its own; the mails it stored decoded by Python's email package.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/child_program.h"

namespace vg::testing {

class SmtpSink {
 public:
  // One stored mail as Python's email package reads it (texts as UTF-8).
  struct Mail {
    std::string envelopeFrom;  // the MAIL FROM address
    std::string envelopeTo;    // the RCPT TO addresses, comma-separated
    std::string from;
    std::string to;
    std::string subject;     // decoded
    std::string rawSubject;  // as the header stands
    std::string charset;     // of the text part
    std::string transferEncoding;
    std::string body;  // the decoded text part
    std::string attachmentName;
    std::string attachment;  // its bytes
  };

  // Starts aiosmtpd with its Maildir in `folder` (created), listening on `host` (a numeric
  // address: another loopback address stands for another computer). Fails the calling test
  // (started() is then false) when it does not listen.
  explicit SmtpSink(const std::filesystem::path& folder, std::string host = "127.0.0.1");

  bool started() const { return m_program.has_value() && m_program->started(); }
  std::uint16_t port() const { return m_port; }
  // Its process id (0 when it did not start).
  pid_t pid();
  // "<host>:<port>", as a mail server setting names it.
  std::string address() const;

  // Waits (real time, bounded) until at least `count` mails were stored.
  bool waitForMails(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::size_t count() const;
  // Every stored mail, decoded, in the order they arrived.
  std::vector<Mail> mails() const;

 private:
  std::filesystem::path m_folder;
  std::string m_host;
  std::uint16_t m_port = 0;
  std::optional<ChildProgram> m_program;
};

}  // namespace vg::testing
