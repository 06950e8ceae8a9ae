// The updater and its information server: connecting, the library's callback, the outcome.
#include "updater/is_reporting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/os/ini.h"
#include "testing/host_root.h"
#include "updater/status_reports.h"
#include "updater/update_events.h"
#include "vglrsvc/logging/log_channel_reader.h"

namespace vg::updater {
namespace {

using namespace std::chrono_literals;

// A link that answers from scripts and keeps what was sent.
class ScriptedLink final : public InformationServerLink {
 public:
  // Each entry is a copy taken during the call, so a test sees the record as it was sent even when
  // the code under test later reuses or changes its own buffer.
  struct Sent {
    DWORD code;
    std::vector<BYTE> bytes;
  };
  // One queue per kind of call: the front code answers the next call and is then dropped, and an
  // empty queue answers 0. A test therefore lists codes just as far as the last failure it needs:
  // {1722} means the first call fails and later ones succeed.
  std::deque<DWORD> bindAnswers, addressBindAnswers, pingAnswers, ioAnswers;
  // Names of the calls in the order they came, frees included, so a test can check the sequence as
  // well as the result.
  std::vector<std::string> calls;
  std::vector<Sent> sent;

  DWORD createBinding() override { return answer("bind", bindAnswers); }
  DWORD createBindingByAddress() override { return answer("bindAddress", addressBindAnswers); }
  DWORD ping() override { return answer("ping", pingAnswers); }
  void bindingFree() override { calls.push_back("free"); }
  // The request is recorded before the answer is chosen, so a send that fails still appears in
  // `sent`; the tests count retries this way.
  DWORD io(DWORD code, BYTE* buffer, DWORD size) override {
    sent.push_back({code, std::vector<BYTE>(buffer, buffer + size)});
    return answer("io", ioAnswers);
  }

  // The bytes are copied into a real record instead of being cast, since a byte vector gives no
  // promise of the record's type or alignment. The size check catches a record sent under the
  // wrong type, and at() throws when fewer requests went out than the test expects.
  template <typename Record>
  Record sentAs(std::size_t i) const {
    Record record;
    EXPECT_EQ(sent.at(i).bytes.size(), sizeof record);
    std::memcpy(&record, sent.at(i).bytes.data(), sizeof record);
    return record;
  }

