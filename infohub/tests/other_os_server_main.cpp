// A fake other-OS scan server for the information server's tests. It serves the listening TCP
// socket it inherits as descriptor 3, one thread per connection, and answers every package by a
// script; each accepted connection and each request adds a line to the log file:
//   "accept <n>" / "request <n> <code hex> <payload bytes>".
//   infohub_other_os_server <log file> [<code hex>=<rule> ...]
// Rules: "r<result>" answers that Result with the request echoed back (the first word replaced
// by 0xC0DE); "chunks" answers Result 0 with the echo sent one byte at a time; "silent" never
// answers; "close" closes the connection. Codes without a rule answer "r0". An argument
// "folder=<path>" serves the remote file reads of mail bodies from that folder: 0x30292 opens the
// file named by the last element of the path at offset 4 (the handle comes back in the first
// word; Result 2 when it is missing), 0x20003 returns up to 4096 bytes at offset 4 and their
// count at offset 4100 (0 at the end).
//
// As an other-OS server reporting to an information server, it connects and sends packages:
//   infohub_other_os_server --send <host> <port> <code hex>[:<payload file>] ...
// Each package's payload is the file's bytes (none without a file). After a membership question
// (1F0015) it reads the reply and prints "reply <code hex> <result>". "--out <folder>" keeps the
// files received after it there. An update request (30285) prints
// "reply 30285 <result hex> <name> <major> <minor> <busy hex>" and, when the file follows,
// "file <name> <size>"; a hot-fix request (1F0045) prints "hotfix <name> <size>" for each file it
// acknowledges, then "reply 30294 <result hex>". Log lines (3028F) go out one package for each 484
// bytes of the file; the item "reply" reads one reply and prints "reply <code hex> <result hex>".
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/socket.h"

namespace {

using vg::BYTE;
using vg::DWORD;

constexpr DWORD kCheckId = 0x87654321u;
constexpr std::size_t kHeader = 28;

std::mutex g_logLock;
std::string g_logFile;
std::map<DWORD, std::string> g_rules;
std::string g_folder;
constexpr DWORD kOpenFile = 0x30292;
constexpr DWORD kReadFile = 0x20003;

// A remote file request of the mail-body fetch: true when served (result set, payload filled).
bool serveFile(DWORD code, std::vector<BYTE>& payload, std::ifstream& file, DWORD* result) {
  if (g_folder.empty() || (code != kOpenFile && code != kReadFile)) return false;
  if (code == kOpenFile) {
    if (payload.size() < 264) return false;
    std::string path(reinterpret_cast<const char*>(payload.data() + 4), 260);
    path.resize(std::strlen(path.c_str()));
    const auto slash = path.find_last_of("\\/");
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    file = std::ifstream(g_folder + "/" + leaf, std::ios::binary);
    *result = file ? 0 : 2;
    const DWORD handle = 7;
    std::memcpy(payload.data(), &handle, 4);
    return true;
  }
  if (payload.size() < 4104) return false;
  std::memset(payload.data() + 4, 0, 4100);
  DWORD length = 0;
  if (file) {
    file.read(reinterpret_cast<char*>(payload.data() + 4), 4096);
    length = static_cast<DWORD>(file.gcount());
  }
  std::memcpy(payload.data() + 4100, &length, 4);
  *result = 0;
  return true;
}

void log(const std::string& line) {
  std::lock_guard lock(g_logLock);
  std::FILE* out = std::fopen(g_logFile.c_str(), "a");
  if (out == nullptr) return;
  std::fprintf(out, "%s\n", line.c_str());
  std::fclose(out);
}

void serve(vg::platform::Socket socket, int connection) {
  std::ifstream file;
  for (;;) {
    DWORD header[7] = {};
    auto got = socket.receiveAll(header, kHeader);
    if (!got || *got != kHeader || header[0] != kCheckId || header[4] < kHeader ||
        header[4] > 0x800000) {
      return;
    }
    std::vector<BYTE> payload(header[4] - kHeader);
    if (!payload.empty()) {
      auto body = socket.receiveAll(payload.data(), payload.size());
      if (!body || *body != payload.size()) return;
    }
    const DWORD code = header[1];
    char line[96];
    std::snprintf(line, sizeof(line), "request %d %X %zu", connection, code, payload.size());
    log(line);
    const auto rule = g_rules.count(code) ? g_rules[code] : std::string("r0");
    if (rule == "silent") continue;
    if (rule == "close") return;
    DWORD result = 0;
    if (rule[0] == 'r') result = static_cast<DWORD>(std::stoul(rule.substr(1)));
    if (serveFile(code, payload, file, &result)) {
      // answered below with the file's bytes
    } else if (payload.size() >= 4) {
      const DWORD marker = 0xC0DE;
      std::memcpy(payload.data(), &marker, 4);
    }
    std::vector<BYTE> reply(kHeader + payload.size());
    const DWORD replyHeader[7] = {kCheckId, code, result, 0, static_cast<DWORD>(reply.size()),
                                  0,        0};
    std::memcpy(reply.data(), replyHeader, kHeader);
    if (!payload.empty()) std::memcpy(reply.data() + kHeader, payload.data(), payload.size());
    if (rule == "chunks") {
      for (BYTE byte : reply) {
        if (!socket.sendAll(&byte, 1)) return;
      }
    } else if (!socket.sendAll(reply.data(), reply.size())) {
      return;
    }
  }
}

}  // namespace

