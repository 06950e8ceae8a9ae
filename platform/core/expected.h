// The one value-or-code result type used inside the tree.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/core/error.h"
#include "platform/core/types.h"

namespace vg {

// The error side of an Expected: a 32-bit code from platform/error.h (never 0).
struct Failure {
  DWORD code;
};

inline Failure fail(DWORD code) {
  return Failure{code};
}

// Holds either a value or a nonzero error code. Check before use.
template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
  Expected(Failure failure) : m_state(std::in_place_index<1>, failure.code) {
    assert(failure.code != err::kSuccess);
  }

  bool ok() const { return m_state.index() == 0; }
  explicit operator bool() const { return ok(); }
  // The error code; 0 when a value is held.
  DWORD code() const { return ok() ? err::kSuccess : std::get<1>(m_state); }

  T& value() & { return std::get<0>(m_state); }
  const T& value() const& { return std::get<0>(m_state); }
  T&& value() && { return std::get<0>(std::move(m_state)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T valueOr(T fallback) const { return ok() ? value() : fallback; }

 private:
  std::variant<T, DWORD> m_state;
};

// A result that carries no value: success or a nonzero error code.
template <>
class [[nodiscard]] Expected<void> {
 public:
  Expected() = default;
  Expected(Failure failure) : m_code(failure.code) { assert(failure.code != err::kSuccess); }

  // From a raw code: 0 means success.
  static Expected fromCode(DWORD code) {
    return code == err::kSuccess ? Expected() : Expected(Failure{code});
  }

  bool ok() const { return m_code == err::kSuccess; }
  explicit operator bool() const { return ok(); }
  DWORD code() const { return m_code; }

 private:
  DWORD m_code = err::kSuccess;
};

using Status = Expected<void>;

}  // namespace vg
