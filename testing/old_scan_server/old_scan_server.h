// A scan server of the previous generation for tests: the old interface's procedures served over
// this host root's settings store (the old product key), its files, a few drives, a "Schedule"
// service and a list of scheduled jobs. Its old-engine procedures write each call to a file and
// answer with status blocks the test put into its settings store.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::testing {

struct OldScanServerOptions {
  std::u16string computerName = u"OLDSRV";
  // Drive letters and the folders they stand for.
  std::vector<std::pair<char, std::filesystem::path>> drives;
  bool scheduleRunning = false;
  // Called once that many jobs were scheduled (0: never): the server "uninstalls" itself.
  int vanishAfterJobs = 0;
  std::function<void()> vanish;
};

// The test's settings for the scripted answers, under HKEY_LOCAL_MACHINE:
//   "SOFTWARE\VigilorTest\OldScanServer": "ScanStatus" (REG_BINARY, six u32 of procedure 17),
//   "RealTimeStatus" (REG_BINARY, 8 bytes: the u32 at 8 and at 604 of the status block),
//   "DetectableViruses" (REG_MULTI_SZ, the old engine's virus names).
inline constexpr char16_t kOldScanServerTestKey[] = u"SOFTWARE\\VigilorTest\\OldScanServer";

// Files under the host root that show what the server did: one line per old-engine call
// ("<procedure> <name>") and per scheduled job ("<id>\t<milliseconds>\t<command>").
std::filesystem::path oldScanServerCallsFile();
std::filesystem::path oldScanServerJobsFile();

class OldScanServer {
 public:
  explicit OldScanServer(OldScanServerOptions options);
  ~OldScanServer();

  // One call of the old interface: the reply's stub data; 1783 for a malformed request, 1745 for
  // a procedure it does not serve.
  Expected<std::vector<BYTE>> handle(WORD opnum, std::span<const BYTE> stub);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace vg::testing