namespace {

// Reads one whole package: false when the peer closed or sent something that is no package.
bool receivePackage(vg::platform::Socket& socket, DWORD* header, std::vector<BYTE>& payload) {
  auto got = socket.receiveAll(header, kHeader);
  if (!got || *got != kHeader || header[0] != kCheckId || header[4] < kHeader ||
      header[4] > 0x800000) {
    return false;
  }
  payload.assign(header[4] - kHeader, 0);
  if (payload.empty()) return true;
  auto body = socket.receiveAll(payload.data(), payload.size());
  return body && *body == payload.size();
}

std::string textAt(const std::vector<BYTE>& payload, std::size_t at, std::size_t width) {
  if (payload.size() < at + width) return {};
  const char* text = reinterpret_cast<const char*>(payload.data() + at);
  return std::string(text, strnlen(text, width));
}

DWORD wordAt(const std::vector<BYTE>& payload, std::size_t at) {
  DWORD value = 0;
  if (payload.size() >= at + 4) std::memcpy(&value, payload.data() + at, 4);
  return value;
}

bool save(const std::string& folder, const std::string& name, const BYTE* bytes, std::size_t size) {
  if (folder.empty()) return true;
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "..") return false;
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

// The answer to an update request: its line, and the component file saved when it followed.
int takeUpdate(vg::platform::Socket& socket, const std::string& folder) {
  DWORD header[7] = {};
  std::vector<BYTE> payload;
  if (!receivePackage(socket, header, payload)) return 6;
  std::printf("reply %X %X", header[1], header[2]);
  if (payload.size() >= 84) {
    std::printf(" %s %u %u %X", textAt(payload, 0, 16).c_str(), wordAt(payload, 72),
                wordAt(payload, 76), wordAt(payload, 80));
  }
  std::printf("\n");
  if (header[2] == 0x20110019 && payload.size() > 84) {
    std::printf("file %s %zu\n", textAt(payload, 0, 16).c_str(), payload.size() - 84);
    if (!save(folder, textAt(payload, 0, 16), payload.data() + 84, payload.size() - 84)) return 7;
  }
  return 0;
}

// The files of a hot fix, each acknowledged, then the final reply.
int takeHotFix(vg::platform::Socket& socket, const std::string& folder) {
  for (;;) {
    DWORD header[7] = {};
    std::vector<BYTE> payload;
    if (!receivePackage(socket, header, payload)) return 6;
    if (header[4] == kHeader) {
      std::printf("reply %X %X\n", header[1], header[2]);
      return 0;
    }
    const std::string name = textAt(payload, 0, 32);
    const DWORD size = wordAt(payload, 32);
    std::printf("hotfix %s %u\n", name.c_str(), size);
    const bool saved = payload.size() == 36u + size && save(folder, name, payload.data() + 36, size);
    const DWORD ack[8] = {kCheckId, 0x30294, 0, 0, 32, 0, 0, saved ? 0u : 1u};
    if (!socket.sendAll(ack, sizeof(ack))) return 5;
  }
}

bool sendPackage(vg::platform::Socket& socket, DWORD code, const BYTE* payload, std::size_t size) {
  std::vector<BYTE> package(kHeader + size);
  const DWORD header[7] = {kCheckId, code, 0, 0, static_cast<DWORD>(package.size()), 0, 0};
  std::memcpy(package.data(), header, kHeader);
  if (size != 0) std::memcpy(package.data() + kHeader, payload, size);
  return static_cast<bool>(socket.sendAll(package.data(), package.size()));
}

}  // namespace

