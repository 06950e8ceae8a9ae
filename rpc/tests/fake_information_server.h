// An information server's event-back endpoint for the tests: unpacks each request with its key,
// records it, and answers with the status set for its code (0 by default) or its handler's.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rpc/rpc_cipher/rpc_cipher.h"
#include "platform/rpc/runtime/nv_rpc_io.h"
#include "platform/rpc/runtime/server.h"
#include "rpc/detail/pairing_keys.h"

namespace vg::rpc::testing_support {

class FakeInformationServer {
 public:
  struct Request {
    DWORD code;
    std::vector<BYTE> plain;  // empty when it did not unpack
  };

  // Serves the local "AgentRPC" endpoint (this host's information server), or TCP port 3628
  // (another machine's; map the port first).
  FakeInformationServer(std::string key, bool overTcp = false) : m_key(std::move(key)) {
    namespace prpc = platform::rpc;
    EXPECT_TRUE(m_server.registerInterface(
        prpc::nvRpcInterface(), 1,
        [this](WORD, std::span<const BYTE> stub, const prpc::CallContext&) { return serve(stub); }));
    EXPECT_TRUE(overTcp ? m_server.listen(prpc::Protseq::Tcp, u"3628")
                        : m_server.listen(prpc::Protseq::Local, u"AgentRPC"));
  }

  void answer(DWORD code, DWORD status) {
    std::lock_guard lock(m_mutex);
    m_answers[code] = status;
  }
  // Requests of the code go to `handler` (outside the lock): its result is the status.
  void handle(DWORD code, std::function<DWORD(const std::vector<BYTE>& plain)> handler) {
    std::lock_guard lock(m_mutex);
    m_handlers[code] = std::move(handler);
  }
  // Replies hand each request back (as the information server's dispatcher does), not zeros.
  void echoReplies() { m_echo = true; }
  std::size_t count(DWORD code) {
    std::lock_guard lock(m_mutex);
    return countLocked(code);
  }
  std::vector<Request> requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  // The last request of a code (empty when none came).
  std::vector<BYTE> last(DWORD code) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_requests.rbegin(); it != m_requests.rend(); ++it)
      if (it->code == code) return it->plain;
    return {};
  }
  // Waits (real time, bounded) until `count` requests of the code came.
  bool waitFor(DWORD code, std::size_t count,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return countLocked(code) >= count; });
  }

 private:
  std::size_t countLocked(DWORD code) const {
    std::size_t n = 0;
    for (const auto& request : m_requests) n += request.code == code ? 1 : 0;
    return n;
  }

  Expected<std::vector<BYTE>> serve(std::span<const BYTE> stub) {
    auto request = platform::rpc::decodeIoRequest(stub);
    if (!request) return fail(request.code());
    if (request->code == 0)
      return platform::rpc::encodeIoResponse(std::vector<BYTE>(request->outLen), 0);
    std::vector<BYTE> plain(request->input.begin(), request->input.end());
    DWORD length = static_cast<DWORD>(plain.size());
    const auto key = detail::keyBytes(m_key);
    DWORD status = UnPackRpcData(key.data(), plain.data(), length, plain.data(), &length);
    plain.resize(status == 0 ? length : 0);
    std::function<DWORD(const std::vector<BYTE>&)> handler;
    {
      std::lock_guard lock(m_mutex);
      if (auto found = m_handlers.find(request->code); found != m_handlers.end())
        handler = found->second;
    }
    if (status == 0 && handler) status = handler(plain);
    std::vector<BYTE> reply = m_echo ? plain : std::vector<BYTE>();
    reply.resize(request->outLen);
    std::lock_guard lock(m_mutex);
    if (status == 0 && !handler) {
      auto answer = m_answers.find(request->code);
      status = answer == m_answers.end() ? 0 : answer->second;
    }
    m_requests.push_back({request->code, plain});
    m_changed.notify_all();
    return platform::rpc::encodeIoResponse(reply, status);
  }

  std::string m_key;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<DWORD, DWORD> m_answers;
  std::map<DWORD, std::function<DWORD(const std::vector<BYTE>&)>> m_handlers;
  std::atomic<bool> m_echo{false};
  std::vector<Request> m_requests;
  platform::rpc::RpcServer m_server{4};
};

}  // namespace vg::rpc::testing_support
