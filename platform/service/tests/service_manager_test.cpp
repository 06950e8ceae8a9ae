// The service manager across real processes: the supervisor, test service programs and the API.
#include "platform/service/service_manager.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "platform/service/service_dispatcher.h"
#include "testing/host_root.h"

namespace vg::platform {
namespace {

// Drives the service manager API against live processes: a test registers services whose command
// line runs vg_test_service, starts and controls them through their handles, and judges the result
// from the status the supervisor gives and the log the program writes. Status changes arrive in
// their own time, so tests poll with waitForState before they rely on a state; the program accepts
// a stop only while it is running. The supervisor outlives single calls and reads its time-outs
// when it starts, so useTimeout must come before manager().
class ServiceManagerTest : public ::testing::Test {
 protected:
  // Short time-outs keep the time-out cases fast; read when the supervisor starts.
  void useTimeout(const char* name, int ms) {
    // A failed ASSERT returns from this helper alone; the calling test goes on.
    ASSERT_TRUE(ensureDirectory(configDir()));
    ASSERT_TRUE(ini::writeString(productConfigFile(), "ServiceManager", name, std::to_string(ms)));
  }

  // Runs after a failed assertion too, and before m_root is destroyed, so the services are stopped
  // while their log directory still exists.
  void TearDown() override { EXPECT_TRUE(shutdownServiceSupervisor()); }

  ServiceManager manager() {
    auto opened = ServiceManager::open();
    EXPECT_TRUE(opened) << opened.code();
    return *opened;
  }

  std::string logFile(const std::string& name) {
    return (m_root.path() / (name + ".log")).string();
  }

  // The test service's command line, logging to <root>/<name>.log.
  ServiceConfig testService(const std::string& name, const std::vector<std::string>& options = {}) {
    // The quotes keep a path with spaces in one word. Options are joined bare, so {"--mode",
    // "crash", "7"} ends the line with --mode crash 7, and an option holding a space would split
    // in two.
    std::string line = "\"" + (testing::buildBinDir() / "vg_test_service").string() +
                       "\" --log \"" + logFile(name) + "\"";
    for (const auto& option : options) line += " " + option;
    ServiceConfig config;
    config.binaryPathName = toUtf16(line);
    return config;
  }

  // A log that does not exist yet gives no lines, because getline fails at once on a stream that
  // did not open.
  std::vector<std::string> logLines(const std::string& name) {
    std::ifstream in(logFile(name));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Polls the status (bounded) until the state is reached; the last status seen.
  ServiceStatus waitForState(const Service& service, DWORD state) {
    // Stays at its default values if no query succeeds. Running out of tries is not reported, so a
    // caller that depends on the state must check currentState in the result.
    ServiceStatus last;
    // The sleeps alone add up to 1000 times 10 ms, ten seconds; a state already reached returns
    // without any sleep.
    for (int i = 0; i < 1000; ++i) {
      auto status = service.queryStatus();
      if (status) last = *status;
      if (status && status->currentState == state) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return last;
  }

  testing::TempHostRoot m_root;
};

// Matches whole lines: a substring search for "control 1" would also accept a line such as
// "control 128".
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(ServiceManagerTest, CreatesStartsControlsStopsAndDeletesAService) {
  auto scm = manager();
  ServiceConfig config = testService("basic");
  config.displayName = u"Vigilor Test Service";
  config.dependencies = {};
  auto created = scm.createService(u"VgTest", config);
  ASSERT_TRUE(created) << created.code();

  // Names compare without regard to case; the record keeps what was given.
  auto service = scm.openService(u"VGTEST");
  ASSERT_TRUE(service);
  auto stored = service->queryConfig();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->binaryPathName, config.binaryPathName);
  // testService sets nothing but the program path, so the own-process type, demand start and
  // LocalSystem are what a record holds when its creator leaves them alone.
  EXPECT_EQ(stored->serviceType, kServiceOwnProcess);
  EXPECT_EQ(stored->startType, kServiceDemandStart);
  EXPECT_EQ(stored->serviceStartName, u"LocalSystem");
  EXPECT_EQ(scm.displayName(u"vgtest").valueOr(u""), u"Vigilor Test Service");
  auto before = service->queryStatus();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->currentState, kServiceStopped);

