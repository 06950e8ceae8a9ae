// The fake information server's update commands.
#include "console/testing/fake_updates.h"

#include <array>
#include <chrono>
#include <cstring>

#include "common/crypt_text.h"
#include "platform/core/text.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"

namespace vg::console::testing {
namespace {

namespace cmd = protocol;

// A hang guard of real time for a download nobody ends.
constexpr auto kDownloadBound = std::chrono::seconds(60);

// Copies the payload into a zeroed record, at most sizeof(T) bytes. A shorter payload leaves the
// remaining fields zero and a longer one has its tail ignored, so a handler that must refuse short
// requests checks the size itself.
template <typename T>
T recordOf(const FakeRequest& request) {
  T record{};
  std::memcpy(&record, request.payload.data(), std::min(request.payload.size(), sizeof(T)));
  return record;
}

template <std::size_t N>
void put(char (&field)[N], const std::string& text) {
  protocol::setFieldText(field, text);
}

}  // namespace

// Registers one handler per command. The handlers capture this object, so it must stay alive for
// as long as the server can call them. Each takes m_mutex itself or calls a method that does; the
// mutex is not recursive, so a handler must not hold it when it calls productReply, download or
// targets.
FakeUpdates::FakeUpdates(FakeInfoServer& server) : m_server(server) {
  m_server.on(cmd::CMD_GET_IS_INFOEX, [this](const FakeRequest&) {
    std::lock_guard lock(m_mutex);
    if (!m_components) return FakeReply::answer(1);
    return FakeReply::answer(0, 0, bytesOf(*m_components));
  });
  for (DWORD code : {cmd::CMD_PTWV_PRODUCT_INFO, cmd::CMD_PTWV_PRODUCT_INFOEX,
                     cmd::CMD_PTWV_ROLLBACK_INFO})
    m_server.on(code, [this](const FakeRequest& request) { return productReply(request); });
  // Answers the record exactly as it is stored, password field included; CMD_PTWV_GET_SERVER is
  // the command that enciphers it.
  m_server.on(cmd::CMD_PTWV_GET_SOURCE_INFO, [this](const FakeRequest&) {
    std::lock_guard lock(m_mutex);
    return FakeReply::answer(0, 0, bytesOf(m_source));
  });
  m_server.on(cmd::CMD_PTWV_GET_SERVER, [this](const FakeRequest&) {
    std::lock_guard lock(m_mutex);
    // Works on a copy, so that m_source keeps the password as it was set and source() still
    // returns that text.
    protocol::VglrSourceInfo source = m_source;
    // The proxy password goes out enciphered.
    const std::string plain = protocol::fieldText(source.szProxyPassword);
    // Clears the whole field first, so no byte of the plain password remains behind a shorter
    // text. If EncryptStringW returns 0, the field goes out empty rather than in plain text.
    std::memset(source.szProxyPassword, 0, sizeof(source.szProxyPassword));
    // Text that is already enciphered must not be enciphered a second time, so it goes out
    // unchanged, as an empty password does.
    if (!plain.empty() && !common::IsCryptString(plain.c_str())) {
      WCHAR text[common::kWideCryptTextSize] = {};
      const std::u16string wide = platform::toUtf16(plain);
      if (common::EncryptStringW(wide.c_str(), text) != 0)
        put(source.szProxyPassword, platform::toUtf8(std::u16string(text)));
    } else {
      put(source.szProxyPassword, plain);
    }
    return FakeReply::answer(0, 0, bytesOf(source));
  });
  m_server.on(cmd::CMD_PTWV_SET_SOURCE_INFO, [this](const FakeRequest& request) {
    // A short payload is answered with 87 before m_source is touched, so the earlier source
    // survives.
    if (request.payload.size() < sizeof(protocol::VglrSourceInfo)) return FakeReply::answer(87);
    std::lock_guard lock(m_mutex);
    m_source = recordOf<protocol::VglrSourceInfo>(request);
    return FakeReply::answer(0);
  });
  m_server.on(cmd::CMD_PTWV_GET_DUPLICATE_TIME, [this](const FakeRequest&) {
    std::lock_guard lock(m_mutex);
    return FakeReply::answer(0, 0, bytesOf(m_schedule));
  });
  m_server.on(cmd::CMD_PTWV_SET_DUPLICATE_TIME, [this](const FakeRequest& request) {
    std::lock_guard lock(m_mutex);
    m_schedule = recordOf<protocol::PtWvSchedule>(request);
    return FakeReply::answer(0);
  });
  m_server.on(cmd::CMD_PTWV_GET_DUPLICATE_EXTRA_INFO, [this](const FakeRequest&) {
    std::lock_guard lock(m_mutex);
    return FakeReply::answer(0, 0, bytesOf(m_option));
  });
  m_server.on(cmd::CMD_PTWV_SET_DUPLICATE_EXTRA_INFO, [this](const FakeRequest& request) {
    std::lock_guard lock(m_mutex);
    m_option = recordOf<protocol::PtWvOption>(request);
    return FakeReply::answer(0);
  });
  m_server.on(cmd::CMD_PTWV_DUPLICATE, [this](const FakeRequest& request) { return download(request); });
  // Sets the flag and wakes the waiting download, which clears the flag when it answers. The
  // separate count is never reset, so cancelled() stays true afterwards.
  m_server.on(cmd::CMD_PTWV_DUPLICATE_CANCEL, [this](const FakeRequest&) {
    std::lock_guard lock(m_mutex);
    // A cancel that comes before its download starts ends that download.
    m_cancelled = true;
    ++m_cancels;
    m_changed.notify_all();
    return FakeReply::answer(0);
  });
  for (DWORD code : {cmd::CMD_PTWV_DO_UPDATE, cmd::CMD_PTWV_ROLLBACK})
    m_server.on(code, [this](const FakeRequest& request) { return targets(request); });
}

void FakeUpdates::setComponents(std::optional<protocol::ISComponentInfo> info) {
  std::lock_guard lock(m_mutex);
  m_components = info;
}

// The name is matched byte for byte, case included, with the one in the request. A second call for
// the same server replaces its product.
void FakeUpdates::setProduct(const std::string& server, FakeProduct product) {
  std::lock_guard lock(m_mutex);
  m_products[server] = std::move(product);
}

void FakeUpdates::setDefaultProduct(FakeProduct product) {
  std::lock_guard lock(m_mutex);
  m_defaultProduct = std::move(product);
}

void FakeUpdates::setTargetResult(const std::string& server, LONG result) {
  std::lock_guard lock(m_mutex);
  m_results[server] = result;
}

// The script is looked at once, when a download starts. A download already waiting is not ended by
// this call and still needs finishDownload or a cancel.
void FakeUpdates::setAutoDownload(DWORD total, int steps, DWORD result) {
  std::lock_guard lock(m_mutex);
  m_auto = Auto{total, steps, result};
}

// Queues the result before waking the waiter, so it is not lost when no download is waiting yet.
// One queued result ends one download.
void FakeUpdates::finishDownload(DWORD result) {
  std::lock_guard lock(m_mutex);
  m_finish.push_back(result);
  m_changed.notify_all();
}

// Returns at once if a download is in progress, otherwise waits for the notification that
// download() sends. False means that none was in progress when the time ran out.
bool FakeUpdates::waitForDownloadStart(unsigned timeoutMs) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return m_downloading; });
}

