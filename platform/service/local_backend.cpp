// The local service manager: requests to this host's supervisor, started on demand.
#include "platform/service/local_backend.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/core/trace.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "platform/service/detail/wire.h"

namespace vg::platform::detail {
namespace {

// How long a started supervisor gets to answer (it may wait for a predecessor to end first).
constexpr DWORD kSupervisorStartMs = 20000;
constexpr const char* kSupervisorProgram = "vgsvcd";

Expected<Socket> tryConnect() {
  auto address = SocketAddress::local(supervisorSocketPath());
  if (!address) return fail(address.code());
  auto socket = Socket::open(AddressFamily::Local, SocketType::Stream);
  if (!socket) return fail(socket.code());
  const Status connected = socket->connect(*address, 2000);
  if (!connected) return fail(connected.code());
  return socket;
}

Status startSupervisor() {
  if (!ensureDirectory(runDir())) return fail(err::kPathNotFound);
  const auto beside = executableDir() / kSupervisorProgram;
  const std::string program =
      std::filesystem::exists(beside) ? beside.string() : kSupervisorProgram;
  auto started = Process::start(program, {});
  if (!started) {
    tracePrintf(kTraceComponentPlatform, kTraceLevelError,
                "Cannot start the service supervisor %s: %u", program, started.code());
    return fail(started.code());
  }
  // The supervisor detaches itself; dropping the handle reaps it whenever it ends.
  return {};
}

class LocalServiceBackend final : public ServiceControlBackend {
 public:
  Status createService(std::u16string_view name, const ServiceConfig& config) override {
    FrameWriter request;
    request.word(DWORD(ServiceOp::Create)).text(name).config(config);
    return toStatus(call(request));
  }

  Status deleteService(std::u16string_view name) override {
    return simple(ServiceOp::Delete, name);
  }

  Status startService(std::u16string_view name,
                      const std::vector<std::u16string>& arguments) override {
    FrameWriter request;
    request.word(DWORD(ServiceOp::Start)).text(name).texts(arguments);
    return toStatus(call(request));
  }

  Expected<ServiceStatus> controlService(std::u16string_view name, DWORD control) override {
    FrameWriter request;
    request.word(DWORD(ServiceOp::Control)).text(name).word(control);
    return statusReply(request);
  }

  Expected<ServiceStatus> queryStatus(std::u16string_view name) override {
    FrameWriter request;
    request.word(DWORD(ServiceOp::QueryStatus)).text(name);
    return statusReply(request);
  }

  Expected<ServiceConfig> queryConfig(std::u16string_view name) override {
    FrameWriter request;
    request.word(DWORD(ServiceOp::QueryConfig)).text(name);
    auto reply = call(request);
    if (!reply) return fail(reply.code());
    ServiceConfig config;
    if (!reply->config(config)) return fail(err::kRpcProtocolError);
    return config;
  }

  Status changeConfig(std::u16string_view name, const ServiceConfigChange& change) override {
    FrameWriter request;
    request.word(DWORD(ServiceOp::ChangeConfig)).text(name).change(change);
    return toStatus(call(request));
  }

  Expected<std::vector<ServiceEntry>> enumerate() override {
    FrameWriter request;
    request.word(DWORD(ServiceOp::Enumerate));
    auto reply = call(request);
    if (!reply) return fail(reply.code());
    DWORD count = 0;
    if (!reply->word(count)) return fail(err::kRpcProtocolError);
    std::vector<ServiceEntry> entries;
    for (DWORD i = 0; i < count; ++i) {
      ServiceEntry entry;
      if (!reply->text(entry.serviceName) || !reply->text(entry.displayName) ||
          !reply->status(entry.status)) {
        return fail(err::kRpcProtocolError);
      }
      entries.push_back(std::move(entry));
    }
    return entries;
  }

 private:
  Status simple(ServiceOp op, std::u16string_view name) {
    FrameWriter request;
    request.word(DWORD(op)).text(name);
    return toStatus(call(request));
  }

  Expected<ServiceStatus> statusReply(const FrameWriter& request) {
    auto reply = call(request);
    if (!reply) return fail(reply.code());
    ServiceStatus status;
    if (!reply->status(status)) return fail(err::kRpcProtocolError);
    return status;
  }

  // Sends one request on a connection of its own: the reply's data after a 0 result, or the
  // result code. A supervisor that closes before answering (it was ending when it accepted the
  // connection) is started again and asked once more.
  Expected<FrameReader> call(const FrameWriter& request) {
    for (int attempt = 0;; ++attempt) {
      auto socket = connectSupervisor(true);
      if (!socket) return fail(socket.code());
      if (!sendFrame(*socket, request)) {
        if (attempt == 0) continue;
        return fail(err::kRpcCallFailed);
      }
      auto body = receiveFrame(*socket);
      if (!body) {
        if (attempt == 0 && (body.code() == err::kHandleEof || body.code() == err::kWsaConnReset))
          continue;
        return fail(err::kRpcCallFailed);
      }
      FrameReader reader(std::move(*body));
      DWORD code = 0;
      if (!reader.word(code)) return fail(err::kRpcProtocolError);
      if (code != err::kSuccess) return fail(code);
      return reader;
    }
  }

  static Status toStatus(const Expected<FrameReader>& reply) {
    return reply ? Status() : Status(fail(reply.code()));
  }
};

}  // namespace

Expected<Socket> connectSupervisor(bool startIfMissing) {
  auto socket = tryConnect();
  if (socket || !startIfMissing) return socket;
  if (const Status started = startSupervisor(); !started) return fail(started.code());
  // Another process is waited for: on real time, whatever clock this process installed.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kSupervisorStartMs);
  for (;;) {
    socket = tryConnect();
    if (socket) return socket;
    if (std::chrono::steady_clock::now() >= deadline) return fail(err::kRpcServerUnavailable);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::shared_ptr<ServiceControlBackend> localServiceBackend() {
  static const std::shared_ptr<ServiceControlBackend> backend =
      std::make_shared<LocalServiceBackend>();
  return backend;
}

}  // namespace vg::platform::detail

namespace vg::platform {

Status shutdownServiceSupervisor() {
  auto socket = detail::connectSupervisor(false);
  if (!socket) return {};
  detail::FrameWriter request;
  request.word(DWORD(detail::ServiceOp::Shutdown));
  if (!detail::sendFrame(*socket, request)) return fail(err::kRpcCallFailed);
  auto reply = detail::receiveFrame(*socket);
  if (!reply) return fail(err::kRpcCallFailed);
  // The supervisor removes its socket as it ends; its end is waited for on real time (a test's
  // fast clock would let the next request reach the ending supervisor).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::filesystem::exists(detail::supervisorSocketPath()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

}  // namespace vg::platform
