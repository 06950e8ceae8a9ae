// Debian's snmptrapd as a trap receiver for one test.
#include "testing/snmp_trap_receiver.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

namespace vg::testing {
namespace {

// Runs snmptrapd with a FIFO as its log file and parses the text it writes there into Trap values.
// start() creates the FIFO, launches the program and waits for its start line; the constructor
// repeats this with a new port when it fails. waitForTrap() then waits for one whole record in the
// layout of kFormat. Both read through readUntil(), which collects text in m_pending until a
// predicate accepts it. Text after a parsed record stays there, so traps that arrive together come
// out of later calls in order.
constexpr char kSnmpTrapd[] = "/usr/sbin/snmptrapd";
// One trap per record: community, enterprise, generic and specific trap, varbinds (tab-separated,
// values as hex), then a fixed end.
constexpr char kFormat[] = "VGTRAP|%P|%N|%w|%q|%v|END\n";
// These two markers repeat the literal start and end of kFormat and must change together with it.
constexpr char kRecordStart[] = "VGTRAP|";
constexpr char kRecordEnd[] = "|END\n";
constexpr char kReadyLine[] = "NET-SNMP version";

// Binding to port 0 lets the kernel pick a free port, which getsockname() then reports. The socket
// is closed again so that snmptrapd can bind the port itself. The result is 0 when a step fails.
std::uint16_t freeUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  std::uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

std::string withoutLeadingDot(std::string text) {
  if (!text.empty() && text.front() == '.') text.erase(0, 1);
  return text;
}

// Keeps empty parts: "a\t\tb" gives "a", "" and "b", and an empty text gives one empty part. For
// the last part `end` is npos, and substr() cuts the oversized length to what is left.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// ".1.3.6… = Hex-STRING: 68 69" → (oid, bytes); other value types keep their text.
std::pair<std::string, std::string> parseVarbind(const std::string& text) {
  const auto equals = text.find(" = ");
  if (equals == std::string::npos) return {withoutLeadingDot(text), {}};
  std::string oid = withoutLeadingDot(text.substr(0, equals));
  std::string value = text.substr(equals + 3);
  constexpr std::string_view kHex = "Hex-STRING: ";
  // A value of another type is returned with its type name in front, such as "INTEGER: 5".
  if (value.rfind(kHex, 0) != 0) return {oid, value};
  std::string bytes;
  int nibbles = 0;
  unsigned current = 0;
  for (char c : value.substr(kHex.size())) {
    // Skips the spaces and line breaks between the digits. For "68 69" the digits 6 and 8 give 6 *
    // 16 + 8 = 104, which is 'h', and 6 and 9 give 105, which is 'i'.
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    current = current * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                       ? c - '0'
                                                       : std::toupper(c) - 'A' + 10);
    if (++nibbles == 2) {
      bytes.push_back(static_cast<char>(current));
      nibbles = 0;
      current = 0;
    }
  }
  return {oid, bytes};
}

bool hasReadyLine(const std::string& pending) {
  return pending.find(kReadyLine) != std::string::npos;
}

// The end marker is searched from the start marker on, so an end left over from earlier text does
// not complete a record.
bool hasRecord(const std::string& pending) {
  const auto start = pending.find(kRecordStart);
  return start != std::string::npos && pending.find(kRecordEnd, start) != std::string::npos;
}

}  // namespace

SnmpTrapReceiver::SnmpTrapReceiver(const std::filesystem::path& folder, std::string community,
                                   std::string host)
    : m_host(std::move(host)) {
  std::filesystem::create_directories(folder);
  // The port was free a moment ago; another program may take it first, so try a few.
  for (int attempt = 0; attempt < 5 && !m_process; ++attempt) {
    if (start(folder, community)) return;
  }
  ADD_FAILURE() << "snmptrapd did not start (is it installed? scripts/install-deps)";
}

