// The engine's alert parts on a temporary host root: the alert library's settings calls are the
// real ones (linked in), its channels and alerts and the log keeper's event record are recording
// doubles that can be told to fail.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/engcore/detail/alert_calls.h"
#include "engine/engcore/tests/engine_fixture.h"
#include "notify/notification.h"
#include "platform/core/text.h"

namespace vg::engine::testing {

// These doubles stand in for whatever would send an alert, while the settings calls stay real, so
// a test can store a record through the engine and then see what the engine hands to a channel.
// The call table built here routes each sending call to a free function, which flattens its record
// into one AlertCall and adds it to a process-wide recorder. The recorder's lock guards the calls
// and the set of names told to fail. The fixture clears the recorder and installs the table before
// each test, and takes the table out again before the host root is torn down.
inline constexpr auto kPatience = std::chrono::seconds(20);

// One call a double saw.
struct AlertCall {
  std::string name;       // "messagebox", "printer", "mail", "snmp", "pager", "sendmail",
                          // "virusOOD", "spywareOOD", "event"
  std::u16string text;    // the text sent (the first text of an event)
  std::u16string target;  // the record's first name, server or number
  std::vector<std::u16string> texts;  // an event's texts 1 to 3
  DWORD value = 0;                    // days, event id, port
  BOOL flag = 0;                      // an event's add-to-event-log flag
};

// The call table holds plain function addresses with no context argument, so the doubles can reach
// a recorder only through this one shared instance. Its contents outlive a test, which is why the
// fixture resets it in SetUp.
class AlertRecorder {
 public:
  static AlertRecorder& instance() {
    static AlertRecorder recorder;
    return recorder;
  }
  // Drops the told failures as well as the calls; a name given to failOn keeps failing until then.
  void reset() {
    std::lock_guard lock(m_lock);
    m_calls.clear();
    m_failing.clear();
  }
  void failOn(const std::string& name) {
    std::lock_guard lock(m_lock);
    m_failing.insert(name);
  }
  // A call told to fail is still recorded, so a test can check both the answer and what was sent.
  // The failure is looked up before the call is moved into the list, since the move may empty its
  // name.
  BOOL add(AlertCall call) {
    bool fails = false;
    {
      std::lock_guard lock(m_lock);
      fails = m_failing.count(call.name) != 0;
      m_calls.push_back(std::move(call));
    }
    m_changed.notify_all();
    return fails ? kFalse : kTrue;
  }
  // Returns a copy taken under the lock, so callers can walk it while other threads go on adding
  // calls.
  std::vector<AlertCall> all() const {
    std::lock_guard lock(m_lock);
    return m_calls;
  }
  std::vector<AlertCall> named(const std::string& name) const {
    std::vector<AlertCall> out;
    for (auto& call : all()) {
      if (call.name == name) out.push_back(call);
    }
    return out;
  }
  // Waits until `count` calls of that name were seen.
  bool waitFor(const std::string& name, std::size_t count) {
    std::unique_lock lock(m_lock);
    // The count covers calls seen since the last reset, including those made before the wait
    // began, so a call that arrives early is not missed. The result is false if kPatience runs out
    // first.
    return m_changed.wait_for(lock, kPatience, [&] {
      std::size_t n = 0;
      for (const auto& call : m_calls) n += call.name == name;
      return n >= count;
    });
  }

