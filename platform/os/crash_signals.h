// Fatal signals of a process: handlers on an alternate stack, and the few things a handler may do
// safely (find the module of an address, check memory, start a program).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vg::platform {

// What the kernel told about a fatal signal.
struct CrashContext {
  int signal = 0;
  int code = 0;                      // si_code
  std::uintptr_t faultAddress = 0;   // si_addr: the memory accessed (or the instruction)
  std::uintptr_t instruction = 0;    // the interrupted instruction pointer
  std::uintptr_t frame = 0;          // its frame pointer
  bool writeAccess = false;          // a memory fault on writing
};

// Called on the alternate stack for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. It must be
// signal-safe: no allocation, no lock, only calls listed as async-signal-safe. Afterwards the
// signal's default action ends the process.
using CrashReporter = void (*)(const CrashContext& crash);

// Installs the reporter for the process (one per process; a second call replaces it). The
// alternate stack is set for the calling thread only (one stack cannot serve two threads); other
// threads report on their own stacks. A second fault while one is being reported waits for the
// first to end the process.
void installCrashSignals(CrashReporter reporter);

// Gives the calling thread an alternate signal stack of its own mapping (page aligned, so a
// runtime that frees a thread's signal stack when the thread ends can unmap it). False when no
// memory could be mapped.
bool useOwnSignalStack(std::size_t bytes);

// The loaded module that holds an address. Signal-safe: reads /proc/self/maps into a fixed buffer.
struct CrashModule {
  char path[512] = {};
  std::uintptr_t base = 0;    // where the module's first mapping starts
  std::uintptr_t offset = 0;  // address − base
  unsigned segment = 0;       // 1-based number of the module's loadable segment holding it
};
bool findCrashModule(std::uintptr_t address, CrashModule& out);
// True when [address, address + size) lies in mappings of this process that are writable.
// Signal-safe.
bool writableMemory(std::uintptr_t address, std::size_t size);

// Starts a program in a new session through a raw fork, so no fork handlers run in the caller.
// Signal-safe. argv ends with a null pointer; the environment is the process's. The child's id,
// or -1.
long startProgramFromSignal(const char* program, char* const argv[]);

}  // namespace vg::platform