// Each path that returns false leaves m_process empty and m_fifo at -1, so the constructor can
// simply call it again.
bool SnmpTrapReceiver::start(const std::filesystem::path& folder, const std::string& community) {
  m_port = freeUdpPort();
  const auto config = folder / "snmptrapd.conf";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // snmptrapd reads it. snmptrapd logs only traps whose community is authorised here.
  std::ofstream(config) << "authCommunity log " << community << "\n";
  const auto fifo = folder / ("traps-" + std::to_string(m_port));
  // mkfifo() fails on a path that exists, so a FIFO left by an earlier run on the same port has to
  // go first.
  std::filesystem::remove(fifo);
  if (::mkfifo(fifo.c_str(), 0600) != 0) return false;
  // Opened for reading and writing, the FIFO never blocks here and never reports an end.
  m_fifo = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (m_fifo < 0) return false;

  platform::StartOptions options;
  options.environment = platform::environmentWith(
      {{"SNMP_PERSISTENT_DIR", (folder / "persist").string()}, {"SNMPCONFPATH", folder.string()}});
  // Its notes at start (folders it made) are of no interest.
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  options.standardOutput = quiet;
  options.standardError = quiet;
  // With -f the process stays in the foreground, so m_process is the daemon itself and not a
  // parent that exits. The output options serve the parser: -On with no MIBs loaded gives numeric
  // identifiers, and -Ox prints strings as the hex that parseVarbind() decodes.
  auto process = platform::Process::start(
      kSnmpTrapd,
      {"-f", "-C", "-c", config.string(), "-Lf", fifo.string(), "-n", "-m", "", "-On", "-Ox", "-F",
       kFormat, "udp:" + m_host + ":" + std::to_string(m_port)},
      options);
  if (quiet >= 0) ::close(quiet);
  if (!process) {
    ::close(m_fifo);
    m_fifo = -1;
    return false;
  }
  m_process.emplace(std::move(*process));
  m_pending.clear();
  // The start line alone is not enough, since the process may have written it and then ended.
  if (readUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10), hasReadyLine) &&
      m_process->running()) {
    m_pending.clear();
    return true;
  }
  (void)m_process->terminate(1);
  (void)m_process->wait(5000);
  m_process.reset();
  ::close(m_fifo);
  m_fifo = -1;
  return false;
}

SnmpTrapReceiver::~SnmpTrapReceiver() {
  // snmptrapd is stopped while the FIFO still has a reader; with none left, a last log write would
  // raise SIGPIPE in it.
  if (m_process) {
    (void)m_process->terminate(0);
    (void)m_process->wait(5000);
  }
  if (m_fifo >= 0) ::close(m_fifo);
}

std::string SnmpTrapReceiver::address() const {
  return m_host + ":" + std::to_string(m_port);
}

bool SnmpTrapReceiver::readUntil(std::chrono::steady_clock::time_point deadline,
                                 bool (*predicate)(const std::string&)) {
  // The predicate is asked before the clock, so a record already in m_pending is found even with a
  // timeout of zero.
  while (!predicate(m_pending)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || m_fifo < 0) return false;
    pollfd entry{m_fifo, POLLIN, 0};
    // A short poll also notices snmptrapd ending before it ever wrote.
    if (::poll(&entry, 1, static_cast<int>(std::min<long>(left.count(), 200))) <= 0) {
      if (m_process && !m_process->running()) return false;
      continue;
    }
    char buffer[4096];
    const ssize_t n = ::read(m_fifo, buffer, sizeof(buffer));
    if (n <= 0) return false;
    // One read may bring part of a record or several records, so the predicate looks at all the
    // text collected so far.
    m_pending.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<SnmpTrapReceiver::Trap> SnmpTrapReceiver::waitForTrap(
    std::chrono::milliseconds timeout) {
  // On a timeout, a partly received record stays in m_pending and the next call can complete it.
  if (!readUntil(std::chrono::steady_clock::now() + timeout, hasRecord)) return std::nullopt;
  const auto start = m_pending.find(kRecordStart);
  const auto end = m_pending.find(kRecordEnd, start);
  const std::string record =
      m_pending.substr(start + std::strlen(kRecordStart), end - start - std::strlen(kRecordStart));
  // Removes everything up to the end of this record, including other log text in front of it.
  m_pending.erase(0, end + std::strlen(kRecordEnd));

  Trap trap;
  trap.received = std::chrono::steady_clock::now();
  // community | enterprise | generic | specific | varbinds (the varbinds may hold '|').
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (int i = 0; i < 4; ++i) {
    const auto bar = record.find('|', from);
    fields.push_back(record.substr(from, bar - from));
    // With a separator missing, `from` moves to the end and the remaining fields become empty
    // instead of substr() throwing.
    from = bar == std::string::npos ? record.size() : bar + 1;
  }
  fields.push_back(record.substr(from));
  constexpr std::string_view kCommunity = "community ";
  if (const auto at = fields[0].find(kCommunity); at != std::string::npos) {
    trap.community = fields[0].substr(at + kCommunity.size());
  }
  trap.enterprise = withoutLeadingDot(fields[1]);
  trap.genericTrap = std::atoi(fields[2].c_str());
  // A leading dot would make atol() stop at once: ".5" would give 0 instead of 5. A field without
  // a number also gives 0, so the -1 defaults of Trap do not survive parsing.
  trap.specificTrap = std::atol(withoutLeadingDot(fields[3]).c_str());
  for (const auto& varbind : split(fields[4], '\t')) {
    if (!varbind.empty()) trap.varbinds.push_back(parseVarbind(varbind));
  }
  return trap;
}

}  // namespace vg::testing
