// The mail operation: one SMTP mail through libcurl. May contain: libcurl and file reads.
#include <curl/curl.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/nvnotify/kit_state.h"
#include "platform/nvnotify/mail_message.h"
#include "platform/nvnotify/nvnotify.h"
#include "platform/nvnotify/trap_receiver.h"
#include "platform/os/resolver.h"

namespace vg::nvnotify {
namespace {

// Sends one mail through libcurl. NVN_SendMailText fills a record and hands it to NVN_SendMail,
// which copies the fields into MailParts, reads an attachment if there is one, has the message
// text built and looks up the server's address. The transfer then runs in the calling thread, with
// libcurl drawing the text through readUpload and asking checkShutdown whether to go on. A change
// of the shared shutdown count ends it early. Results come back as a code, the server's last reply
// number and an error text.
constexpr DWORD kFileTooLarge = 223;
// 32 << 20 is 33554432 bytes. A file of exactly this size still passes, one byte more gives
// kFileTooLarge.
constexpr std::uintmax_t kMaxAttachmentBytes = 32u << 20;
constexpr long kConnectSeconds = 30;
constexpr long kLowSpeedSeconds = 60;

// curl_global_init is not thread-safe in every libcurl build, so call_once makes simultaneous
// first mails wait for a single run.
void initialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Length 0 means "up to the NUL". With a length, the text ends there or at an earlier NUL:
// "abcdef" with 3 gives "abc", so a field need not be terminated. A null pointer gives an empty
// string.
std::string textOf(const char* text, DWORD length) {
  if (text == nullptr) return {};
  return std::string(text, ::strnlen(text, length == 0 ? 0x7FFFFFFF : length));
}

// The Date header of now, in UTC.
std::string mailDate() {
  // Broken down as UTC below, which is why the format can carry a fixed +0000.
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  return text;
}

// 24 random hex digits, 96 bits, make a clash with a line of the body practically impossible. The
// result has 10 + 24 = 34 characters, within the 70 that MIME allows.
std::string randomBoundary() {
  std::random_device device;
  std::uniform_int_distribution<unsigned> digit(0, 15);
  std::string out = "=_vigilor_";
  for (int i = 0; i < 24; ++i) out += "0123456789abcdef"[digit(device)];
  return out;
}

Status readAttachment(const std::string& path, MailParts& parts) {
  std::error_code error;
  const std::filesystem::path file(path);
  // The size is checked before anything is read, so an oversized file costs no memory.
  const auto size = std::filesystem::file_size(file, error);
  if (error) return fail(err::fromErrno(error.value()));
  if (size > kMaxAttachmentBytes) return fail(kFileTooLarge);
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(err::kAccessDenied);
  parts.attachment.resize(size);
  in.read(parts.attachment.data(), static_cast<std::streamsize>(size));
  // The file may have shrunk since its size was taken. gcount is what really arrived, so no zero
  // bytes are left at the end.
  parts.attachment.resize(static_cast<std::size_t>(in.gcount()));
  // Only the last path component goes into the mail, not the folders of this machine.
  parts.attachmentName = file.filename().string();
  return {};
}

// A view, not a copy: the message must stay alive and unchanged until the transfer is over.
struct Upload {
  std::string_view data;
  std::size_t offset = 0;
};

std::size_t readUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  // Never more than curl's buffer or the rest of the message. Ten bytes with room for eight go as
  // 8, then 2, then 0, and 0 tells curl that the data has ended.
  const std::size_t n = std::min(size * count, upload->data.size() - upload->offset);
  std::memcpy(buffer, upload->data.data() + upload->offset, n);
  upload->offset += n;
  return n;
}

struct Progress {
  unsigned startCount;
};

// Called by curl again and again during a transfer. A nonzero return aborts it with
// CURLE_ABORTED_BY_CALLBACK, which becomes kCancelled.
int checkShutdown(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return shutdownCount().load() != static_cast<Progress*>(user)->startCount ? 1 : 0;
}

// The text is cut to one byte less than the field, leaving room for the terminator. Callers
// without an error field may pass null or size 0.
void copyError(char* errorText, DWORD errorSize, std::string_view text) {
  if (errorText == nullptr || errorSize == 0) return;
  (void)platform::copyToField(std::span<char>(errorText, errorSize), platform::utf8Prefix(text, errorSize - 1));
}

}  // namespace

DWORD mailCodeOfCurl(int code) {
  struct Mapping {
    CURLcode curl;
    DWORD code;
  };
  static constexpr Mapping kTable[] = {
      {CURLE_OK, err::kSuccess},
      {CURLE_COULDNT_RESOLVE_HOST, err::kWsaHostNotFound},
      {CURLE_COULDNT_CONNECT, err::kWsaConnRefused},
      {CURLE_OPERATION_TIMEDOUT, err::kTimeout},
      {CURLE_ABORTED_BY_CALLBACK, err::kCancelled},
      {CURLE_OUT_OF_MEMORY, err::kNotEnoughMemory},
  };
  for (const auto& entry : kTable) {
    if (entry.curl == code) return entry.code;
  }
  // Other failures, such as a recipient the server turns down, share this code. The reply number
  // and the error text tell them apart.
  return err::kUnexpectedNetworkError;
}

}  // namespace vg::nvnotify

