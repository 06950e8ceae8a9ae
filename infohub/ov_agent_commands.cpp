// Group 0x0000's central-management agent codes: whether an agent is installed, registration
// through the agent service, unregistration, the registration record and the connection test.
#include <cstring>
#include <string>

#include "infohub/common_exports.h"
#include "infohub/console_registry.h"
#include "infohub/data/data_manager.h"
#include "infohub/ov_agent.h"
#include "infohub/request_object.h"
#include "infohub/thread_base.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/trace.h"
#include "platform/os/ini.h"
#include "platform/os/process.h"
#include "platform/service/service_manager.h"
#include "platform/sync/named_objects.h"
#include "protocol/is_commands.h"
#include "protocol/ov_register_info.h"

namespace vg::infohub {
namespace {

namespace ini = platform::ini;
using protocol::OVRegisterInfo;

// Must match the section name that GetOVRegisterInfo reads in ov_agent.cpp; each source file has
// its own copy.
constexpr char kRegisterSection[] = "RegisterInfo";
// How long a stopped agent is given to end before its files are rewritten.
constexpr DWORD kStopWaitMs = 2000;
// At 50 ms a step, the 2000 ms limit allows about 40 looks at the service state.
constexpr DWORD kStopPollMs = 50;
// Registration waits: "MaxRegisteWaitTime" outside [120, 590] s gives 590 s.
constexpr int kMinRegisterWaitSeconds = 120;
// In milliseconds the upper limit is 590000, which fits a DWORD easily.
constexpr int kMaxRegisterWaitSeconds = 590;
// Bounds how long one connection test can hold up the request that asked for it.
constexpr DWORD kTestConnectionWaitMs = 60000;
// As a DWORD this is 4294965896. It is the reply's status when the test program was not run,
// either for want of a home folder or because it did not start.
constexpr DWORD kTestConnectionNotStarted = static_cast<DWORD>(-1400);

void traceInfo(const std::string& text) {
  platform::trace(kTraceInfoHub, platform::kTraceLevelInfo, text);
}
void traceError(const std::string& text) {
  platform::trace(kTraceInfoHub, platform::kTraceLevelError, text);
}

// A state that cannot be read comes back as 0, so a missing or unreadable service counts as not
// running; the error code is dropped.
bool agentRunning() {
  DWORD error = 0;
  return QueryOVAgentServiceStatus(&error) == platform::kServiceRunning;
}

// Stops the agent and gives it up to 2000 ms (clock time) to report stopped.
void stopAgentAndWait() {
  (void)StopNamedService(kOVAgentServiceName);
  platform::Clock& clock = platform::clock();
  const platform::MonoTime deadline = clock.deadlineAfter(kStopWaitMs);
  DWORD error = 0;
  // The query runs first and sets `error` before it is tested. Without that test a failed query,
  // which returns 0 and not "stopped", would keep the loop going until the deadline. The monotonic
  // clock keeps changes to the system time from stretching or cutting the wait.
  while (QueryOVAgentServiceStatus(&error) != platform::kServiceStopped && error == 0 &&
         clock.monotonic() < deadline) {
    clock.sleepFor(platform::Millis(kStopPollMs));
  }
}

// Unlike stopAgentAndWait, this does not wait for the service to end; it serves the failure paths,
// where no file is rewritten afterwards.
void stopAgentWhenRunning() {
  if (agentRunning()) (void)StopNamedService(kOVAgentServiceName);
}

}  // namespace

// True means the command was refused and the reply result is already set, so the caller must
// return without adding a reply. The check concerns only sessions of the program type whose
// address is not one of this computer's own.
bool CReqObject::RefusedProgramConsole(const structCommandHeader& header) {
  CConsoleInfo* session = FindSession(header);
  if (session == nullptr || session->Type() != nodelink::kConsoleTypeProgram) return false;
  // The entry was found by the connection's peer address, which it holds.
  if (g_DataMan->Console().IsOwnAddress(session->Address())) return false;
  traceError("Command=" + std::to_string(header.Command) +
             " refused: a program registration from another computer [" + session->Address() + "]");
  SetReplyResult(header.Command, err::kAccessDenied);
  return true;
}

// Dispatches one agent command and puts the answer in the reply. The order matters: the
// installation query is answered first, then the refusal check runs, then the product test, and
// only after these do the handlers touch the agent's files or service.
DWORD CReqObject::DoOVAgent(structCommandHeader header) {
  const DWORD command = header.Command;
  // Answered ahead of the checks below, and with the wider test: it can report 1 for the older
  // agent alone, while the other commands then answer that the product is not available.
  if (command == protocol::CMD_IS_OVAGENT_INSTALLED) {
    (void)AddEchoHeader(header, static_cast<DWORD>(IsOVAgentInstalled()));
    return 1;
  }
  if (RefusedProgramConsole(header)) return 1;

  const std::string name(protocol::commandName(command));
  traceInfo(name + " Begin");
  if (!IsOVAgentProductInstalled()) {
    traceInfo(name + " end, ORQ OVAgent has been removed.");
    SetReplyResult(command, err::kProductNotAvailable);
    return 1;
  }
  // The home folder is asked for again here and may be empty, hence the null pointer the handlers
  // must cope with. The pointer refers to this local, so it is valid only until the handler
  // returns.
  const auto files = OVAgentFilesIn(common_exports::HomeDirectory());
  switch (command) {
    case protocol::CMD_REGISTE_OVAGENT:
      RegisterOVAgent(header, files ? &*files : nullptr);
      break;
    case protocol::CMD_UNREGISTE_OVAGENT:
      UnregisterOVAgent(header, files ? &*files : nullptr);
      break;
    case protocol::CMD_GET_OV_REGISTER_INFO: {
      traceInfo("AGENTINI_NAME=[" + (files ? files->agentIni.string() : std::string()) + "]");
      // Zeroed so that a full-size record still goes out when there are no files to read.
      OVRegisterInfo info{};
      if (files) GetOVRegisterInfo(&info, files->productIni, files->agentIni);
      DWORD error = 0;
      const DWORD state = QueryOVAgentServiceStatus(&error);
      // Only an unregistered record is refined by the service state; a registered one is sent as
      // read, even with the agent stopped. An unreadable state is 0 and counts as not running.
      if (info.eRegister == protocol::kOVNotRegistered && state != platform::kServiceRunning) {
        traceInfo("CMD_GET_OV_REGISTER_INFO, QueryOVAgentServiceStatus return, dwState=[" +
                  std::to_string(state) + "], dwLen=[" + std::to_string(sizeof(info)) + "]");
        info.eRegister = protocol::kOVNotRegisteredAgentStopped;
      }
      (void)AddEchoHeader(header, err::kSuccess);
      (void)AddReplyData(&info, sizeof(info));
      traceInfo("CMD_GET_OV_REGISTER_INFO end");
      break;
    }
    case protocol::CMD_TEST_OV_CONNECTION:
      TestOVConnection(header, files ? &*files : nullptr);
      break;
    default:
      return ReplyUnknownCommand(header);
  }
  return 1;
}

// Saves the record, starts the agent and blocks until the agent signals an outcome or the wait
// runs out. The agent is stopped before the save so that it starts again with the new settings,
// and both events exist before the start so that its signal has something to reach.
void CReqObject::RegisterOVAgent(const structCommandHeader& header, const OVAgentFiles* files) {
  const DWORD command = header.Command;
  DWORD status = 0;
  // Captures `status` by reference, so it sends the value held at the moment of the call. The echo
  // header carries success even for a failed registration; the outcome is in the DWORD after it.
  const auto reply = [&] {
    (void)AddEchoHeader(header, err::kSuccess);
    (void)AddReplyData(&status, sizeof(status));
    traceInfo("CMD_REGISTE_OVAGENT, Register ORQ OVAgent to NVOV end");
  };
  // Sends the reply itself but cannot leave the outer method, so each call must be followed by a
  // return, or a second reply would be added.
  const auto fail = [&](DWORD error) {
    status = error;
    traceError("[Error]CMD_REGISTE_OVAGENT,Error occured, GetLastError=[" + std::to_string(error) +
               "]");
    reply();
  };
  if (files == nullptr) {
    traceError("[Error]DUDU_GetHomeDirectoryA failed,ErrorCode=[" +
               std::to_string(err::kFileNotFound) + "]");
    fail(err::kFileNotFound);
    return;
  }
  traceInfo("PRODUCTINI_NAME=[" + files->productIni.string() + "],AGENTINI_NAME=[" +
            files->agentIni.string() + "]");
  (void)ini::writeString(files->agentIni, std::string_view(kRegisterSection),
                         std::string_view("ErrorCode"), std::string_view("0"));

  // The record is read from just behind the command header, which is why the position starts at
  // the header size.
  OVRegisterInfo info{};
  DWORD position = nodelink::kHeaderSize;
  if (!RetrieveData(command, &info, sizeof(info), &position, nullptr)) {
    // The 0x20120401 reply stands alone: a second header after it would garble the package.
    traceError("[Error]RetrieveDataFromBuffer failed,ErrorCode=[" +
               std::to_string(err::kProductBadRequestFormat) + "]");
    return;
  }
  // The wait is bounded: if the agent has not stopped within 2000 ms, the save goes ahead all the
  // same.
  if (agentRunning()) stopAgentAndWait();
  // A non-zero result is the error code and is sent as the outcome; the service is not started in
  // that case.
  if (const DWORD saved = SaveOVRegisterInfo(info, files->productIni, files->agentIni)) {
    fail(saved);
    return;
  }

  // Created unsignalled. With automatic reset, the wait that sees the signal also clears it, so it
  // is not left set for a later registration.
  auto resultEvent =
      platform::NamedEvent::create(kOVRegisterResultEvent, platform::ResetMode::Auto, false);
  if (!resultEvent) {
    traceError("[Error] Create event hOVAgentRegisterEvent failed, GetLastError=[" +
               std::to_string(resultEvent.code()) + "]");
    fail(resultEvent.code());
    return;
  }
  auto errorEvent =
      platform::NamedEvent::create(kOVRegisterErrorEvent, platform::ResetMode::Auto, false);
  if (!errorEvent) {
    traceError("[Error] Create event hOVAgentRegisterErrEvent failed, GetLastError=[" +
               std::to_string(errorEvent.code()) + "]");
    fail(errorEvent.code());
    return;
  }

  DWORD startError = 0;
  // A failed start does not return. If the service does not exist, nobody would ever signal, so
  // this side stores the code in Agent.ini and sets the error event itself; the wait then ends at
  // once along the normal error path. Other start errors leave the outcome to the wait.
  if (!StartupOVAgentService(&startError)) {
    traceError("[Error]CMD_REGISTE_OVAGENT,Startup OVAgentService failed, nResult=[" +
               std::to_string(startError) + "]");
    if (startError == err::kServiceDoesNotExist) {
      (void)ini::writeString(files->agentIni, std::string_view(kRegisterSection),
                             std::string_view("ErrorCode"),
                             std::string_view(std::to_string(startError)));
      (void)errorEvent->set();
    }
  }

  int seconds = ini::readInt(files->agentIni, kRegisterSection, "MaxRegisteWaitTime", 0);
  // A missing key reads as 0 and therefore gives the longest wait. For example, 100 becomes 590,
  // while 120 and 300 stay as they are.
  if (seconds < kMinRegisterWaitSeconds || seconds > kMaxRegisterWaitSeconds) {
    seconds = kMaxRegisterWaitSeconds;
  }
  // The order of the list gives the return value its meaning: the result event is index 0, the
  // error event index 1.
  const DWORD waited =
      platform::waitAny({&*resultEvent, &*errorEvent}, static_cast<DWORD>(seconds) * 1000);
  if (waited == platform::kWaitObject0) {
    traceInfo("Register VGLR to NVOV success");
    // The agent starts with the computer only once it has registered. If this change fails, its
    // code becomes the reported status although the registration itself succeeded.
    status = ChangeOVAgentSvStartType(platform::kServiceAutoStart);
    if (status != 0) {
      traceError("[Error]ChangeOVAgentSvStartType ended with error, nResult=[" +
                 std::to_string(status) + "]");
    }
  } else if (waited == platform::kWaitObject0 + 1) {
    // The signal says only that something failed; the reason is in Agent.ini. "ErrorCode" was set
    // to 0 at the start of this method, so an older failure is not read here.
    status = static_cast<DWORD>(ini::readInt(files->agentIni, kRegisterSection, "ErrorCode", 0));
    traceError("[Error] Error occurs during register to NVOV, errorCode=[" +
               std::to_string(status) + "], GetLastError=[0].");
    stopAgentWhenRunning();
  } else if (waited == platform::kWaitTimeout) {
    status = err::kWaitTimeout;
    stopAgentWhenRunning();
    traceError("[Error] Wait timed out.");
  } else {
    // Any other wait result is passed to the console unchanged.
    status = waited;
    traceError("Wait error: " + std::to_string(waited));
  }
  reply();
}

void CReqObject::UnregisterOVAgent(const structCommandHeader& header, const OVAgentFiles* files) {
  // The request is handed over through an event of the running agent, so a stopped agent ends it
  // here, before Agent.ini is changed.
  if (!agentRunning() || files == nullptr) {
    traceInfo("CMD_UNREGISTE_OVAGENT end, ORQ OVAgent Service stopped.");
    (void)AddEchoHeader(header, err::kProductNoServerConnection);
    return;
  }
  (void)ini::writeString(files->agentIni, std::string_view(kRegisterSection),
                         std::string_view("Register"), std::string_view("1"));
  // The agent owns the event; this side only sets it.
  auto event = platform::NamedEvent::open(kOVUnregisterEvent);
  if (!event) {
    traceError("CMD_UNREGISTE_OVAGENT [Error] failed to Open [" + std::string(kOVUnregisterEvent) +
               "],GetLastError=[" + std::to_string(event.code()) + "]");
    (void)AddEchoHeader(header, event.code());
    return;
  }
  (void)event->set();
  // This side's handle is released before the service is asked to stop. StopNamedService also sets
  // the service back to start on demand.
  event->close();
  (void)StopNamedService(kOVAgentServiceName);
  (void)AddEchoHeader(header, err::kSuccess);
  traceInfo("CMD_UNREGISTE_OVAGENT End");
}

// Runs the agent program once in its test mode. Only "-testConnection" is passed on the command
// line, so the settings to try are first saved to the agent's files, where they remain after the
// test.
void CReqObject::TestOVConnection(const structCommandHeader& header, const OVAgentFiles* files) {
  OVRegisterInfo info{};
  DWORD position = nodelink::kHeaderSize;
  // Returns without an echo header, for the same reason as in RegisterOVAgent: the failed read has
  // already set the reply.
  if (!RetrieveData(header.Command, &info, sizeof(info), &position, nullptr)) return;
  // Stays in place unless the program starts; each path after a successful start replaces it.
  DWORD status = kTestConnectionNotStarted;
  if (files != nullptr) {
    traceInfo("szProductCfg=[" + files->productIni.string() + "],szAgentCfg=[" +
              files->agentIni.string() + "],szOVAgent=[" + files->program.string() +
              " -testConnection]");
    (void)SaveOVRegisterInfo(info, files->productIni, files->agentIni);
    auto program = platform::Process::start(files->program.string(), {"-testConnection"});
    if (!program) {
      traceError("[Error] CreateProcessA failed, ret=[0],err=[" + std::to_string(program.code()) +
                 "]");
    } else {
      // Anything but success, a timeout included, becomes the reported status and is also the exit
      // code given to the terminated program.
      const DWORD waited = program->wait(kTestConnectionWaitMs);
      if (waited != err::kSuccess) {
        status = waited;
        // A program that never answers is not left behind.
        (void)program->terminate(waited);
      } else if (auto code = program->exitCode()) {
        // The program's exit code goes to the console as it is, with no translation.
        status = *code;
        traceInfo("[TestConnection] Exitcode is [" + std::to_string(status) + "]");
      } else {
        status = code.code();
        traceError("[TestConnection]!!! GetExitCodeProcess() error [" + std::to_string(status) +
                   "]");
      }
    }
  }
  (void)AddEchoHeader(header, err::kSuccess);
  (void)AddReplyData(&status, sizeof(status));
  traceInfo("CMD_TEST_OV_CONNECTION end");
}

}  // namespace vg::infohub