int sendPackages(int argc, char** argv) {
  if (argc < 4) return 2;
  auto socket = vg::platform::Socket::connectTo(
      argv[2], static_cast<std::uint16_t>(std::stoi(argv[3])), 10000);
  if (!socket) return 3;
  std::string folder;
  for (int i = 4; i < argc; ++i) {
    const std::string item = argv[i];
    if (item == "--out" && i + 1 < argc) {
      folder = argv[++i];
      continue;
    }
    if (item == "reply") {
      DWORD reply[7] = {};
      std::vector<BYTE> payload;
      if (!receivePackage(*socket, reply, payload)) return 6;
      std::printf("reply %X %X\n", reply[1], reply[2]);
      std::fflush(stdout);
      continue;
    }
    const auto colon = item.find(':');
    const DWORD code = static_cast<DWORD>(std::stoul(item.substr(0, colon), nullptr, 16));
    std::vector<BYTE> payload;
    if (colon != std::string::npos) {
      std::ifstream file(item.substr(colon + 1), std::ios::binary);
      if (!file) return 4;
      payload.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    if (code == 0x3028F) {
      // A file of log lines: one package for each 484 bytes.
      for (std::size_t at = 0; at + 484 <= payload.size(); at += 484) {
        if (!sendPackage(*socket, code, payload.data() + at, 484)) return 5;
      }
      continue;
    }
    if (!sendPackage(*socket, code, payload.data(), payload.size())) return 5;
    int taken = 0;
    if (code == 0x1F0015) {
      DWORD reply[7] = {};
      auto got = socket->receiveAll(reply, kHeader);
      if (!got || *got != kHeader) return 6;
      std::printf("reply %X %u\n", reply[1], reply[2]);
    } else if (code == 0x30285) {
      taken = takeUpdate(*socket, folder);
    } else if (code == 0x1F0045) {
      taken = takeHotFix(*socket, folder);
    }
    std::fflush(stdout);
    if (taken != 0) return taken;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (std::string(argv[1]) == "--send") return sendPackages(argc, argv);
  g_logFile = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string rule = argv[i];
    const auto equals = rule.find('=');
    if (equals == std::string::npos) return 2;
    if (rule.compare(0, equals, "folder") == 0) {
      g_folder = rule.substr(equals + 1);
      continue;
    }
    g_rules[static_cast<DWORD>(std::stoul(rule.substr(0, equals), nullptr, 16))] =
        rule.substr(equals + 1);
  }
  vg::platform::Socket listener = vg::platform::Socket::adopt(3);
  for (int connection = 1;; ++connection) {
    auto accepted = listener.accept();
    if (!accepted) return 0;
    log("accept " + std::to_string(connection));
    std::thread(serve, std::move(*accepted), connection).detach();
  }
}
