// What the transport's connect, reader and writer code share: log texts formatted like printf,
// and the error stack printed and cleared after a failed step.
#pragma once

#include <cstdio>
#include <string>
#include <tuple>

#include "mgmt/sdk/err_trace.h"

namespace vg::mgmt::router::rsc {

// A log line formatted like printf when it is used: the info log's lines on the message path
// are built only while that log is open. It keeps the values it was given (text pointers
// included), so it is used within the expression that made it.
template <typename... Values>
class Line {
 public:
  explicit Line(const char* pattern, Values... values) : m_pattern(pattern), m_values(values...) {}
  std::string text() const {
    return std::apply(
        [this](auto... values) {
          char text[1024];
          std::snprintf(text, sizeof text, m_pattern, values...);
          return std::string(text);
        },
        m_values);
  }
  operator std::string() const { return text(); }

 private:
  const char* m_pattern;
  std::tuple<Values...> m_values;
};

template <typename... Values>
Line<Values...> format(const char* pattern, Values... values) {
  return Line<Values...>(pattern, values...);
}

inline void printAndClear() {
  printErrStack();
  clearErrStack();
}

}  // namespace vg::mgmt::router::rsc