bool FakeUpdates::cancelled() const {
  std::lock_guard lock(m_mutex);
  return m_cancels > 0;
}

protocol::VglrSourceInfo FakeUpdates::source() const {
  std::lock_guard lock(m_mutex);
  return m_source;
}

void FakeUpdates::setSource(const protocol::VglrSourceInfo& source) {
  std::lock_guard lock(m_mutex);
  m_source = source;
}

protocol::PtWvSchedule FakeUpdates::schedule() const {
  std::lock_guard lock(m_mutex);
  return m_schedule;
}

protocol::PtWvOption FakeUpdates::option() const {
  std::lock_guard lock(m_mutex);
  return m_option;
}

void FakeUpdates::setSchedule(const protocol::PtWvSchedule& schedule) {
  std::lock_guard lock(m_mutex);
  m_schedule = schedule;
}

void FakeUpdates::setOption(const protocol::PtWvOption& option) {
  std::lock_guard lock(m_mutex);
  m_option = option;
}

std::optional<protocol::PtWvDuplicateRequest> FakeUpdates::lastDownload() const {
  std::lock_guard lock(m_mutex);
  return m_lastDownload;
}

// Deploy and rollback lists are kept apart by command code. The result is empty when no
// well-formed request of that code has come.
std::vector<protocol::UpdateTarget> FakeUpdates::lastTargets(DWORD code) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_targets.find(code);
  return it == m_targets.end() ? std::vector<protocol::UpdateTarget>{} : it->second;
}

