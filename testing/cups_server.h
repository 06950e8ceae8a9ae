// Debian's cupsd as the print server of one test: a private server root, spool and logs in a
// folder of the test, a local socket (and a loopback TCP port when asked), text queues whose
// jobs land in files, and PDF queues through cups-pdf whose documents land in the folder too.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/child_program.h"

namespace vg::testing {

class CupsServer {
 public:
  // Starts cupsd with queues `queues`: each takes text/plain jobs and writes what it is sent to
  // <folder>/out/<queue>.txt (every job replaces the file). withTcp: also listen on a free
  // loopback port. Each of `pdfQueues` takes text/plain jobs and makes a PDF of them through
  // cups-pdf in <folder>/pdf/<queue>/. Fails the calling test (started() is then false) when
  // cupsd does not listen or a PDF queue's programs are missing.
  CupsServer(const std::filesystem::path& folder, const std::vector<std::string>& queues,
             bool withTcp = false, const std::vector<std::string>& pdfQueues = {});

  bool started() const { return m_program.has_value() && m_program->started(); }
  std::filesystem::path socket() const { return m_folder / "cups.sock"; }
  std::uint16_t tcpPort() const { return m_port; }
  // Makes this server the local CUPS of the process (CUPS_SERVER).
  void useAsLocalServer() const;

  // Waits (real time, bounded) until the queue's output file holds `text`; what it holds then.
  std::string waitForOutput(const std::string& queue, const std::string& text,
                            std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::string output(const std::string& queue) const;
  // Waits (real time, bounded) until a PDF of the PDF queue, read back with pdftotext -layout,
  // holds `text`; that PDF's text then (or the last one's, or empty when none came).
  std::string waitForPdfText(const std::string& queue, const std::string& text,
                             std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  std::filesystem::path m_folder;
  std::uint16_t m_port = 0;
  std::optional<ChildProgram> m_program;
};

}  // namespace vg::testing
