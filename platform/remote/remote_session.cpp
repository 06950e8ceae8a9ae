// One SSH session to another host's remote-administration subsystem.
// Linux implementation: libssh (client side), the far host's OpenSSH sshd.
#include "platform/remote/remote_session.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/remote/remote_protocol.h"
#include "platform/service/frames.h"

namespace vg::platform::remote {
namespace {

// Seconds. Used by trustHost, and by Session::open when the "Timeout" setting is absent, zero or
// negative.
constexpr int kDefaultTimeoutSeconds = 30;
// Passwords and user names as libssh and the far host's log-on take them.
constexpr std::size_t kMaxCredentialBytes = 255;

// The function-local static makes ssh_init run once, on the first call, even when several threads
// connect at the same time. Later calls cost only the check.
void initialiseLibrary() {
  static const int initialised = ssh_init();
  (void)initialised;
}

void traceError(std::string_view text) {
  trace(kTraceComponentPlatform, kTraceLevelError, text);
}

// Looks up the effective user, not the one who started the process, and falls back to "root" when
// the account database has no entry for it.
std::string currentUserName() {
  if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr) return entry->pw_name;
  return "root";
}

// The user's own name: "domain\name" and "name@domain" give "name".
bool accountName(std::u16string_view text, std::string& name) {
  // The backslash is tried first and ends the search, so "a\b@c" gives "b@c", while "b@c" alone
  // gives "b".
  std::u16string_view user = text;
  if (const auto slash = user.rfind(u'\\'); slash != std::u16string_view::npos) {
    user.remove_prefix(slash + 1);
  } else if (const auto at = user.rfind(u'@'); at != std::u16string_view::npos) {
    user = user.substr(0, at);
  }
  // The name goes to libssh as a C string, so a NUL inside it would silently cut it short. The
  // length limit below counts UTF-8 bytes, not UTF-16 units.
  if (user.empty() || user.find(u'\0') != std::u16string_view::npos) return false;
  name = toUtf8(user);
  return name.size() <= kMaxCredentialBytes;
}

// Does not fail: a placeholder text stands in when the key or its hash cannot be had, so callers
// can put the result straight into a message. The key, the hash and the printed text are each
// libssh allocations with their own release call.
std::string fingerprintOf(ssh_session session) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK) return "(no key)";
  unsigned char* hash = nullptr;
  std::size_t length = 0;
  std::string text = "(no fingerprint)";
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == 0) {
    char* printed = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    if (printed != nullptr) {
      text = printed;
      ssh_string_free_char(printed);
    }
    ssh_clean_pubkey_hash(&hash);
  }
  ssh_key_free(key);
  return text;
}

// A session connected to the host's address (no log-on yet): 53 when it cannot be reached.
Expected<ssh_session> connectTo(std::u16string_view host, const std::string& user,
                                DWORD timeoutMs) {
  // On success the caller owns the session and ends it with closeSession or hands it to a Session;
  // each failure path below frees it here.
  initialiseLibrary();
  const HostAddress where = resolveHostAddress(host);
  ssh_session session = ssh_new();
  if (session == nullptr) return fail(err::kNotEnoughMemory);
  const std::string knownHosts = knownHostsFile().string();
  int port = where.port;
  // libssh takes this option in whole seconds, so 30000 ms becomes 30 and a remainder is dropped.
  long seconds = static_cast<long>(timeoutMs / 1000);
  int noDelay = 1;
  bool processConfig = false;
  // All options must be in place before ssh_connect. Turning off config processing keeps the
  // user's and the system's ssh configuration from changing the connection, and the null global
  // file leaves knownHostsFile() as the only source of accepted host keys. The && chain stops at
  // the first option refused.
  const bool set = ssh_options_set(session, SSH_OPTIONS_HOST, where.address.c_str()) == 0 &&
                   ssh_options_set(session, SSH_OPTIONS_PORT, &port) == 0 &&
                   ssh_options_set(session, SSH_OPTIONS_USER, user.c_str()) == 0 &&
                   ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig) == 0 &&
                   ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, knownHosts.c_str()) == 0 &&
                   ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == 0 &&
                   ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds) == 0 &&
                   ssh_options_set(session, SSH_OPTIONS_NODELAY, &noDelay) == 0;
  if (!set) {
    ssh_free(session);
    return fail(err::kInvalidParameter);
  }
  if (ssh_connect(session) != SSH_OK) {
    // The error text belongs to the session, so it is traced before the session is freed.
    traceError("remote: cannot reach " + toUtf8(host) + " (" + where.address + ":" +
               std::to_string(where.port) + "): " + ssh_get_error(session));
    ssh_free(session);
    return fail(err::kBadNetPath);
  }
  return session;
}