VG_EXTERN_C_EXPORT vg::DWORD NVN_SendMail(const vg::nvnotify::MailSendRecord* record,
                                          std::uint64_t* result, char* errorText,
                                          vg::DWORD errorSize) {
  using namespace vg;
  using namespace vg::nvnotify;
  // Both outputs are cleared first, so an early return leaves no values from a previous call.
  if (result != nullptr) *result = 0;
  copyError(errorText, errorSize, "");
  if (record == nullptr || record->server == nullptr || record->sender == nullptr ||
      record->recipient == nullptr) {
    return err::kInvalidParameter;
  }
  const std::string serverText = textOf(record->server, 0);
  auto server = parseTrapReceiver(serverText, record->port == 0 ? kDefaultSmtpPort : record->port);
  if (!server) return server.code();

  MailParts parts;
  parts.sender = textOf(record->sender, record->senderLength);
  parts.recipient = textOf(record->recipient, record->recipientLength);
  parts.subject = textOf(record->subject, record->subjectLength);
  // The field's own charset goes first, then the record's common one. With neither, the empty
  // string stands for UTF-8 when the message is built.
  parts.subjectCharset = textOf(record->subjectCharset ? record->subjectCharset : record->charset, 0);
  parts.body = textOf(record->body, record->bodyLength);
  parts.bodyCharset = textOf(record->bodyCharset ? record->bodyCharset : record->charset, 0);
  parts.date = mailDate();
  if (const std::string path = textOf(record->attachment, record->attachmentLength); !path.empty()) {
    if (auto read = readAttachment(path, parts); !read) return read.code();
    // Needed only to separate the body from an attachment, so mails without one get no boundary.
    parts.boundary = randomBoundary();
  }
  auto message = buildMailMessage(parts);
  if (!message) {
    copyError(errorText, errorSize, "line break in a header field");
    return message.code();
  }

  // Names go through the platform resolver, as every peer of the product does.
  auto addresses = platform::resolver().lookup(server->host, server->port);
  if (!addresses) return addresses.code();
  if (addresses->empty()) return err::kWsaHostNotFound;

  initialiseOnce();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return err::kNotEnoughMemory;
  // Only an IPv6 literal has a colon in the host. It needs square brackets in the URL and in the
  // pin below, where colons separate the fields.
  const bool ipv6 = server->host.find(':') != std::string::npos;
  const std::string url = "smtp://" + (ipv6 ? "[" + server->host + "]" : server->host) + ":" +
                          std::to_string(server->port);
  const std::string from = "<" + envelopeAddress(parts.sender) + ">";
  const std::string to = "<" + envelopeAddress(parts.recipient) + ">";
  curl_slist* recipients = curl_slist_append(nullptr, to.c_str());
  // An entry in curl's "host:port:address" form. It makes curl connect to the first address from
  // the platform resolver instead of looking the name up itself, so host and port must match those
  // in the URL.
  const std::string pin = (ipv6 ? "[" + server->host + "]" : server->host) + ":" +
                          std::to_string(server->port) + ":" +
                          (addresses->front().family() == platform::AddressFamily::Ipv6
                               ? "[" + addresses->front().host() + "]"
                               : addresses->front().host());
  curl_slist* resolved = curl_slist_append(nullptr, pin.c_str());
  // This and the objects below are handed to curl as pointers, so they must live until
  // curl_easy_perform has returned.
  Upload upload{*message};
  // The count at the start is the mark to compare with: earlier shutdowns do not stop this mail,
  // the next one does.
  Progress progress{shutdownCount().load()};
  char curlError[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolved);
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, readUpload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message->size()));
  // Progress calls are off by default, and without them checkShutdown would not run.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkShutdown);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  // Together with the next line: a transfer below 1 byte per second for 60 seconds is given up.
  // There is no limit on the total time, so a large mail on a slow line can finish.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  // Keeps curl from using signals for timeouts, which would be unsafe in a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
  const CURLcode code = curl_easy_perform(curl);
  // Stays 0 when the server never answered.
  long reply = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
  // curl does not copy these lists, so they are freed only after the transfer.
  curl_slist_free_all(recipients);
  curl_slist_free_all(resolved);
  curl_easy_cleanup(curl);
  if (result != nullptr) *result = static_cast<std::uint64_t>(reply);
  if (code != CURLE_OK) {
    // curl does not fill the buffer for each error; the general text for the code then takes its
    // place.
    copyError(errorText, errorSize, curlError[0] != 0 ? curlError : curl_easy_strerror(code));
  }
  return mailCodeOfCurl(code);
}

VG_EXTERN_C_EXPORT vg::DWORD NVN_SendMailText(const char* server, const char* subject,
                                              const char* sender, const char* recipient,
                                              const char* body) {
  // The zeroed record gives port 0, which selects the default SMTP port, and a null attachment,
  // which means none.
  vg::nvnotify::MailSendRecord record{};
  record.server = server;
  record.sender = sender;
  // A null sender or recipient is passed on, and NVN_SendMail refuses it. A null subject or body
  // becomes empty text instead.
  record.senderLength = sender ? static_cast<vg::DWORD>(std::strlen(sender)) : 0;
  record.recipient = recipient;
  record.recipientLength = recipient ? static_cast<vg::DWORD>(std::strlen(recipient)) : 0;
  record.subject = subject ? subject : "";
  record.subjectLength = static_cast<vg::DWORD>(std::strlen(record.subject));
  record.subjectCharset = "UTF-8";
  record.body = body ? body : "";
  record.bodyLength = static_cast<vg::DWORD>(std::strlen(record.body));
  record.bodyCharset = "UTF-8";
  record.charset = "UTF-8";
  return NVN_SendMail(&record, nullptr, nullptr, 0);
}
