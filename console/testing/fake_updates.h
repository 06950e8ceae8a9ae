// The update commands of the fake information server (group 0xE000 and 0x21): the component
// versions it holds, each scan server's product and rollback information, the download source,
// schedule and options it keeps, a download that lasts until the test (or a script) ends it,
// and the per-target results of a deploy or rollback.
#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "console/testing/fake_info_server.h"
#include "protocol/update_console_records.h"

namespace vg::console::testing {

// The result a cancelled download is answered with.
inline constexpr DWORD kFakeDownloadCancelled = 0x20120510;

struct FakeProduct {
  std::string pattern, program, engine;                  // STRUCT_ProductInfo
  std::string cleanupEngine, rootkit, cleanupTemplate, spyware;  // STRUCT_ProductInfoEx
  // Rollback information: empty optional fails the request.
  std::optional<std::array<std::string, 3>> rollback;  // pattern, program, engine
};

class FakeUpdates {
 public:
  explicit FakeUpdates(FakeInfoServer& server);

  // 0x21: the components (nullopt: refused with result 1).
  void setComponents(std::optional<protocol::ISComponentInfo> info);
  void setProduct(const std::string& server, FakeProduct product);
  // The product of every server not set by name.
  void setDefaultProduct(FakeProduct product);
  // 0xE007 and 0xE002: the result of one target (0 when not set).
  void setTargetResult(const std::string& server, LONG result);
  // 0xE006: answered at once with `result` after pushing progress to the console (start,
  // `steps` progress reports, finished), instead of waiting for finishDownload.
  void setAutoDownload(DWORD total, int steps, DWORD result);
  // Ends the download that waits (or the next one) with `result`; queued results end the next
  // downloads in order.
  void finishDownload(DWORD result);
  bool waitForDownloadStart(unsigned timeoutMs = 10000) const;
  // True once a cancel request came.
  bool cancelled() const;

  protocol::VglrSourceInfo source() const;
  void setSource(const protocol::VglrSourceInfo& source);
  protocol::PtWvSchedule schedule() const;
  protocol::PtWvOption option() const;
  void setSchedule(const protocol::PtWvSchedule& schedule);
  void setOption(const protocol::PtWvOption& option);
  // The last download request and the targets of the last deploy and rollback.
  std::optional<protocol::PtWvDuplicateRequest> lastDownload() const;
  std::vector<protocol::UpdateTarget> lastTargets(DWORD code) const;

 private:
  FakeReply productReply(const FakeRequest& request);
  FakeReply download(const FakeRequest& request);
  FakeReply targets(const FakeRequest& request);

  FakeInfoServer& m_server;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::optional<protocol::ISComponentInfo> m_components;
  std::map<std::string, FakeProduct> m_products;
  std::map<std::string, LONG> m_results;
  protocol::VglrSourceInfo m_source{};
  protocol::PtWvSchedule m_schedule{};
  protocol::PtWvOption m_option{};
  std::optional<protocol::PtWvDuplicateRequest> m_lastDownload;
  std::map<DWORD, std::vector<protocol::UpdateTarget>> m_targets;
  bool m_downloading = false;
  bool m_cancelled = false;
  int m_cancels = 0;
  std::deque<DWORD> m_finish;
  std::optional<FakeProduct> m_defaultProduct;
  struct Auto {
    DWORD total;
    int steps;
    DWORD result;
  };
  std::optional<Auto> m_auto;
};

}  // namespace vg::console::testing