void closeSession(ssh_session session) {
  ssh_disconnect(session);
  ssh_free(session);
}

// The current credentials' key, made at first use.
Expected<ssh_key> clientKey() {
  // Held across the import and the making, so two threads that find no key cannot each generate
  // one and overwrite the other's file. The returned key belongs to the caller, who frees it.
  static std::mutex making;
  std::lock_guard lock(making);
  const auto file = clientKeyFile();
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_file(file.c_str(), nullptr, nullptr, nullptr, &key) == SSH_OK) {
    return key;
  }
  if (!ensureDirectory(file.parent_path())) return fail(err::kPathNotFound);
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) return fail(err::kCannotMake);
  const auto temporary = file.string() + ".new";
  // The private key is readable by its owner only from its first byte on.
  const mode_t previous = ::umask(077);
  const bool written =
      ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, temporary.c_str()) == SSH_OK &&
      ssh_pki_export_pubkey_file(key, (file.string() + ".pub").c_str()) == SSH_OK;
  ::umask(previous);
  std::error_code error;
  // The private key is written under a ".new" name and renamed into place only when both exports
  // succeeded, so a half-written key does not appear at the final path. The comma runs the rename
  // first and then tests its error code; after a failed export the rename is skipped.
  if (!written || (std::filesystem::rename(temporary, file, error), error)) {
    ssh_key_free(key);
    return fail(err::kCantWrite);
  }
  return key;
}

// Keyboard-interactive: every prompt that does not echo gets the password.
int keyboardInteractive(ssh_session session, const std::string& password) {
  // Each SSH_AUTH_INFO means the server has sent another set of prompts. At most 8 sets are
  // answered; if the server still asks after that, SSH_AUTH_INFO itself is returned, which
  // Session::open treats as a failed log-on.
  int state = ssh_userauth_kbdint(session, nullptr, nullptr);
  for (int round = 0; state == SSH_AUTH_INFO && round < 8; ++round) {
    const int prompts = ssh_userauth_kbdint_getnprompts(session);
    for (int i = 0; i < prompts; ++i) {
      char echo = 0;
      (void)ssh_userauth_kbdint_getprompt(session, static_cast<unsigned>(i), &echo);
      // A prompt that echoes asks for something other than a secret, so it gets an empty answer
      // and the password is not shown at the far end.
      if (ssh_userauth_kbdint_setanswer(session, static_cast<unsigned>(i),
                                        echo ? "" : password.c_str()) < 0) {
        return SSH_AUTH_ERROR;
      }
    }
    state = ssh_userauth_kbdint(session, nullptr, nullptr);
  }
  return state;
}

}  // namespace

HostAddress resolveHostAddress(std::u16string_view host) {
  HostAddress where;
  where.address = toUtf8(host);
  // The [RemoteHosts] section maps a host name to the address to dial. Without an entry the name
  // itself is the address and the port keeps the default of HostAddress.
  const std::string setting = ini::readString(productConfigFile(), "RemoteHosts", toUtf8(host), "");
  if (setting.empty()) return where;
  where.address = setting;
  // "address:port", "[v6]:port"; a bare IPv6 address keeps its colons.
  const auto colon = setting.rfind(':');
  const bool bracketed = setting.starts_with('[');
  // A colon counts as the port separator only after a bracketed address or when it is the sole
  // colon: "box:2222" splits into "box" and 2222, while in "fe80::1" the first and last colons
  // differ and the text stays whole.
  if (colon != std::string::npos && (bracketed || setting.find(':') == colon)) {
    const std::string port = setting.substr(colon + 1);
    // Digits only and at most five of them, so std::stoi cannot throw: the largest value it sees
    // is 99999, which the range check then turns down.
    if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos &&
        port.size() <= 5) {
      const int number = std::stoi(port);
      if (number > 0 && number < 65536) {
        where.port = number;
        where.address = setting.substr(0, colon);
        // "[fe80::1]:2222" has become "[fe80::1]" by now; the brackets are only notation and are
        // removed before the address is used.
        if (bracketed && where.address.ends_with(']')) {
          where.address = where.address.substr(1, where.address.size() - 2);
        }
      }
    }
  }
  return where;
}

std::filesystem::path knownHostsFile() {
  return configDir() / "ssh" / "known_hosts";
}

std::filesystem::path clientKeyFile() {
  return configDir() / "ssh" / "id_ed25519";
}

