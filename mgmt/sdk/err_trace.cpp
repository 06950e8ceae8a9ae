// The error trace: one process-wide list of per-thread stacks behind one lock.
#include "mgmt/sdk/err_trace.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <random>

#include "mgmt/sdk/khv_errors.h"
#include "platform/core/clock.h"
#include "platform/os/process.h"

namespace vg::mgmt {
namespace {

// Keeps one error stack per thread in a doubly linked list and prints the stacks to a log stream.
// setInitialError starts the calling thread's stack anew at the front of the list, and
// setInherentError puts further frames on top as the failure travels up through the callers. The
// shared state is reached through underLock, whose lock is not recursive, so code running under it
// must use the internal helpers and not call another locking export. Log output needs openErrLog
// first, while frames are collected whether or not a log is open.
constexpr const char* kUnnamed = "????????????????";

struct ThreadStack {
  std::uint32_t threadId = 0;
  // Taken from the trace counter when the stack is started, so the log lines of one failure share
  // a number.
  std::uint16_t sequence = 0;
  KHV_ErrFrame* top = nullptr;
  // The last code given to setInherentError on this stack; 0 means none yet.
  std::int32_t lastExplicitCode = 0;
  ThreadStack* next = nullptr;
  ThreadStack* previous = nullptr;
};

struct TraceState {
  std::mutex lock;  // guards everything below
  ThreadStack* head = nullptr;
  ThreadStack* tail = nullptr;
  std::uint16_t counter = 0;
  std::FILE* stream = nullptr;
  // 0 until initErrTrace or openErrLog reads it.
  int processId = 0;
  bool logEnabled = false;
  bool disabled = false;
};

TraceState& state() {
  static TraceState* trace = new TraceState();  // outlives every thread that traces at exit
  return *trace;
}

std::uint32_t currentThreadId() {
  return static_cast<std::uint32_t>(platform::currentThreadId());
}

std::uint32_t nowSeconds() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(platform::clock().now().time_since_epoch())
          .count());
}

// Runs `body` under the trace lock; a lock that fails switches the trace off for good.
template <typename Body>
void underLock(Body&& body) {
  TraceState& trace = state();
  try {
    std::lock_guard guard(trace.lock);
    // Once disabled, bodies no longer run, so the exports return their preset results, such as 0
    // or nullptr.
    if (trace.disabled) return;
    body(trace);
  } catch (const std::system_error&) {
    trace.disabled = true;
  }
}

// Allocates the frame and its text with malloc and strdup to match the free calls in freeFrames. A
// null location becomes an empty text; if either allocation fails, nothing is leaked and nullptr
// is returned.
KHV_ErrFrame* makeFrame(int code, const char* location) {
  auto* frame = static_cast<KHV_ErrFrame*>(std::malloc(sizeof(KHV_ErrFrame)));
  if (!frame) return nullptr;
  frame->location = ::strdup(location ? location : "");
  if (!frame->location) {
    std::free(frame);
    return nullptr;
  }
  frame->time = nowSeconds();
  frame->code = code;
  frame->next = nullptr;
  return frame;
}

void freeFrames(KHV_ErrFrame* frame) {
  while (frame) {
    KHV_ErrFrame* next = frame->next;
    std::free(frame->location);
    std::free(frame);
    frame = next;
  }
}

// The result is only good while the trace lock is held, since the stack may be discarded
// afterwards.
ThreadStack* findStack(TraceState& trace, std::uint32_t threadId) {
  for (ThreadStack* stack = trace.head; stack; stack = stack->next) {
    if (stack->threadId == threadId) return stack;
  }
  return nullptr;
}

// A missing neighbour means the stack is at that end of the list, so head or tail is moved instead
// of a neighbour's link.
void unlink(TraceState& trace, ThreadStack* stack) {
  (stack->previous ? stack->previous->next : trace.head) = stack->next;
  (stack->next ? stack->next->previous : trace.tail) = stack->previous;
  stack->next = stack->previous = nullptr;
}

void pushFront(TraceState& trace, ThreadStack* stack) {
  stack->previous = nullptr;
  stack->next = trace.head;
  (trace.head ? trace.head->previous : trace.tail) = stack;
  trace.head = stack;
}

