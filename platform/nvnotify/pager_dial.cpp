// The dial operation: a numeric page through an AT modem on a serial device. May contain: termios
// and poll calls.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

#include "platform/nvnotify/kit_state.h"
#include "platform/nvnotify/nvnotify.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"

namespace vg::nvnotify {
namespace {

// Each command gets a fresh wait of this length, so one page may wait for several answers in turn.
constexpr DWORD kDefaultAnswerSeconds = 30;
// While an answer is awaited, the shutdown counter is read again after each slice, so this bounds
// how late a shutdown is noticed.
constexpr int kPollSliceMs = 100;
constexpr std::size_t kMaxAnswerBytes = 4096;

bool onlyCharacters(std::string_view text, std::string_view allowed) {
  // An empty text is refused as well, since the search alone would find nothing wrong with it.
  return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

// The serial device of a port number.
std::string devicePath(DWORD port) {
  // The key is numbered one above the device: port 0 reads COM1 but falls back to /dev/ttyS0. An
  // empty configured value counts as none.
  const std::string configured = platform::ini::readString(platform::productConfigFile(),
                                                           "ModemPorts", "COM" + std::to_string(port + 1), "");
  return configured.empty() ? "/dev/ttyS" + std::to_string(port) : configured;
}

// Owns the serial descriptor. A failed setup throws nothing and leaves m_fd at -1, so open() must
// be checked before command() is called.
class Modem {
 public:
  explicit Modem(const std::string& path) {
    // O_NOCTTY keeps the line from becoming the process's controlling terminal. O_NONBLOCK lets
    // the open return without waiting for a carrier, and is why command() has to handle EAGAIN.
    m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0) return;
    termios settings{};
    if (::tcgetattr(m_fd, &settings) != 0) {
      close();
      return;
    }
    ::cfmakeraw(&settings);
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    // CLOCAL ignores the modem status lines, so commands work while no carrier is present; CREAD
    // turns the receiver on.
    settings.c_cflag |= CLOCAL | CREAD | CS8;
    if (::tcsetattr(m_fd, TCSANOW, &settings) != 0) {
      close();
      return;
    }
    ::tcflush(m_fd, TCIOFLUSH);
  }
  ~Modem() { close(); }
  // A copy would close the same descriptor a second time.
  Modem(const Modem&) = delete;
  Modem& operator=(const Modem&) = delete;

  bool open() const { return m_fd >= 0; }

  // Sends a command and waits for the modem's final answer: a PagerStatus (1 for OK).
  DWORD command(const std::string& text, DWORD answerSeconds, unsigned shutdownAtStart) {
    const std::string line = text + "\r";
    std::size_t sent = 0;
    // A write may take only part of the line; EAGAIN and EINTR lead to a poll for room and another
    // try, other errors end the command.
    while (sent < line.size()) {
      const ssize_t n = ::write(m_fd, line.data() + sent, line.size() - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return kPagerPortFailed;
      } else {
        pollfd entry{m_fd, POLLOUT, 0};
        ::poll(&entry, 1, kPollSliceMs);
      }
    }
    // The wait is counted from the moment the whole line is written, on a clock that changes of
    // the system time do not move.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(answerSeconds);
    std::string pending;
    while (std::chrono::steady_clock::now() < deadline) {
      // The count comes from the start of the whole page, so a shutdown that fell between two
      // commands is noticed here too.
      if (shutdownCount().load() != shutdownAtStart) return kPagerStopped;
      pollfd entry{m_fd, POLLIN, 0};
      if (::poll(&entry, 1, kPollSliceMs) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return kPagerPortFailed;
      pending.append(buffer, static_cast<std::size_t>(n));
      // Complete lines are erased below, so only an unfinished line is carried over; a modem that
      // streams without line ends is stopped here.
      if (pending.size() > kMaxAnswerBytes) return kPagerModemError;
      // An echo and its answer, "ATZ\r\r\nOK\r\n", split into "ATZ", two empty lines and "OK"; the
      // first three give 0 and the last returns 1. An answer cut between two reads stays in
      // pending until its line end arrives.
      for (std::size_t end; (end = pending.find_first_of("\r\n")) != std::string::npos;) {
        const std::string answer = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (const DWORD status = statusOf(answer); status != 0) return status;
      }
    }
    return kPagerNoAnswer;
  }

 private:
  // The status of a final answer; 0 for echoes, blank lines and other messages.
  static DWORD statusOf(std::string_view answer) {
    struct Final {
      std::string_view text;
      DWORD status;
    };
    static constexpr Final kFinals[] = {
        {"OK", kPagerSent},          {"ERROR", kPagerModemError},
        {"BUSY", kPagerBusy},        {"NO DIALTONE", kPagerNoDialTone},
        {"NO DIAL TONE", kPagerNoDialTone}, {"NO CARRIER", kPagerNoCarrier},
        {"NO ANSWER", kPagerNoCarrier},
    };
    // The whole line must match, case included, so an echoed "ATH0" is passed over and the wait
    // goes on.
    for (const auto& final : kFinals) {
      if (answer == final.text) return final.status;
    }
    return 0;
  }
  void close() {
    if (m_fd >= 0) ::close(m_fd);
    // The reset makes a second call harmless: the destructor still runs after a failed setup has
    // already closed the descriptor.
    m_fd = -1;
  }

  int m_fd = -1;
};

}  // namespace
}  // namespace vg::nvnotify

VG_EXTERN_C_EXPORT vg::DWORD NVN_DialPager(const char* number, const char* text,
                                           vg::DWORD timeoutSeconds, vg::DWORD port) {
  using namespace vg::nvnotify;
  // The null tests must come first, because building a string_view from a null pointer is
  // undefined.
  if (number == nullptr || text == nullptr ||
      !onlyCharacters(number, "0123456789*#,+ -()PTWptw") ||
      !onlyCharacters(text, "0123456789*#,ABCDabcd")) {
    return kPagerBadArgument;
  }
  const unsigned startCount = shutdownCount().load();
  const vg::DWORD seconds = timeoutSeconds == 0 ? kDefaultAnswerSeconds : timeoutSeconds;
  Modem modem(devicePath(port));
  if (!modem.open()) return kPagerPortFailed;
  vg::DWORD status = modem.command("ATZ", seconds, startCount);
  if (status != kPagerSent) return status;
  // The semicolon returns the modem to command state after dialling, so it answers OK instead of
  // waiting for a carrier. Number "5551234" with text "911" is sent as "ATDT5551234,,911#;".
  status = modem.command("ATDT" + std::string(number) + ",," + text + "#;", seconds, startCount);
  // Hang up whatever the dial gave; the page counts as sent only when every step answered OK.
  const vg::DWORD hangUp = modem.command("ATH0", seconds, startCount);
  // A failed dial outranks the hang-up's result: BUSY followed by OK returns 6, while OK followed
  // by silence returns 4.
  return status != kPagerSent ? status : hangUp;
}