// Needs no log-on, because the key exchange during the connect already yields the host key. The
// fingerprint is filled in as soon as the connection stands, even if recording the key then fails.
DWORD trustHost(std::u16string_view host, std::string& fingerprint) {
  if (!ensureDirectory(knownHostsFile().parent_path())) return err::kPathNotFound;
  auto session = connectTo(host, currentUserName(), kDefaultTimeoutSeconds * 1000);
  if (!session) return session.code();
  fingerprint = fingerprintOf(*session);
  const int state = ssh_session_is_known_server(*session);
  DWORD result = err::kSuccess;
  // A key already on record is left alone, so repeating the call for the same host does not write
  // the entry again.
  if (state != SSH_KNOWN_HOSTS_OK && ssh_session_update_known_hosts(*session) != SSH_OK) {
    result = err::kCantWrite;
  }
  closeSession(*session);
  return result;
}

Expected<std::shared_ptr<Session>> Session::open(std::u16string_view host, const Account* account) {
  std::string user;
  std::string password;
  if (account != nullptr) {
    if (!accountName(account->user, user)) return fail(err::kInvalidParameter);
    // The password is passed on as a C string; a NUL inside it would send only the part before it.
    if (account->password.find(u'\0') != std::u16string::npos) return fail(err::kInvalidPassword);
    password = toUtf8(account->password);
    if (password.size() > kMaxCredentialBytes) return fail(err::kInvalidPassword);
  } else {
    user = currentUserName();
  }
  const int seconds =
      ini::readInt(productConfigFile(), "Remote", "Timeout", kDefaultTimeoutSeconds);
  const DWORD timeoutMs = static_cast<DWORD>(seconds > 0 ? seconds : kDefaultTimeoutSeconds) * 1000;

  auto connected = connectTo(host, user, timeoutMs);
  if (!connected) return fail(connected.code());
  std::shared_ptr<Session> session(new Session());
  // From here the Session owns the connection, so every early return below closes it through the
  // destructor.
  session->m_session = *connected;
  session->m_host = std::u16string(host);
  session->m_user = toUtf16(user);
  session->m_withPassword = account != nullptr;
  session->m_timeoutMs = timeoutMs;
  ssh_session ssh = session->m_session;

  // The host key is checked before any log-on, so a password is not sent to a host whose key is
  // unknown or has changed. Such a host is refused, not recorded; only trustHost adds keys.
  const int known = ssh_session_is_known_server(ssh);
  if (known != SSH_KNOWN_HOSTS_OK) {
    traceError("remote: the host key of " + toUtf8(host) + " is " +
               (known == SSH_KNOWN_HOSTS_CHANGED || known == SSH_KNOWN_HOSTS_OTHER ? "changed"
                                                                                   : "unknown") +
               " (" + fingerprintOf(ssh) + "); `vgremote trust` records it");
    return fail(err::kAccessDenied);
  }

  int state = SSH_AUTH_DENIED;
  if (account != nullptr) {
    state = ssh_userauth_password(ssh, nullptr, password.c_str());
    // Some servers refuse the plain password method yet accept the same password as an answer to a
    // prompt. Only a denial leads here; a channel error or a partial success does not.
    if (state == SSH_AUTH_DENIED) state = keyboardInteractive(ssh, password);
  } else {
    auto key = clientKey();
    if (!key) return fail(key.code());
    state = ssh_userauth_publickey(ssh, nullptr, *key);
    ssh_key_free(*key);
  }
  // The password leaves memory as soon as the log-on is done.
  std::fill(password.begin(), password.end(), '\0');
  if (state != SSH_AUTH_SUCCESS) {
    traceError("remote: log-on to " + toUtf8(host) + " as " + user +
               " refused: " + ssh_get_error(ssh));
    // Denied or partial means the far end judged the credentials; any other state is reported as a
    // network failure.
    return fail(state == SSH_AUTH_DENIED || state == SSH_AUTH_PARTIAL ? err::kLogonFailure
                                                                      : err::kBadNetPath);
  }

  session->m_channel = ssh_channel_new(ssh);
  if (session->m_channel == nullptr || ssh_channel_open_session(session->m_channel) != SSH_OK ||
      ssh_channel_request_subsystem(session->m_channel, kSubsystemName) != SSH_OK) {
    traceError("remote: " + toUtf8(host) + " serves no " + kSubsystemName + ": " +
               ssh_get_error(ssh));
    // The channel may not have opened, so the destructor must not send an end-of-file or a close
    // on it.
    session->m_lost = true;
    return fail(err::kBadNetName);
  }
  FrameWriter hello;
  hello.word(static_cast<DWORD>(RemoteOp::Hello));
  // A server can accept the subsystem request and still end at once. That shows up here as a lost
  // session and is reported as kBadNetName, the same as a refused subsystem.
  auto version = session->call(hello);
  if (!version)
    return fail(version.code() == err::kNetNameDeleted ? err::kBadNetName : version.code());
  return session;
}