// Moves trace.head on when the first stack is discarded, which is what ends the loops that run
// until the list is empty.
void discardStack(TraceState& trace, ThreadStack* stack) {
  freeFrames(stack->top);
  unlink(trace, stack);
  delete stack;
}

void printFrame(TraceState& trace, const ThreadStack& stack, const KHV_ErrFrame& frame) {
  if (!trace.logEnabled) return;
  // Logging can be on without a stream, because initErrTrace resets the stream but not logEnabled.
  if (!trace.stream) trace.stream = stderr;
  const char* name = khvErrorName(frame.code);
  char text[256];
  // Sequence 42 with code -100 gives "(seq#:00042) -100:KHV_ERR_TIMEOUT". Five digits hold the
  // whole 16-bit range, up to 65535.
  std::snprintf(text, sizeof text, "(seq#:%05d) %d:%s", stack.sequence, frame.code,
                name ? name : kUnnamed);
  std::time_t when = frame.time;
  std::tm local{};
  ::localtime_r(&when, &local);
  std::fprintf(trace.stream, "%02d-%02d %02d:%02d:%02d, %d:%d, [Error], %s, %s\n", local.tm_mon + 1,
               local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, trace.processId,
               static_cast<int>(stack.threadId), text, frame.location);
  std::fflush(trace.stream);
}

void printStack(TraceState& trace, const ThreadStack& stack) {
  for (const KHV_ErrFrame* frame = stack.top; frame; frame = frame->next)
    printFrame(trace, stack, *frame);
}

int closeStream(TraceState& trace) {
  int result = 0;
  if (trace.stream && trace.stream != stderr) result = std::fclose(trace.stream);
  // Cleared even when fclose fails, because the stream must not be used after that call.
  trace.stream = nullptr;
  return result;
}

}  // namespace