  ASSERT_TRUE(service->start({u"one", u"two words"}));
  EXPECT_EQ(waitForState(*service, kServiceRunning).controlsAccepted,
            kServiceAcceptStop | kServiceAcceptShutdown);
  // The service's name comes first, spelt as created although the handle was opened as VGTEST. The
  // program joins its arguments with spaces, so "two words" shows no boundary here.
  EXPECT_TRUE(contains(logLines("basic"), "start VgTest one two words"));

  auto interrogated = service->control(kServiceControlInterrogate);
  ASSERT_TRUE(interrogated);
  EXPECT_EQ(interrogated->currentState, kServiceRunning);
  // Controls from 128 to 255 are user-defined and need no bit in controlsAccepted.
  EXPECT_TRUE(service->control(200));
  auto entries = scm.enumerate();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].serviceName, u"VgTest");
  EXPECT_EQ((*entries)[0].status.currentState, kServiceRunning);

  auto stopping = service->control(kServiceControlStop);
  ASSERT_TRUE(stopping) << stopping.code();
  // The handler reports stop-pending and then wakes serviceMain, which reports stopped; the
  // control may return after either report.
  EXPECT_TRUE(stopping->currentState == kServiceStopPending ||
              stopping->currentState == kServiceStopped);
  const ServiceStatus stopped = waitForState(*service, kServiceStopped);
  EXPECT_EQ(stopped.currentState, kServiceStopped);
  EXPECT_EQ(stopped.win32ExitCode, 0u);
  // Read only now because the program writes its log lines before it reports stopped, so the log
  // is complete.
  const auto lines = logLines("basic");
  // Interrogate is control 4 and stop is control 1; both must have reached the program's own
  // handler, not just been answered by the supervisor.
  EXPECT_TRUE(contains(lines, "control 4"));
  EXPECT_TRUE(contains(lines, "control 200"));
  EXPECT_TRUE(contains(lines, "control 1"));

  // The service has stopped, so the removal takes effect at once and the name is gone on the next
  // open.
  ASSERT_TRUE(service->remove());
  EXPECT_EQ(scm.openService(u"VgTest").code(), err::kServiceDoesNotExist);

