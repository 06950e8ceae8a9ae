// The driver's side of a process scan: its begin and end in a context, the process being
// scanned, the question whether the scan goes on, and the bracket around the whole operation.
#include "filterdriver/detail/driver_state.h"

namespace vg::filterdriver {

using namespace detail;

namespace {

// The code the bracket request carries in slot 1.
constexpr std::uint64_t kProcessScanBracket = 0xFF000008;

// The context of a process-scan request: only the session that opened it may use it.
Context* processScanContext(std::map<std::uint64_t, Context>& contexts, RequestCall& call) {
  auto it = contexts.find(call.slots[2]);
  if (it == contexts.end() || it->second.session != call.session) return nullptr;
  return &it->second;
}

}  // namespace

WireReply DriverCore::State::beginProcessScan(RequestCall& call) {
  Context* context = processScanContext(contexts, call);
  if (!context) return call.finishBlock(kInvalidArgument);
  context->processScanStops = context->stops->load();
  context->scannedProcess = 0;
  context->scannedImage.clear();
  return call.finishBlock(kResultOk);
}

WireReply DriverCore::State::nameScannedProcess(RequestCall& call) {
  Context* context = processScanContext(contexts, call);
  if (!context) return call.finishBlock(kInvalidArgument);
  context->scannedProcess = call.slots[1];
  context->scannedImage = call.text(6).value_or(std::u16string());
  return call.finishBlock(kResultOk);
}

WireReply DriverCore::State::processScanGoesOn(RequestCall& call) {
  Context* context = processScanContext(contexts, call);
  if (!context) return call.finishBlock(kInvalidArgument);
  // Ended when the context was stopped since the process scan began.
  const std::uint32_t atBegin = context->processScanStops.value_or(0);
  call.slots[3] = context->stops->load() != atBegin ? 1 : 0;
  return call.finishBlock(kResultOk);
}

WireReply DriverCore::State::endProcessScan(RequestCall& call) {
  Context* context = processScanContext(contexts, call);
  if (!context) return call.finishBlock(kInvalidArgument);
  context->processScanStops.reset();
  context->scannedProcess = 0;
  context->scannedImage.clear();
  return call.finishBlock(kResultOk);
}

WireReply DriverCore::State::bracketOperation(RequestCall& call) {
  Context* context = processScanContext(contexts, call);
  if (!context || call.slots[1] != kProcessScanBracket || call.slots[3] > 1)
    return call.finishBlock(kInvalidArgument);
  context->processBracket = call.slots[3] == 1;
  return call.finishBlock(kResultOk);
}

}  // namespace vg::filterdriver
