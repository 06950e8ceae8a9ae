// The SDK's link to the management server: HTTP or HTTPS requests through libcurl, directly or
// through an HTTP, SOCKS4 or SOCKS5 proxy, with web and proxy authentication. One connection is
// kept alive between requests. Not thread-safe: one client per thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "mgmt/agent2/settings/agent_files.h"
#include "platform/core/expected.h"

namespace vg::agent2 {

struct HttpResponse {
  long status = 0;
  std::string body;
};

class HttpClient {
 public:
  explicit HttpClient(ConnectionSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // GET (no body) or POST (application/octet-stream) of `path` ("/logon?x=y"), bounded by
  // `timeoutSeconds` of real time (network waits are real). An abort flag set meanwhile ends the
  // request within about a second. Any HTTP answer is a response; a transport failure is
  // err::kUnexpectedNetworkError (TLS and proxy failures included).
  Expected<HttpResponse> request(std::string_view path, const std::string* body, int timeoutSeconds,
                                 const std::atomic<bool>* abort = nullptr);

  // The reason of the last transport failure, without secrets (for the debug log).
  const std::string& lastError() const { return m_lastError; }

 private:
  ConnectionSettings m_settings;
  void* m_curl = nullptr;
  std::string m_lastError;
};

}  // namespace vg::agent2
