// A filer's completion interface for the bridge's tests: records every call the bridge makes and
// answers as the test scripts it.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "filer/filer_interfaces.h"
#include "platform/core/text.h"
#include "platform/rpc/runtime/ndr.h"
#include "platform/rpc/runtime/server.h"
#include "testing/child_program.h"

namespace vg::filer::testing {

// Plays the filer's side of the completion interface on a free local port. Server threads run
// serve, which under one mutex takes the next scripted result, turns the arguments into a line of
// text, fills in the scripted client or shim data and stores the line; the tests read or wait for
// those lines. Answers have to be set before the call that should get them. A procedure whose
// queue is empty answers 0.
class RecordingFiler {
 public:
  RecordingFiler() : m_server(8) {
    EXPECT_TRUE(m_server.registerInterface(
        wire::completionInterface(), 9,
        [this](WORD opnum, std::span<const BYTE> stub, const platform::rpc::CallContext&)
            -> Expected<std::vector<BYTE>> { return serve(opnum, stub); }));
    m_port = vg::testing::freeTcpPort();
    EXPECT_TRUE(m_server.listen(platform::rpc::Protseq::Tcp,
                                platform::toUtf16(std::to_string(m_port))));
  }
  std::uint16_t port() const { return m_port; }
  void stop() { m_server.stop(); }

  // The next answers of a procedure (then 0).
  void script(WORD opnum, std::vector<LONG> results) {
    std::lock_guard guard(m_mutex);
    // Appended, so a second call of script adds to answers still waiting.
    for (LONG r : results) m_results[opnum].push_back(r);
  }
  // What VS_GetClientInfo/2 fill in: SID, address, name, host, virtual server.
  void setClient(std::vector<std::u16string> texts) {
    std::lock_guard guard(m_mutex);
    m_client = std::move(texts);
  }

  // What VS_ShimStatus answers besides its result: the first word and the bytes.
  void setShimStatus(DWORD word, std::vector<BYTE> data) {
    std::lock_guard guard(m_mutex);
    m_shimWord = word;
    m_shimData = std::move(data);
  }

  // The calls so far, one line each: "<opnum> <arguments…>".
  std::vector<std::string> calls() {
    std::lock_guard guard(m_mutex);
    // A copy, so the caller can go through it while further calls come in.
    return m_calls;
  }
  // The calls of one procedure.
  std::vector<std::string> callsOf(WORD opnum) {
    std::vector<std::string> found;
    // The blank keeps opnum 1 from matching 10; a call without arguments is the bare number and is
    // compared whole.
    const std::string prefix = std::to_string(opnum) + " ";
    for (const auto& call : calls())
      if (call.rfind(prefix, 0) == 0 || call == std::to_string(opnum)) found.push_back(call);
    return found;
  }
  // Waits (real time, a guard against hangs only) until `count` calls of `opnum` were made.
  bool waitForCalls(WORD opnum, std::size_t count,
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(m_mutex);
    // Calls made before the wait count too, as the total is compared, not the increase.
    return m_changed.wait_for(lock, limit, [&] { return countLocked(opnum) >= count; });
  }

 private:
  // For use with m_mutex held: callsOf would lock it again, which std::mutex does not allow.
  std::size_t countLocked(WORD opnum) {
    std::size_t n = 0;
    const std::string prefix = std::to_string(opnum) + " ";
    for (const auto& call : m_calls)
      if (call.rfind(prefix, 0) == 0 || call == std::to_string(opnum)) ++n;
    return n;
  }
  static std::string number(platform::rpc::NdrReader& in) {
    auto value = in.u32();
    // An argument that cannot be read becomes a question mark in the line, so the test sees it
    // instead of a failed call.
    return value ? " " + std::to_string(*value) : " ?";
  }
  static std::string text(platform::rpc::NdrReader& in) {
    auto value = in.wideString();
    return value ? " " + platform::toUtf8(*value) : " ?";
  }
  LONG nextResult(WORD opnum) {
    auto& queued = m_results[opnum];
    if (queued.empty()) return 0;
    const LONG result = queued.front();
    queued.pop_front();
    return result;
  }
  Expected<std::vector<BYTE>> serve(WORD opnum, std::span<const BYTE> stub) {
    platform::rpc::NdrReader in(stub);
    std::string call = std::to_string(opnum);
    // Held until the line is stored, so results are handed out in the same order as the lines.
    std::unique_lock lock(m_mutex);
    const LONG result = nextResult(opnum);
    std::vector<BYTE> reply = wire::encodeResult(result);
    switch (opnum) {
      case wire::kVsScanCompletion:
        call += number(in);
        call += number(in);
        call += text(in);
        call += text(in);
        break;
      case wire::kVsRegistration:
        call += number(in);
        call += text(in);
        break;
      case wire::kVsScannerUpdated:
        call += number(in);
        call += number(in);
        break;
      case wire::kVsShimRegistration:
        call += number(in);
        call += number(in);
        call += text(in);
        break;
      case wire::kVsGetClientInfo:
      case wire::kVsGetClientInfo2: {
        const bool second = opnum == wire::kVsGetClientInfo2;
        // Decodes the stub from its start, apart from the reader above. The second form has five
        // buffers and puts each length before its buffer. A stub that does not decode fails
        // without leaving a line.
        auto request = wire::decodeGetClientInfo(stub, second ? 5 : 3, second);
        if (!request) return fail(request.code());
        call += " " + std::to_string(request->requestId);
        for (const auto& buffer : request->buffers) call += " " + std::to_string(buffer.size());
        for (std::size_t i = 0; i < request->buffers.size(); ++i) {
          auto& buffer = request->buffers[i];
          // Zeroed first, so a short text is followed by zeros; a text longer than the buffer is
          // cut at its size.
          std::fill(buffer.begin(), buffer.end(), u'\0');
          if (i < m_client.size())
            std::copy_n(m_client[i].begin(), std::min(m_client[i].size(), buffer.size()),
                        buffer.begin());
        }
        reply = wire::encodeClientInfoReply(request->buffers, result);
        break;
      }
      case wire::kVsShimStatus: {
        const DWORD size = *in.u32();
        call += " " + std::to_string(size);
        reply = wire::encodeShimStatusReply(size, m_shimWord, m_shimData, result);
        break;
      }
      default:
        break;
    }
    // Stored before the reply leaves, so a test whose call has returned finds it as the last line.
    m_calls.push_back(call);
    // Released first so that a woken test does not run straight into the lock.
    lock.unlock();
    m_changed.notify_all();
    return reply;
  }

  platform::rpc::RpcServer m_server;
  std::uint16_t m_port = 0;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_calls;
  std::map<WORD, std::deque<LONG>> m_results;
  std::vector<std::u16string> m_client;
  DWORD m_shimWord = 0;
  std::vector<BYTE> m_shimData;
};

}  // namespace vg::filer::testing