  // Only this user and root may reach the supervisor.
  struct stat info {};
  ASSERT_EQ(::stat((runDir() / "svcmgr.sock").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0660u);
}

TEST_F(ServiceManagerTest, AnswersTheManagersErrorCodes) {
  auto scm = manager();
  ASSERT_TRUE(scm.createService(u"Codes", testService("codes")));
  ServiceConfig disabled = testService("disabled");
  disabled.startType = kServiceDisabledStart;
  ASSERT_TRUE(scm.createService(u"Disabled", disabled));
  auto codes = scm.openService(u"codes");
  ASSERT_TRUE(codes);
  ServiceConfig noProgram;
  ServiceConfig badType = testService("bad");
  badType.serviceType = 0x40;

  EXPECT_EQ(scm.createService(u"CODES", testService("codes")).code(), err::kServiceExists);
  EXPECT_EQ(scm.openService(u"Missing").code(), err::kServiceDoesNotExist);
  EXPECT_EQ(scm.displayName(u"Missing").code(), err::kServiceDoesNotExist);
  EXPECT_EQ(scm.createService(u"a\\b", testService("x")).code(), err::kInvalidName);
  EXPECT_EQ(scm.createService(u"", testService("x")).code(), err::kInvalidName);
  EXPECT_EQ(scm.createService(u"NoProgram", noProgram).code(), err::kInvalidParameter);
  EXPECT_EQ(scm.createService(u"BadType", badType).code(), err::kInvalidParameter);
  // Must come before the start below, as the answer depends on the service being stopped.
  EXPECT_EQ(codes->control(kServiceControlStop).code(), err::kServiceNotActive);
  EXPECT_EQ(scm.openService(u"Disabled")->start().code(), err::kServiceDisabled);
  EXPECT_EQ(ServiceManager::open(u"\\\\elsewhere").code(), err::kBadNetPath);
  EXPECT_TRUE(ServiceManager::open(u"\\\\localhost"));

  ASSERT_TRUE(codes->start());
  // There is no wait after the start, so the second one is refused whether the service is still
  // start-pending or already running.
  EXPECT_EQ(codes->start().code(), err::kServiceAlreadyRunning);
  EXPECT_EQ(codes->control(0).code(), err::kInvalidParameter);
  // Once the service runs, the pause is refused because the program accepts only stop and
  // shutdown, not because a start is still pending.
  waitForState(*codes, kServiceRunning);
  EXPECT_EQ(codes->control(kServiceControlPause).code(), err::kInvalidServiceControl);

  // A running service is only marked; its name stays taken until it stops.
  ASSERT_TRUE(codes->remove());
  EXPECT_EQ(codes->remove().code(), err::kServiceMarkedForDelete);
  EXPECT_EQ(scm.createService(u"Codes", testService("codes")).code(), err::kServiceMarkedForDelete);
  EXPECT_EQ(codes->changeConfig({}).code(), err::kServiceMarkedForDelete);
  ASSERT_TRUE(codes->control(kServiceControlStop));
  // The stop control can return before the process has ended, and the record goes only when the
  // service stops, so the loop polls until the name no longer opens.
  for (int i = 0; i < 1000 && scm.openService(u"Codes"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(scm.openService(u"Codes").code(), err::kServiceDoesNotExist);
  // Creating the same name again shows that the deletion mark went with the old record.
  EXPECT_TRUE(scm.createService(u"Codes", testService("codes")));
}

TEST_F(ServiceManagerTest, ChangesTheConfiguration) {
  auto scm = manager();
  auto service = scm.createService(u"Changing", testService("changing"));
  ASSERT_TRUE(service);
  // Fields left unset keep their stored values, which the program path check below confirms.
  ServiceConfigChange change;
  change.startType = kServiceAutoStart;
  change.displayName = u"Changed Name";
  // No service called Other exists. The change is accepted all the same, since dependencies are
  // looked up at the start, which then fails at the end of this test.
  change.dependencies = std::vector<std::u16string>{u"Other"};
  ASSERT_TRUE(service->changeConfig(change));
  auto config = service->queryConfig();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->startType, kServiceAutoStart);
  EXPECT_EQ(config->displayName, u"Changed Name");
  EXPECT_EQ(config->dependencies, std::vector<std::u16string>{u"Other"});
  EXPECT_EQ(config->binaryPathName, testService("changing").binaryPathName);

  ServiceConfigChange bad;
  bad.startType = 9;
  EXPECT_EQ(service->changeConfig(bad).code(), err::kInvalidParameter);
  // A refused change leaves the record as it was, with the auto start set earlier.
  EXPECT_EQ(service->queryConfig()->startType, kServiceAutoStart);
  // The dependency is missing.
  EXPECT_EQ(service->start().code(), err::kServiceDependencyDeleted);
}

TEST_F(ServiceManagerTest, ReportsServicesThatEndOrStopWithTheirCodes) {
  auto scm = manager();
  auto crashing = scm.createService(u"Crashing", testService("crashing", {"--mode", "crash", "7"}));
  auto failing = scm.createService(u"Failing", testService("failing", {"--stop-code", "42"}));
  auto quitting = scm.createService(u"Quitting", testService("quitting", {"--mode", "exit", "3"}));
  ASSERT_TRUE(crashing && failing && quitting);

  // This start succeeds because the program reaches its dispatcher and reports running before it
  // exits; the Quitting service exits earlier, so there the start itself fails.
  ASSERT_TRUE(crashing->start());
  const ServiceStatus crashed = waitForState(*crashing, kServiceStopped);
  EXPECT_EQ(crashed.currentState, kServiceStopped);
  // The process ended without reporting stopped, so the supervisor supplies the status: aborted as
  // the win32 code, and the process's exit code 7 as the specific one.
  EXPECT_EQ(crashed.win32ExitCode, err::kProcessAborted);
  EXPECT_EQ(crashed.serviceSpecificExitCode, 7u);

  ASSERT_TRUE(failing->start());
  // The stop needs this wait, because the program accepts no controls while start-pending.
  waitForState(*failing, kServiceRunning);
  ASSERT_TRUE(failing->control(kServiceControlStop));
  const ServiceStatus failed = waitForState(*failing, kServiceStopped);
  // This win32 code says that the real result, 42 from --stop-code, is in serviceSpecificExitCode.
  EXPECT_EQ(failed.win32ExitCode, err::kServiceSpecificError);
  EXPECT_EQ(failed.serviceSpecificExitCode, 42u);
  // A stopped service starts again.
  ASSERT_TRUE(failing->start());
  EXPECT_EQ(waitForState(*failing, kServiceRunning).currentState, kServiceRunning);

  // A program that ends before it reaches its dispatcher.
  EXPECT_EQ(quitting->start().code(), err::kProcessAborted);
  EXPECT_EQ(quitting->queryStatus()->currentState, kServiceStopped);
}

TEST_F(ServiceManagerTest, TimesOutServicesThatDoNotAnswer) {
  // Only the controls time out short: a start on a loaded host may take longer than a second.
  useTimeout("ControlTimeout", 1000);
  auto scm = manager();
  auto ignoring =
      scm.createService(u"Ignoring", testService("ignoring", {"--mode", "ignore-stop"}));
  auto hanging = scm.createService(u"Hanging", testService("hanging", {"--mode", "hang-stop"}));
  // A program that never reaches a dispatcher.
  auto silent = scm.createService(u"Silent", testService("silent", {"--mode", "driver"}));
  ASSERT_TRUE(ignoring && hanging && silent);

  ASSERT_TRUE(ignoring->start());
  waitForState(*ignoring, kServiceRunning);
  // The handler returns without changing the status, so the control succeeds and still shows
  // running. The service is ended later, once it has failed to stop in time.
  auto accepted = ignoring->control(kServiceControlStop);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->currentState, kServiceRunning);
  const ServiceStatus ended = waitForState(*ignoring, kServiceStopped);
  EXPECT_EQ(ended.currentState, kServiceStopped);
  EXPECT_EQ(ended.win32ExitCode, err::kServiceRequestTimeout);

  ASSERT_TRUE(hanging->start());
  waitForState(*hanging, kServiceRunning);
  // Here the handler never returns, so the control call itself times out, and the service is ended
  // with the same code.
  EXPECT_EQ(hanging->control(kServiceControlStop).code(), err::kServiceRequestTimeout);
  EXPECT_EQ(waitForState(*hanging, kServiceStopped).win32ExitCode, err::kServiceRequestTimeout);

  // The start time-out, with a supervisor that reads a short one.
  ASSERT_TRUE(shutdownServiceSupervisor());
  useTimeout("StartTimeout", 1000);
  auto again = manager();
  auto restarted = again.openService(u"Silent");
  ASSERT_TRUE(restarted);
  // In driver mode the program reports ready and then sleeps, but Silent is an own-process
  // service, whose start waits for the dispatcher.
  EXPECT_EQ(restarted->start().code(), err::kServiceRequestTimeout);
  EXPECT_EQ(restarted->queryStatus()->win32ExitCode, err::kServiceRequestTimeout);
}

TEST_F(ServiceManagerTest, StartsDependenciesFirst) {
  auto scm = manager();
  ServiceConfig upper = testService("upper");
  // The case differs from the created name Lower, so dependency names must also match without
  // regard to case.
  upper.dependencies = {u"lower"};
  ServiceConfig broken = testService("broken");
  broken.dependencies = {u"Quitting"};
  ServiceConfig loopA = testService("loopa");
  // LoopB does not exist when LoopA is created; the loop is found only when one of them starts.
  loopA.dependencies = {u"LoopB"};
  ServiceConfig loopB = testService("loopb");
  loopB.dependencies = {u"LoopA"};
  ASSERT_TRUE(scm.createService(u"Lower", testService("lower")));
  auto dependent = scm.createService(u"Upper", upper);
  ASSERT_TRUE(dependent);
  ASSERT_TRUE(scm.createService(u"Quitting", testService("quitting", {"--mode", "exit", "3"})));
  ASSERT_TRUE(scm.createService(u"Broken", broken));
  ASSERT_TRUE(scm.createService(u"LoopA", loopA));
  ASSERT_TRUE(scm.createService(u"LoopB", loopB));
  auto lower = scm.openService(u"Lower");
  ASSERT_TRUE(lower);

  ASSERT_TRUE(dependent->start());
  // No polling is needed: a dependency must be running before its dependent is started.
  EXPECT_EQ(lower->queryStatus()->currentState, kServiceRunning);
  EXPECT_EQ(lower->control(kServiceControlStop).code(), err::kDependentServicesRunning);
  // The start returns while the service may still be start-pending, when it takes no stop.
  EXPECT_EQ(waitForState(*dependent, kServiceRunning).currentState, kServiceRunning);
  ASSERT_TRUE(dependent->control(kServiceControlStop));
  // Lower can be stopped only after Upper has fully stopped; until then the stop would be refused
  // as above.
  waitForState(*dependent, kServiceStopped);
  ASSERT_TRUE(lower->control(kServiceControlStop));
  EXPECT_EQ(waitForState(*lower, kServiceStopped).currentState, kServiceStopped);

  // Quitting exits before its dispatcher. Its own start would give kProcessAborted, but the
  // dependent's start reports the failed dependency instead.
  EXPECT_EQ(scm.openService(u"Broken")->start().code(), err::kServiceDependencyFail);
  EXPECT_EQ(scm.openService(u"LoopA")->start().code(), err::kCircularDependency);
}

TEST_F(ServiceManagerTest, SupervisesDriverPrograms) {
  auto scm = manager();
  ServiceConfig config = testService("driver", {"--mode", "driver"});
  config.serviceType = kServiceKernelDriver;
  config.startType = kServiceSystemStart;
  auto driver = scm.createService(u"VgDriver", config);
  ASSERT_TRUE(driver);
  // A driver's start returns once the program has called reportDriverReady, so the status is
  // checked without polling.
  ASSERT_TRUE(driver->start());
  auto running = driver->queryStatus();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->currentState, kServiceRunning);
  EXPECT_EQ(running->serviceType, kServiceKernelDriver);
  // The stop is complete when the control returns.
  auto stopped = driver->control(kServiceControlStop);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->currentState, kServiceStopped);
  EXPECT_EQ(stopped->win32ExitCode, 0u);

  // The start returns once the driver serves; one that ends first fails to start.
  config = testService("late", {"--mode", "late-driver"});
  config.serviceType = kServiceKernelDriver;
  auto late = scm.createService(u"VgLateDriver", config);
  ASSERT_TRUE(late);
  ASSERT_TRUE(late->start());
  // The program logs "ready" about 300 ms after it begins, just before it reports ready. Finding
  // the line without polling proves that the start waited for it.
  EXPECT_TRUE(contains(logLines("late"), "ready"));
  EXPECT_EQ(late->queryStatus()->currentState, kServiceRunning);
  ASSERT_TRUE(late->control(kServiceControlStop));
  config = testService("dying", {"--mode", "exit", "3"});
  config.serviceType = kServiceKernelDriver;
  auto dying = scm.createService(u"VgDyingDriver", config);
  ASSERT_TRUE(dying);
  EXPECT_EQ(dying->start().code(), err::kProcessAborted);
}

