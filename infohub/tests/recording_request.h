// A request object for tests of the command handlers: its console is registered (unless told
// otherwise) and its relay records every request it would send to a scan server.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "infohub/console_registry.h"
#include "infohub/request_object.h"
#include "infohub/server_connection.h"
#include "infohub/tests/client_support.h"

namespace vg::infohub::recording {

using nodelink::structCommandHeader;

inline constexpr DWORD kHeader = 28;

struct Sent {
  std::string server;
  BYTE type = 0;
  DWORD code = 0;
  std::vector<BYTE> block;
};

struct Served {
  std::vector<BYTE> reply;
  structCommandHeader header() const { return testing::HeaderOf(reply); }
  DWORD WordAt(std::size_t offset) const {
    DWORD value = 0;
    std::memcpy(&value, reply.data() + offset, 4);
    return value;
  }
};

// A request object whose console is always registered (unless told otherwise) and whose relay
// records every request; servers whose names begin with "NEW" hold a pairing key.
class RecordingRequest : public CReqObject {
 public:
  RecordingRequest()
      : CReqObject(nodelink::kInvalidSocketHandle),
        m_console(u"CONSOLE", "127.0.0.1", 0, 4321, 1) {}

  Served Serve(const std::vector<BYTE>& package) {
    ReplyBuffer reply;
    EXPECT_EQ(DoRequest(package.data(), static_cast<DWORD>(package.size()), &reply), 1u);
    return Served{std::vector<BYTE>(reply.bytes.begin(), reply.bytes.begin() + reply.length)};
  }

  // The name the console registry would give the socket's console (empty: none registered).
  std::u16string socketConsoleName = u"CONSOLE";
  std::vector<std::string> watchdogPings;

  // Events pushed to the other consoles: code, the console left out, the package.
  struct Pushed {
    DWORD event;
    std::string exceptAddress;
    DWORD exceptPort;
    std::vector<BYTE> package;
  };
  std::vector<Pushed> pushed;

  std::vector<Sent> sent;
  std::map<std::string, DWORD> results;  // by server name; 0 otherwise
  std::map<std::pair<std::string, DWORD>, DWORD> codeResults;  // by server and code, first
  std::function<void(const Sent&, BYTE*, DWORD)> answer;
  bool registered = true;
  // The result of each ping of a server (unset: it does not answer).
  std::function<DWORD(const std::string&)> ping;
  int pings = 0;

 protected:
  CConsoleInfo* FindSession(const structCommandHeader&) override {
    return registered ? &m_console : nullptr;
  }
  DWORD RelayCommand(CConsoleInfo&, const structServerName& server, DWORD code, BYTE* buffer,
                     DWORD size) override {
    Sent record{server.szServerName, server.ServerType, code,
                buffer ? std::vector<BYTE>(buffer, buffer + size) : std::vector<BYTE>()};
    if (answer && buffer) answer(record, buffer, size);
    sent.push_back(record);
    if (const auto found = codeResults.find({record.server, code}); found != codeResults.end()) {
      return found->second;
    }
    return results.count(record.server) ? results[record.server] : 0;
  }
  int BroadcastInfo(DWORD eventCode, std::string_view address, DWORD port, BYTE* package,
                    DWORD length) override {
    std::vector<BYTE> copy(package, package + length);
    const DWORD rewritten[4] = {nodelink::CMD_CHECK_ID, eventCode, 0, 0};
    std::memcpy(copy.data(), rewritten, sizeof(rewritten));
    pushed.push_back({eventCode, std::string(address), port, std::move(copy)});
    return 1;
  }
  DWORD ConsoleNameBySocket(std::u16string* name) override {
    if (socketConsoleName.empty()) return 0x20120407;
    *name = socketConsoleName;
    return 0;
  }
  DWORD PingTarget(CConsoleInfo&, const structServerName& server) override {
    ++pings;
    return ping ? ping(server.szServerName) : 1722;
  }
  DWORD PingWatchdog(const std::string& serverName) override {
    watchdogPings.push_back(serverName);
    return 0;
  }
  bool IsCurrentGeneration(const structServerName& server) override {
    return server.ServerType == kServerTypeWindows &&
           std::strncmp(server.szServerName, "NEW", 3) == 0;
  }

 private:
  CConsoleInfo m_console;
};

inline structServerName Target(const std::string& name, BYTE type = kServerTypeWindows) {
  structServerName record{};
  std::memcpy(record.szServerName, name.data(), name.size());
  record.ServerType = type;
  return record;
}

// A package with its targets (Count = their number unless given) and payload.
inline std::vector<BYTE> Request(DWORD command, const std::vector<structServerName>& targets,
                          const std::vector<BYTE>& payload = {}, int count = -1) {
  std::vector<BYTE> body(targets.size() * sizeof(structServerName));
  if (!targets.empty()) std::memcpy(body.data(), targets.data(), body.size());
  body.insert(body.end(), payload.begin(), payload.end());
  return testing::Package(command, body, 4321,
                          count < 0 ? static_cast<DWORD>(targets.size()) : count);
}

inline std::vector<BYTE> Word(DWORD value, std::size_t size = 4) {
  std::vector<BYTE> bytes(size, 0);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

inline std::vector<BYTE> Bytes(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const BYTE*>(data);
  return std::vector<BYTE>(bytes, bytes + size);
}

inline std::vector<BYTE> Join(std::initializer_list<std::vector<BYTE>> parts) {
  std::vector<BYTE> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline std::vector<BYTE> Record(const structServerName& record) {
  return Bytes(&record, sizeof(record));
}

inline std::vector<BYTE> Pattern(std::size_t size, BYTE seed) {
  std::vector<BYTE> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(seed + i * 7);
  return bytes;
}

}  // namespace vg::infohub::recording