// The SFTP side and the channel both live on the SSH session, so they are released before it. The
// null checks cover a session whose opening stopped halfway. A lost channel is freed without the
// closing messages.
Session::~Session() {
  if (m_sftp != nullptr) sftp_free(m_sftp);
  if (m_channel != nullptr) {
    if (!m_lost) {
      ssh_channel_send_eof(m_channel);
      ssh_channel_close(m_channel);
    }
    ssh_channel_free(m_channel);
  }
  if (m_session != nullptr) closeSession(m_session);
}

// Offers at most 1 MiB at a time and moves on by what was actually accepted, since a write may
// take less than it was offered.
Status Session::sendAll(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const int sent =
        ssh_channel_write(m_channel, bytes.data(),
                          static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 1 << 20)));
    if (sent <= 0) return fail(err::kNetNameDeleted);
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return {};
}

// The timeout bounds each wait for more bytes, not the whole transfer, so a long reply that keeps
// arriving is not cut off.
Status Session::receiveAll(std::uint8_t* into, std::size_t size) {
  while (size > 0) {
    const int got = ssh_channel_read_timeout(m_channel, into, static_cast<std::uint32_t>(size), 0,
                                             static_cast<int>(m_timeoutMs));
    if (got == SSH_ERROR || got < 0) return fail(err::kNetNameDeleted);
    // Zero bytes can mean a closed channel or an expired wait; the channel's state tells them
    // apart, giving kNetNameDeleted or kTimeout.
    if (got == 0) {
      if (ssh_channel_is_eof(m_channel) || !ssh_channel_is_open(m_channel)) {
        return fail(err::kNetNameDeleted);
      }
      return fail(err::kTimeout);
    }
    into += got;
    size -= static_cast<std::size_t>(got);
  }
  return {};
}

Expected<std::vector<std::uint8_t>> Session::call(const FrameWriter& request) {
  // Held from the request to the end of its reply. Replies carry no request id here, so they are
  // matched by order alone, and a second request in between would get the wrong answer.
  std::lock_guard lock(m_lock);
  if (m_lost) return fail(err::kNetNameDeleted);
  const auto& body = request.bytes();
  FrameWriter header;
  header.word(static_cast<DWORD>(body.size()));
  std::vector<std::uint8_t> whole = header.bytes();
  whole.insert(whole.end(), body.begin(), body.end());
  std::uint8_t length[4];
  Status done = sendAll(whole);
  if (done) done = receiveAll(length, sizeof(length));
  std::vector<std::uint8_t> reply;
  if (done) {
    const std::size_t size = std::size_t{length[0]} | std::size_t{length[1]} << 8 |
                             std::size_t{length[2]} << 16 | std::size_t{length[3]} << 24;
    // The lower bound guarantees the four-byte result word read below; the upper one is checked
    // before the buffer is sized from a number the far end sent. The length is sent low byte
    // first: 10 02 00 00 in hex is 528.
    if (size < 4 || size > kMaxFrameSize) {
      done = fail(err::kNetNameDeleted);
    } else {
      reply.resize(size);
      done = receiveAll(reply.data(), size);
    }
  }
  // A reply cut off leaves the stream out of step: the session is not used again.
  if (!done) {
    m_lost = true;
    return fail(done.code());
  }
  const DWORD result =
      DWORD{reply[0]} | DWORD{reply[1]} << 8 | DWORD{reply[2]} << 16 | DWORD{reply[3]} << 24;
  // The far end answered in full but refused the operation. The stream is still in step, so the
  // session stays usable.
  if (result != err::kSuccess) return fail(result);
  // Callers get only the operation's data; a reply of exactly 4 bytes leaves an empty vector.
  reply.erase(reply.begin(), reply.begin() + 4);
  return reply;
}

// Takes no lock itself: withFiles holds the session's lock around this call and the work that
// follows. SFTP is started on first use over the same log-on and then kept; the Session owns it,
// so callers must not free it. After a failed start nothing is stored and the next call tries
// again.
Expected<sftp_session_struct*> Session::sftp() {
  if (m_lost) return fail(err::kNetNameDeleted);
  if (m_sftp != nullptr) return m_sftp;
  sftp_session files = sftp_new(m_session);
  if (files == nullptr) return fail(err::kBadNetName);
  if (sftp_init(files) != SSH_OK) {
    sftp_free(files);
    return fail(err::kBadNetName);
  }
  m_sftp = files;
  return m_sftp;
}

}  // namespace vg::platform::remote