TEST_F(ServiceManagerTest, ShutdownStopsRunningServices) {
  auto scm = manager();
  auto service = scm.createService(u"Shutting", testService("shutting"));
  ASSERT_TRUE(service);
  ASSERT_TRUE(service->start());
  // The program accepts the shutdown control only while running, so shutting down earlier could
  // miss the handler.
  waitForState(*service, kServiceRunning);
  ASSERT_TRUE(shutdownServiceSupervisor());
  const auto lines = logLines("shutting");
  // Control 5 is shutdown, not the stop control 1. The log is read without polling, so the call
  // must have waited for the service to end.
  EXPECT_TRUE(contains(lines, "control 5"));
  EXPECT_TRUE(contains(lines, "stopped"));
  // The next call starts a new supervisor, which finds the service stopped.
  EXPECT_EQ(service->queryStatus()->currentState, kServiceStopped);
}

TEST_F(ServiceManagerTest, DispatcherRefusesProgramsNotStartedByTheManager) {
  auto scm = manager();  // a supervisor runs, but did not start this program
  auto program = Process::start((testing::buildBinDir() / "vg_test_service").string(),
                                {"--log", logFile("alone")});
  ASSERT_TRUE(program);
  // This is the outcome of the wait, not the program's exit code, which is 39 here (1063 & 0xFF).
  ASSERT_EQ(program->wait(60000), err::kSuccess);
  // Comparing the whole log also proves that serviceMain never ran, as it would have added a
  // "start" line.
  EXPECT_EQ(logLines("alone"), std::vector<std::string>{"dispatcher 1063"});

  // Nor may a program that claims a service's name without being its process.
  auto claimer = Process::start((testing::buildBinDir() / "vg_test_service").string(),
                                {"--log", logFile("claimer")},
                                {environmentWith({{"VG_SERVICE_NAME", "Anything"}}), {}});
  ASSERT_TRUE(claimer);
  ASSERT_EQ(claimer->wait(60000), err::kSuccess);
  EXPECT_EQ(logLines("claimer"), std::vector<std::string>{"dispatcher 1063"});
}

}  // namespace
}  // namespace vg::platform
