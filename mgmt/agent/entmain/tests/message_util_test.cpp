// The command handlers' network helpers: download addresses split and joined, and the TCP test
// against a real listener on loopback.
#include "mgmt/agent/entmain/message_util.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/child_program.h"
#include "testing/run_program.h"

namespace vg::agent {
namespace {

// Exercises EN_SplitURL, EN_ConcatURL and EN_TCPConnect from the outside. Fixed tables pin down
// how an address is cut and joined, a Python child process gives a second opinion on plain
// addresses, and one address is split and joined again to show that the two calls fit together.
// The connection test opens its own listener on loopback, so it needs no outside network.
TEST(MessageUtil, SplitURL) {
  struct Case {
    const char* url;
    const char* protocol;
    const char* server;
    int port;
    const char* path;
    const char* params;
  };
  // The path runs through the last slash and params takes the rest, query included. A missing
  // scheme becomes http; a missing port becomes 443 for exactly "https" and 80 for the other
  // schemes listed.
  const Case cases[] = {
      {"http://srv:8080/a/b/file.zip", "http", "srv", 8080, "/a/b/", "file.zip"},
      {"srv/x.zip", "http", "srv", 80, "/", "x.zip"},
      {"https://srv", "https", "srv", 443, "/", ""},
      {"HTTPS://srv/p/", "HTTPS", "srv", 80, "/p/", ""},  // the scheme is compared exactly
      {"ftp://10.0.0.1:21/pub/a.tgz", "ftp", "10.0.0.1", 21, "/pub/", "a.tgz"},
      {"http://srv/d/x.zip?v=1", "http", "srv", 80, "/d/", "x.zip?v=1"},
      {"", "http", "", 80, "/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The old values and the port of -1 make an output that the call leaves unwritten fail the
    // comparison, which matters most for the rows that expect an empty text.
    std::string protocol = "old", server, path = "old", params = "old";
    int port = -1;
    EXPECT_EQ(EN_SplitURL(c.url, protocol, server, port, path, params), 0);
    EXPECT_EQ(protocol, c.protocol);
    EXPECT_EQ(server, c.server);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(params, c.params);
  }
}

// Python's urlsplit reads plain addresses the same way: scheme, host, port and the path that the
// split's path and params make together.
TEST(MessageUtil, SplitURLAgreesWithPythonOnPlainAddresses) {
  const std::vector<std::string> addresses = {"http://srv:8080/a/b/file.zip",
                                              "https://updates.example/pattern/v1/lpt.zip",
                                              "ftp://10.0.0.5:2121/x.bin", "http://srv/"};
  std::string expected;
  for (const std::string& url : addresses) {
    std::string protocol, server, path, params;
    int port = 0;
    ASSERT_EQ(EN_SplitURL(url, protocol, server, port, path, params), 0);
    expected += protocol + " " + server + " " + std::to_string(port) + " " + path + params + "\n";
  }
  // The addresses reach the script as sys.argv[1:], in the order in which the expected lines were
  // built, because the two outputs are compared as one text.
  std::vector<std::string> args = addresses;
  const auto run = testing::runPython(
      "import sys\n"
      "from urllib.parse import urlsplit\n"
      "for url in sys.argv[1:]:\n"
      "    p = urlsplit(url)\n"
      "    port = p.port or {'https': 443}.get(p.scheme, 80)\n"
      "    print(p.scheme, p.hostname, port, p.path)\n",
      args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, expected);
}

TEST(MessageUtil, ConcatURLAndBack) {
  struct Case {
    const char* path;
    const char* params;
    const char* url;
  };
  // The join adds a slash on either side of the path only where one is missing: "a" with "/x.zip"
  // gives /a/x.zip, and an empty path gives a single slash. Port 80 is written out too.
  const Case cases[] = {
      {"a", "/x.zip", "http://srv:80/a/x.zip"},
      {"", "/x.zip", "http://srv:80/x.zip"},
      {"/a/b/", "x.zip", "http://srv:80/a/b/x.zip"},
      {"a/b", "", "http://srv:80/a/b/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string url = "old";
    EXPECT_EQ(EN_ConcatURL(url, "http", "srv", 80, c.path, c.params), 0);
    EXPECT_EQ(url, c.url);
  }
  // A split address joined again is the address with its port spelled out.
  std::string protocol, server, path, params, joined;
  int port = 0;
  EN_SplitURL("https://update.example/pkg/v2/engine.zip", protocol, server, port, path, params);
  EN_ConcatURL(joined, protocol, server, port, path, params);
  EXPECT_EQ(joined, "https://update.example:443/pkg/v2/engine.zip");
}

TEST(MessageUtil, TCPConnectToAListenerAClosedPortAndPortZero) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // Zero-initialised, so sin_port is 0 and bind lets the kernel choose a free port; getsockname
  // then reads the chosen one back.
  sockaddr_in own{};
  own.sin_family = AF_INET;
  own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&own), sizeof own), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t size = sizeof own;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&own), &size), 0);
  const int listening = ntohs(own.sin_port);

  // Nothing accepts here: the kernel completes the handshake from the listen backlog, which has
  // room for both connections.
  EXPECT_EQ(EN_TCPConnect("127.0.0.1", listening), 0);
  EXPECT_EQ(EN_TCPConnect("localhost", listening), 0);
  EXPECT_EQ(EN_TCPConnect("127.0.0.1", testing::freeTcpPort()), -106);
  EXPECT_EQ(EN_TCPConnect("127.0.0.1", 0), -106);
  ::close(listener);
}

}  // namespace
}  // namespace vg::agent