extern "C" {

VG_EXPORT void initErrTrace() {
  underLock([](TraceState& trace) {
    while (trace.head) discardStack(trace, trace.head);
    // The clock seeds the first sequence number, so two processes initialised within the same
    // second start with the same one.
    std::minstd_rand random(static_cast<std::minstd_rand::result_type>(nowSeconds()));
    trace.counter = static_cast<std::uint16_t>(random() & 0xFFFF);
    trace.stream = nullptr;
    trace.processId = static_cast<int>(::getpid());
  });
}

VG_EXPORT int openErrLog(const char* path) {
  int result = 0;
  underLock([&](TraceState& trace) {
    if (!path) {
      trace.stream = stderr;
    } else {
      std::FILE* file = std::fopen(path, "a");
      if (!file) {
        result = -1;
        return;
      }
      // The old log is closed only after the new file has opened, so a failed open leaves the
      // current log in use.
      closeStream(trace);
      trace.stream = file;
    }
    if (trace.processId == 0) trace.processId = static_cast<int>(::getpid());
    trace.logEnabled = true;
  });
  return result;
}

VG_EXPORT int closeErrLog() {
  int result = 0;
  underLock([&](TraceState& trace) {
    trace.logEnabled = false;
    result = closeStream(trace);
  });
  return result;
}

VG_EXPORT void setInitialError(int code, const char* location) {
  const std::uint32_t self = currentThreadId();
  if (code == 0) {
    underLock([&](TraceState& trace) {
      if (ThreadStack* stack = findStack(trace, self)) discardStack(trace, stack);
    });
    return;
  }
  // Built before taking the lock, which keeps the allocation out of the locked section; if it
  // fails, the thread's earlier stack stays as it was.
  KHV_ErrFrame* frame = makeFrame(code, location);
  if (!frame) return;
  bool kept = false;
  underLock([&](TraceState& trace) {
    ThreadStack* stack = findStack(trace, self);
    if (stack) {
      freeFrames(stack->top);
      // The node is reused, and must leave its old place before pushFront links it again, or the
      // list would be corrupted.
      unlink(trace, stack);
    } else {
      stack = new (std::nothrow) ThreadStack();
      if (!stack) return;
      stack->threadId = self;
    }
    pushFront(trace, stack);
    // The 16-bit counter wraps from 65535 to 0.
    stack->sequence = trace.counter++;
    stack->lastExplicitCode = 0;
    stack->top = frame;
    kept = true;
  });
  // The frame belongs to the stack only once kept is set; with the trace disabled or no memory for
  // a stack it is freed here.
  if (!kept) freeFrames(frame);
}

VG_EXPORT void setInherentError(int code, const char* location) {
  KHV_ErrFrame* frame = makeFrame(code, location);
  if (!frame) return;
  const std::uint32_t self = currentThreadId();
  enum class Outcome { Kept, Dropped, NoStack } outcome = Outcome::Dropped;
  underLock([&](TraceState& trace) {
    ThreadStack* stack = findStack(trace, self);
    if (!stack) {
      outcome = Outcome::NoStack;
      return;
    }
    if (!stack->top) return;
    // After a call with -103, a later call with -1 is stored as -103 too. With no such code
    // remembered, the frame keeps -1.
    if (code == KHV_ERROR) {
      if (stack->lastExplicitCode != 0) {
        frame->code = stack->lastExplicitCode;
      } else {
        stack->lastExplicitCode = KHV_ERROR;
      }
    } else {
      stack->lastExplicitCode = code;
    }
    frame->next = stack->top;
    stack->top = frame;
    outcome = Outcome::Kept;
  });
  if (outcome == Outcome::Kept) return;
  freeFrames(frame);
  // Called after the lock is released, since setInitialError takes it again and would deadlock
  // inside the body. It builds a frame of its own, so the first one was freed.
  if (outcome == Outcome::NoStack) setInitialError(code, location);
}

VG_EXPORT int getTopErrorCode() {
  int code = 0;
  const std::uint32_t self = currentThreadId();
  underLock([&](TraceState& trace) {
    const ThreadStack* stack = findStack(trace, self);
    if (stack && stack->top) code = stack->top->code;
  });
  return code;
}

VG_EXPORT KHV_ErrFrame* getTopError() {
  KHV_ErrFrame* copy = nullptr;
  const std::uint32_t self = currentThreadId();
  underLock([&](TraceState& trace) {
    const ThreadStack* stack = findStack(trace, self);
    if (!stack || !stack->top) return;
    copy = makeFrame(stack->top->code, stack->top->location);
    // makeFrame stamps the current time, so the original time is put back.
    if (copy) copy->time = stack->top->time;
  });
  return copy;
}

VG_EXPORT void freeErrStackNode(KHV_ErrFrame* frame) {
  if (!frame) return;
  // Cuts the link so that freeFrames releases this one frame and does not walk on to others.
  frame->next = nullptr;
  freeFrames(frame);
}

VG_EXPORT void printTopError() {
  const std::uint32_t self = currentThreadId();
  underLock([&](TraceState& trace) {
    const ThreadStack* stack = findStack(trace, self);
    if (stack && stack->top) printFrame(trace, *stack, *stack->top);
  });
}

VG_EXPORT void printErrStack() {
  const std::uint32_t self = currentThreadId();
  underLock([&](TraceState& trace) {
    if (const ThreadStack* stack = findStack(trace, self)) printStack(trace, *stack);
  });
}

VG_EXPORT void printAllErrStack() {
  underLock([](TraceState& trace) {
    for (const ThreadStack* stack = trace.head; stack; stack = stack->next)
      printStack(trace, *stack);
  });
}

VG_EXPORT void printErrThrID() {
  underLock([](TraceState& trace) {
    for (const ThreadStack* stack = trace.head; stack; stack = stack->next) {
      std::printf("%d\n", static_cast<int>(stack->threadId));
    }
    std::fflush(stdout);
  });
}

VG_EXPORT void clearErrStack() {
  setInitialError(0, nullptr);
}

VG_EXPORT int closeErrTrace() {
  int result = 0;
  underLock([&](TraceState& trace) {
    // Repeats the loop of printAllErrStack because calling that export here would lock the mutex
    // twice. Printing must come before the stacks are discarded and the stream is closed.
    for (const ThreadStack* stack = trace.head; stack; stack = stack->next)
      printStack(trace, *stack);
    while (trace.head) discardStack(trace, trace.head);
    result = closeStream(trace);
  });
  return result;
}

}  // extern "C"

}  // namespace vg::mgmt