// Serves three commands from one FakeProduct: the request names the server, and the command picks
// the record and the versions put in it.
FakeReply FakeUpdates::productReply(const FakeRequest& request) {
  const auto server = recordOf<nodelink::structServerName>(request);
  const std::string name = protocol::fieldText(server.szServerName);
  std::lock_guard lock(m_mutex);
  const auto it = m_products.find(name);
  // A server set by name takes precedence over the default product; with neither, the request
  // fails.
  if (it == m_products.end() && !m_defaultProduct) return FakeReply::answer(0x20120402);
  const FakeProduct& product = it == m_products.end() ? *m_defaultProduct : it->second;
  if (request.code == cmd::CMD_PTWV_PRODUCT_INFOEX) {
    protocol::STRUCT_ProductInfoEx ex{};
    put(ex.szCleanupEngineVersion, product.cleanupEngine);
    put(ex.szRootkitDriverVersion, product.rootkit);
    put(ex.szCleanupTemplateVersion, product.cleanupTemplate);
    put(ex.szSpywarePatternVersion, product.spyware);
    return FakeReply::answer(0, 0, bytesOf(ex));
  }
  protocol::STRUCT_ProductInfo info{};
  if (request.code == cmd::CMD_PTWV_ROLLBACK_INFO) {
    // Only the rollback request fails here; the same server still answers its current versions.
    if (!product.rollback) return FakeReply::answer(0x20120402);
    put(info.szPatternVersion, (*product.rollback)[0]);
    put(info.szProgramVersion, (*product.rollback)[1]);
    put(info.szEngineVersion, (*product.rollback)[2]);
  } else {
    put(info.szPatternVersion, product.pattern);
    put(info.szProgramVersion, product.program);
    put(info.szEngineVersion, product.engine);
  }
  return FakeReply::answer(0, 0, bytesOf(info));
}

// Runs in one of two modes. With a script it pushes progress and answers by itself; without one it
// blocks the request until a result is queued, a cancel comes or the bound passes.
FakeReply FakeUpdates::download(const FakeRequest& request) {
  std::unique_lock lock(m_mutex);
  m_lastDownload = recordOf<protocol::PtWvDuplicateRequest>(request);
  m_downloading = true;
  m_changed.notify_all();
  if (m_auto) {
    // Copied while the lock is held, because setAutoDownload may replace m_auto once it is
    // released.
    const Auto script = *m_auto;
    // The pushes run without the lock, so other update commands and the test's own calls are not
    // held up by them.
    lock.unlock();
    auto progress = [&](DWORD kind, DWORD value) {
      const std::array<DWORD, 2> words{kind, value};
      (void)m_server.push(static_cast<int>(request.callbackPort),
                          protocol::CMD_EVENT_BACK_ACTIVE_DUPLICATE,
                          std::as_bytes(std::span(words)));
    };
    // Without a callback port there is nowhere to push to, so the script goes straight to its
    // result.
    if (request.callbackPort != 0) {
      progress(4, script.total);
      // Values rise evenly to exactly the total: 1000 in 4 steps reports 250, 500, 750 and 1000.
      // The product is taken in 64 bits because a large total times the step could overflow a
      // DWORD. With 0 steps the loop is skipped, and so is the division.
      for (int step = 1; step <= script.steps; ++step)
        progress(5, static_cast<DWORD>(std::uint64_t{script.total} * step / script.steps));
      progress(6, 0);
    }
    lock.lock();
    m_downloading = false;
    return FakeReply::answer(script.result);
  }
  // The wait releases the mutex, which lets the cancel handler and finishDownload in. The
  // condition is tested first, so a result or cancel that came earlier ends the download without
  // waiting.
  m_changed.wait_for(lock, kDownloadBound, [this] { return !m_finish.empty() || m_cancelled; });
  m_downloading = false;
  // A cancel wins over a queued result, which stays in the queue for the next download. Running
  // into the time bound gives the same answer as a cancel.
  if (m_cancelled || m_finish.empty()) {
    m_cancelled = false;
    return FakeReply::answer(kFakeDownloadCancelled);
  }
  const DWORD result = m_finish.front();
  m_finish.pop_front();
  return FakeReply::answer(result);
}

FakeReply FakeUpdates::targets(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  std::vector<protocol::UpdateTarget> list(request.count);
  // The count comes from the request, so the payload must hold that many records before they are
  // copied. A refused request leaves the last recorded targets unchanged.
  if (request.payload.size() < list.size() * sizeof(protocol::UpdateTarget))
    return FakeReply::answer(87);
  std::memcpy(list.data(), request.payload.data(), list.size() * sizeof(protocol::UpdateTarget));
  m_targets[request.code] = list;
  std::vector<protocol::UpdateTargetResult> replies(list.size());
  // Replies keep the order of the request, one per target, and a name listed twice gets two
  // entries. The request as a whole succeeds even when a target's own result is not 0.
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string name = protocol::fieldText(list[i].Server.szServerName);
    put(replies[i].szServerName, name);
    const auto it = m_results.find(name);
    replies[i].nResult = it == m_results.end() ? 0 : it->second;
  }
  std::vector<std::byte> payload(replies.size() * sizeof(protocol::UpdateTargetResult));
  std::memcpy(payload.data(), replies.data(), payload.size());
  return FakeReply::answer(0, request.count, std::move(payload));
}

}  // namespace vg::console::testing