 private:
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<AlertCall> m_calls;
  std::set<std::string> m_failing;
};

// A null text is recorded as an empty one, so a test cannot tell the two apart.
inline std::u16string fieldOf(const char16_t* field) {
  return field ? std::u16string(field) : std::u16string();
}

namespace doubles {
inline BOOL messageBox(const notify::NotifyServerList* servers, const WCHAR* text) {
  return AlertRecorder::instance().add(
      {"messagebox", fieldOf(text), fieldOf(servers->szServerList)});
}
inline BOOL printer(const notify::NotifyPrinterConfig* printer, const WCHAR* text) {
  return AlertRecorder::instance().add({"printer", fieldOf(text), fieldOf(printer->szDeviceName)});
}
inline BOOL mail(const notify::NotifyMailConfig* mail, const WCHAR* text) {
  return AlertRecorder::instance().add({"mail", fieldOf(text), fieldOf(mail->szServer)});
}
inline BOOL snmp(const notify::NotifySnmpConfig* snmp, const WCHAR* text) {
  return AlertRecorder::instance().add({"snmp", fieldOf(text), fieldOf(snmp->szReceivers)});
}
// A page carries no message text, so the address book path takes the text's place and the first
// number is the target. The untyped pointer must point to a NotifyPagerConfig.
inline BOOL pager(const void* record) {
  const auto* pager = static_cast<const notify::NotifyPagerConfig*>(record);
  return AlertRecorder::instance().add(
      {"pager", fieldOf(pager->szAddressBookPath), fieldOf(pager->szPagerNumber[0])});
}
inline BOOL sendMail(const notify::MailRequest* request) {
  AlertCall call{"sendmail", fieldOf(request->szBody), fieldOf(request->szTo)};
  // For a mail the slots are 0 server, 1 subject, 2 sender and 3 attachment.
  call.texts = {fieldOf(request->szServer), fieldOf(request->szSubject), fieldOf(request->szFrom),
                fieldOf(request->szAttachment)};
  call.value = request->wPort;
  return AlertRecorder::instance().add(call);
}
inline BOOL virusOutOfDate(const DWORD* days) {
  // The values are given by position: the two texts and the list stay empty so that the days land
  // in value.
  return AlertRecorder::instance().add({"virusOOD", {}, {}, {}, *days});
}
inline BOOL spywareOutOfDate(const DWORD* days) {
  return AlertRecorder::instance().add({"spywareOOD", {}, {}, {}, *days});
}
inline DWORD eventRecord(DWORD eventId, const void*, WORD, const char16_t*, const char16_t*,
                         const char16_t* text1, const char16_t* text2, const char16_t* text3,
                         const char16_t*, BOOL addToEventLog) {
  AlertCall call{"event", fieldOf(text1)};
  call.texts = {fieldOf(text1), fieldOf(text2), fieldOf(text3)};
  call.value = eventId;
  call.flag = addToEventLog;
  // The recorder's answer is not passed on: this call returns a DWORD, and it is 0 in each case.
  AlertRecorder::instance().add(call);
  return 0;
}
}  // namespace doubles

// The real settings calls of the alert library, the doubles for everything that sends.
inline AlertCalls recordingAlertCalls() {
  AlertCalls calls;
  calls.getNotifyConfig = &GetNotifyConfig;
  calls.setNotifyConfig = &SetNotifyConfig;
  calls.getAllNotifyConfig = &GetAllNotifyConfig;
  calls.setAllNotifyConfig = &SetAllNotifyConfig;
  calls.getPagerServer = &NTF_GetPagerServer;
  calls.setPagerServer = &NTF_SetPagerServer;
  calls.getNotifyMessageConfig = &NTF_GetNotifyMessageConfig;
  calls.setNotifyMessageConfig = &NTF_SetNotifyMessageConfig;
  calls.getNotifyCategory = &NTF_GetNotifyCategory;
  calls.setNotifyCategory = &NTF_SetNotifyCategory;
  calls.getNotifyChannel = &NTF_GetNotifyChannel;
  calls.setNotifyChannel = &NTF_SetNotifyChannel;
  calls.doMessageBox = &doubles::messageBox;
  calls.doPrinter = &doubles::printer;
  calls.doMail = &doubles::mail;
  calls.doSnmp = &doubles::snmp;
  calls.doPager = &doubles::pager;
  calls.sendMail = &doubles::sendMail;
  calls.virusPatternOutOfDate = &doubles::virusOutOfDate;
  calls.spywarePatternOutOfDate = &doubles::spywareOutOfDate;
  calls.addEventRecordEx = &doubles::eventRecord;
  return calls;
}

class AlertTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The base set-up comes first because it creates the host root; the recorder is then emptied
    // before the new table can lead any call to it.
    AlertRecorder::instance().reset();
    setAlertCalls(recordingAlertCalls());
  }
  void TearDown() override {
    setAlertCalls({});
    EngineTest::TearDown();
  }
  AlertRecorder& recorder() { return AlertRecorder::instance(); }
};

template <std::size_t N>
void setText(WCHAR (&field)[N], std::u16string_view text) {
  // N is deduced from the array, so the span has the field's real size; a pointer would not
  // compile here.
  platform::copyToField(std::span<char16_t>(field, N), text);
}

}  // namespace vg::engine::testing
