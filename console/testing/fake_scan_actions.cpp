// The fake scan servers' scan actions: the action parts written to many servers at once, the
// don't-scan words, the folder part and the AutoVerdict list.
#include <cstring>

#include "console/testing/fake_scan_servers.h"
#include "console/testing/relayed_request.h"
#include "protocol/is_commands.h"

namespace vg::console::testing {

using namespace protocol;

// Answers the scan-action commands in two ways. The three codes tested first address one server
// and read its AutoVerdict list or replace its global block. The others carry request.count server
// records followed by one block, which is copied to each server that can be reached and has no
// fault set. Both ways hold the class mutex throughout and look up the server's scripted fault
// before touching its state.
FakeReply FakeScanServers::onActions(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  if (request.code == CMD_GET_ACTIVE_ACTION_LIST_SIZE || request.code == CMD_GET_ACTIVE_ACTION_LIST ||
      request.code == CMD_SET_SCAN_GLOBAL_CONFIG_INFO) {
    FakeScanServer* server = target(request);
    if (server == nullptr) return FakeReply::answer(kUnreachable);
    const auto fault = server->faults.find(request.code);
    if (fault != server->faults.end() && fault->second != 0) return FakeReply::answer(fault->second);
    // The list is held as raw bytes, 32 to an entry, so 96 bytes are announced as 3 entries.
    const DWORD entries = static_cast<DWORD>(server->autoVerdict.size() / 32);
    if (request.code == CMD_GET_ACTIVE_ACTION_LIST_SIZE) return FakeReply::answer(0, entries);
    if (request.code == CMD_GET_ACTIVE_ACTION_LIST)
      return FakeReply::answer(0, entries, server->autoVerdict);
    if (!readAt(request.payload, kTargetRecord, server->global)) return FakeReply::answer(kShortRequest);
    ++server->sets;
    return FakeReply::answer(0);
  }
  // n servers, then the block: the first failing server's result is the answer.
  const std::size_t dataAt = std::size_t{request.count} * kTargetRecord;
  engine::structActionInfo actions{};
  DWORD flags[2] = {0, 0};
  const bool isFlags = request.code == CMD_SET_DONT_SCAN_FOLDERS;
  // The block is read before any server is written, so a short request changes nothing.
  if (request.count == 0 || (isFlags ? !readAt(request.payload, dataAt, flags)
                                     : !readAt(request.payload, dataAt, actions)))
    return FakeReply::answer(kShortRequest);
  DWORD answer = 0;
  for (DWORD index = 0; index < request.count; ++index) {
    FakeScanServer* server = target(request, index);
    if (server == nullptr) {
      // Only the first failure is kept and the loop goes on: if the second of three servers is
      // unreachable, the first and third are still written and the answer is kUnreachable.
      if (answer == 0) answer = kUnreachable;
      continue;
    }
    const auto fault = server->faults.find(request.code);
    if (fault != server->faults.end() && fault->second != 0) {
      if (answer == 0) answer = fault->second;
      continue;
    }
    if (isFlags) {
      std::memcpy(server->dontScan, flags, sizeof(flags));
    } else if (request.code == CMD_SET_REALTIME_SCAN_ACTION) {
      server->realtime.structRealTimeConfigInfo.structActionInfo = actions;
    } else {
      server->manual.structActionInfo = actions;
    }
  }
  return FakeReply::answer(answer);
}

}  // namespace vg::console::testing
