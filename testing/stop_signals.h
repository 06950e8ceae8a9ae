// The stop of a test server program: SIGTERM or SIGINT, taken by the main thread.
//
// A handler that sets a flag while main() sleeps in pause() misses the stop whenever the signal
// is delivered to another of the process's threads (the kernel picks any thread that does not
// block it), and the program then runs until it is killed. Blocking both signals before any
// thread starts and waiting for them in main() takes every stop.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace vg::testing {

class StopSignals {
 public:
  // Blocks the two signals in the calling thread and in every thread it starts afterwards.
  StopSignals() {
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGTERM);
    sigaddset(&m_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
  }
  // Returns when one of them arrives: the signal's number.
  int wait() {
    int signal = 0;
    while (sigwait(&m_signals, &signal) != 0) {
    }
    return signal;
  }

 private:
  sigset_t m_signals{};
};

}  // namespace vg::testing
