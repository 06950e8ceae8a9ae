// HTTP(S) requests to the management server over libcurl.
#include "mgmt/agent2/sdk/http_client.h"

#include <curl/curl.h>

#include <mutex>

#include "platform/core/error.h"

namespace vg::agent2 {
namespace {

// Sends one blocking HTTP request at a time over a curl handle that lives as long as its client.
// The constructor runs the process-wide curl setup once before it makes the handle. request()
// clears the previous call's options, sets them anew from the stored settings, performs the
// transfer and returns status and body. During the transfer curl calls collect() to gather the
// body and, if the caller gave an abort flag, progress() to poll it.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returning a number other than size * count makes curl fail the transfer, so a body that would
// pass 64 MiB ends as a network error, not as a shortened response.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  // A runaway answer is cut off: the server's replies are small.
  if (body->size() + size * count > (64u << 20)) return 0;
  body->append(data, size * count);
  return size * count;
}

// A non-zero return makes curl stop the transfer, which request() then reports like any other
// transport failure.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* abort = static_cast<const std::atomic<bool>*>(user);
  return abort != nullptr && abort->load() ? 1 : 0;
}

long proxyKind(int type) {
  switch (type) {
    case 1:
      return CURLPROXY_HTTP;
    case 2:
      return CURLPROXY_SOCKS4;
    default:
      return CURLPROXY_SOCKS5;
  }
}

}  // namespace

HttpClient::HttpClient(ConnectionSettings settings) : m_settings(std::move(settings)) {
  globalInit();
  m_curl = curl_easy_init();
}

HttpClient::~HttpClient() {
  if (m_curl != nullptr) curl_easy_cleanup(static_cast<CURL*>(m_curl));
}

Expected<HttpResponse> HttpClient::request(std::string_view path, const std::string* body,
                                           int timeoutSeconds, const std::atomic<bool>* abort) {
  auto* curl = static_cast<CURL*>(m_curl);
  // A failed curl_easy_init in the constructor shows up only here.
  if (curl == nullptr) return fail(err::kNotEnoughMemory);
  const std::string scheme = m_settings.protocol == 2 ? "https" : "http";
  // A numeric IPv6 address needs brackets in a URL.
  const std::string host = m_settings.server.find(':') != std::string::npos
                               ? "[" + m_settings.server + "]"
                               : m_settings.server;
  const std::string url =
      scheme + "://" + host + ":" + std::to_string(m_settings.port) + std::string(path);
  HttpResponse response;
  // Drops the last request's options, such as its body pointer and freed header list, but keeps
  // live connections for reuse.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Curl reads 0 as no limit, so zero and negative timeouts become one second.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT,
                   static_cast<long>(timeoutSeconds > 0 ? timeoutSeconds : 1));
  // Connecting gets at most 30 seconds: a timeout of 10 gives 10, one of 60 gives 30.
  curl_easy_setopt(
      curl, CURLOPT_CONNECTTIMEOUT,
      static_cast<long>(timeoutSeconds > 0 && timeoutSeconds < 30 ? timeoutSeconds : 30));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  if (abort != nullptr) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abort));
  }
  if (!m_settings.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERNAME, m_settings.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, m_settings.password.c_str());
  }
  if (m_settings.protocol == 2) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, m_settings.verifyPeer ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, m_settings.verifyPeer ? 2L : 0L);
    if (!m_settings.caFile.empty())
      curl_easy_setopt(curl, CURLOPT_CAINFO, m_settings.caFile.c_str());
  }
  if (m_settings.proxyEnabled) {
    curl_easy_setopt(curl, CURLOPT_PROXY, m_settings.proxyServer.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(m_settings.proxyPort));
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE, proxyKind(m_settings.proxyType));
    // An HTTPS request through an HTTP proxy goes through a CONNECT tunnel, a plain one as a
    // proxied request: both are what curl does for an HTTP proxy.
    if (!m_settings.proxyUser.empty()) {
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, m_settings.proxyUser.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, m_settings.proxyPassword.c_str());
    }
  } else {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // no proxy from the environment either
  }
  struct curl_slist* headers = nullptr;
  if (body != nullptr) {
    headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
    // An empty Expect header stops curl from asking for a 100-continue answer before it sends a
    // larger body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // Curl keeps only the pointer, so the body must outlive the transfer; the explicit size lets
    // it hold zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  const CURLcode code = curl_easy_perform(curl);
  // Curl does not copy the list, so it can be freed only after the transfer.
  curl_slist_free_all(headers);
  if (code != CURLE_OK) {
    m_lastError = curl_easy_strerror(code);
    return fail(err::kUnexpectedNetworkError);
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace vg::agent2