 private:
  // The call is logged first, so scripted failures and default successes both leave their trace in
  // `calls`.
  DWORD answer(const char* call, std::deque<DWORD>& answers) {
    calls.push_back(call);
    if (answers.empty()) return 0;
    const DWORD code = answers.front();
    answers.pop_front();
    return code;
  }
};

ScanServerIdentity identity() {
  return {u"SCANSRV01", u"192.0.2.10", false};
}

// The outcome has three parts: the code returned, the calls made, and the name left in the
// identity, which connect2IS changes in place.
TEST(Connect2IsTest, FallsBackToTheAddressAndNamesTheServerByIt) {
  struct Case {
    std::deque<DWORD> bind, addressBind, ping;
    DWORD result;
    std::vector<std::string> calls;
    std::u16string name;
  };
  // In the second row the first ping takes 1722 from the queue, the binding is freed, and the ping
  // on the address binding finds the queue empty and gets 0. In the third row that ping fails too,
  // and its 1753 is the result, not the earlier 1722. The identity carries the address once the
  // fallback has been tried, even if it failed.
  const Case cases[] = {
      {{}, {}, {}, 0, {"bind", "ping"}, u"SCANSRV01"},
      {{}, {}, {1722}, 0, {"bind", "ping", "free", "bindAddress", "ping"}, u"192.0.2.10"},
      {{}, {}, {1722, 1753}, 1753, {"bind", "ping", "free", "bindAddress", "ping"}, u"192.0.2.10"},
      // A failed binding is not freed; without the second binding the first failure stands.
      {{1168}, {1722}, {}, 1168, {"bind", "bindAddress"}, u"192.0.2.10"},
  };
  for (const Case& c : cases) {
    ScriptedLink link;
    link.bindAnswers = c.bind;
    link.addressBindAnswers = c.addressBind;
    link.pingAnswers = c.ping;
    // A fresh identity per row, because the fallback overwrites computerName and would leak into
    // the next row.
    ScanServerIdentity id = identity();
    EXPECT_EQ(connect2IS(link, id), c.result);
    EXPECT_EQ(link.calls, c.calls);
    EXPECT_EQ(id.computerName, c.name);
  }
}

class CallbackTest : public ::testing::Test {
 protected:
  testing::TempHostRoot m_root;
  ScriptedLink m_link;
  ScanServerIdentity m_identity = identity();
};

// With a caller value of 0 there is nobody to report to: the handler sends nothing but still
// answers kTrue, so the library carries on.
TEST_F(CallbackTest, ProgressGoesOutOnlyWithACallerValue) {
  for (DWORD callerValue : {0u, 4242u}) {
    ScriptedLink link;
    UpdateBackEvEx status = makeUpdateBackEvEx(u"SCANSRV01", u"10.9.8.7", callerValue);
    UpdateCallbackHandler handler(link, m_identity, status);
    // The second argument is a plain number carried in a pointer, not an address; 55 must come
    // back as callbackParameter.
    EXPECT_EQ(handler.handle(4, reinterpret_cast<void*>(std::uintptr_t{55})), kTrue);
    EXPECT_EQ(handler.handle(16, nullptr), kTrue);
    if (callerValue == 0) {
      EXPECT_TRUE(link.sent.empty());
      continue;
    }
    ASSERT_EQ(link.sent.size(), 2u);
    EXPECT_EQ(link.sent[0].code, kRequestPatchWaveEx);
    const auto first = link.sentAs<UpdateBackEvEx>(0);
    EXPECT_EQ(first.callbackCode, 4u);
    EXPECT_EQ(first.callbackParameter, 55u);
    EXPECT_EQ(first.result, kResultRunning);
    // The caller value from the command line travels in the record's consolePort field.
    EXPECT_EQ(first.consolePort, 4242u);
  }
}

// Two pieces of state inside the handler are followed across requests: which server name is in
// use, and whether a merge reset is still owed.
TEST_F(CallbackTest, FileRequestsSwitchToTheAddressNameOnceAndResetTheMergeOnce) {
  UpdateBackEvEx status = makeUpdateBackEvEx(u"SCANSRV01", u"10.9.8.7", 0);
  UpdateCallbackHandler handler(m_link, m_identity, status);
  const auto ini = m_root.path() / "server.ini";
  std::ofstream(ini) << "[PATTERN]\nMergeCount=3\nP.4.MergeCount=2\n";
  const std::string destination = ini.string();
  // The request points at the text of `destination`, so that string has to outlive both requests
  // made here.
  nvupdate::FileInfoRequest request{"Pattern/server.ini", destination.c_str(), 0, 0, 0};
  // Arms the reset. The next successful fetch of server.ini sets the merge counts to 0 and disarms
  // it, which mergeRetryPending() shows further down.
  handler.setMergeRetry();
  m_link.ioAnswers = {1722, 0};  // the first try under the computer name fails
  ASSERT_EQ(handler.handle(nvupdate::kCallbackGetFileInfo, &request), kTrue);
  EXPECT_EQ(request.done, 1u);
  ASSERT_EQ(m_link.sent.size(), 2u);
  // One library request led to two sends: the first under the computer name took the 1722, the
  // second under the address name took the 0.
  EXPECT_EQ(std::u16string(m_link.sentAs<CopyXWSrcRequest>(0).serverName), u"SCANSRV01");
  EXPECT_EQ(std::u16string(m_link.sentAs<CopyXWSrcRequest>(1).serverName), u"192.0.2.10");
  EXPECT_EQ(std::u16string(m_link.sentAs<CopyXWSrcRequest>(1).source), u"Pattern/server.ini");
  // Both the plain key and the one with the P.4 prefix go to 0, from 3 and 2.
  EXPECT_EQ(platform::ini::readString(ini, "PATTERN", "MergeCount", "?"), "0");
  EXPECT_EQ(platform::ini::readString(ini, "PATTERN", "P.4.MergeCount", "?"), "0");
  EXPECT_FALSE(handler.mergeRetryPending());

  // Later requests: the address name at once, and the merge counts left alone.
  std::ofstream(ini) << "[PATTERN]\nMergeCount=3\n";
  // The scripted answers are used up, so this send gets 0 at once. It is the third record, index
  // 2, and it already carries the address because the switch made earlier persists.
  nvupdate::FileInfoRequest again{"Pattern/server.ini", destination.c_str(), 0, 0, 0};
  ASSERT_EQ(handler.handle(nvupdate::kCallbackGetFileInfo, &again), kTrue);
  EXPECT_EQ(std::u16string(m_link.sentAs<CopyXWSrcRequest>(2).serverName), u"192.0.2.10");
  EXPECT_EQ(platform::ini::readString(ini, "PATTERN", "MergeCount", "?"), "3");
}

TEST_F(CallbackTest, FailedFileRequestsLogTheirEventAndLeaveTheError) {
  std::vector<vglrsvc::LogChannelRecord> taken;
  vglrsvc::LogChannelReader reader([&](const vglrsvc::LogChannelRecord& r) { taken.push_back(r); });
  // The reader has to be running before event writing starts, because the channel is looked for at
  // that moment.
  ASSERT_TRUE(reader.start());
  ASSERT_TRUE(startEventWriting());  // as a run starts, with the service's channel there
  UpdateBackEvEx status = makeUpdateBackEvEx(u"SCANSRV01", u"10.9.8.7", 0);
  UpdateCallbackHandler handler(m_link, m_identity, status);
  for (DWORD error : {3u, 5u}) {
    // The code is queued twice so that a second try under the address name fails in the same way.
    // Assigning the whole queue also clears anything left from the round before.
    m_link.ioAnswers = {error, error};
    nvupdate::FileInfoRequest request{"Pattern/qzx$pat.B24", "/tmp/x", 0, 0, 0};
    EXPECT_EQ(handler.handle(nvupdate::kCallbackGetFileInfo, &request), kFalse);
    // The library learns the reason through the last error, so logging the event must not
    // overwrite it.
    EXPECT_EQ(lastError(), error);
    EXPECT_EQ(request.done, 0u);
  }
  // A source name of 300 characters does not fit the request record. The call fails with
  // kInsufficientBuffer instead of cutting the name, and this failure is logged as well.
  const std::string tooLong(300, 'a');
  nvupdate::FileInfoRequest request{tooLong.c_str(), "/tmp/x", 0, 0, 0};
  EXPECT_EQ(handler.handle(nvupdate::kCallbackGetFileInfo, &request), kFalse);
  EXPECT_EQ(lastError(), err::kInsufficientBuffer);
  // The sink appends to `taken` without a lock, so the reader is stopped before the test looks at
  // the records.
  reader.stop();
  ASSERT_EQ(taken.size(), 3u);
  // Error 3 has an event of its own with no text; other errors share the next event and carry
  // their number as text, here 5 and 122.
  EXPECT_EQ(taken[0].dwEventID, 0xC003004Bu);
  EXPECT_EQ(taken[0].szFileName[0], 0);
  EXPECT_EQ(taken[1].dwEventID, 0xC003004Cu);
  EXPECT_EQ(std::u16string(taken[1].szFileName), u"5");
  EXPECT_EQ(std::u16string(taken[2].szFileName), u"122");
}

// Two messages are in play: the status record, sent whatever the result was, and the version
// report, which follows when the result is 0.
TEST(NotifyTest, StatusIsResentOnANewBindingAndTheReportFollowsOnlySuccess) {
  struct Case {
    DWORD result;
    std::deque<DWORD> io, bind, addressBind;
    std::vector<DWORD> codes;
    std::vector<std::string> calls;
  };
  // In the third row the status send fails with 1726, the binding is freed and made again, the
  // status is sent a second time, and the report goes out on the new binding. In the last row the
  // status arrives but the report fails twice; there is no third try.
  const Case cases[] = {
      {0, {}, {}, {}, {kRequestPatchWaveEx, kRequestVersionUpdateEx}, {"io", "io"}},
      {5, {}, {}, {}, {kRequestPatchWaveEx}, {"io"}},
      {0, {1726, 0, 0}, {}, {},
       {kRequestPatchWaveEx, kRequestPatchWaveEx, kRequestVersionUpdateEx},
       {"io", "free", "bind", "io", "io"}},
      // No binding by name: by address; neither: no second send.
      {7, {1726}, {1722}, {}, {kRequestPatchWaveEx, kRequestPatchWaveEx},
       {"io", "free", "bind", "bindAddress", "io"}},
      {7, {1726}, {1722}, {1722}, {kRequestPatchWaveEx}, {"io", "free", "bind", "bindAddress"}},
      // A failed report goes once more under the address name.
      {0, {0, 1722, 1722}, {}, {},
       {kRequestPatchWaveEx, kRequestVersionUpdateEx, kRequestVersionUpdateEx},
       {"io", "io", "io"}},
  };
  for (const Case& c : cases) {
    ScriptedLink link;
    link.ioAnswers = c.io;
    link.bindAnswers = c.bind;
    link.addressBindAnswers = c.addressBind;
    UpdateBackEvEx status = makeUpdateBackEvEx(u"SCANSRV01", u"10.9.8.7", 9);
    // A progress code left over from the run; the final record must have it cleared to 0, which is
    // checked below.
    status.callbackCode = 4;
    VersionUpdateExReport report{};
    // Nine characters and the terminator at two bytes each make the 20 bytes.
    std::memcpy(report.szServerName, u"SCANSRV01", 20);
    (void)notifyISOfUpdateResult(link, identity(), status, c.result, report);
    std::vector<DWORD> codes;
    for (const auto& s : link.sent) codes.push_back(s.code);
    EXPECT_EQ(codes, c.codes) << c.result;
    EXPECT_EQ(link.calls, c.calls) << c.result;
    const auto final = link.sentAs<UpdateBackEvEx>(0);
    EXPECT_EQ(final.result, c.result);
    EXPECT_EQ(final.callbackCode, 0u);
    // Picks out the row where the report was repeated: three sends with the last two both reports.
    // The row that repeats the status also has three sends, but its second is a status, so it is
    // skipped.
    if (codes.size() == 3 && codes[2] == kRequestVersionUpdateEx && codes[1] == codes[2]) {
      EXPECT_EQ(std::u16string(link.sentAs<VersionUpdateExReport>(2).szServerName), u"192.0.2.10");
    }
  }
}

// A rollback follows the same order, status then report, but with its own record types and request
// codes.
TEST(NotifyTest, RollbackStatusAndReport) {
  ScriptedLink link;
  RollBackBackEv status = makeRollBackBackEv(u"SCANSRV01", u"10.9.8.7", 9);
  VersionUpdateReport report{};
  // A recognisable number, to show that the caller's report is sent through and not rebuilt on the
  // way.
  report.pattern = 99;
  EXPECT_EQ(notifyISOfRollBackResult(link, identity(), status, 0, report), 0u);
  ASSERT_EQ(link.sent.size(), 2u);
  EXPECT_EQ(link.sent[0].code, kRequestPatchWave);
  EXPECT_EQ(link.sentAs<RollBackBackEv>(0).result, 0u);
  EXPECT_EQ(link.sent[1].code, kRequestVersionUpdate);
  EXPECT_EQ(link.sentAs<VersionUpdateReport>(1).pattern, 99u);
}

}  // namespace
}  // namespace vg::updater
