// What the transport's connect, reader and writer code share: log texts formatted like printf,
// and the error stack printed and cleared after a failed step.
#pragma once

#include <cstdio>
#include <string>

#include "mgmt/sdk/err_trace.h"

namespace vg::mgmt::router::rsc {

template <typename... Values>
std::string format(const char* pattern, Values... values) {
  char text[1024];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

inline void printAndClear() {
  printErrStack();
  clearErrStack();
}

}  // namespace vg::mgmt::router::rsc
